// The live report's member names, in the order the file must hold them.
#pragma once

#include <QStringList>

namespace livereport_keys {

// Key lists that the live report tests compare whole with a report's own keys, so a missing, extra
// or reordered name fails; a show in the error state must match this first list alone.
inline const QStringList kRecordKeys = {
    QStringLiteral("version"),        QStringLiteral("frozen"),
    QStringLiteral("phase"),          QStringLiteral("error"),
    QStringLiteral("position_ms"),    QStringLiteral("duration_ms"),
    QStringLiteral("playback_state"), QStringLiteral("media_status"),
    QStringLiteral("rate"),           QStringLiteral("valid_frames"),
    QStringLiteral("visible"),        QStringLiteral("widget_visible"),
    QStringLiteral("paint_count"),    QStringLiteral("media")};
// Appended to kRecordKeys for a playing show, so these three must come right after "media" in the
// report.
inline const QStringList kStatisticsKeys = {QStringLiteral("delivered_fps"),
                                            QStringLiteral("max_delivery_gap_ms"),
                                            QStringLiteral("source_frame_steps_us")};

} // namespace livereport_keys
