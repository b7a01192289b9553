// Whether the show has a display to appear on, asked before Qt's application object exists:
// Qt would end the program with a fatal error (an abort, without a word anyone keeps) when its
// platform plugin finds no display.
#pragma once

#include <QString>
#include <QStringList>

// What keeps the chosen Qt platform from showing a window, in English for standard error
// ("DISPLAY is not set"), and the same in Norwegian for runtime.log; both empty when nothing
// does (or when it can't be known before Qt tries). `arguments` are those Qt will see, for its
// -platform option; QT_QPA_PLATFORM counts too. On X11 (Qt's default on Linux) DISPLAY must be
// set and its server must take a connection; other platforms (offscreen, Wayland, ...) and
// Windows are not asked about.
struct DisplayProblem
{
    QString english;
    QString norwegian;
    bool found() const { return !english.isEmpty(); }
};
DisplayProblem display_problem(const QStringList &arguments = {});
