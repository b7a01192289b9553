#include "playback/stallwatchdog.h"

#include <algorithm>

void StallWatchdog::start(qint64 now_ms, bool first_frame)
{
    _running = true;
    _since_ms = now_ms;
    if (first_frame) _first_frame = true;
}

void StallWatchdog::frame(qint64 now_ms, qint64 on_screen_ms)
{
    _since_ms = now_ms;
    _on_screen_ms = std::max<qint64>(0, on_screen_ms);
    _first_frame = false;
}

qint64 StallWatchdog::limit_ms() const
{
    if (_first_frame) return std::max(kFirstFrameMs, 2 * _on_screen_ms);
    return std::max(kFloorMs, 2 * _on_screen_ms);
}

bool StallWatchdog::stalled(qint64 now_ms) const
{
    return _running && now_ms - _since_ms > limit_ms();
}

bool RecoveryBudget::spend(qint64 now_ms)
{
    _recent.erase(std::remove_if(_recent.begin(), _recent.end(),
                                 [now_ms](qint64 at) { return now_ms - at >= kWindowMs; }),
                  _recent.end());
    if (_recent.size() >= kMax) return false;
    _recent.append(now_ms);
    ++_total;
    return true;
}
