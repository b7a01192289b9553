#include "fakedeck.h"

#include <QFile>
#include <QFileInfo>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cmath>

FakeClip FakeClip::frames(int count, qint64 frame_us)
{
    FakeClip clip;
    for (int i = 0; i < count; ++i)
        clip.starts_us.append(i * frame_us);
    clip.end_us = count * frame_us;
    return clip;
}

qint64 FakeClip::end_of(int frame) const
{
    return frame + 1 < count() ? starts_us.at(frame + 1) : end_us;
}

int FakeClip::frame_at(qint64 position_us) const
{
    for (int i = 0; i < count(); ++i) {
        if (position_us < end_of(i)) return i;
    }
    return std::max(0, count() - 1);
}

FakeDeck::FakeDeck(int id, FakeClock *clock, const QMap<QString, FakeClip> *clips,
                   FakeBackend *backend, QObject *parent)
    : ShowDeck(parent), _id(id), _clock(clock), _clips(clips), _backend(backend)
{
}

QVideoFrame FakeDeck::make_frame(int deck, int frame, qint64 start_us, qint64 end_us)
{
    QVideoFrame picture(QVideoFrameFormat(QSize(8 + deck, 8 + frame),
                                          QVideoFrameFormat::Format_BGRA8888));
    picture.setStartTime(start_us);
    picture.setEndTime(end_us);
    return picture;
}

int FakeDeck::count_calls(const QString &name) const
{
    int count = 0;
    for (const QString &call : _calls) {
        const QStringList words = call.split(QLatin1Char(' '));
        if (words.size() > 1 && words.at(1) == name) ++count;
    }
    return count;
}

void FakeDeck::record(const QString &call)
{
    _calls.append(QString::number(_clock->now_us() / 1000) + QLatin1Char(' ') + call);
}

void FakeDeck::set_state(QMediaPlayer::PlaybackState state)
{
    if (_state == state) return;
    _state = state;
    emit state_changed(state);
}

qint64 FakeDeck::media_now_us() const
{
    if (!_clip) return 0;
    const qint64 elapsed = std::max<qint64>(0, _clock->now_us() - _anchor_clock_us);
    return std::clamp<qint64>(_anchor_media_us + std::llround(double(elapsed) * _rate), 0,
                              _clip->end_us);
}

QString FakeDeck::open(const QString &path, const QString &label, const MediaInfo *probed)
{
    Q_UNUSED(probed);
    record(QStringLiteral("open ") + QFileInfo(path).fileName());
    ++_epoch;
    _path = path;
    _label = label;
    if (!fail_opens.isEmpty()) return fail_opens;
    QFile file(path);
    QString name = file.open(QIODevice::ReadOnly)
                       ? QString::fromUtf8(file.readLine()).trimmed()
                       : QString();
    if (name.isEmpty()) name = QFileInfo(path).fileName();
    const auto found = _clips->constFind(name);
    if (found == _clips->constEnd()) return QStringLiteral("Kunne ikke lese videofilen: ") + label;
    if (!found->open_error.isEmpty()) return found->open_error;
    _clip = &*found;
    _clip_name = QFileInfo(name).baseName();
    _media = MediaInfo();
    _media.opened = _media.has_video = _media.decodable = true;
    _media.duration_us = _clip->length_unknown ? 0 : _clip->end_us;
    _media.frame_duration_us = _clip->count() > 1 ? _clip->starts_us.at(1) : _clip->end_us;
    set_state(QMediaPlayer::StoppedState);
    _next = 0;
    _position_us = 0;
    _told_ms = 0;
    _read_to_end = _dead = _at_end = _frozen = _shut = false;
    return QString();
}

void FakeDeck::play()
{
    record(QStringLiteral("play"));
    if (!_clip || (_state == QMediaPlayer::PlayingState && _decoding)) return;
    if (_at_end && _state == QMediaPlayer::StoppedState) { // from the start again
        _next = 0;
        _position_us = 0;
        _told_ms = 0;
        _read_to_end = _at_end = _dead = false;
    }
    set_state(QMediaPlayer::PlayingState);
    _decoding = true;
    ++_epoch;
    const int epoch = _epoch;
    _clock->after_us(_backend->tell_every_us, this, [this, epoch] { tell(epoch); });
    if (_dead || _frozen) return;
    if (_next >= _clip->count()) {
        const int now = _epoch;
        _clock->after_us(_backend->frame_delay_us, this, [this, now] { end_of_stream(now, false); });
        return;
    }
    plan(_next, _clock->now_us() + _backend->frame_delay_us);
}

void FakeDeck::pause()
{
    record(QStringLiteral("pause"));
    if (!_clip || _state == QMediaPlayer::PausedState) return;
    const bool stopped = _state == QMediaPlayer::StoppedState;
    if (stopped && _at_end) { // an ended player pauses at its start
        _next = 0;
        _position_us = 0;
        _told_ms = 0;
        _at_end = _dead = false;
    }
    set_state(QMediaPlayer::PausedState);
    _decoding = false;
    ++_epoch;
    // A stopped player (new, or at its end) shows the frame where it stands.
    if (stopped) step();
}

void FakeDeck::seek(qint64 position_ms)
{
    record(QStringLiteral("seek ") + QString::number(position_ms));
    if (!_clip) return;
    ++_epoch;
    _position_us = std::clamp<qint64>(position_ms * 1000, 0, _clip->end_us);
    _next = _clip->frame_at(_position_us);
    _told_ms = position_ms;
    _at_end = false;
    switch (_decoding ? QMediaPlayer::PlayingState : _state) {
    case QMediaPlayer::PausedState:
        step();
        break;
    case QMediaPlayer::PlayingState:
        // After the demuxer has read to the end, a position set while playing brings nothing.
        if (_read_to_end) {
            _dead = true;
            return;
        }
        plan(_next, _clock->now_us() + _backend->frame_delay_us);
        break;
    case QMediaPlayer::StoppedState:
        _read_to_end = false;
        break;
    }
}

void FakeDeck::step()
{
    if (ends_at_once) {
        const int epoch = _epoch;
        _clock->after_us(_backend->frame_delay_us, this, [this, epoch] {
            if (epoch == _epoch) send_end();
        });
        return;
    }
    // Without our patch a paused seek after the demuxer has read to the end reads nothing.
    if (_read_to_end && !_backend->seek_reads_on) return;
    _read_to_end = false;
    _dead = false;
    const int epoch = _epoch;
    const int frame = _next;
    const qint64 delay_us = _backend->frame_delay_us + _backend->hold_cost_us;
    if (_backend->hold_cost_us > 0)
        _backend->busy_until_us = std::max(_backend->busy_until_us, _clock->now_us() + delay_us);
    _clock->after_us(delay_us, this, [this, frame, epoch] { show(frame, epoch); });
}

void FakeDeck::shut()
{
    record(QStringLiteral("shut"));
    _decoding = false;
    _shut = true;
    ++_epoch;
    set_state(QMediaPlayer::StoppedState);
}

void FakeDeck::plan(int frame, qint64 due_us)
{
    _anchor_clock_us = due_us;
    _anchor_media_us = _clip->starts_us.at(frame);
    const int epoch = _epoch;
    _clock->after_us(due_us - _clock->now_us(), this, [this, frame, epoch] { show(frame, epoch); });
}

void FakeDeck::show(int frame, int epoch)
{
    if (epoch != _epoch || _frozen || _shut || _backend->no_frames || !_clip ||
        frame >= _clip->count())
        return;
    // A hold decodes beside this deck while it still decodes: the frame comes when it is done.
    if (_decoding && !_read_to_end && _backend->busy_until_us > _clock->now_us()) {
        _clock->after_us(_backend->busy_until_us - _clock->now_us(), this,
                         [this, frame, epoch] { show(frame, epoch); });
        return;
    }
    _position_us = _clip->starts_us.at(frame);
    _next = frame + 1;
    if (frame >= _clip->count() - 1 - _backend->read_ahead) _read_to_end = true;
    emit frame_arrived(make_frame(_id, frame, _position_us, _clip->end_of(frame)));
    if (epoch != _epoch || !_decoding) return; // a step, or changed meanwhile
    auto due = [this](qint64 media_us) {
        return _anchor_clock_us + std::llround(double(media_us - _anchor_media_us) / _rate);
    };
    if (frame + 1 < _clip->count()) {
        _clock->after_us(due(_clip->starts_us.at(frame + 1)) - _clock->now_us(), this,
                         [this, frame, epoch] { show(frame + 1, epoch); });
        return;
    }
    const qint64 end_due = due(_clip->end_us);
    if (_backend->late_end_us >= 0)
        _clock->after_us(end_due + _backend->late_end_us - _clock->now_us(), this,
                         [this] { end_of_stream(0, true); });
    else
        _clock->after_us(end_due - _clock->now_us(), this,
                         [this, epoch] { end_of_stream(epoch, false); });
}

void FakeDeck::end_of_stream(int epoch, bool late)
{
    if (!late && (epoch != _epoch || !_decoding)) return;
    send_end();
}

void FakeDeck::send_end()
{
    if (!_clip) return;
    _told_ms = _clip->end_us / 1000;
    _at_end = true;
    set_state(QMediaPlayer::StoppedState);
    emit ended();
}

void FakeDeck::send_error(QMediaPlayer::Error code, const QString &text)
{
    _error = text;
    emit error(code, text);
}

void FakeDeck::tell(int epoch)
{
    if (epoch != _epoch || !_decoding) return;
    if (!_dead && !_frozen && _state == QMediaPlayer::PlayingState)
        _told_ms = media_now_us() / 1000;
    _clock->after_us(_backend->tell_every_us, this, [this, epoch] { tell(epoch); });
}
