#include "showwindow.h"

#include "display.h"
#include "displayawake.h"
#include "showcontroller.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QScreen>
#include <QShortcut>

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
    connect(_show, &ShowController::failed, this, &ShowWindow::show_error_screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &ShowWindow::screen_inventory_changed);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this,
            &ShowWindow::screen_inventory_changed);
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
    place_window_on_display(this, display_index());
}

bool ShowWindow::waiting_for_display(void (ShowWindow::*start)())
{
    return wait_for_display(this, [this, start] { (this->*start)(); });
}

void ShowWindow::show_player()
{
    if (waiting_for_display(&ShowWindow::show_player)) return;
    if (!_awake) _awake = new DisplayAwake(this); // a wall is never left to blank
    place_on_display();
    showFullScreen();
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
}

void ShowWindow::next_display()
{
    const int count = int(QGuiApplication::screens().size());
    if (count == 0) return;
    _settings.screen_index = (display_index() + 1) % count;
    showNormal();
    place_on_display();
    showFullScreen();
    save_settings();
}

void ShowWindow::screen_inventory_changed(QScreen *screen)
{
    Q_UNUSED(screen);
    if (_closing) return; // a closed show stays closed
    const bool was_full_screen = isFullScreen();
    if (was_full_screen) showNormal();
    place_on_display();
    if (was_full_screen) showFullScreen();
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

void ShowWindow::show_error_screen()
{
    leaving_picture();
    auto *message = new QLabel(
        QString::fromUtf8("Kunne ikke åpne Halloween-videoen.\n\nTrykk Esc for å avslutte."), this);
    message->setAlignment(Qt::AlignCenter);
    message->setStyleSheet(QStringLiteral("background:black; color:white; font-size:22px;"));
    setCentralWidget(message); // the previous central widget is hidden and deleted later
}

void ShowWindow::closeEvent(QCloseEvent *event)
{
    _closing = true;
    delete _awake;
    _awake = nullptr;
    _show->close();
    event->accept();
}
