#include "playback/seamtiming.h"

#include <algorithm>

void SeamTiming::add(Samples &samples, qint64 us)
{
    samples.us[size_t(samples.count % kSamples)] = std::max<qint64>(0, us);
    ++samples.count;
}

qint64 SeamTiming::lead(const Samples &samples, qint64 frame_us)
{
    const int taken = std::min(samples.count, kSamples);
    if (taken == 0 || frame_us <= 0) return 0;
    std::array<qint64, kSamples> sorted = samples.us;
    std::sort(sorted.begin(), sorted.begin() + taken);
    const qint64 median = sorted[size_t(taken / 2)];
    return std::min({median, frame_us / 4, kMaxLeadUs});
}
