// The Windows half of ShowLock: a running show keeps its lock file open without sharing
// deletion.
#include "system/showlock.h"

#include <QDir>

#include <windows.h>

namespace {

// How long to wait for a lock file that Windows is still deleting.
constexpr int kPatienceMs = 5000;
// Another start may hold an abandoned lock file open for a moment while it reads it.
constexpr int kReaderMs = 300;

} // namespace

int ShowLock::patience_ms()
{
    return kPatienceMs;
}

ShowLock::Step ShowLock::remove_if_abandoned(const QDeadlineTimer &patience)
{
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
}
