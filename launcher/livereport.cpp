#include "livereport.h"

#include "installation.h"
#include "playback/showcontroller.h"
#include "reportfile.h"
#include "views/spiderplayer.h"

#include <QMetaEnum>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <set>

namespace {

// "PlaybackState.PlayingState": the enumeration's and the enumerator's names from Qt's
// meta-object data.
template <typename Enum> QString enum_text(Enum value)
{
    const QMetaEnum meta = QMetaEnum::fromType<Enum>();
    return QString::fromLatin1(meta.enumName()) + QLatin1Char('.') +
           QString::fromLatin1(meta.valueToKey(int(value)));
}

} // namespace

LiveReport::LiveReport(SpiderPlayer *window, const QString &report_path, bool frozen,
                       QObject *parent)
    : QObject(parent), _window(window), _report_path(report_path), _frozen(frozen)
{
    _clock.start();
    // The window's surface, also when an error message stands in its place already.
    if (RasterVideo *surface = window->surface())
        connect(surface->videoSink(), &QVideoSink::videoFrameChanged, this,
                &LiveReport::live_frame);
    QTimer::singleShot(kDelayMs, Qt::PreciseTimer, this, &LiveReport::live_report);
}

void LiveReport::live_frame(const QVideoFrame &frame)
{
    if (!frame.isValid()) return;
    ++live_frame_count;
    arrival_times.append(double(_clock.nsecsElapsed()) / 1e9);
    source_times.append(frame.startTime());
    if (live_frame_count == kSnapshotFrame) save_snapshot(frame, snapshot_path(_report_path));
}

JsonValue LiveReport::build_report() const
{
    JsonValue report = JsonValue::object();
    const SpiderPlayer *window = _window.data();
    const QMediaPlayer *player = window ? window->player : nullptr;
    report.set(QStringLiteral("version"), VERSION);
    report.set(QStringLiteral("frozen"), _frozen);
    report.set(QStringLiteral("phase"), window ? window->phase : QStringLiteral("CLOSED"));
    report.set(QStringLiteral("error"), window ? window->error_text : QString());
    report.set(QStringLiteral("position_ms"), window ? window->controller()->position_ms() : qint64(0));
    report.set(QStringLiteral("duration_ms"), window ? window->controller()->length_ms() : qint64(0));
    report.set(QStringLiteral("playback_state"),
               enum_text(player ? player->playbackState() : QMediaPlayer::StoppedState));
    report.set(QStringLiteral("media_status"),
               enum_text(player ? player->mediaStatus() : QMediaPlayer::NoMedia));
    report.set(QStringLiteral("rate"), player ? player->playbackRate() : 0.0);
    report.set(QStringLiteral("valid_frames"), live_frame_count);
    report.set(QStringLiteral("visible"), window && window->isVisible());
    // Once an error message has replaced the surface, the surface is gone: not visible, and
    // its paint count is the last one it reached.
    report.set(QStringLiteral("widget_visible"),
               window && window->video && window->video->isVisible());
    report.set(QStringLiteral("paint_count"), window ? window->surface_paint_count() : 0);
    report.set(QStringLiteral("media"), window ? window->media_path : QString());

    if (arrival_times.size() > 2) {
        const double span = arrival_times.last() - arrival_times.first();
        double max_gap = 0.0;
        for (int i = 1; i < arrival_times.size(); ++i)
            max_gap = std::max(max_gap, arrival_times.at(i) - arrival_times.at(i - 1));
        // Arrival times that span no time at all give no rate: 0.0 rather than a division by
        // zero, so the file stays valid JSON.
        const double fps = span > 0.0 ? double(arrival_times.size() - 1) / span : 0.0;
        std::set<qint64> steps;
        for (int i = 1; i < source_times.size(); ++i)
            steps.insert(source_times.at(i) - source_times.at(i - 1));
        std::vector<JsonValue> step_values(steps.begin(), steps.end());
        report.set(QStringLiteral("delivered_fps"), fps);
        report.set(QStringLiteral("max_delivery_gap_ms"), max_gap * 1000.0);
        report.set(QStringLiteral("source_frame_steps_us"),
                   JsonValue::array(std::move(step_values)));
    }
    return report;
}

void LiveReport::live_report()
{
    if (_reported) return;
    _reported = true;
    write_report(_report_path, build_report()); // a failure is on stderr; the show goes on
}
