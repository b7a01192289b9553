#include "looppolicy.h"

#include <algorithm>
#include <limits>

void LoopPolicy::reset(qint64 length_us)
{
    *this = LoopPolicy();
    _length_us = std::max<qint64>(0, length_us);
}

void LoopPolicy::seeked()
{
    _pending = false;
    _frame_since_restart = false;
    _pass_end_us = 0;
}

LoopPolicy::Action LoopPolicy::frame(qint64 start_us, qint64 end_us)
{
    _frame_since_restart = true;
    _empty_restarts = 0;
    if (_pending) {
        if (start_us >= _pending_from_us) // still the old pass, already on its way out
            return Action::None;
        _pending = false;
    }
    _pass_end_us = std::max(_pass_end_us, end_us);
    const qint64 length = length_us();
    if (length <= 0 || start_us < 0 || end_us <= start_us) return Action::None;
    // The last frame: its end lies within half a frame of the video's end.
    if (end_us + (end_us - start_us) / 2 < length) return Action::None;
    return restart(start_us);
}

LoopPolicy::Action LoopPolicy::end_of_media()
{
    if (_length_us <= 0 && _pass_end_us > 0) _learned_length_us = _pass_end_us;
    if (!_frame_since_restart) {
        if (_empty_restarts >= kMaxEmptyRestarts) return Action::None;
        ++_empty_restarts;
    }
    // Whatever comes next belongs to the new pass: nothing of the old one is left to arrive.
    return restart(std::numeric_limits<qint64>::max());
}

LoopPolicy::Action LoopPolicy::restart(qint64 from_us)
{
    _pending = true;
    _pending_from_us = from_us;
    _frame_since_restart = false;
    _pass_end_us = 0;
    return Action::Restart;
}
