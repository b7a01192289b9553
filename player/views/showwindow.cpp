#include "views/showwindow.h"

#include "playback/showcontroller.h"
#include "system/displayawake.h"
#include "views/display.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include <utility>

ShowWindow::ShowWindow(const QString &path, SettingsRecord settings, ShowOptions options,
                       QWidget *parent)
    : QMainWindow(parent), _show(new ShowController(std::move(options), this)),
      _settings(std::move(settings)), settings_path(path), settings(_settings), closing(_closing),
      shortcuts(_shortcuts), error_text(_show->error_text()), player(_show->player())
{
    setStyleSheet(QStringLiteral("background: black; color: white;"));
    setCursor(Qt::BlankCursor);
    resize(960, 540);
    _fit = new QTimer(this);
    _fit->setSingleShot(true);
    _fit->setInterval(kFitDelayMs);
    connect(_fit, &QTimer::timeout, this, &ShowWindow::fit);
    connect(_show, &ShowController::failed, this, &ShowWindow::show_error_screen);
    connect(_show, &ShowController::recovered, this, &ShowWindow::show_picture_again);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &ShowWindow::screen_inventory_changed);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ShowWindow::screen_inventory_changed);
}

ShowWindow::~ShowWindow() = default;

int ShowWindow::recoveries() const
{
    return _show->recoveries();
}

void ShowWindow::set_title(const QString &title)
{
    setWindowTitle(QString::fromUtf8("Halloween · ") + title);
}

void ShowWindow::enable_keys(std::initializer_list<Key> keys)
{
    struct Binding
    {
        Key key;
        const char *sequence;
        void (ShowWindow::*operation)();
    };
    static const Binding table[] = {
        {Key::Escape, "Esc", nullptr}, // close(): see below
        {Key::Space, "Space", &ShowWindow::pause_resume},
        {Key::F11, "F11", &ShowWindow::toggle_fullscreen},
        {Key::F6, "F6", &ShowWindow::next_display},
        {Key::R, "R", &ShowWindow::restart},
        {Key::N, "N", &ShowWindow::next_scene},
        {Key::P, "P", &ShowWindow::previous_scene},
        {Key::One, "1", nullptr},
        {Key::Two, "2", nullptr},
        {Key::Three, "3", nullptr},
    };
    for (const Binding &binding : table) {
        if (std::find(keys.begin(), keys.end(), binding.key) == keys.end()) continue;
        auto *shortcut = new QShortcut(QKeySequence(QString::fromLatin1(binding.sequence)), this);
        shortcut->setContext(Qt::ApplicationShortcut);
        shortcut->setAutoRepeat(false);
        switch (binding.key) {
        case Key::Escape:
            connect(shortcut, &QShortcut::activated, this, &QWidget::close);
            break;
        case Key::One:
        case Key::Two:
        case Key::Three: {
            const int index = int(binding.key) - int(Key::One);
            connect(shortcut, &QShortcut::activated, this, [this, index] { select_number(index); });
            break;
        }
        default:
            connect(shortcut, &QShortcut::activated, this, binding.operation);
        }
        _shortcuts.append(shortcut);
    }
}

// ---- Display choice and the starts ----

int ShowWindow::display_index() const
{
    return display_index_for(_settings.screen_index);
}

void ShowWindow::place_on_display()
{
    QScreen *screen = display_at(display_index());
    if (!screen) return;
    if (screen != _target) {
        disconnect(_target_geometry);
        _target = screen;
        // Qt leaves a full-screen window as it is when its display's resolution or scale
        // changes.
        _target_geometry = connect(screen, &QScreen::geometryChanged, this, [this] {
            _corrections = 0;
            schedule_fit();
        });
    }
    place_window_on_screen(this, screen);
}

void ShowWindow::watch_native_window()
{
    if (_native_screen || !windowHandle()) return;
    // The system may move the window to another display (Windows does when the display it
    // stood on goes, or moves it back by its own rules).
    _native_screen = connect(windowHandle(), &QWindow::screenChanged, this, [this] {
        _corrections = 0;
        schedule_fit();
    });
}

void ShowWindow::schedule_fit()
{
    if (!_closing && isFullScreen()) _fit->start(); // again and again while the frame changes
}

void ShowWindow::fit()
{
    if (_closing || !isFullScreen() || !_target) return;
    if (covers_screen(this, _target)) {
        _corrections = 0;
        return;
    }
    if (_corrections >= kMaxCorrections) return; // the system insists: leave it be
    ++_corrections;
    refill();
}

void ShowWindow::refill()
{
    showNormal();
    place_on_display();
    showFullScreen();
    watch_native_window();
    schedule_fit();
}

bool ShowWindow::waiting_for_display(void (ShowWindow::*start)())
{
    return wait_for_display(this, [this, start] { (this->*start)(); });
}

void ShowWindow::show_player()
{
    if (waiting_for_display(&ShowWindow::show_player)) return;
    if (!_awake) _awake = new DisplayAwake(this); // a wall is never left to blank
    place_on_display(); // before the native window exists: it is made on the chosen display
    showFullScreen();
    watch_native_window();
    schedule_fit();
    activateWindow();
    if (!_show->in_error()) _show->play();
}

void ShowWindow::preview()
{
    if (waiting_for_display(&ShowWindow::preview)) return;
    if (!_awake) _awake = new DisplayAwake(this); // a wall is never left to blank
    resize(960, 540);
    show();
    if (!_show->in_error()) _show->play();
}

// ---- Operator controls ----

void ShowWindow::pause_resume()
{
    _show->pause_resume();
}

void ShowWindow::restart()
{
    _show->restart();
}

void ShowWindow::next_scene()
{
    _show->next();
}

void ShowWindow::previous_scene()
{
    _show->previous();
}

void ShowWindow::select_number(int index)
{
    _show->number(index);
}

void ShowWindow::toggle_fullscreen()
{
    if (isFullScreen()) {
        showNormal();
        return;
    }
    place_on_display();
    showFullScreen();
    watch_native_window();
    schedule_fit();
}

void ShowWindow::next_display()
{
    const int count = int(QGuiApplication::screens().size());
    if (count == 0) return;
    _settings.screen_index = (display_index() + 1) % count;
    _corrections = 0;
    refill();
    save_settings();
}

void ShowWindow::screen_inventory_changed(QScreen *screen)
{
    Q_UNUSED(screen);
    if (_closing) return; // a closed show stays closed
    _corrections = 0;
    if (isFullScreen()) {
        refill();
        return;
    }
    place_on_display();
}

void ShowWindow::save_settings()
{
    save_settings_file(settings_path, _settings); // a failed save changes nothing on screen
}

// ---- The error screen and closing ----

void ShowWindow::media_error(QMediaPlayer::Error code, const QString &text)
{
    _show->media_error(code, text);
}

void ShowWindow::set_picture(QWidget *picture)
{
    _picture = picture;
    setCentralWidget(picture);
}

void ShowWindow::show_error_screen()
{
    // The picture leaves the window's layout but stays, hidden, for when the error state lifts;
    // an earlier error screen is replaced (and deleted later).
    const bool picture_shown = _picture && centralWidget() == _picture;
    if (picture_shown) {
        takeCentralWidget();
        _picture->hide();
    }
    auto *message = new QLabel(
        QString::fromUtf8("Kunne ikke åpne Halloween-videoen.\n\nTrykk Esc for å avslutte."), this);
    message->setAlignment(Qt::AlignCenter);
    message->setStyleSheet(QStringLiteral("background:black; color:white; font-size:22px;"));
    setCentralWidget(message);
    if (picture_shown) leaving_picture();
}

void ShowWindow::show_picture_again()
{
    if (!_picture || centralWidget() == _picture) return;
    setCentralWidget(_picture); // the error screen is deleted later
    _picture->show();
    returning_picture();
}

bool ShowWindow::nativeEvent(const QByteArray &event_type, void *message, qintptr *result)
{
    if (_awake && _awake->refuses(event_type, message, result)) return true;
    return QMainWindow::nativeEvent(event_type, message, result);
}

void ShowWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    schedule_fit();
}

void ShowWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    schedule_fit();
}

void ShowWindow::closeEvent(QCloseEvent *event)
{
    _closing = true;
    _fit->stop();
    delete _awake;
    _awake = nullptr;
    _show->close();
    event->accept();
}
