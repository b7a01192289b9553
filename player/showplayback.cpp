#include "showplayback.h"

#include <QFile>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>

namespace {

constexpr int kCheckIntervalMs = 250;

} // namespace

ShowPlayback::ShowPlayback(QMediaPlayer *player, QObject *parent)
    : QObject(parent), _player(player), _check(new QTimer(this))
{
    _clock.start();
    _check->setInterval(kCheckIntervalMs);
    connect(_check, &QTimer::timeout, this, &ShowPlayback::check_stall);
}

ShowPlayback::~ShowPlayback()
{
    // The player's demuxer reads the device: the player lets go of it before it is closed.
    if (_player && _device) _player->setSourceDevice(nullptr);
}

QString ShowPlayback::recovered_text(const QString &label, qint64 position_ms)
{
    return QStringLiteral("Bildet sto stille og videoen ble lastet inn på nytt ved %1 s: %2")
        .arg(QString::number(double(position_ms) / 1000.0, 'f', 1), label);
}

QString ShowPlayback::cut_short_text(const QString &label, qint64 end_ms, qint64 length_ms)
{
    return QStringLiteral("Videoen sluttet ved %1 s av %2 s; filen kan være skadet: %3")
        .arg(QString::number(double(end_ms) / 1000.0, 'f', 1),
             QString::number(double(length_ms) / 1000.0, 'f', 1), label);
}

QString ShowPlayback::stalled_text(const QString &label)
{
    return QStringLiteral("Bildet står stille: ") + label;
}

QString ShowPlayback::load(const QString &path, const QString &label, bool loop)
{
    ++_generation;
    _path = path;
    _label = label;
    _loop = loop;
    _halted = false;
    _awaiting_first_frame = true;
    _last_frame_end_us = 0;
    _cut_short_logged = false;
    _watchdog.stop();
    _check->stop();

    if (!_player) return QStringLiteral("Ingen mediespiller: ") + label;
    _media = probe_media(path);
    if (_media.opened && !_media.has_video)
        return QStringLiteral("Filen har ingen video: ") + label;
    std::unique_ptr<QIODevice> device =
        open_device ? open_device(path) : std::make_unique<QFile>(path);
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly))) {
        const QString reason = device ? device->errorString() : QString();
        return QStringLiteral("Kunne ikke lese videofilen: ") + label +
               (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')'));
    }
    // The old source's renderer goes first: the stop that comes with a new source would
    // make it deliver the old video's first frame once more, after the change.
    QVideoSink *sink = _player->videoSink();
    if (sink && _device) _player->setVideoSink(nullptr);
    // The URL only names the source; the bytes come from the device. The previous device is
    // closed once the player has let go of it.
    _player->setSourceDevice(device.get(), QUrl::fromLocalFile(path));
    _device.swap(device);
    if (sink) _player->setVideoSink(sink);
    apply_rate();
    _loop_policy.reset(length_us());
    return QString();
}

void ShowPlayback::set_rate(double rate)
{
    _rate = rate;
    apply_rate();
}

void ShowPlayback::apply_rate()
{
    if (!_player) return;
    // The backend skips a rate equal to the one it had before the source changed, although
    // its new decoder starts at 1.0: step away and back so that the rate reaches the decoder.
    if (_player->playbackRate() == _rate)
        _player->setPlaybackRate(_rate == 1.0 ? 2.0 : 1.0);
    _player->setPlaybackRate(_rate);
}

qint64 ShowPlayback::length_us() const
{
    if (_media.duration_us > 0) return _media.duration_us;
    if (const qint64 learned = _loop_policy.length_us(); learned > 0) return learned;
    return _player ? _player->duration() * 1000 : 0;
}

void ShowPlayback::start_watchdog(bool first_frame)
{
    if (_halted || !_wanted_playing) return;
    _watchdog.start(now_ms(), first_frame);
    _check->start();
}

void ShowPlayback::play()
{
    _wanted_playing = true;
    _held = false;
    if (_halted || !_player) return;
    _player->play();
    start_watchdog(_awaiting_first_frame);
}

void ShowPlayback::pause()
{
    _wanted_playing = false;
    _held = true;
    _watchdog.stop();
    _check->stop();
    if (!_halted && _player) _player->pause();
}

void ShowPlayback::seek(qint64 position_ms, bool play)
{
    if (_halted || !_player) return;
    if (play) {
        _wanted_playing = true;
        _held = false;
    }
    qint64 target = std::max<qint64>(0, position_ms);
    const qint64 length = length_us();
    const qint64 last_frame = length - std::max<qint64>(_media.frame_duration_us, 1);
    if (length > 0 && target * 1000 > last_frame) target = 0;
    ++_generation;
    _loop_policy.seeked();
    _awaiting_first_frame = true;
    _player->pause();
    _player->setPosition(target);
    if (_wanted_playing) {
        _player->play();
        start_watchdog(true);
    }
}

void ShowPlayback::halt()
{
    _halted = true;
    ++_generation;
    _watchdog.stop();
    _check->stop();
}

void ShowPlayback::restart_loop()
{
    if (_halted || !_player) return;
    _player->pause();
    _player->setPosition(0);
    // The show goes on from the start, unless the operator holds it.
    if (_held) return;
    _player->play();
    if (!_wanted_playing) {
        _wanted_playing = true;
        start_watchdog(true);
    }
}

void ShowPlayback::frame_arrived(const QVideoFrame &frame)
{
    if (!frame.isValid() || _halted) return;
    const qint64 start = frame.startTime();
    const qint64 end = frame.endTime();
    _awaiting_first_frame = false;
    const double rate = _rate > 0 ? _rate : 1.0;
    _watchdog.frame(now_ms(), end > start ? std::llround(double(end - start) / 1000.0 / rate) : 0);
    _last_frame_end_us = end > start ? end : start;
    if (_loop && _loop_policy.frame(start, end) == LoopPolicy::Action::Restart) restart_loop();
}

void ShowPlayback::end_of_media()
{
    if (_halted) return;
    // The container promised more: the file was cut short or damaged, maybe while it played.
    const qint64 tolerance = std::max<qint64>(1000000, 2 * _media.frame_duration_us);
    if (!_cut_short_logged && _media.duration_us > 0 && _last_frame_end_us > 0 &&
        _last_frame_end_us < _media.duration_us - tolerance) {
        _cut_short_logged = true;
        emit log_line(cut_short_text(_label, _last_frame_end_us / 1000, _media.duration_us / 1000));
    }
    if (!_loop) return;
    if (_loop_policy.end_of_media() != LoopPolicy::Action::Restart) return;
    // Deferred: end-of-media notices of this pass still queued behind this one must reach the
    // backend before the restart, or they would pause it again.
    const int generation = _generation;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == _generation) restart_loop();
    });
}

void ShowPlayback::check_stall()
{
    if (_halted || !_wanted_playing) {
        _check->stop();
        return;
    }
    if (!_watchdog.stalled(now_ms())) return;
    _watchdog.stop();
    _check->stop();
    if (!_budget.spend(now_ms())) {
        emit failed(stalled_text(_label));
        return;
    }
    // Resume where the picture stopped; at the end, from the start.
    const qint64 resume_ms = _last_frame_end_us / 1000;
    const QString problem = load(_path, _label, _loop);
    if (!problem.isEmpty()) {
        emit failed(problem);
        return;
    }
    emit log_line(recovered_text(_label, resume_ms));
    if (_halted) return; // the player reported an error while the source was set
    if (resume_ms > 0)
        seek(resume_ms, _wanted_playing);
    else if (_wanted_playing)
        play();
}
