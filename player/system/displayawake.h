// Keeps the wall's display from blanking while a show window lives.
#pragma once

#include <QByteArray>
#include <QObject>

// While it exists, the screen saver and display power saving are suspended: on X11 through the
// XScreenSaver extension (XScreenSaverSuspend: displayawake_x11.cpp), on Windows with
// SetThreadExecutionState and by refusing the system's commands to start the screen saver or to
// power the display down (displayawake_windows.cpp, through refuses()). On the headless
// "offscreen" platform (the self-test) it does nothing. Destroying it gives both back.
class DisplayAwake : public QObject
{
    Q_OBJECT

public:
    explicit DisplayAwake(QObject *parent = nullptr);
    ~DisplayAwake() override;
    DisplayAwake(const DisplayAwake &) = delete;
    DisplayAwake &operator=(const DisplayAwake &) = delete;

    // Whether something is held awake.
    bool active() const { return _active; }

    // A native message of a show window, as QWidget::nativeEvent() receives it: true when the
    // window is to answer it with *result instead of handling it. While active on Windows:
    // WM_SYSCOMMAND with SC_SCREENSAVE or SC_MONITORPOWER (refuses_system_command() in
    // screensaver_windows.h), answered with 0. On X11 never (the extension does it all).
    bool refuses(const QByteArray &event_type, void *message, qintptr *result) const;

private:
    bool _active = false;
};
