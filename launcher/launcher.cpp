// Vorlune: the packaged show player's entry point, as a plain executable (Linux, and the tests'
// own launchers). On Windows the program is the library _internal/Vorlune.dll instead, entered
// through program_library.cpp by the small starter Vorlune.exe (windows_starter.cpp).
#include "launch.h"

int main(int argc, char **argv)
{
    return launcher_main(argc, argv);
}
