#include "settings/fileio.h"

#include "system/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// Creates and opens a temporary file beside `path` that did not exist before.
bool create_temporary_beside(const QString &path, QFile &file)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString part(6, QLatin1Char('x'));
        for (QChar &letter : part)
            letter = QLatin1Char(letters[QRandomGenerator::global()->bounded(36)]);
        const QString name = with_suffix(path, QLatin1Char('.') + part + QStringLiteral(".tmp"));
        file.setFileName(name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return true;
        if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink()) return false;
    }
    return false;
}

} // namespace

QString with_suffix(const QString &path, const QString &suffix)
{
    qsizetype name_start = path.lastIndexOf(QLatin1Char('/')) + 1;
    if (kBackslashIsSeparator)
        name_start = std::max(name_start, path.lastIndexOf(QLatin1Char('\\')) + 1);
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > name_start) // a dot first in the name does not start an extension
        return path.left(dot) + suffix;
    return path + suffix;
}

bool write_file_replacing(const QString &path, const QByteArray &bytes, QString *error)
{
    const auto fail = [&](const QString &reason) {
        if (error) *error = reason;
        return false;
    };

    QFile file;
    if (!create_temporary_beside(path, file))
        return fail(QStringLiteral("cannot create %1: %2")
                        .arg(QDir::toNativeSeparators(file.fileName()), file.errorString()));
    const QString temporary = file.fileName();
    const QString shown = QDir::toNativeSeparators(temporary);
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
