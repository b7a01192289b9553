#include "display.h"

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
