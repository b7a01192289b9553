// One show at a time per folder: the lock file "player.lock", shared by both entry points.
#pragma once

#include <QDeadlineTimer>
#include <QLockFile>
#include <QString>

#include <optional>

// Takes a lock file with QLockFile (never stale by age) and holds it until released or
// destroyed.
//
// A running show keeps its lock file open under a lock of the system: flock() on Unix, and on
// Windows a handle that denies deletion. A lock file that nothing holds that way has no running
// owner, whatever it says, and is taken over: an empty or unreadable file (a power cut right
// after a start), one that names another host (the PC was renamed) or a process that has ended.
// Entries that no show can hold are cleared first: a symbolic link, a FIFO or a device node is
// removed (never what a link points to), and so is an empty folder; a folder with files in it
// is left alone and reported. On Unix, QLockFile creates its file a moment before it locks it:
// an empty file younger than two seconds is looked at again until it is older or locked.
class ShowLock
{
public:
    enum class Outcome {
        Taken,   // this process holds the lock now
        Running, // a running show holds it: leave it alone
        Failed,  // it can be neither taken nor checked; error_text() says why
    };

    explicit ShowLock(const QString &path);

    Outcome take();
    // After Failed: what went wrong, naming the path at fault.
    QString error_text() const { return _error; }
    // Releases the lock at once (the destructor does it otherwise); does nothing when not held.
    void release() { _lock.unlock(); }

private:
    enum class Step { Again, Wait, Running, Failed };

    Step clear_foreign_entry();
    // Per system (showlock_posix.cpp, showlock_windows.cpp): how long take() may wait for a
    // lock file in transition, and the check whether a lock file has a running owner.
    static int patience_ms();
    Step remove_if_abandoned(const QDeadlineTimer &patience);
    static QString shown(const QString &path);
    Step fail(const QString &text);

    QString _path;
    QLockFile _lock;
    QString _error;
};

// Takes `lock` for an entry point. Nothing when this process holds the lock now; otherwise the
// exit code to end with: 0 when a running show holds it, kLockFailureExit when it can be neither
// taken nor checked (after "<program>: <why>" on standard error).
constexpr int kLockFailureExit = 3;
std::optional<int> take_for_show(ShowLock &lock, const QString &program);
