// The show window: plays the scenes of the settings through the raster surface, full screen.
#pragma once

#include "views/rastervideo.h"
#include "views/showwindow.h"

#include <QList>
#include <QMediaPlayer>
#include <QPointer>
#include <QString>

// A view of the show controller of its settings' scenes: the picture goes to the raster video
// surface, the title names the scene, and all ten operator keys work. Construction reads the
// settings and selects the first scene without playing; show_player() puts the window full
// screen on the chosen display and plays.
class SpiderPlayer : public ShowWindow
{
    Q_OBJECT

    // Declared first: the public views below refer to them.
    QPointer<RasterVideo> _video;
    QString _phase;
    int _retired_paint_count = 0;

public:
    // An empty path means "settings.json" in ROOT.
    explicit SpiderPlayer(const QString &settings_path = QString(), QWidget *parent = nullptr);

    const QString &phase; // "LOADING", "PLAYING", "PAUSED", "ERROR" or "CLOSED"
    const QPointer<RasterVideo> &video; // null once an error message has replaced the surface
    const QList<SceneRecord> &scenes;   // never empty
    const int &scene_index;
    const QString &media_path; // absolute path of the current scene's file

    // Scene selection (see ShowController::select_scene).
    void select_scene(int index, bool autoplay = true);
    // Handlers of the player's notifications, and the scheduled advance to the next scene (the
    // controller's, which receives them from its decks itself).
    void playback_state(QMediaPlayer::PlaybackState state);
    void media_status(QMediaPlayer::MediaStatus status);
    void finish_scene(int generation);

    // The surface's paint count; after an error has retired the surface, its last count.
    int surface_paint_count() const;

signals:
    // A line went to runtime.log (an error, a recovered stall, a file cut short).
    void logged(const QString &text);

protected:
    void leaving_picture() override;

private:
    SpiderPlayer(const QString &settings_path, const SettingsRecord &settings, QWidget *parent);
};
