#include "system/platform.h"

#include <QFileInfo>

QString program_name(const QString &argument0)
{
    QString name = QFileInfo(argument0).fileName();
    for (const QLatin1String suffix :
         {QLatin1String(kExecutableSuffix), QLatin1String(kConsoleTwinSuffix)}) {
        if (suffix.size() > 0 && name.endsWith(suffix, Qt::CaseInsensitive)) {
            name.chop(suffix.size());
            break;
        }
    }
    return name;
}

QStringList local_arguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}
