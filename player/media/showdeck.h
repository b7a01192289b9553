// What the show controller asks of a deck: one player with its file. The media layer's Deck
// plays through Qt's FFmpeg backend; the tests' fake deck plays a made-up clip on a made-up
// clock and gives Qt 6.4's notices when the test says so.
#pragma once

#include "media/mediaprobe.h"

#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QVideoFrame>

#include <functional>
#include <memory>

class QIODevice;

class ShowDeck : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Makes the file at `path` the deck's source, stopped; `label` names it in error texts.
    // Returns an empty text, or the error that keeps it from playing (the file can't be read,
    // or holds no video). The deck may also report an error of its own later (`error`).
    // `probed`: what another deck read of the same file's headers, which then holds here too.
    virtual QString open(const QString &path, const QString &label,
                         const MediaInfo *probed = nullptr) = 0;
    virtual bool is_open() const = 0;
    virtual const QString &path() const = 0;
    virtual const QString &label() const = 0;
    virtual const MediaInfo &media() const = 0;
    // The video's length in microseconds from its first frame (0 when unknown).
    virtual qint64 length_us() const = 0;
    // Where the deck says it stands, in milliseconds from the first frame. Qt 6.4's FFmpeg
    // backend tells a playing player's position only every 100 ms (and at a seek).
    virtual qint64 position_ms() const = 0;
    virtual QMediaPlayer::PlaybackState playback_state() const = 0;
    // The player's own text for its last error (empty when it has none).
    virtual QString error_string() const = 0;
    // The QMediaPlayer behind the deck, for reports and observers (none for a fake deck).
    virtual QMediaPlayer *player() const { return nullptr; }

    // The playback rate of this and every later load.
    virtual void set_rate(double rate) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Sets the position (milliseconds from the first frame); a paused deck then shows the frame
    // there. No frame from before the seek arrives after it. Qt 6.4's FFmpeg backend brings no
    // frame after a position set while it plays once its demuxer has read to the end of the
    // file: the controller pauses first.
    virtual void seek(qint64 position_ms) = 0;
    // Stops decoding and lets go of the picture: an error, or the window closes.
    virtual void shut() = 0;

    // How the deck opens files (tests put failing devices here); applies to later loads.
    std::function<std::unique_ptr<QIODevice>(const QString &path)> open_device;

signals:
    // A valid frame of what the deck plays now, its times counted from the video's first frame
    // (never a frame from before a load or a position change).
    void frame_arrived(const QVideoFrame &frame);
    // The end of the media.
    void ended();
    void state_changed(QMediaPlayer::PlaybackState state);
    void error(QMediaPlayer::Error code, const QString &text);
};

// Makes the decks of a controller: null when there is no multimedia backend to play with.
using DeckFactory = std::function<ShowDeck *(QObject *parent)>;
