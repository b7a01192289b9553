// When a pass of the show on screen is over: decided in one place, from what the window sees.
#pragma once

#include <QtGlobal>

// Fed with the frames of the pass on screen (their start and end times in the video) and the
// backend's end-of-media reports; answers when the pass is over, so that the show changes to
// what waits on the other deck (the same file held on its first frame, or the next scene).
//
// A pass is over as soon as the video's last frame is on screen: it then stays for its own
// duration while the other deck takes over, so the seam costs no more than that frame's time.
// The last frame is the one whose end lies within half a frame of the video's end (half of a
// nominal frame at the most: a frame held for seconds before the end is not the last).
// End of media is the fallback, and a pass is never left hanging: only when passes keep ending
// without a single frame does the policy stop ending them; then the stall watchdog takes over.
// It also decides where a jump lands: a target at or past the last frame is the start, as the
// show goes round there at its end.
class LoopPolicy
{
public:
    enum class Action { None, EndPass };
    // Passes in a row that may end without a frame before the policy stops ending them.
    static constexpr int kMaxEmptyPasses = 2;

    // A new source: its length in microseconds, 0 when unknown (then the first pass ends at
    // the end of media and teaches the policy the length), and its nominal frame duration (0
    // when unknown). A pass starts.
    void reset(qint64 length_us, qint64 frame_us = 0);
    // A new pass of the same source starts: after a deck swap, or a jump by the operator.
    void started();

    Action frame(qint64 start_us, qint64 end_us);
    Action end_of_media();

    // Where a jump to `position_ms` goes: never before the start, and to the start when it lies
    // past the last frame (`frame_us` long) of a video of known length.
    qint64 jump_target(qint64 position_ms, qint64 frame_us) const;

    qint64 length_us() const { return _length_us > 0 ? _length_us : _learned_length_us; }
    // The end of the latest frame of this pass (0 before its first frame).
    qint64 pass_end_us() const { return _pass_end_us; }

private:
    Action end_pass();

    qint64 _length_us = 0;
    qint64 _frame_us = 0;
    qint64 _learned_length_us = 0;
    qint64 _pass_end_us = 0;
    bool _ending = false;     // this pass has been ended already
    bool _frame_in_pass = false;
    int _empty_passes = 0;
};
