#include "statusfile.h"

#include "installation.h"
#include "playback/showcontroller.h"
#include "settings/fileio.h"
#include "settings/runtimelog.h"
#include "views/spiderplayer.h"

#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>
#include <utility>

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
    : QObject(parent), _window(window), _timer(new QTimer(this)),
      _writer(std::make_unique<HeartbeatWriter>(path, std::move(write)))
{
    _uptime.start();
    // The window's surface, also while an error message stands in its place: after the error
    // state lifts its frames count again.
    if (RasterVideo *surface = window->surface())
        connect(surface->videoSink(), &QVideoSink::videoFrameChanged, this, &StatusFile::frame);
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
    if (frame.isValid()) ++_frames;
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
    status.set(QStringLiteral("frames_last_10s"), _frames);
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
    _frames = 0;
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
