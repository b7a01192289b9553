#include "views/display.h"

#include "settings/runtimelog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

int display_index_for(const std::optional<qint64> &screen_index)
{
    const int count = int(QGuiApplication::screens().size());
    if (!screen_index) return count > 1 ? 1 : 0;
    return *screen_index < count ? int(*screen_index) : 0;
}

QScreen *display_at(int index)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return index >= 0 && index < screens.size() ? screens.at(index) : nullptr;
}

void place_window_on_screen(QWidget *window, QScreen *screen)
{
    if (!screen) return;
    window->setScreen(screen); // the native window, when there is one, follows at once
    window->move(screen->availableGeometry().topLeft());
}

bool covers_screen(const QWidget *window, const QScreen *screen)
{
    const QWindow *native = window->windowHandle();
    return screen && native && native->screen() == screen &&
           window->frameGeometry() == screen->geometry();
}

bool wait_for_display(QWidget *window, std::function<void()> start)
{
    if (!QGuiApplication::screens().isEmpty()) return false;
    append_runtime_log(QStringLiteral("Ingen skjerm er koblet til; showet starter når en skjerm "
                                      "kommer til"));
    QObject::connect(
        qGuiApp, &QGuiApplication::screenAdded, window,
        [start = std::move(start)](QScreen *) { start(); }, Qt::SingleShotConnection);
    return true;
}
