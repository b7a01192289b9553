// Vorlune on Windows: the program library _internal/Vorlune.dll, entered through vorlune_main()
// by the starter Vorlune.exe beside _internal (windows_starter.cpp), which lets Windows find the
// runtime libraries there.
#include "launch.h"

extern "C" __declspec(dllexport) int vorlune_main(int argc, char **argv)
{
    return launcher_main(argc, argv);
}
