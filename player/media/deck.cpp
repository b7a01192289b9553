#include "media/deck.h"

#include "media/editlistfile.h"
#include "media/mediabackend.h"

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>

Deck::Deck(QObject *parent)
    : ShowDeck(parent), _player(new_media_player(this)), _sink(new_video_sink(this))
{
    // No audio output: the show is silent.
    _player->setVideoSink(_sink);
    // The sink may announce frames from a decoder thread: queued to the GUI thread here, in
    // the order they were announced.
    connect(_sink, &QVideoSink::videoFrameChanged, this, &Deck::receive);
    connect(_player, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::EndOfMedia) emit ended();
            });
    connect(_player, &QMediaPlayer::playbackStateChanged, this, &Deck::state_changed);
    connect(_player, &QMediaPlayer::errorOccurred, this, &Deck::error);
}

Deck::~Deck()
{
    // The player's demuxer reads the device: the player lets go of it before it is closed,
    // without telling anyone: the deck is gone.
    _player->blockSignals(true);
    if (_device) _player->setSourceDevice(nullptr);
}

QString Deck::open(const QString &path, const QString &label, const MediaInfo *probed)
{
    _path = path;
    _label = label;
    _media = probed ? *probed : probe_media(path);
    if (_media.opened && !_media.has_video)
        return QStringLiteral("Filen har ingen video: ") + label;
    // The backend would only say that it "cannot open codec", and show nothing.
    if (_media.has_video && !_media.decodable)
        return QStringLiteral("Kunne ikke spille %1: denne utgaven har ingen dekoder for %2")
            .arg(QDir::toNativeSeparators(path), _media.codec);
    std::unique_ptr<QIODevice> device =
        open_device ? open_device(path) : std::make_unique<EditListFile>(path);
    if (!device || (!device->isOpen() && !device->open(QIODevice::ReadOnly))) {
        const QString reason = device ? device->errorString() : QString();
        return QStringLiteral("Kunne ikke lese videofilen: ") + label +
               (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QLatin1Char(')'));
    }
    drop_frames_in_flight();
    // The old source's renderer goes first: the stop that comes with a new source would make it
    // deliver the old video's first frame once more, after the change.
    if (_device) _player->setVideoSink(nullptr);
    // The URL only names the source; the bytes come from the device. The previous device is
    // closed once the player has let go of it.
    _player->setSourceDevice(device.get(), QUrl::fromLocalFile(path));
    _device.swap(device);
    _player->setVideoSink(_sink);
    apply_rate();
    return QString();
}

qint64 Deck::length_us() const
{
    if (_media.duration_us > 0) return _media.duration_us;
    return _player->duration() * 1000;
}

qint64 Deck::position_ms() const
{
    return std::max<qint64>(0, _player->position() - _media.start_us / 1000);
}

QMediaPlayer::PlaybackState Deck::playback_state() const
{
    return _player->playbackState();
}

QString Deck::error_string() const
{
    return _player->errorString();
}

void Deck::set_rate(double rate)
{
    _rate = rate;
    apply_rate();
}

void Deck::apply_rate()
{
    // The backend skips a rate equal to the one it had before the source changed, although
    // its new decoder starts at 1.0: step away and back so that the rate reaches the decoder.
    if (_player->playbackRate() == _rate) _player->setPlaybackRate(_rate == 1.0 ? 2.0 : 1.0);
    _player->setPlaybackRate(_rate);
}

void Deck::play()
{
    _player->play();
}

void Deck::pause()
{
    _player->pause();
}

void Deck::seek(qint64 position_ms)
{
    drop_frames_in_flight();
    _player->setPosition(position_ms + _media.start_us / 1000);
}

void Deck::shut()
{
    drop_frames_in_flight();
    _player->stop();
    _player->setVideoSink(nullptr);
}

void Deck::drop_frames_in_flight()
{
    // Frames announced until now are queued before this barrier; those after it are new.
    _accepting = false;
    const int barrier = ++_barrier;
    QMetaObject::invokeMethod(
        this,
        [this, barrier] {
            if (barrier == _barrier) _accepting = true;
        },
        Qt::QueuedConnection);
}

void Deck::receive(const QVideoFrame &received)
{
    if (!received.isValid() || !_accepting) return;
    QVideoFrame frame(received);
    if (_media.start_us != 0) {
        // The frame is this deck's own (its sink's, sent to nobody else): its times are set
        // once, from the first frame on, for everyone who sees it after.
        frame.setStartTime(frame.startTime() - _media.start_us);
        frame.setEndTime(frame.endTime() - _media.start_us);
    }
    emit frame_arrived(frame);
}

DeckFactory backend_decks()
{
    return [](QObject *parent) -> ShowDeck * {
        if (!media_backend_available()) return nullptr;
        return new Deck(parent);
    };
}
