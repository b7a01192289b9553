#include "playback/sourcewatch.h"

SourceWatch::Verdict SourceWatch::check(qint64 now_ms, const FileStamp &opened,
                                        const FileStamp &now)
{
    if (now == opened) {
        reset();
        return Verdict::Same;
    }
    if (_pending_since_ms < 0 || now != _pending) { // a change, or the change goes on
        _pending = now;
        _pending_since_ms = now_ms;
        _settled = false;
    } else if (!_settled && now.exists && now_ms - _pending_since_ms >= kSettleMs) {
        _settled = true;
        return Verdict::Settled;
    }
    return now.same_file(opened) ? Verdict::InPlace : Verdict::Replaced;
}
