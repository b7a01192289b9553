// Plays one show file on a media player so that it never stops: the loop, the stall watchdog
// and the recovery, shared by the show window and the overlay window.
#pragma once

#include "looppolicy.h"
#include "mediaprobe.h"
#include "stallwatchdog.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;
class QMediaPlayer;
class QTimer;
class QVideoFrame;

// Drives a QMediaPlayer that its owner (a window) made and keeps. It works around what Qt
// 6.4's FFmpeg backend gets wrong:
// - the file is handed over as an open QFile (setSourceDevice), because the backend turns a
//   file URL into Latin-1 bytes and so cannot open a path with a letter such as "ø";
// - the loop is done here (the backend ignores the loop count), see LoopPolicy;
// - every seek pauses first: a position set while the backend plays after its demuxer has read
//   to the end of the file never brings another frame;
// - the playback rate is set again after every load: a new source starts at rate 1.0 while the
//   player still reports the old rate;
// - a file is probed first, so that one without a picture is an error and not a black screen,
//   and Matroska/WebM files get their length.
// While the show should move and no frame comes, the watchdog reloads the file and resumes
// where the picture stopped; when that keeps failing, the owner is told to give up.
class ShowPlayback : public QObject
{
    Q_OBJECT

public:
    explicit ShowPlayback(QMediaPlayer *player, QObject *parent = nullptr);
    ~ShowPlayback() override;

    // Opens a file for the player; by default a QFile. Tests put devices of their own here.
    std::function<std::unique_ptr<QIODevice>(const QString &path)> open_device;

    // Makes the file at `path` the player's source; `label` names it in error texts, `loop`
    // makes its end start it over. Returns an empty text, or the error that keeps it from
    // playing (the file can't be read, or holds no video). The player may also report an
    // error of its own while the source is set.
    QString load(const QString &path, const QString &label, bool loop);
    // The playback rate of every load from now on.
    void set_rate(double rate);

    // The operator's intent: the show moves, or is held.
    void play();
    void pause();
    // Pauses, sets the position and plays (with `play`, or when the show was moving). A target
    // at or past the video's last frame is the start: the show wraps round there as it does
    // at its end.
    void seek(qint64 position_ms, bool play = true);
    // No more restarts, recoveries or watchdog: the owner is in its error state or closing.
    void halt();

    // What the owner sees of the player: frames on its surface and end-of-media reports. The
    // end of a looping source starts it over; any end that comes well before the video's
    // length is logged once per load.
    void frame_arrived(const QVideoFrame &frame);
    void end_of_media();

    bool wanted_playing() const { return _wanted_playing; }
    bool halted() const { return _halted; }
    const MediaInfo &media() const { return _media; }
    QString path() const { return _path; }
    // The length of the video in microseconds (0 when nobody knows it).
    qint64 length_us() const;
    // Stalls recovered since the start.
    int recoveries() const { return _budget.total(); }

    // Texts of the runtime log and the error state.
    static QString recovered_text(const QString &label, qint64 position_ms);
    static QString stalled_text(const QString &label);
    static QString cut_short_text(const QString &label, qint64 end_ms, qint64 length_ms);

signals:
    // One line for the runtime log: a stall that was recovered, or a pass that ended well
    // before the video's length (a file cut short or damaged under the show).
    void log_line(const QString &text);
    // It keeps standing still, or could not be reloaded: the owner enters its error state.
    void failed(const QString &error_text);

private:
    void restart_loop();
    void check_stall();
    void start_watchdog(bool first_frame);
    void apply_rate();
    qint64 now_ms() const { return _clock.elapsed(); }

    QPointer<QMediaPlayer> _player;
    std::unique_ptr<QIODevice> _device; // read by the player's demuxer until the next load
    QString _path;
    QString _label;
    bool _loop = false;
    MediaInfo _media;
    double _rate = 1.0;
    bool _wanted_playing = false; // the show was started and frames are expected
    bool _held = false;           // paused by the operator: restarts keep it paused
    bool _halted = false;
    bool _awaiting_first_frame = true;
    qint64 _last_frame_end_us = 0;
    bool _cut_short_logged = false; // once per load
    int _generation = 0; // stamps deferred restarts; raised by every load and seek
    LoopPolicy _loop_policy;
    StallWatchdog _watchdog;
    RecoveryBudget _budget;
    QElapsedTimer _clock;
    QTimer *_check;
};
