// What both show windows share: they are views of a show controller.
#pragma once

#include "settings/settings.h"

#include <QList>
#include <QMainWindow>
#include <QMediaPlayer>
#include <QPointer>
#include <QScreen>
#include <QString>

#include <initializer_list>

class DisplayAwake;
class QShortcut;
class QTimer;
class ShowController;
struct ShowOptions;

// A top-level main window that shows one show (a ShowController it owns) and owns all that a
// show window does apart from the picture itself:
// - the start: full screen on the chosen display (show_player), or a normal 960 x 540 window
//   (preview), each waiting for a display when none is connected, and the placement: the
//   window is put on its display before its native window exists, and a full-screen window
//   that does not cover its display (moved or resized by the system, a display whose
//   resolution or scale changed) is put back;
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
    QPointer<QScreen> _target;        // the display the window was last placed on
    QMetaObject::Connection _target_geometry;
    QMetaObject::Connection _native_screen;
    QTimer *_fit;                     // the check that a full-screen window covers _target
    QPointer<QWidget> _picture;
    int _corrections = 0;             // since the window last covered its display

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

    // How long the window's frame must stand before it is compared with its display, and how
    // often in a row a full-screen window is put back before it is left where the system put it
    // (until its display or its screen changes again).
    static constexpr int kFitDelayMs = 300;
    static constexpr int kMaxCorrections = 3;

    // Display choice and the starts.
    int display_index() const;
    // Puts the window on the chosen display (display_index()): see place_window_on_screen().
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
    // The window's picture (its surface): the central widget, except while the error screen
    // stands in its place; the window keeps it meanwhile, and puts it back when the error state
    // lifts (ShowController::recovered).
    void set_picture(QWidget *picture);
    // Called just after the error screen took the picture's place, and just after the picture
    // came back.
    virtual void leaving_picture() {}
    virtual void returning_picture() {}

    void closeEvent(QCloseEvent *event) override;
    // A full-screen window whose frame changed is compared with its display after kFitDelayMs.
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    // While the display is kept awake, the system's requests to start the screen saver or to
    // power the display down are refused here (DisplayAwake::refuses).
    bool nativeEvent(const QByteArray &event_type, void *message, qintptr *result) override;

private:
    // Full screen on the chosen display again.
    void refill();
    // The check after kFitDelayMs: a full-screen window that does not cover its display is put
    // back (at most kMaxCorrections times in a row).
    void schedule_fit();
    void fit();
    // Follows the native window's screen (QWindow::screenChanged), once it exists.
    void watch_native_window();
    void show_error_screen();
    void show_picture_again();
    bool waiting_for_display(void (ShowWindow::*start)());
};
