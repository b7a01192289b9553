#include "displayawake.h"

#include <QGuiApplication>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(VORLUNE_HAVE_XSS)
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace {

#if defined(VORLUNE_HAVE_XSS)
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
#endif

} // namespace

DisplayAwake::DisplayAwake(QObject *parent) : QObject(parent)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return;
#if defined(Q_OS_WIN)
    _active = SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) !=
              0;
#elif defined(VORLUNE_HAVE_XSS)
    if (Display *display = x11_display()) {
        XScreenSaverSuspend(display, True); // the saver and DPMS
        XFlush(display);
        _active = true;
    }
#endif
}

DisplayAwake::~DisplayAwake()
{
    if (!_active) return;
#if defined(Q_OS_WIN)
    SetThreadExecutionState(ES_CONTINUOUS);
#elif defined(VORLUNE_HAVE_XSS)
    if (Display *display = x11_display()) {
        XScreenSaverSuspend(display, False);
        XFlush(display);
    }
#endif
}
