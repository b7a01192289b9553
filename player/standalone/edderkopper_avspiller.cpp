// edderkopper_avspiller: the show player on its own, run from the folder that holds it.
#include "standalone.h"
#include "system/entry.h"

int main(int argc, char **argv)
{
    return run_guarded("edderkopper_avspiller", run_standalone, argc, argv);
}
