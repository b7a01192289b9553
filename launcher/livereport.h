// The live diagnostic report: watches a running show's frames and describes it after 4 s.
#pragma once

#include "settings/json.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QVideoFrame;
class SpiderPlayer;

// Counts and times every valid frame the show's surface receives, saves the 12th as a PNG,
// and writes one report 4,000 ms after it was attached. The show is never disturbed.
class LiveReport : public QObject
{
    Q_OBJECT

public:
    LiveReport(SpiderPlayer *window, const QString &report_path, bool frozen,
               QObject *parent = nullptr);

    // The report is written this long after the observer was attached; this frame is saved.
    static constexpr int kDelayMs = 4000;
    static constexpr int kSnapshotFrame = 12;

    void live_frame(const QVideoFrame &frame);
    void live_report();
    // The report record as it would be written now.
    JsonValue build_report() const;

    int live_frame_count = 0;
    QList<double> arrival_times; // seconds on the monotonic clock
    QList<qint64> source_times;  // frame start times, microseconds

private:
    QPointer<SpiderPlayer> _window;
    QString _report_path;
    bool _frozen;
    bool _reported = false;
    QElapsedTimer _clock;
};
