// Keeping the display awake on X11: the XScreenSaver extension.
#include "system/displayawake.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace {

// The X display of the application, when it runs on X11 and the server has the extension.
Display *x11_display()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display *display = x11 ? x11->display() : nullptr;
    int event_base = 0;
    int error_base = 0;
    if (!display || !XScreenSaverQueryExtension(display, &event_base, &error_base)) return nullptr;
    return display;
}

} // namespace

DisplayAwake::DisplayAwake(QObject *parent) : QObject(parent)
{
    if (Display *display = x11_display()) {
        XScreenSaverSuspend(display, True); // the saver and DPMS
        XFlush(display);
        _active = true;
    }
}

DisplayAwake::~DisplayAwake()
{
    if (!_active) return;
    if (Display *display = x11_display()) {
        XScreenSaverSuspend(display, False);
        XFlush(display);
    }
}

bool DisplayAwake::refuses(const QByteArray &, void *, qintptr *) const
{
    return false; // the extension keeps both the saver and DPMS away
}
