// Stop requests from outside the window, turned into an ordinary end of the show.
#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (on Windows the console's events: Ctrl+C, Ctrl+Break and
// closing the console, which reach the console twin Vorlune.com; the GUI-subsystem programs have
// no console to get them from) into `stop_requested`, delivered on the GUI thread by the event
// loop, so that the show can end the way Esc ends it: lock released, temporary folder removed.
// The end of a Windows session is no console event for a program with windows: it comes as
// WM_QUERYENDSESSION / WM_ENDSESSION, which Qt turns into commitDataRequest and aboutToQuit
// (the entries end the show at aboutToQuit).
//
// install() sets the handlers and should come first thing, before anything that must be
// undone; a request that arrives before a StopSignals object exists is delivered once the
// object's event loop runs. A signal that was ignored when the program started (nohup) stays
// ignored, and a second signal of a kind ends the process the system's way.
class StopSignals : public QObject
{
    Q_OBJECT

public:
    static void install();
    // Whether a stop request has arrived since install().
    static bool requested();

    // Needs the application object.
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // Emits stop_requested, once per process; queued here from the signal's side.
    void deliver();

signals:
    void stop_requested();

private:
    QSocketNotifier *_notifier = nullptr;
};
