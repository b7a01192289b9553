#include "system/entry.h"

#include "system/platform.h"

#include <QString>

#include <exception>

int run_guarded(const char *program, int (*run)(int, char **), int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &error) {
        write_text(stderr, QStringLiteral("%1: unexpected error: %2\n")
                               .arg(QString::fromUtf8(program),
                                    QString::fromLocal8Bit(error.what())));
        return 70;
    }
}
