#include "fileio.h"

#include "platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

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
#ifdef Q_OS_WIN
    name_start = std::max(name_start, path.lastIndexOf(QLatin1Char('\\')) + 1);
#endif
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot > name_start) // a dot first in the name does not start an extension
        return path.left(dot) + suffix;
    return path + suffix;
}

std::optional<QByteArray> read_regular_file(const QString &path, qint64 limit)
{
#ifdef Q_OS_WIN
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit) return std::nullopt;
    const QByteArray content = file.read(limit + 1);
    if (file.error() != QFileDevice::NoError || content.size() > limit) return std::nullopt;
    return content;
#else
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<QByteArray> result;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit) {
        QByteArray content;
        content.reserve(qsizetype(info.st_size));
        char buffer[65536];
        bool failed = false;
        while (content.size() <= limit) { // one byte past the limit tells a file that grew
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count == 0) break;
            if (count < 0) {
                if (errno == EINTR) continue;
                failed = true;
                break;
            }
            content.append(buffer, qsizetype(count));
        }
        if (!failed && content.size() <= limit) result = std::move(content);
    }
    ::close(fd);
    return result;
#endif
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
