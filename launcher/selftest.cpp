#include "selftest.h"

#include "installation.h"
#include "playback/showcontroller.h"
#include "reportfile.h"
#include "views/spiderplayer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtGlobal>

SelfTest::SelfTest(const QString &video_path, bool frozen, std::optional<QString> report_path,
                   QObject *parent)
    : QObject(parent), report(JsonValue::object()), _video_path(video_path),
      _report_path(std::move(report_path))
{
    report.set(QStringLiteral("version"), VERSION);
    report.set(QStringLiteral("frozen"), frozen);
    report.set(QStringLiteral("passed"), false);
    report.set(QStringLiteral("video"), video_path);
    report.set(QStringLiteral("errors"), JsonValue::array());
    report.set(QStringLiteral("valid_frames"), 0);
    report.set(QStringLiteral("ghost_region_frames"), 0);
    report.set(QStringLiteral("qt"), QStringLiteral(QT_VERSION_STR));
    // The Qt the program runs against, which in a package is the bundled one.
    report.set(QStringLiteral("qt_runtime"), QString::fromLatin1(qVersion()));
}

void SelfTest::set_errors()
{
    std::vector<JsonValue> errors;
    for (const QString &error : std::as_const(_errors))
        errors.emplace_back(error);
    report.set(QStringLiteral("errors"), JsonValue::array(std::move(errors)));
}

void SelfTest::record_error(const QString &error)
{
    _errors.append(error);
    set_errors();
}

void SelfTest::check_integrity(const QString &expected_sha)
{
    QFile video(_video_path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!video.open(QIODevice::ReadOnly) || !hash.addData(&video)) {
        record_error(
            QStringLiteral("Video integrity mismatch")); // unreadable: nothing to vouch for
        return;
    }
    const QString digest = QString::fromLatin1(hash.result().toHex());
    report.set(QStringLiteral("video_sha256"), digest);
    if (digest != expected_sha) record_error(QStringLiteral("Video integrity mismatch"));
}

void SelfTest::attach(SpiderPlayer *window)
{
    _window = window;
    // A check of the package judges the video as it is: its error state does not lift.
    window->controller()->set_retries(false);
    // The window's surface, also when an error message stands in its place already.
    if (RasterVideo *surface = window->surface()) {
        _surface_class = QString::fromLatin1(surface->metaObject()->className());
        connect(surface->videoSink(), &QVideoSink::videoFrameChanged, this,
                &SelfTest::frame_seen);
    }
    QTimer::singleShot(kTimeoutMs, Qt::PreciseTimer, this,
                       [this] { finish(QStringLiteral("Packaged decoder timed out")); });
}

void SelfTest::frame_seen(const QVideoFrame &frame)
{
    if (_finished || !frame.isValid()) return;
    ++_valid_frames;
    report.set(QStringLiteral("valid_frames"), _valid_frames);
    report.set(QStringLiteral("frame_width"), frame.width());
    report.set(QStringLiteral("frame_height"), frame.height());
    if (!_seeked && _valid_frames >= 15) {
        // Counting in the ghost region starts with this decision, not with the finished seek.
        _seeked = true;
        QTimer::singleShot(0, this, [this] {
            // The jump goes by the rule of the operator's keys: pause, position, play.
            if (_window) _window->controller()->jump(kGhostRegionStartUs / 1000);
        });
    }
    const qint64 start = frame.startTime();
    if (_seeked && start >= kGhostRegionStartUs && start < kGhostRegionEndUs) {
        ++_ghost_region_frames;
        report.set(QStringLiteral("ghost_region_frames"), _ghost_region_frames);
        if (_ghost_region_frames == 10 && _report_path)
            save_snapshot(frame, snapshot_path(*_report_path));
        if (_ghost_region_frames >= 25) QTimer::singleShot(0, this, [this] { finish(); });
    }
}

void SelfTest::finish(const QString &error)
{
    if (_finished) return;
    _finished = true;
    if (!error.isEmpty()) _errors.append(error);
    if (_window && !_window->error_text.isEmpty()) _errors.append(_window->error_text);
    set_errors();

    QMediaPlayer *player = _window ? _window->player : nullptr;
    report.set(QStringLiteral("playback_rate"), player ? player->playbackRate() : 0.0);
    // The length from the video's first frame, whatever its timestamp.
    report.set(QStringLiteral("duration_ms"), _window ? _window->controller()->length_ms() : qint64(0));
    report.set(QStringLiteral("loops"), player ? player->loops() : 0);
    report.set(QStringLiteral("native_widget"), _surface_class);
    report.set(QStringLiteral("audio_output"), player && player->audioOutput() != nullptr);
    report.set(QStringLiteral("passed"), passed());

    write_report_if_asked();
    if (_window) _window->close();
    QCoreApplication::quit();
}

bool SelfTest::passed() const
{
    if (!_finished || !_errors.isEmpty() || _valid_frames < 30 || _ghost_region_frames < 15)
        return false;
    const JsonValue *duration = report.find(QStringLiteral("duration_ms"));
    const JsonValue *loops = report.find(QStringLiteral("loops"));
    const JsonValue *rate = report.find(QStringLiteral("playback_rate"));
    return duration && duration->to_integer() == 60000 && loops && loops->to_integer() == -1 &&
           _surface_class == QLatin1String("RasterVideo") && rate && rate->to_real() == 1.0;
}

bool SelfTest::write_report_if_asked()
{
    if (!_report_path) return true;
    if (!write_report(*_report_path, report)) _report_failed = true;
    return !_report_failed;
}

int SelfTest::exit_code() const
{
    return passed() && !_report_failed ? 0 : 1;
}
