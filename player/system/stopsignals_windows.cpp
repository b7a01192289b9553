// Stop requests on Windows: the console control events (Ctrl+C, Ctrl+Break, closing the
// console) of the console the program runs in: Vorlune.com's. A process that has loaded
// user32.dll, as every Qt program has, gets no CTRL_LOGOFF_EVENT or CTRL_SHUTDOWN_EVENT
// (Microsoft's SetConsoleCtrlHandler documentation); they are handled below all the same, in
// case Windows ever sends them. The end of a session reaches the windows instead
// (WM_ENDSESSION, Qt's aboutToQuit).
#include "system/stopsignals.h"

#include <QMetaObject>

#include <windows.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<bool> g_requested{false};
std::mutex g_watcher_guard;
StopSignals *g_watcher = nullptr;
// After closing the console (and at a logoff or shutdown), Windows ends the process as soon as
// the handler returns: the handler waits this long for the show to end by itself first (the
// process ends as soon as main() returns, which also ends the wait).
constexpr DWORD kGraceMs = 10000;

// Runs on a thread of its own that Windows starts for each event.
BOOL WINAPI on_console_event(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    const bool again = g_requested.exchange(true);
    // A second Ctrl+C ends the process the system's way.
    if (again && (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT)) return FALSE;
    {
        const std::lock_guard<std::mutex> lock(g_watcher_guard);
        if (g_watcher)
            QMetaObject::invokeMethod(g_watcher, &StopSignals::deliver, Qt::QueuedConnection);
    }
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT)
        Sleep(kGraceMs);
    return TRUE;
}

} // namespace

void StopSignals::install()
{
    static bool installed = false;
    if (installed) return;
    installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
}

bool StopSignals::requested()
{
    return g_requested.load();
}

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
    {
        const std::lock_guard<std::mutex> lock(g_watcher_guard);
        g_watcher = this;
    }
    if (g_requested.load()) // arrived before this object: deliver it once the loop runs
        QMetaObject::invokeMethod(this, &StopSignals::deliver, Qt::QueuedConnection);
}

StopSignals::~StopSignals()
{
    const std::lock_guard<std::mutex> lock(g_watcher_guard);
    if (g_watcher == this) g_watcher = nullptr;
}
