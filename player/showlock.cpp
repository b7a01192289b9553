#include "showlock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>

namespace {

#ifndef Q_OS_WIN
// QLockFile on Unix creates its file and locks it a moment later: an empty file this young may
// be in that moment.
constexpr int kCreationSeconds = 2;
#endif
#ifdef Q_OS_WIN
// How long to wait for a lock file that Windows is still deleting.
constexpr int kPatienceMs = 5000;
// Another start may hold an abandoned lock file open for a moment while it reads it.
constexpr int kReaderMs = 300;
#else
constexpr int kPatienceMs = 0; // waiting for a young empty file is bounded by its age
#endif
constexpr int kLookAgainMs = 50;
// A bound on the rounds, for a lock file that keeps changing while it is looked at.
constexpr int kMaxRounds = 1000;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

ShowLock::ShowLock(const QString &path) : _path(path), _lock(path)
{
    _lock.setStaleLockTime(0); // never stale by its age alone: a show runs for weeks
}

ShowLock::Outcome ShowLock::take()
{
    const QDeadlineTimer patience(kPatienceMs);
    for (int round = 0; round < kMaxRounds; ++round) {
        Step step = clear_foreign_entry();
        if (step == Step::Again) {
            if (_lock.tryLock(0)) return Outcome::Taken;
            switch (_lock.error()) {
            case QLockFile::NoError:
            case QLockFile::LockFailedError: // a file is there: is its show still running?
                step = remove_if_abandoned(patience);
                break;
            case QLockFile::PermissionError:
                step = fail(QStringLiteral("cannot create the lock file %1: the folder is not "
                                           "writable")
                                .arg(shown(_path)));
                break;
            case QLockFile::UnknownError:
                step = fail(QFileInfo(QFileInfo(_path).absolutePath()).isDir()
                                ? QStringLiteral("cannot create the lock file %1: writing it "
                                                 "failed (is the disk full?)")
                                      .arg(shown(_path))
                                : QStringLiteral("cannot create the lock file %1: its folder "
                                                 "does not exist")
                                      .arg(shown(_path)));
                break;
            }
        }
        switch (step) {
        case Step::Again:
            break;
        case Step::Wait:
            QThread::msleep(kLookAgainMs);
            break;
        case Step::Running:
            return Outcome::Running;
        case Step::Failed:
            return Outcome::Failed;
        }
    }
    fail(QStringLiteral("the lock file %1 keeps changing: is another program using it?")
             .arg(shown(_path)));
    return Outcome::Failed;
}

ShowLock::Step ShowLock::fail(const QString &text)
{
    _error = text;
    return Step::Failed;
}

ShowLock::Step ShowLock::clear_foreign_entry()
{
    const QFileInfo entry(_path);
    if (entry.isSymLink() || (entry.exists() && !entry.isFile() && !entry.isDir())) {
        // A link, a FIFO, a socket or a device node: QLockFile never makes one, and opening it
        // could block or lead elsewhere. The entry itself goes, never what it points to.
        if (!QFile::remove(_path) && (QFileInfo::exists(_path) || QFileInfo(_path).isSymLink()))
            return fail(QStringLiteral("cannot remove %1, which is no lock file but stands "
                                       "where the lock file belongs")
                            .arg(shown(_path)));
        return Step::Again;
    }
    if (entry.isDir()) {
        // Files in it are somebody's: they are never removed.
        if (!QDir(_path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                 QDir::System))
            return fail(QStringLiteral("%1 is a folder with files in it, where the lock file "
                                       "belongs: move it away")
                            .arg(shown(_path)));
        if (!QDir().rmdir(_path) && QFileInfo(_path).isDir())
            return fail(QStringLiteral("cannot remove the empty folder %1, which stands where "
                                       "the lock file belongs")
                            .arg(shown(_path)));
    }
    return Step::Again;
}

ShowLock::Step ShowLock::remove_if_abandoned(const QDeadlineTimer &patience)
{
#ifdef Q_OS_WIN
    // A running show keeps its lock file open without sharing deletion: deleting fails then.
    const std::wstring native = shown(_path).toStdWString();
    if (DeleteFileW(native.c_str())) return Step::Again;
    const DWORD cause = GetLastError();
    switch (cause) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return Step::Again; // gone meanwhile
    case ERROR_SHARING_VIOLATION:
        if (patience.remainingTime() > kPatienceMs - kReaderMs) return Step::Wait;
        return Step::Running;
    case ERROR_ACCESS_DENIED:
        // Another start may be deleting it right now; otherwise the file is read-only.
        if (!patience.hasExpired()) return Step::Wait;
        return fail(QStringLiteral("cannot remove the abandoned lock file %1: access denied (is "
                                   "it read-only?)")
                        .arg(shown(_path)));
    default:
        return fail(QStringLiteral("cannot remove the abandoned lock file %1: %2")
                        .arg(shown(_path), qt_error_string(int(cause))));
    }
#else
    Q_UNUSED(patience);
    // A running show holds an flock() on its lock file from a moment after creating it.
    const QByteArray native = QFile::encodeName(_path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) return Step::Again; // gone, or now a link
        return fail(QStringLiteral("cannot open the lock file %1 to check it: %2")
                        .arg(shown(_path), qt_error_string(errno)));
    }
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Step::Running;
        if (errno == EINTR) return Step::Again;
        return fail(QStringLiteral("cannot tell whether a running show holds the lock file %1: "
                                   "%2")
                        .arg(shown(_path), qt_error_string(errno)));
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0)
        return fail(QStringLiteral("cannot check the lock file %1: %2")
                        .arg(shown(_path), qt_error_string(errno)));
    if (!S_ISREG(opened.st_mode)) return Step::Again; // the next round clears it
    // Nothing holds this file. Remove it only while the path still names it: another start
    // may have removed it and made its own meanwhile.
    struct stat named;
    if (::lstat(native.constData(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        return Step::Again;
    if (opened.st_size == 0 && std::abs(std::time(nullptr) - opened.st_mtime) < kCreationSeconds)
        return Step::Wait;
    if (::unlink(native.constData()) != 0 && errno != ENOENT)
        return fail(QStringLiteral("cannot remove the abandoned lock file %1: %2")
                        .arg(shown(_path), qt_error_string(errno)));
    return Step::Again;
#endif
}
