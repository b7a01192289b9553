// The show's heartbeat: status.json in the state folder, for checks from elsewhere.
#pragma once

#include "json.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
class QVideoFrame;
class SpiderPlayer;

// Every kIntervalMs, and once more when the show ends, writes the show's state to `path` in one
// step (a reader sees the old file or the new one, never half of one), in the JSON text form:
//   version, time            the program's version; the local time of this write
//   phase, scene             the window's phase; the title of the scene on screen
//   position_ms              the player's position
//   frames_last_10s          frames that reached the picture since the previous write
//   last_error, last_error_time   the last line the show logged and its local time (null
//                            while there was none)
//   uptime_s                 seconds since the program started
//   watchdog_recoveries      stalls the watchdog has recovered
// A write that fails is tried again at the next one; the show goes on either way.
class StatusFile : public QObject
{
    Q_OBJECT

public:
    static constexpr int kIntervalMs = 10000;

    StatusFile(SpiderPlayer *window, const QString &path, QObject *parent = nullptr);
    ~StatusFile() override;

    // The record as it would be written now (counting frames since the previous write).
    JsonValue build() const;
    // Writes the record and starts counting frames anew.
    bool write();

private:
    void frame(const QVideoFrame &frame);

    QPointer<SpiderPlayer> _window;
    QString _path;
    QElapsedTimer _uptime;
    QTimer *_timer;
    int _frames = 0;
    QString _last_error;
    QString _last_error_time;
};
