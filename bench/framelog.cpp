#include "framelog.h"

#include <QSet>

#include <algorithm>

FrameFigures figures_of(const FrameLog &log, qint64 frame_step_us, qint64 duration_us)
{
    FrameFigures f;
    f.frames = int(log.arrival_ns.size());
    if (f.frames > 1) {
        const double span = double(log.arrival_ns.last() - log.arrival_ns.first()) / 1e9;
        f.delivered_fps = span > 0 ? (f.frames - 1) / span : 0.0;
    }
    // The surface converts each frame into its image, which gets a new cache key each time;
    // a paint shows the frame whose key it saw.
    const QSet<qint64> painted_keys(log.paint_key.cbegin(), log.paint_key.cend());
    for (qint64 key : log.image_key)
        f.painted += painted_keys.contains(key) ? 1 : 0;
    f.distinct_images = int(QSet<qint64>(log.image_key.cbegin(), log.image_key.cend()).size());
    f.never_painted = f.frames - f.painted;

    double hold_sum = 0;
    int loop_begin = -1; // index of the first frame of the current complete loop
    for (int i = 1; i < f.frames; ++i) {
        const double gap = double(log.arrival_ns[i] - log.arrival_ns[i - 1]) / 1e6;
        if (log.start_us[i] >= log.start_us[i - 1]) {
            f.max_gap_ms = std::max(f.max_gap_ms, gap);
            continue;
        }
        ++f.loops;
        f.max_loop_hold_ms = std::max(f.max_loop_hold_ms, gap);
        hold_sum += gap;
        if (loop_begin >= 0 && frame_step_us > 0) { // a complete loop: [loop_begin, i)
            QSet<qint64> seen;
            for (int j = loop_begin; j < i; ++j)
                seen.insert((log.start_us[j] + frame_step_us / 2) / frame_step_us);
            const qint64 expected = (duration_us + frame_step_us / 2) / frame_step_us;
            for (qint64 k = 0; k < expected; ++k)
                f.missing += seen.contains(k) ? 0 : 1;
        }
        loop_begin = i;
    }
    f.mean_loop_hold_ms = f.loops ? hold_sum / f.loops : 0.0;
    return f;
}

QString figures_text(const FrameFigures &f)
{
    return QStringLiteral("frames=%1 delivered_fps=%2 painted=%3 never_painted=%4 max_gap_ms=%5 "
                          "loops=%6 max_loop_hold_ms=%7 mean_loop_hold_ms=%8 missing=%9 "
                          "distinct_images=%10")
        .arg(f.frames)
        .arg(f.delivered_fps, 0, 'f', 2)
        .arg(f.painted)
        .arg(f.never_painted)
        .arg(f.max_gap_ms, 0, 'f', 1)
        .arg(f.loops)
        .arg(f.max_loop_hold_ms, 0, 'f', 1)
        .arg(f.mean_loop_hold_ms, 0, 'f', 1)
        .arg(f.missing)
        .arg(f.distinct_images);
}
