#include "commandline.h"

namespace {

const QStringList kLongOptions{QStringLiteral("--help"), QStringLiteral("--self-test"),
                               QStringLiteral("--report"), QStringLiteral("--windowed")};

// The long option that `name` names or abbreviates; empty with `ambiguous` set, or empty when
// it names none.
QString resolve_long(const QString &name, QStringList *candidates)
{
    if (kLongOptions.contains(name)) return name;
    for (const QString &option : kLongOptions) {
        if (option.startsWith(name)) candidates->append(option);
    }
    return candidates->size() == 1 ? candidates->first() : QString();
}

} // namespace

ParseResult parse_command_line(const QStringList &arguments)
{
    ParseResult result;
    QStringList unrecognized;
    auto fail = [&result](const QString &message) {
        result.outcome = ParseResult::Outcome::UsageError;
        result.message = message;
        return result;
    };
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("-h")) {
            result.outcome = ParseResult::Outcome::Help;
            return result;
        }
        if (argument == QLatin1String("--")) { // everything after it is positional
            unrecognized += arguments.mid(i + 1);
            break;
        }
        if (!argument.startsWith(QLatin1String("--"))) {
            unrecognized.append(argument);
            continue;
        }
        const int equals = argument.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? argument : argument.left(equals);
        QStringList candidates;
        const QString option = resolve_long(name, &candidates);
        if (option.isEmpty()) {
            if (candidates.size() > 1)
                return fail(QStringLiteral("ambiguous option: %1 could match %2")
                                .arg(name, candidates.join(QStringLiteral(", "))));
            unrecognized.append(argument);
            continue;
        }
        if (option == QLatin1String("--report")) {
            if (equals >= 0) {
                result.options.report = argument.mid(equals + 1);
            } else if (i + 1 < arguments.size() &&
                       (!arguments.at(i + 1).startsWith(QLatin1Char('-')) ||
                        arguments.at(i + 1) == QLatin1String("-"))) {
                result.options.report = arguments.at(++i);
            } else {
                return fail(QStringLiteral("argument --report: expected one argument"));
            }
            // An empty value ("--report=", "--report ''") names no file: it counts as none.
            if (result.options.report->isEmpty())
                return fail(QStringLiteral("argument --report: expected one argument"));
            continue;
        }
        if (equals >= 0)
            return fail(QStringLiteral("argument %1: ignored explicit argument '%2'")
                            .arg(option, argument.mid(equals + 1)));
        if (option == QLatin1String("--help")) {
            result.outcome = ParseResult::Outcome::Help;
            return result;
        }
        if (option == QLatin1String("--self-test"))
            result.options.self_test = true;
        else
            result.options.windowed = true;
    }
    if (!unrecognized.isEmpty())
        return fail(QStringLiteral("unrecognized arguments: ") +
                    unrecognized.join(QLatin1Char(' ')));
    return result;
}

QString usage_line(const QString &program)
{
    return QStringLiteral("usage: %1 [-h] [--self-test] [--report REPORT] [--windowed]")
        .arg(program);
}

QString help_text(const QString &program)
{
    return usage_line(program) +
           QStringLiteral("\n\n"
                          "Plays the Halloween show full screen on the second display, "
                          "in an endless loop.\n\n"
                          "options:\n"
                          "  -h, --help       show this help message and exit\n"
                          "  --self-test      check the installed package headlessly "
                          "and exit (0 passed, 1 failed)\n"
                          "  --report REPORT  write a JSON report (and a PNG snapshot "
                          "beside it): the self-test's,\n"
                          "                   or, without --self-test, the running "
                          "show's after four seconds\n"
                          "  --windowed       play in a normal window instead of full "
                          "screen\n");
}
