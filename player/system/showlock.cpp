#include "system/showlock.h"

#include "system/platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

namespace {

constexpr int kLookAgainMs = 50;
// A bound on the rounds, for a lock file that keeps changing while it is looked at.
constexpr int kMaxRounds = 1000;

} // namespace

QString ShowLock::shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

ShowLock::ShowLock(const QString &path) : _path(path), _lock(path)
{
    _lock.setStaleLockTime(0); // never stale by its age alone: a show runs for weeks
}

ShowLock::Outcome ShowLock::take()
{
    const QDeadlineTimer patience(patience_ms());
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


std::optional<int> take_for_show(ShowLock &lock, const QString &program)
{
    switch (lock.take()) {
    case ShowLock::Outcome::Taken:
        break;
    case ShowLock::Outcome::Running:
        return 0;
    case ShowLock::Outcome::Failed:
        write_text(stderr, QStringLiteral("%1: %2\n").arg(program, lock.error_text()));
        return kLockFailureExit;
    }
    return std::nullopt;
}
