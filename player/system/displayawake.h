// Keeps the wall's display from blanking while a show window lives.
#pragma once

#include <QObject>

// While it exists, the screen saver and display power saving are suspended: on X11 through the
// XScreenSaver extension (XScreenSaverSuspend: displayawake_x11.cpp), on Windows with
// SetThreadExecutionState (displayawake_windows.cpp). On the headless "offscreen" platform
// (the self-test) it does nothing. Destroying it gives both back.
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

private:
    bool _active = false;
};
