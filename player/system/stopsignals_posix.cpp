// Stop signals on POSIX: SIGTERM, SIGINT and SIGHUP through a pipe that the event loop watches.
#include "system/stopsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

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

} // namespace

void StopSignals::install()
{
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
}

bool StopSignals::requested()
{
    return g_requested != 0;
}

StopSignals::StopSignals(QObject *parent) : QObject(parent)
{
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
}

StopSignals::~StopSignals() = default;
