// What both show windows share: they are views of a show controller.
#pragma once

#include "settings.h"

#include <QList>
#include <QMainWindow>
#include <QMediaPlayer>
#include <QString>

#include <initializer_list>

class DisplayAwake;
class QScreen;
class QShortcut;
class ShowController;
struct ShowOptions;

// A top-level main window that shows one show (a ShowController it owns) and owns all that a
// show window does apart from the picture itself:
// - the start: full screen on the chosen display (show_player), or a normal 960 x 540 window
//   (preview), each waiting for a display when none is connected, and the placement;
// - the displays that come and go (both windows follow them);
// - the display kept awake from the first showing until the window closes;
// - the operator's key table, of which each window enables its keys;
// - the error screen, and closing.
class ShowWindow : public QMainWindow
{
    Q_OBJECT

    // Declared first: the public views below refer to them.
    ShowController *_show;
    SettingsRecord _settings;
    bool _closing = false;
    QList<QShortcut *> _shortcuts;
    DisplayAwake *_awake = nullptr;

public:
    // The operator's keys, in the order in which they are registered.
    enum class Key { Escape, Space, F11, F6, R, N, P, One, Two, Three };

    ~ShowWindow() override;

    const QString settings_path;
    const SettingsRecord &settings; // read once at construction; F6 changes screen_index
    const bool &closing;
    const QList<QShortcut *> &shortcuts;
    const QString &error_text; // empty until the show enters its error state
    QMediaPlayer *const &player; // the player on screen (none without a multimedia backend)

    ShowController *controller() const { return _show; }
    // Stalls the watchdog recovered since the start.
    int recoveries() const;

    // Display choice and the starts.
    int display_index() const;
    void place_on_display();
    // Full screen on the chosen display, then plays unless in the error state.
    void show_player();
    // A normal 960 x 540 window wherever the window system puts it; plays unless in the error
    // state (the "--windowed" start of both entries).
    void preview();

    // Operator controls (each works when its key is enabled; all can be called).
    void pause_resume();
    void restart();
    void toggle_fullscreen();
    void next_display();
    void next_scene();
    void previous_scene();
    void select_number(int index);
    void screen_inventory_changed(QScreen *screen = nullptr);

    // Writes the settings record back to settings_path in one step; a failure is ignored.
    void save_settings();

    // The player's error notification: the show enters its error state (see
    // ShowController::media_error).
    void media_error(QMediaPlayer::Error code, const QString &text);

protected:
    ShowWindow(const QString &settings_path, SettingsRecord settings, ShowOptions options,
               QWidget *parent = nullptr);

    // "Halloween · " and `title`.
    void set_title(const QString &title);
    // Registers the shortcuts of `keys` (application-wide, no auto-repeat), in the table's order.
    void enable_keys(std::initializer_list<Key> keys);
    // Called just before the error screen replaces the central widget.
    virtual void leaving_picture() {}

    void closeEvent(QCloseEvent *event) override;

private:
    void show_error_screen();
    bool waiting_for_display(void (ShowWindow::*start)());
};
