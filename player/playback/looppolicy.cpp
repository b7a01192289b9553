#include "playback/looppolicy.h"

#include <algorithm>

void LoopPolicy::reset(qint64 length_us, qint64 frame_us)
{
    *this = LoopPolicy();
    _length_us = std::max<qint64>(0, length_us);
    _frame_us = std::max<qint64>(0, frame_us);
}

void LoopPolicy::started()
{
    _pass_end_us = 0;
    _ending = false;
    _frame_in_pass = false;
}

LoopPolicy::Action LoopPolicy::frame(qint64 start_us, qint64 end_us)
{
    _frame_in_pass = true;
    _empty_passes = 0;
    _pass_end_us = std::max(_pass_end_us, end_us);
    if (_ending) return Action::None;
    const qint64 length = length_us();
    if (length <= 0 || start_us < 0 || end_us <= start_us) return Action::None;
    // The last frame: its end lies within half a frame of the video's end.
    const qint64 frame = _frame_us > 0 ? std::min(end_us - start_us, _frame_us) : end_us - start_us;
    if (end_us + frame / 2 < length) return Action::None;
    return end_pass();
}

LoopPolicy::Action LoopPolicy::end_of_media()
{
    if (_length_us <= 0 && _pass_end_us > 0) _learned_length_us = _pass_end_us;
    if (_ending) return Action::None; // the pass is being ended already
    if (!_frame_in_pass) {
        if (_empty_passes >= kMaxEmptyPasses) return Action::None;
        ++_empty_passes;
    }
    return end_pass();
}

LoopPolicy::Action LoopPolicy::end_pass()
{
    _ending = true;
    return Action::EndPass;
}

qint64 LoopPolicy::jump_target(qint64 position_ms, qint64 frame_us) const
{
    const qint64 target = std::max<qint64>(0, position_ms);
    const qint64 length = length_us();
    if (length <= 0) return target;
    const qint64 last_frame = length - std::max<qint64>(frame_us, 1);
    return target * 1000 > last_frame ? 0 : target;
}
