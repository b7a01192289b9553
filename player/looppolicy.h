// When a looping show starts its next pass: decided in one place, from what the window sees.
#pragma once

#include <QtGlobal>

// Fed with the frames that reach the surface (their start and end times in the video) and the
// backend's end-of-media reports; answers whether the window should go back to the start now.
//
// A pass ends early, as soon as the video's last frame is on screen: the backend keeps that
// frame up for its own duration while the restart is under way, so the seam costs no more
// than one frame period. End of media is the fallback, and it is never ignored: Qt 6.4's
// FFmpeg backend can report the end of the previous pass again after a restart has begun (its
// renderer keeps announcing the end until it is paused, and those notices are queued), and
// each such report pauses the backend. Only when restarts keep ending without a single frame
// does the policy stop asking for them; then the stall watchdog takes over.
class LoopPolicy
{
public:
    enum class Action { None, Restart };
    // Restarts in a row that may end without a frame before the policy gives up.
    static constexpr int kMaxEmptyRestarts = 2;

    // A new source: its length in microseconds, 0 when unknown (then the first pass ends at
    // the end of media and teaches the policy the length).
    void reset(qint64 length_us);
    // The position was set for another reason (an operator's jump): a pending restart is over.
    void seeked();

    Action frame(qint64 start_us, qint64 end_us);
    Action end_of_media();

    bool restart_pending() const { return _pending; }
    qint64 length_us() const { return _length_us > 0 ? _length_us : _learned_length_us; }

private:
    Action restart(qint64 from_us);

    qint64 _length_us = 0;
    qint64 _learned_length_us = 0;
    qint64 _pass_end_us = 0;      // the latest frame end of this pass
    bool _pending = false;        // a restart was asked for; its first frame has not come yet
    qint64 _pending_from_us = 0;  // a frame that starts before this belongs to the new pass
    bool _frame_since_restart = true;
    int _empty_restarts = 0;
};
