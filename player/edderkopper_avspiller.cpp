// edderkopper_avspiller: the show player on its own, run from the folder that holds it.
#include "standalone.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    try {
        return run_standalone(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "edderkopper_avspiller: unexpected error: %s\n", error.what());
        return 70;
    }
}
