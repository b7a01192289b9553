// What the program does when Qt ends it: a fatal error of Qt (no display, no platform plugin
// that can be used: Qt would abort) and the display's connection lost (Qt's xcb plugin writes
// "The X11 connection broke" and calls exit(1)). Both would end the show without a trace.
#pragma once

#include <QString>

#include <functional>

namespace last_words {

// The exit codes of those two ends.
constexpr int kNoDisplayExit = 4;
constexpr int kDisplayLostExit = 5;

// Installs a Qt message handler (Qt's own handler still prints every message) that, at such an
// end, writes one line "PROGRAM: TEXT" on standard error, hands a Norwegian line to `log`
// (runtime.log), runs the tasks given to on_way_out() (on the GUI thread only, never at a fatal
// error before the show began), and ends the process with kNoDisplayExit or kDisplayLostExit.
void install(const QString &program, std::function<void(const QString &)> log);
// A task for the way out when the display is lost: the last heartbeat, the lock.
void on_way_out(std::function<void()> task);
// Forgets the tasks (the objects they refer to are going).
void clear_way_out();

// The runtime.log line of a session that ended under the show (a logoff or shutdown on
// Windows: WM_ENDSESSION, which Qt turns into aboutToQuit while the window is still open).
QString session_ended_text();

// The same end, when the program itself finds there is no display before Qt starts: "no display
// to show on: ENGLISH" on standard error, "Ingen skjerm å vise showet på: NORWEGIAN" logged.
[[noreturn]] void no_display(const QString &english, const QString &norwegian);

} // namespace last_words
