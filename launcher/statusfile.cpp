#include "statusfile.h"

#include "installation.h"
#include "playback/showcontroller.h"
#include "settings/fileio.h"
#include "settings/runtimelog.h"
#include "views/spiderplayer.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// QElapsedTimer's monotonic clock, in milliseconds since an arbitrary start.
StatusFile::Clock steady_clock()
{
    auto start = std::make_shared<QElapsedTimer>();
    start->start();
    return [start] { return start->elapsed(); };
}

} // namespace

StatusFile::StatusFile(SpiderPlayer *window, const QString &path, QObject *parent)
    : StatusFile(
          window, path,
          [](const QString &file, const QByteArray &bytes) {
              return write_file_replacing(file, bytes);
          },
          kIntervalMs, parent)
{
}

StatusFile::StatusFile(SpiderPlayer *window, const QString &path, HeartbeatWriter::Write write,
                       int interval_ms, QObject *parent)
    // The window's surface, also while an error message stands in its place: after the error
    // state lifts its frames count again.
    : StatusFile(window, window->surface() ? window->surface()->videoSink() : nullptr,
                 steady_clock(), path, std::move(write), interval_ms, parent)
{}

StatusFile::StatusFile(SpiderPlayer *window, QVideoSink *frames, Clock clock, const QString &path,
                       HeartbeatWriter::Write write, int interval_ms, QObject *parent)
    : QObject(parent), _window(window), _timer(new QTimer(this)),
      _writer(std::make_unique<HeartbeatWriter>(path, std::move(write))), _clock(std::move(clock))
{
    _uptime.start();
    if (frames) connect(frames, &QVideoSink::videoFrameChanged, this, &StatusFile::frame);
    connect(window, &SpiderPlayer::logged, this, [this](const QString &text) {
        _last_error = text;
        _last_error_time = iso_timestamp(std::chrono::system_clock::now());
    });
    // The window may be in its error state from the start, before anyone listened.
    if (!window->error_text.isEmpty()) {
        _last_error = window->error_text;
        _last_error_time = iso_timestamp(std::chrono::system_clock::now());
    }
    _timer->setInterval(interval_ms);
    connect(_timer, &QTimer::timeout, this, &StatusFile::write);
    _timer->start();
}

StatusFile::~StatusFile()
{
    finish();
}

void StatusFile::frame(const QVideoFrame &frame)
{
    if (!frame.isValid()) return;
    const qint64 now = _clock();
    _frame_times.push_back(now);
    // Only the last span is kept: at 60 fps 600 times.
    while (!_frame_times.empty() && _frame_times.front() <= now - kFramesSpanMs)
        _frame_times.pop_front();
}

int StatusFile::frames_before(qint64 now) const
{
    // The times are in the order they came, on a clock that never goes back.
    const auto first =
        std::upper_bound(_frame_times.begin(), _frame_times.end(), now - kFramesSpanMs);
    return int(std::distance(first, _frame_times.end()));
}

JsonValue StatusFile::build() const
{
    const SpiderPlayer *window = _window.data();
    JsonValue status = JsonValue::object();
    status.set(QStringLiteral("version"), VERSION);
    status.set(QStringLiteral("time"), iso_timestamp(std::chrono::system_clock::now()));
    status.set(QStringLiteral("phase"), window ? window->phase : QStringLiteral("CLOSED"));
    status.set(QStringLiteral("scene"), window && window->scene_index < window->scenes.size()
                                            ? window->scenes.at(window->scene_index).title
                                            : QString());
    status.set(QStringLiteral("position_ms"), window ? window->controller()->position_ms() : qint64(0));
    status.set(QStringLiteral("frames_last_10s"), frames_before(_clock()));
    status.set(QStringLiteral("last_error"),
               _last_error.isEmpty() ? JsonValue() : JsonValue(_last_error));
    status.set(QStringLiteral("last_error_time"),
               _last_error_time.isEmpty() ? JsonValue() : JsonValue(_last_error_time));
    status.set(QStringLiteral("uptime_s"), qint64(_uptime.elapsed() / 1000));
    status.set(QStringLiteral("watchdog_recoveries"),
               window ? window->recoveries() : 0);
    return status;
}

void StatusFile::write()
{
    _writer->submit(write_json(build()));
}

bool StatusFile::wait_written(int timeout_ms)
{
    return _writer->wait(timeout_ms);
}

void StatusFile::finish()
{
    if (_finished) return;
    _finished = true;
    _timer->stop();
    write();
    wait_written(kFinishWaitMs);
}
