#include "stopsignals.h"

#include <QMetaObject>
#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <windows.h>

#include <atomic>
#include <mutex>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

bool g_delivered = false; // GUI thread only

#ifdef Q_OS_WIN

std::atomic<bool> g_requested{false};
std::mutex g_watcher_guard;
StopSignals *g_watcher = nullptr;
// After closing the console, logoff or shutdown, Windows ends the process as soon as the
// handler returns: the handler waits this long for the show to end by itself first (the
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

#else

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_requested = 0;

// Async-signal-safe: a flag and one byte into the pipe that the event loop watches.
void on_stop_signal(int)
{
    const int saved = errno;
    g_requested = 1;
    const char byte = 's';
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

#endif

} // namespace

void StopSignals::install()
{
#ifdef Q_OS_WIN
    static bool installed = false;
    if (installed) return;
    installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
#else
    if (g_pipe[0] >= 0) return;
    int fds[2];
    if (::pipe(fds) != 0) return; // then the signals keep the system's behaviour
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    g_pipe[0] = fds[0];
    g_pipe[1] = fds[1];
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a second signal of a kind ends the process the system's way.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction previous = {};
        if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue; // ignored by whoever started us (nohup, a background job): stays so
        ::sigaction(number, &action, nullptr);
    }
#endif
}

bool StopSignals::requested()
{
#ifdef Q_OS_WIN
    return g_requested.load();
#else
    return g_requested != 0;
#endif
}

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    {
        const std::lock_guard<std::mutex> lock(g_watcher_guard);
        g_watcher = this;
    }
    if (g_requested.load()) // arrived before this object: deliver it once the loop runs
        QMetaObject::invokeMethod(this, &StopSignals::deliver, Qt::QueuedConnection);
#else
    if (g_pipe[0] < 0) return;
    // A byte written before this object existed is still in the pipe: it is delivered as soon
    // as the event loop runs.
    _notifier = new QSocketNotifier(qintptr(g_pipe[0]), QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        deliver();
    });
#endif
}

StopSignals::~StopSignals()
{
#ifdef Q_OS_WIN
    const std::lock_guard<std::mutex> lock(g_watcher_guard);
    if (g_watcher == this) g_watcher = nullptr;
#endif
}

void StopSignals::deliver()
{
    if (g_delivered) return;
    g_delivered = true;
    emit stop_requested();
}
