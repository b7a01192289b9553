// A fake deck for the show controller's tests: it plays a made-up clip on a FakeClock the way
// Qt 6.4's FFmpeg backend (with our patches, or without them) plays a file, and gives that
// backend's notices, late ones included, when the test says so. No decoding, no display.
#pragma once

#include "fakeclock.h"
#include "media/showdeck.h"

#include <QList>
#include <QMap>
#include <QSize>
#include <QString>
#include <QStringList>

// A clip: its frames' start times (ascending, the first at 0) and the end of its last frame
// (the video's length), in microseconds.
struct FakeClip
{
    QList<qint64> starts_us;
    qint64 end_us = 0;
    // open() fails with this text (a file that can't be read).
    QString open_error;
    // The file does not say how long it is (the deck's length is 0).
    bool length_unknown = false;

    // `count` frames of `frame_us` each.
    static FakeClip frames(int count, qint64 frame_us);
    int count() const { return int(starts_us.size()); }
    qint64 end_of(int frame) const;
    // The frame whose time holds `position_us` (the last one past the end).
    int frame_at(qint64 position_us) const;
};

// How the fake backend behaves.
struct FakeBackend
{
    // From a play, a seek or a step until its frame is handed over.
    qint64 frame_delay_us = 0;
    // How many frames before the last one the demuxer has read to the end of the file.
    int read_ahead = 3;
    // Our seek-after-end patch: a seek while paused starts the demuxer again after it has read
    // to the end. Without it such a seek shows nothing until the deck plays.
    bool seek_reads_on = true;
    // A playing player tells its position this often (Qt's FFmpeg backend: 100 ms).
    qint64 tell_every_us = 100000;
    // The end-of-media notice: -1, it comes as the last frame's time is up, unless the deck was
    // paused, sought or closed before; otherwise it is on its way already and comes this long
    // after the last frame's end, whatever the deck does meanwhile (a late notice).
    qint64 late_end_us = -1;
    // No deck hands over a frame (a decoder that gives nothing, in every deck).
    bool no_frames = false;
    // Heavy video on a small machine: decoding a held deck's frame (a paused seek or step)
    // takes this long more, on the processors the decks share. Meanwhile a deck that plays and
    // has not decoded the rest of its file yet (its demuxer has not read to the end) hands over
    // no frame; the frames it owes come once the hold is done.
    qint64 hold_cost_us = 0;
    // Until when a hold decodes (clock time; the decks set it).
    qint64 busy_until_us = -1;
};

class FakeDeck : public ShowDeck
{
    Q_OBJECT

public:
    FakeDeck(int id, FakeClock *clock, const QMap<QString, FakeClip> *clips, FakeBackend *backend,
             QObject *parent = nullptr);

    // The frames this deck hands over say which deck and which frame they are (see frame_of).
    static QVideoFrame make_frame(int deck, int frame, qint64 start_us, qint64 end_us);
    static int deck_of(const QVideoFrame &frame) { return frame.width() - 8; }
    static int frame_of(const QVideoFrame &frame) { return frame.height() - 8; }

    // Plays the clip named by what the file holds (its first line), or by the file's name when
    // it is empty: a test makes a new version of a file by writing another clip's name into it.
    QString open(const QString &path, const QString &label,
                 const MediaInfo *probed = nullptr) override;
    bool is_open() const override { return _clip != nullptr; }
    const QString &path() const override { return _path; }
    const QString &label() const override { return _label; }
    const MediaInfo &media() const override { return _media; }
    qint64 length_us() const override
    {
        return _clip && !_clip->length_unknown ? _clip->end_us : 0;
    }
    qint64 position_ms() const override { return _told_ms; }
    QMediaPlayer::PlaybackState playback_state() const override { return _state; }
    QString error_string() const override { return _error; }

    void set_rate(double rate) override { _rate = rate > 0 ? rate : 1.0; }
    void play() override;
    void pause() override;
    void seek(qint64 position_ms) override;
    void shut() override;

    // What the test makes happen.
    // An end-of-media notice now, as the backend's end of stream gives it: position at the end,
    // stopped, then the notice.
    void send_end();
    void send_error(QMediaPlayer::Error code, const QString &text);
    // Frames stop coming (the decoder died); the player still says it plays.
    void freeze() { _frozen = true; }
    // Every open fails with `text` (empty: opens succeed again).
    QString fail_opens;
    // Every paused seek or step ends at once without a frame (a file that can't be read from
    // its start).
    bool ends_at_once = false;

    int id() const { return _id; }
    // The clip the deck opened (see open()).
    const QString &clip_name() const { return _clip_name; }
    // The calls the controller made, each "TIME_MS NAME[ ARGUMENT]".
    const QStringList &calls() const { return _calls; }
    int count_calls(const QString &name) const;

private:
    void record(const QString &call);
    void set_state(QMediaPlayer::PlaybackState state);
    // Plans frame `frame` at `due_us` (clock time) and the ones after it while playing.
    void plan(int frame, qint64 due_us);
    void show(int frame, int epoch);
    void step();
    void end_of_stream(int epoch, bool late);
    void tell(int epoch);
    qint64 media_now_us() const;

    const int _id;
    FakeClock *_clock;
    const QMap<QString, FakeClip> *_clips;
    FakeBackend *_backend; // shared by the decks of a show
    const FakeClip *_clip = nullptr;
    QString _path;
    QString _clip_name;
    QString _label;
    MediaInfo _media;
    QString _error;
    QStringList _calls;
    QMediaPlayer::PlaybackState _state = QMediaPlayer::StoppedState;
    double _rate = 1.0;
    int _epoch = 0;    // raised by every change that drops what was planned
    int _next = 0;     // the frame to hand over next
    qint64 _position_us = 0;
    qint64 _told_ms = 0;
    bool _read_to_end = false; // the demuxer has read to the end of the file
    bool _dead = false;        // sought while playing after the end: no frame comes any more
    bool _at_end = false;      // the end of stream was given (stopped at the end)
    bool _frozen = false;
    bool _shut = false; // shut: no sink, so no frame until opened again (Deck::shut)
    // The decoder's own state: Qt's end of stream stops the player it reports to, not the
    // decoder, which goes on with whatever it was given after that notice was sent.
    bool _decoding = false;
    qint64 _anchor_clock_us = 0;
    qint64 _anchor_media_us = 0;
};
