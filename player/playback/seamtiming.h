// How long the two steps of a seam take on this machine, so that the seam starts each of them
// that much early.
#pragma once

#include <QtGlobal>

#include <array>

// At a seam the last frame of a pass stays for its own time, then the other deck's cover (its
// first frame, held ahead) goes up, stays for its own time, and the deck plays. Each step takes
// a little time of its own: the swap from the moment it is due until the cover is on its way to
// the screen (a timer's wake-up, pausing the deck that leaves, converting the cover), and the
// play until the backend's next frame has arrived (its threads wake, the frame is handed over
// and converted). Left alone, both frames stay that much longer and every loop comes late.
//
// Fed with what each step took (measured from when it was due to start, so an early start
// does not shrink the figures), it answers how early to start the next one: the median of the
// last kSamples figures, never more than a quarter of a frame's time, nor more than kMaxLeadUs.
class SeamTiming
{
public:
    static constexpr int kSamples = 9;
    static constexpr qint64 kMaxLeadUs = 10000;

    void swap_took(qint64 us) { add(_swaps, us); }
    void play_took(qint64 us) { add(_plays, us); }

    // How early to start the swap, or the play, before a frame of `frame_us` has had its time.
    qint64 swap_lead_us(qint64 frame_us) const { return lead(_swaps, frame_us); }
    qint64 play_lead_us(qint64 frame_us) const { return lead(_plays, frame_us); }

private:
    struct Samples
    {
        std::array<qint64, kSamples> us{};
        int count = 0; // how many were taken (the last kSamples are kept)
    };
    static void add(Samples &samples, qint64 us);
    static qint64 lead(const Samples &samples, qint64 frame_us);

    Samples _swaps;
    Samples _plays;
};
