// Notices a show that should move but delivers no frames, and limits how often it is revived.
#pragma once

#include <QList>
#include <QtGlobal>

// A plain clock-driven watch, fed with the moments frames arrive and with whether frames are
// expected at all. It calls a stall when no frame has come for clearly longer than the current
// frame should stay on screen: twice that time, at least kFloorMs, so that a slide show with
// 10-second frames is no stall. The first frame after a (re)load or a jump may take longer
// (opening the file, decoding up to the next key frame): kFirstFrameMs.
class StallWatchdog
{
public:
    static constexpr qint64 kFloorMs = 2000;
    static constexpr qint64 kFirstFrameMs = 10000;

    // Frames are expected from `now_ms` on; `first_frame` when a load or a jump came before.
    void start(qint64 now_ms, bool first_frame);
    // Frames are not expected (paused by the operator, an error, closing).
    void stop() { _running = false; }
    // A frame arrived that should stay on screen for `on_screen_ms`.
    void frame(qint64 now_ms, qint64 on_screen_ms);

    bool running() const { return _running; }
    qint64 limit_ms() const;
    bool stalled(qint64 now_ms) const;

private:
    bool _running = false;
    bool _first_frame = true;
    qint64 _since_ms = 0;
    qint64 _on_screen_ms = 0;
};

// How many revivals a stalled show gets: kMax within any kWindowMs; after that the stall is
// treated as permanent.
class RecoveryBudget
{
public:
    static constexpr int kMax = 3;
    static constexpr qint64 kWindowMs = 60000;

    // Whether another recovery may be tried at `now_ms`; counts it when it may.
    bool spend(qint64 now_ms);
    // Recoveries made since the start, for reports.
    int total() const { return _total; }

private:
    QList<qint64> _recent;
    int _total = 0;
};
