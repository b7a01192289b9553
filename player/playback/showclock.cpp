#include "playback/showclock.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <utility>

namespace {

qint64 steady_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

SteadyClock::SteadyClock() : _start_ns(steady_ns()) {}

qint64 SteadyClock::now_us() const
{
    return (steady_ns() - _start_ns) / 1000;
}

void SteadyClock::after(qint64 delay_ms, QObject *context, std::function<void()> task)
{
    QTimer::singleShot(int(std::max<qint64>(0, delay_ms)), Qt::PreciseTimer, context,
                       std::move(task));
}
