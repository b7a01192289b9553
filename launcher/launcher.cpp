// Vorlune: the packaged show player's entry point.
#include "launch.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    try {
        return run_launcher(argc, argv);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "Vorlune: unexpected error: %s\n", error.what());
        return 70;
    }
}
