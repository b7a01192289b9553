// The package self-test: checks the video, the decoder, seeking, the surface and the loop.
#pragma once

#include "settings/json.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class QVideoFrame;
class SpiderPlayer;

// Owns the self-test report record and the observer of a self-test run. The launcher creates
// it before the video check, lets it check the video's integrity, attaches it to the window,
// and reads the verdict after the event loop.
class SelfTest : public QObject
{
    Q_OBJECT

public:
    // The ghost region of the show, in microseconds of source time: [14.0 s, 17.0 s).
    static constexpr qint64 kGhostRegionStartUs = 14000000;
    static constexpr qint64 kGhostRegionEndUs = 17000000;
    static constexpr int kTimeoutMs = 20000;

    SelfTest(const QString &video_path, bool frozen, std::optional<QString> report_path,
             QObject *parent = nullptr);

    JsonValue report;

    void record_error(const QString &error);
    bool has_errors() const { return !_errors.isEmpty(); }
    // Hashes the whole video; records its digest and, when it differs from `expected_sha`,
    // the integrity error.
    void check_integrity(const QString &expected_sha);
    // Connects to the window's video sink and starts the time-out.
    void attach(SpiderPlayer *window);

    void frame_seen(const QVideoFrame &frame);
    void finish(const QString &error = QString());

    // Writes the report when a path was given; false when it can't be written.
    bool write_report_if_asked();
    bool passed() const;
    // 0 when the self-test passed and its report (if asked for) was written, else 1.
    int exit_code() const;

private:
    void set_errors();

    QString _video_path;
    std::optional<QString> _report_path;
    QStringList _errors;
    QPointer<SpiderPlayer> _window;
    QString _surface_class;
    int _valid_frames = 0;
    int _ghost_region_frames = 0;
    bool _seeked = false;
    bool _finished = false;
    bool _report_failed = false;
};
