#include "system/lastwords.h"

#include "system/platform.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

QString program_name_for_messages = QStringLiteral("Vorlune");
std::function<void(const QString &)> log_line;
std::vector<std::function<void()>> way_out;
QtMessageHandler qt_handler = nullptr;
bool ending = false;

[[noreturn]] void end(int code, const QString &english, const QString &norwegian, bool tasks)
{
    ending = true;
    write_text(stderr, QStringLiteral("%1: %2\n").arg(program_name_for_messages, english));
    if (log_line) log_line(norwegian);
    if (tasks) {
        for (const std::function<void()> &task : way_out)
            task();
    }
    std::_Exit(code);
}

bool on_gui_thread()
{
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (qt_handler) qt_handler(type, context, message);
    if (ending) return;
    if (type == QtFatalMsg) {
        end(last_words::kNoDisplayExit,
            QStringLiteral("cannot show the show: %1").arg(message.simplified()),
            QStringLiteral("Showet kan ikke vises: Qt stoppet: %1").arg(message.simplified()),
            false);
    }
    if (type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"))) {
        end(last_words::kDisplayLostExit,
            QStringLiteral("the connection to the display was lost (the X server ended)"),
            QStringLiteral("Forbindelsen til skjermen ble brutt (X-serveren ble avsluttet)"),
            on_gui_thread());
    }
}

} // namespace

namespace last_words {

void install(const QString &program, std::function<void(const QString &)> log)
{
    program_name_for_messages = program;
    log_line = std::move(log);
    QtMessageHandler previous = qInstallMessageHandler(handler);
    if (previous != handler) qt_handler = previous;
}

void on_way_out(std::function<void()> task)
{
    way_out.push_back(std::move(task));
}

void clear_way_out()
{
    way_out.clear();
}

QString session_ended_text()
{
    return QStringLiteral("Økten ble avsluttet mens showet gikk (utlogging eller avslåing)");
}

void no_display(const QString &english, const QString &norwegian)
{
    end(kNoDisplayExit, QStringLiteral("no display to show on: ") + english,
        QStringLiteral("Ingen skjerm å vise showet på: ") + norwegian, false);
}

} // namespace last_words
