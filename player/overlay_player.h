// The overlay window of "continuous_overlay" mode: the show in a loop, a ghost clip laid over it.
#pragma once

#include "frameimage.h"
#include "settings.h"
#include "showplayback.h"

#include <QImage>
#include <QMediaPlayer>
#include <QString>
#include <QWidget>

class DisplayAwake;
class QLabel;
class QTimer;
class QVideoFrame;
class QVideoSink;

// A top-level widget that plays `video_file` without end and, `ghost_gap_seconds` after the
// show starts and again that long after each pass has ended, plays `ghost_file` once over it.
// It paints the latest show frame and then the latest ghost frame on top with the lighten
// composition (ghosts are bright on black), each scaled to fit and centred on black like the
// show window's surface. Full screen on the show window's display, hidden cursor, Esc closes.
// A missing or undecodable file replaces the picture with the show window's error message and
// appends a line to runtime.log.
class OverlayPlayer : public QWidget
{
    Q_OBJECT

public:
    OverlayPlayer(const QString &settings_path, const SettingsRecord &settings,
                  QWidget *parent = nullptr);

    QString settings_path;
    SettingsRecord settings;
    QString error_text; // empty until the window enters its error state
    bool closing = false;
    QMediaPlayer *player = nullptr;       // the show, looped (none without a backend)
    QMediaPlayer *ghost_player = nullptr; // the ghost clip, once per pass
    ShowPlayback *playback;       // drives `player`: loop and stall watchdog
    ShowPlayback *ghost_playback; // drives `ghost_player`
    QString show_path;          // absolute path of video_file
    QString ghost_path;         // absolute path of ghost_file

    // The display rule of the show window: screen_index when it names an existing display,
    // otherwise the first display after the primary one when there is one, else the primary.
    int display_index() const;
    void place_on_display();
    // Full screen on the chosen display, then plays unless in the error state.
    void show_player();
    // A normal 960 x 540 window; plays unless in the error state.
    void preview();

    // Enters the error state with `text`: stops both players, shows the message, logs the text.
    void media_error(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool open(ShowPlayback *media, const QString &path, bool loop);
    void show_status(QMediaPlayer::MediaStatus status);
    void end_ghost_pass();
    void show_state(QMediaPlayer::PlaybackState state);
    void ghost_status(QMediaPlayer::MediaStatus status);
    void start_ghost();
    void receive_show(const QVideoFrame &frame);
    void receive_ghost(const QVideoFrame &frame);

    QVideoSink *_show_sink = nullptr;
    QVideoSink *_ghost_sink = nullptr;
    FrameConverter _show_converter;
    FrameConverter _ghost_converter;
    QImage _show_image;
    QImage _ghost_image;
    QTimer *_gap;               // single shot: the quiet time before the next ghost pass
    bool _ghost_pass = false;   // the ghost clip is playing over the show
    QLabel *_message = nullptr; // the error message, once there is one
    DisplayAwake *_awake = nullptr; // from the first showing until the window closes
};
