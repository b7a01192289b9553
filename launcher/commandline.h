// The launcher's command line: --self-test, --report PATH, --windowed, and -h/--help.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

struct LaunchOptions
{
    bool self_test = false;
    bool windowed = false;
    std::optional<QString> report; // as given; relative paths count from the working folder
};

struct ParseResult
{
    enum class Outcome { Run, Help, UsageError };
    Outcome outcome = Outcome::Run;
    LaunchOptions options;
    QString message; // the usage error, without the usage line
};

// Parses the arguments after the program name. Long options may be shortened to any
// unambiguous prefix ("--self", "--rep=x"); "--report" takes its value as the next argument or
// joined by "="; a later "--report" replaces an earlier one. Help wins as soon as it is seen;
// an unknown option, a positional argument or a missing or empty value is a usage error.
ParseResult parse_command_line(const QStringList &arguments);

QString usage_line(const QString &program);
QString help_text(const QString &program);
