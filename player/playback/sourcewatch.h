// Notices that the file of the scene on screen is no longer the one its deck opened.
#pragma once

#include "system/platform.h"

#include <QtGlobal>

// Fed every second or so with the file as the deck on screen opened it and as its path names it
// now; answers whether it is the same, written in place (the deck's open handle reads the new
// bytes as they come), replaced (another file was renamed over it: the handle still reads the
// old one), or, once it has stood unchanged for kSettleMs, whole again and ready to be opened
// (Settled, told once per change).
class SourceWatch
{
public:
    static constexpr qint64 kSettleMs = 2000;
    enum class Verdict { Same, InPlace, Replaced, Settled };

    Verdict check(qint64 now_ms, const FileStamp &opened, const FileStamp &now);
    // Another file went on screen: what was seen of the one before counts no more.
    void reset() { *this = SourceWatch(); }
    // A change has been seen and has not settled yet.
    bool changing() const { return _pending_since_ms >= 0 && !_settled; }

private:
    FileStamp _pending;
    qint64 _pending_since_ms = -1;
    bool _settled = false;
};
