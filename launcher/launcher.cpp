// Vorlune: the packaged show player's entry point.
//
// On Windows the program is the library _internal/Vorlune.dll, entered through vorlune_main()
// by the small Vorlune.exe beside _internal (windows_starter.cpp), which lets Windows find the
// runtime libraries there. Elsewhere, and in the tests' own launchers, it is a plain main().
#include "launch.h"
#include "platform.h"

#include <QString>

#include <exception>

namespace {

int run_guarded(int argc, char **argv)
{
    try {
        return run_launcher(argc, argv);
    } catch (const std::exception &error) {
        write_text(stderr, QStringLiteral("Vorlune: unexpected error: %1\n")
                               .arg(QString::fromLocal8Bit(error.what())));
        return 70;
    }
}

} // namespace

#ifdef VORLUNE_PROGRAM_LIBRARY
extern "C" __declspec(dllexport) int vorlune_main(int argc, char **argv)
{
    return run_guarded(argc, argv);
}
#else
int main(int argc, char **argv)
{
    return run_guarded(argc, argv);
}
#endif
