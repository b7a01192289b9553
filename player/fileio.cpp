#include "fileio.h"

#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

QString with_suffix(const QString &path, const QString &suffix)
{
    qsizetype name_start = path.lastIndexOf(QLatin1Char('/')) + 1;
#ifdef Q_OS_WIN
    name_start = std::max(name_start, path.lastIndexOf(QLatin1Char('\\')) + 1);
#endif
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > name_start) // a dot first in the name does not start an extension
        return path.left(dot) + suffix;
    return path + suffix;
}

bool write_file_replacing(const QString &path, const QByteArray &bytes, QString *error)
{
    QString temporary = with_suffix(path, QStringLiteral(".tmp"));
    if (temporary == path) temporary = path + QStringLiteral(".tmp");
    const auto fail = [&](const QString &reason) {
        if (error) *error = reason;
        return false;
    };

    QFile file(temporary);
    const QString shown = QDir::toNativeSeparators(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail(QStringLiteral("cannot create %1: %2").arg(shown, file.errorString()));
    // Every step is checked: a short write (a full disk) must never reach the rename, so that
    // the old file stays whole.
    QString reason;
    const qint64 written = file.write(bytes);
    if (written < 0)
        reason = QStringLiteral("cannot write %1: %2").arg(shown, file.errorString());
    else if (written != bytes.size())
        reason = QStringLiteral("cannot write %1: only %2 of %3 bytes were written")
                     .arg(shown, QString::number(written), QString::number(bytes.size()));
    else if (!file.flush())
        reason = QStringLiteral("cannot write %1: %2").arg(shown, file.errorString());
    else if (!sync_file_handle(file.handle()))
        reason = QStringLiteral("cannot flush %1 to the disk: %2").arg(shown, qt_error_string());
    file.close();
    if (reason.isEmpty() && file.error() != QFileDevice::NoError)
        reason = QStringLiteral("cannot close %1: %2").arg(shown, file.errorString());
    if (!reason.isEmpty()) {
        QFile::remove(temporary);
        return fail(reason);
    }
    if (!replace_file(temporary, path)) {
        const QString cause = qt_error_string();
        QFile::remove(temporary);
        return fail(QStringLiteral("cannot rename %1 over %2: %3")
                        .arg(shown, QDir::toNativeSeparators(path), cause));
    }
    sync_folder(QFileInfo(path).absolutePath());
    return true;
}
