// Frame arrival and paint records of a benchmark run, and the figures derived from them.
#pragma once

#include <QList>
#include <QString>

// What a run saw, on one monotonic clock (nanoseconds since the run started).
struct FrameLog
{
    QList<qint64> arrival_ns; // one per valid frame reaching the surface
    QList<qint64> start_us;   // that frame's start time in the video
    QList<qint64> image_key;  // the surface's image (QImage::cacheKey) once it holds that frame
    QList<qint64> paint_ns;   // one per paint of the surface
    QList<qint64> paint_key;  // the image each paint showed (its cacheKey)
};

struct FrameFigures
{
    int frames = 0;
    double delivered_fps = 0;
    int painted = 0;       // distinct frames that reached the screen
    int never_painted = 0; // frames replaced before any paint showed them
    double max_gap_ms = 0; // largest arrival gap, loop points left out
    int loops = 0;         // loop points seen
    double max_loop_hold_ms = 0; // arrival of a loop's first frame minus the last frame's
    double mean_loop_hold_ms = 0;
    int missing = 0; // frames of the clip absent from a complete loop
    int distinct_images = 0; // should equal `frames`: each conversion is told apart
};

// `frame_step_us` and `duration_us` describe the clip (for the missing-frame count).
FrameFigures figures_of(const FrameLog &log, qint64 frame_step_us, qint64 duration_us);

QString figures_text(const FrameFigures &figures);
