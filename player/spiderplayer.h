// The show window: plays the scenes of the settings through the raster surface, full screen.
#pragma once

#include "rastervideo.h"
#include "settings.h"
#include "showplayback.h"

#include <QList>
#include <QMainWindow>
#include <QMediaPlayer>
#include <QPointer>
#include <QString>

class DisplayAwake;
class QScreen;
class QShortcut;
class QVideoFrame;
class QVideoSink;

// Owns the media player, the scene list, the video surface, the operator's keys and the error
// state. Construction reads the settings and selects the first scene without playing;
// show_player() puts the window full screen on the chosen display and plays.
class SpiderPlayer : public QMainWindow
{
    Q_OBJECT

public:
    // An empty path means "settings.json" in ROOT.
    explicit SpiderPlayer(const QString &settings_path = QString(), QWidget *parent = nullptr);

    QString settings_path;
    SettingsRecord settings;
    QString phase;      // "LOADING", "PLAYING", "PAUSED", "ERROR" or "CLOSED"
    QString error_text; // empty until the window enters its error state
    bool closing = false;
    QPointer<RasterVideo> video; // null once an error message has replaced the surface
    QMediaPlayer *player = nullptr; // none when Qt has no multimedia backend (error state)
    ShowPlayback *playback; // drives `player`: the loop, the jumps and the stall watchdog
    QList<SceneRecord> scenes; // never empty
    int scene_index = 0;
    QList<QShortcut *> shortcuts;
    QString media_path; // absolute path of the current scene's file

    // Scene selection and jumps.
    void select_scene(int index, bool autoplay = true);
    void next_scene();
    void previous_scene();
    void select_number(int index);

    // Display choice and the full-screen start.
    int display_index() const;
    void place_on_display();
    void show_player();
    // A normal 960 x 540 window wherever the window system puts it; plays unless in the error
    // state (the "--windowed" start of both entries).
    void preview();

    // Operator controls.
    void pause_resume();
    void restart();
    void toggle_fullscreen();
    void next_display();
    void screen_inventory_changed(QScreen *screen = nullptr);

    // Writes the settings record back to settings_path in one step; a failure is ignored.
    void save_settings();

    // Handlers of the player's notifications, and the scheduled advance to the next scene.
    void playback_state(QMediaPlayer::PlaybackState state);
    void media_status(QMediaPlayer::MediaStatus status);
    void media_error(QMediaPlayer::Error code, const QString &text);
    void finish_scene(int generation);

    // Sets the position and plays (see ShowPlayback::seek: it pauses first, and a target at or
    // past the last frame is the start).
    void seek_and_play(qint64 position);
    // A frame reached the surface: the loop and the stall watchdog count it.
    void frame_arrived(const QVideoFrame &frame);

    // The ghost entries in milliseconds, ascending.
    QList<qint64> ghost_entries_ms() const;
    // The surface's paint count; after an error has retired the surface, its last count.
    int surface_paint_count() const;

signals:
    // A line went to runtime.log (an error, a recovered stall, a file cut short).
    void logged(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool precomposed() const;
    bool in_error() const { return !error_text.isEmpty(); }
    void register_controls();
    void log(const QString &text);

    // A player with its sink; a playlist has two, the one on screen and the next scene's.
    struct Deck
    {
        QMediaPlayer *player = nullptr;
        ShowPlayback *playback = nullptr;
        QVideoSink *sink = nullptr;
        int scene = -1; // the scene opened ahead on it, -1 for none
        QString path;
        bool failed = false; // opening it ahead failed: its scene is loaded the usual way
    };
    static constexpr int kPrepareAfterFrames = 3;
    void make_deck(int index, bool relay);
    // Makes the player on which scene `index` was opened ahead the one on screen.
    bool take_prepared(int index, const QString &path);
    void prepare_next();

    Deck _decks[2];
    int _active = 0;
    int _frames_in_scene = 0;
    bool _advance_pending = false;
    int _scene_generation = 0;
    int _retired_paint_count = 0;
    DisplayAwake *_awake = nullptr; // from the first showing until the window closes
};
