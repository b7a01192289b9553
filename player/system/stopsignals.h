// Stop requests from outside the window, turned into an ordinary end of the show.
#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (on Windows: Ctrl+C, Ctrl+Break, closing the console,
// logoff and shutdown) into `stop_requested`, delivered on the GUI thread by the event loop, so
// that the show can end the way Esc ends it: lock released, temporary folder removed.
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
