// Keeping the display awake on Windows: the thread's execution state, and the show window's
// refusal of the screen saver and of display power saving.
#include "system/displayawake.h"

#include "system/screensaver_windows.h"

#include <QGuiApplication>

#include <windows.h>

DisplayAwake::DisplayAwake(QObject *parent) : QObject(parent)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return; // the self-test
    // Keeps the system and the display from sleeping; it does not keep the screen saver away
    // (Microsoft says so), which refuses() does.
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED);
    _active = true;
}

DisplayAwake::~DisplayAwake()
{
    if (_active) SetThreadExecutionState(ES_CONTINUOUS);
}

bool DisplayAwake::refuses(const QByteArray &event_type, void *message, qintptr *result) const
{
    // The show window's own messages, sent or posted (Qt's application-wide native event
    // filters never see a WM_SYSCOMMAND that Windows sends to a window; the window's
    // nativeEvent() sees both).
    if (!_active || event_type != "windows_generic_MSG" || !message) return false;
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message != WM_SYSCOMMAND ||
        !refuses_system_command(quintptr(msg->wParam), qintptr(msg->lParam)))
        return false;
    *result = 0;
    return true;
}
