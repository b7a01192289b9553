#include "installation.h"

#include "settings/root.h"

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

QString temporary_folder(QString *missing)
{
    // QDir::tempPath() is empty when TMPDIR names a folder that does not exist; a folder made
    // from it would land in the working folder.
    const QString path = QDir::tempPath();
    if (!path.isEmpty() && QFileInfo(path).isDir()) return path;
    if (missing) *missing = path.isEmpty() ? qEnvironmentVariable("TMPDIR") : path;
    return QString();
}
