// The show's heartbeat: status.json in the state folder, for checks from elsewhere.
#pragma once

#include "heartbeatwriter.h"
#include "settings/json.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

class QTimer;
class QVideoFrame;
class QVideoSink;
class SpiderPlayer;

// Every interval (kIntervalMs), and once more when the show ends, writes the show's state to
// `path` in one step (a reader sees the old file or the new one, never half of one), in the JSON
// text form:
//   version, time            the program's version; the local time of this record
//   phase, scene             the window's phase; the title of the scene on screen
//   position_ms              the player's position
//   frames_last_10s          frames that reached the picture in the 10 s before this record,
//                            timed on a steady clock as they came (the timer of the records may
//                            fire late: Qt's coarse timers by up to 5 %)
//   last_error, last_error_time   the last line the show logged and its local time (null
//                            while there was none)
//   uptime_s                 seconds since the program started
//   watchdog_recoveries      stalls the watchdog has recovered
// The record is made on the GUI thread and written on a thread of its own (HeartbeatWriter), so
// that the picture never waits for the disk or for a reader that holds the file open. A write
// that fails is skipped: the next record tries again; the show goes on either way.
class StatusFile : public QObject
{
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 10000;
    // The span of frames_last_10s.
    static constexpr qint64 kFramesSpanMs = 10000;
    // A steady clock in milliseconds: the time each frame came, and of each record's count.
    using Clock = std::function<qint64()>;
    // How long the last record waits for its write when the show ends.
    static constexpr int kFinishWaitMs = 3000;

    // Writes with write_file_replacing() every kIntervalMs.
    StatusFile(SpiderPlayer *window, const QString &path, QObject *parent = nullptr);
    // Writes with `write` every `interval_ms` (the tests' way to make writes fail or wait).
    StatusFile(SpiderPlayer *window, const QString &path, HeartbeatWriter::Write write,
               int interval_ms, QObject *parent = nullptr);
    // Counts the frames that `frames` shows, timed by `clock` (the tests' way to set the time);
    // a null `frames` counts none.
    StatusFile(SpiderPlayer *window, QVideoSink *frames, Clock clock, const QString &path,
               HeartbeatWriter::Write write, int interval_ms, QObject *parent = nullptr);
    // finish(), if it has not run.
    ~StatusFile() override;

    // The record as it would be written now.
    JsonValue build() const;
    // Hands the record to the writing thread without waiting.
    void write();
    // Waits at most `timeout_ms` until the records handed over are written; true when the last
    // write succeeded.
    bool wait_written(int timeout_ms);
    // The last word, once: stops the beat, hands over the record (the window's final phase,
    // "CLOSED" once it has closed) and waits at most kFinishWaitMs for it.
    void finish();

    const HeartbeatWriter &writer() const { return *_writer; }

private:
    void frame(const QVideoFrame &frame);
    // The frames that came in the span before `now`.
    int frames_before(qint64 now) const;

    QPointer<SpiderPlayer> _window;
    QElapsedTimer _uptime;
    QTimer *_timer;
    std::unique_ptr<HeartbeatWriter> _writer;
    bool _finished = false;
    Clock _clock;
    std::deque<qint64> _frame_times; // when each frame of the last span came, oldest first
    QString _last_error;
    QString _last_error_time;
};
