#include "display.h"

#include "runtimelog.h"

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

void place_window_on_display(QWidget *window, int index)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty() || index < 0 || index >= screens.size()) return;
    QScreen *screen = screens.at(index);
    window->winId(); // the native window must exist before its screen can be set
    window->windowHandle()->setScreen(screen);
    window->move(screen->availableGeometry().topLeft());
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
