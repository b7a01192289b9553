// An MP4 whose first stream is its cover picture and in which no stream is the default, as some
// taggers write them: made from an MP4 with a cover (FFmpeg writes the cover after the video's
// track, and flags the first track of each kind as the default).
#pragma once

#include <QString>

// Writes `to`: `from` with its metadata box (moov/udta, which holds the cover) moved before the
// tracks, so that a reader makes the cover its stream 0, and every track's "enabled" flag
// cleared. The boxes keep their sizes and the media data its place. False when `from` is no
// such MP4.
bool make_cover_first(const QString &from, const QString &to);
