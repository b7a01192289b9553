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
    RasterVideo *_surface = nullptr; // the surface, kept while the error screen stands
    QPointer<RasterVideo> _video;    // the surface while it is the picture, else null
    QString _phase;

public:
    // An empty path means "settings.json" in ROOT.
    explicit SpiderPlayer(const QString &settings_path = QString(), QWidget *parent = nullptr);

    const QString &phase; // "LOADING", "PLAYING", "PAUSED", "ERROR" or "CLOSED"
    const QPointer<RasterVideo> &video; // null while an error message stands in its place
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

    // The surface, also while the error screen stands in its place (null without a multimedia
    // backend): its sink is the one observers attach to for the whole run.
    RasterVideo *surface() const { return _surface; }
    // The surface's paint count, also while the error screen stands in its place.
    int surface_paint_count() const;

signals:
    // A line went to runtime.log (an error, a recovered stall, a file cut short).
    void logged(const QString &text);

protected:
    void leaving_picture() override;
    void returning_picture() override;

private:
    SpiderPlayer(const QString &settings_path, const SettingsRecord &settings, QWidget *parent);
};
