// edderkopper_avspiller: the show player on its own, run from the folder that holds it.
#include "platform.h"
#include "standalone.h"

#include <QString>

#include <exception>

int main(int argc, char **argv)
{
    try {
        return run_standalone(argc, argv);
    } catch (const std::exception &error) {
        write_text(stderr, QStringLiteral("edderkopper_avspiller: unexpected error: %1\n")
                               .arg(QString::fromLocal8Bit(error.what())));
        return 70;
    }
}
