// The display check on Linux: Qt's xcb platform needs an X server to connect to.
#include "system/displaycheck.h"

#include <QByteArray>
#include <QtGlobal>

#include <X11/Xlib.h>

namespace {

// The value of Qt's option `name` ("-platform", "-display"; also with two dashes) among the
// arguments Qt will see, if given.
QString option(const QStringList &arguments, const QString &name)
{
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == name || arguments.at(i) == QLatin1Char('-') + name)
            return arguments.at(i + 1);
    }
    return QString();
}

} // namespace

DisplayProblem display_problem(const QStringList &arguments)
{
    // "xcb", "xcb:...", or Qt's default; the rest is left to Qt.
    QString platform = option(arguments, QStringLiteral("-platform"));
    if (platform.isEmpty()) platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    platform = platform.section(QLatin1Char(':'), 0, 0).trimmed();
    if (!platform.isEmpty() && platform != QLatin1String("xcb")) return {};
    // Qt's xcb plugin takes its display from -display, else from DISPLAY.
    const QString given = option(arguments, QStringLiteral("-display"));
    const QByteArray display = given.isEmpty() ? qgetenv("DISPLAY") : given.toLocal8Bit();
    if (display.isEmpty())
        return {QStringLiteral("DISPLAY is not set"), QStringLiteral("DISPLAY er ikke satt")};
    // The connection stays open, unused, for the life of the program: an X server resets when
    // its last client goes, and refuses connections while it does, so closing it here would
    // leave a show that is the server's only client (a bare X session at boot) without a display
    // when Qt connects a moment later.
    static Display *connection = nullptr;
    if (!connection) connection = XOpenDisplay(display.constData());
    if (!connection) {
        const QString name = QString::fromLocal8Bit(display);
        return {QStringLiteral("cannot connect to the X display %1").arg(name),
                QStringLiteral("kan ikke koble til X-skjermen %1").arg(name)};
    }
    return {};
}
