// The display check on Windows: a program of the desktop always has its session's desktop;
// Qt's windows platform plugin ships in the package (tools/windows-check.sh proves it).
#include "system/displaycheck.h"

DisplayProblem display_problem(const QStringList &arguments)
{
    Q_UNUSED(arguments);
    return {};
}
