// The POSIX half of ShowLock: a running show holds an flock() on its lock file.
#include "system/showlock.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// QLockFile on Unix creates its file and locks it a moment later: an empty file this young may
// be in that moment.
constexpr int kCreationSeconds = 2;

} // namespace

int ShowLock::patience_ms()
{
    return 0; // waiting for a young empty file is bounded by its age
}

ShowLock::Step ShowLock::remove_if_abandoned(const QDeadlineTimer &patience)
{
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
}
