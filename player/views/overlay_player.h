// The overlay window of "continuous_overlay" mode: the show in a loop, a ghost clip laid over it.
#pragma once

#include "views/showwindow.h"

#include <QMediaPlayer>
#include <QString>

class OverlaySurface;
class QTimer;

// A view of two controllers: the show (`video_file`, looped without end) and its layer, the
// ghost clip (`ghost_file`), which plays once over the show `ghost_gap_seconds` after the show
// starts and again that long after each pass has ended. Full screen on the show window's
// display, following the displays that come and go; hidden cursor; only Esc works. A missing or
// undecodable file replaces the picture with the show window's error message and appends a
// line to runtime.log that names the file.
class OverlayPlayer : public ShowWindow
{
    Q_OBJECT

    // Declared first: the public view below refers to it.
    ShowController *_ghost;

public:
    OverlayPlayer(const QString &settings_path, const SettingsRecord &settings,
                  QWidget *parent = nullptr);

    QMediaPlayer *const &ghost_player; // the ghost clip, once per pass
    const QString show_path;           // absolute path of video_file
    const QString ghost_path;          // absolute path of ghost_file

    ShowController *ghost_controller() const { return _ghost; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void start_ghost();
    void end_ghost_pass();

    OverlaySurface *_surface = nullptr;
    QTimer *_gap;
    bool _ghost_pass = false; // the ghost clip is playing over the show
};
