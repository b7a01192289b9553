#include "settings/root.h"

#include "system/platform.h"

#include <QDir>
#include <QFileInfo>

QString ROOT;

QString executable_folder()
{
    return QFileInfo(executable_path()).absolutePath();
}

QString root_path(const QString &path)
{
    const QString joined = QDir::isAbsolutePath(path) ? path : QDir(ROOT).filePath(path);
    const QString canonical = QFileInfo(joined).canonicalFilePath();
    if (!canonical.isEmpty()) return canonical;
    // A missing file: resolve links in the nearest existing folder and ".." lexically below it.
    const QString clean = QDir::cleanPath(QFileInfo(joined).absoluteFilePath());
    QString folder = QFileInfo(clean).absolutePath();
    QString rest = QFileInfo(clean).fileName();
    while (!QFileInfo::exists(folder) && folder != QFileInfo(folder).absolutePath()) {
        rest = QFileInfo(folder).fileName() + QLatin1Char('/') + rest;
        folder = QFileInfo(folder).absolutePath();
    }
    const QString real = QFileInfo(folder).canonicalFilePath();
    return QDir::cleanPath((real.isEmpty() ? folder : real) + QLatin1Char('/') + rest);
}
