// One media player with its own video sink and the file it plays: the show has two, so that
// the next picture source always waits ready on the deck that is not on screen.
#pragma once

#include "media/mediaprobe.h"

#include <QMediaPlayer>
#include <QObject>
#include <QString>
#include <QVideoFrame>

#include <functional>
#include <memory>

class QIODevice;
class QVideoSink;

// Works around what Qt 6.4's FFmpeg backend gets wrong, for one file at a time:
// - the file is handed over as an open QFile (setSourceDevice), because the backend turns a
//   file URL into Latin-1 bytes and so cannot open a path with a letter such as "ø";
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
class Deck : public QObject
{
    Q_OBJECT

public:
    explicit Deck(QObject *parent = nullptr);
    ~Deck() override;

    // Opens a file for the player; by default a QFile. Tests put devices of their own here.
    std::function<std::unique_ptr<QIODevice>(const QString &path)> open_device;

    QMediaPlayer *player() const { return _player; }

    // Makes the file at `path` the player's source, stopped; `label` names it in error texts.
    // Returns an empty text, or the error that keeps it from playing (the file can't be read,
    // or holds no video). The player may also report an error of its own (`error`). `probed`:
    // what another deck read of the same file's headers, which then holds for this one too.
    QString open(const QString &path, const QString &label, const MediaInfo *probed = nullptr);
    bool is_open() const { return bool(_device); }
    const QString &path() const { return _path; }
    const QString &label() const { return _label; }
    const MediaInfo &media() const { return _media; }
    // The video's length in microseconds, from its first frame (the file's own, else the
    // player's; 0 when unknown).
    qint64 length_us() const;
    // Where the player stands, in milliseconds from the first frame.
    qint64 position_ms() const;
    // One frame's nominal duration in microseconds (0 when unknown).
    qint64 frame_us() const { return _media.frame_duration_us; }

    // The playback rate of this and every later load.
    void set_rate(double rate);
    void play();
    void pause();
    // Pauses and sets the position (milliseconds from the first frame); the caller plays again
    // when it should.
    void seek(qint64 position_ms);
    // Holds the file paused at its start. Its first frame, when it has come, is the cover: the
    // picture this deck shows the moment it goes on screen. Playing, seeking or opening another
    // file ends the hold.
    void cue();
    bool cued() const { return _cueing || _cover.isValid(); }
    // Holds it at its start again after a late end-of-media notice (one from before the hold,
    // which the backend answers by pausing). False when the hold already ended that way once
    // without its first frame: then the file can't be played from its start, and the deck
    // counts as failed.
    bool cue_again();
    const QVideoFrame &cover() const { return _cover; }
    // Stops decoding and lets go of the sink: an error, or the window closes.
    void shut();

    // Bookkeeping of the owner: the scene this deck holds (-1 none), and whether opening it
    // ahead failed (its scene is then opened the usual way when it comes).
    int scene = -1;
    bool failed = false;

signals:
    // A valid frame of what the deck plays now (never one from before a load or a jump).
    void frame_arrived(const QVideoFrame &frame);
    void ended();
    void state_changed(QMediaPlayer::PlaybackState state);
    void error(QMediaPlayer::Error code, const QString &text);

private:
    void receive(const QVideoFrame &frame);
    // What the deck held at its start is no longer the picture it will show first.
    void end_hold();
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
    bool _cueing = false;
    bool _cued_again = false;
    QVideoFrame _cover;
};
