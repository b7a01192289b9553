#include "installation.h"

#include "root.h"

#include <QDir>
#include <QFileInfo>

QString installation_root()
{
    return executable_folder();
}

bool is_frozen(const QString &root)
{
    return QFileInfo(QDir(root).filePath(QStringLiteral("_internal"))).isDir();
}

QString user_state_folder()
{
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty()) return QDir(local).filePath(QStringLiteral("Vorlune"));
    return QDir(QDir::homePath()).filePath(QStringLiteral("AppData/Local/Vorlune"));
}
