// One media player with its own video sink and the file it plays: the show has two, so that
// the next picture source always waits ready on the deck that is not on screen.
#pragma once

#include "media/mediaprobe.h"
#include "media/showdeck.h"

#include <QMediaPlayer>
#include <QString>
#include <QVideoFrame>

#include <memory>

class QIODevice;
class QVideoSink;

// A ShowDeck over a QMediaPlayer of Qt 6.4's FFmpeg backend, working around what that backend
// gets wrong for one file at a time:
// - the file is handed over as an open QFile (setSourceDevice), because the backend turns a
//   file URL into Latin-1 bytes and so cannot open a path with a letter such as "ø"; an MP4 or
//   MOV whose first frame an edit list shows late is read as one that starts at once
//   (EditListFile);
// - every position change pauses first: a position set while the backend plays after its
//   demuxer has read to the end of the file never brings another frame;
// - the playback rate is set again after every load: a new source starts at rate 1.0 while
//   the player still reports the old rate;
// - the file is probed first, so that one without a picture is an error and not a black
//   screen, and Matroska/WebM files get their length;
// - frames that were on their way before a load or a position change never count as frames of
//   what follows: every frame announced before the change is dropped here;
// - times count from the video's first frame: the backend hands over the stream's own
//   timestamps, which start wherever the file's first frame lies (an MP4 moved by an edit list,
//   a Matroska file cut from a recording). Frames leave the deck with their start and end times
//   counted from the first frame, positions are set and read the same way.
class Deck : public ShowDeck
{
    Q_OBJECT

public:
    explicit Deck(QObject *parent = nullptr);
    ~Deck() override;

    QString open(const QString &path, const QString &label,
                 const MediaInfo *probed = nullptr) override;
    bool is_open() const override { return bool(_device); }
    const QString &path() const override { return _path; }
    const QString &label() const override { return _label; }
    const MediaInfo &media() const override { return _media; }
    qint64 length_us() const override;
    qint64 position_ms() const override;
    QMediaPlayer::PlaybackState playback_state() const override;
    QString error_string() const override;
    QMediaPlayer *player() const override { return _player; }

    void set_rate(double rate) override;
    void play() override;
    void pause() override;
    void seek(qint64 position_ms) override;
    void shut() override;

private:
    void receive(const QVideoFrame &frame);
    void drop_frames_in_flight();
    void apply_rate();

    QMediaPlayer *_player;
    QVideoSink *_sink;
    std::unique_ptr<QIODevice> _device; // read by the player's demuxer until the next load
    QString _path;
    QString _label;
    MediaInfo _media;
    double _rate = 1.0;
    bool _accepting = true;
    int _barrier = 0;
};

// Decks over Qt's FFmpeg backend: null when Qt has no multimedia backend that loads (Qt 6.4
// would end the program at the first media object).
DeckFactory backend_decks();
