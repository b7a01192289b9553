#include "system/screensaver_windows.h"

#include <windows.h>

bool refuses_system_command(quintptr wparam, qintptr lparam)
{
    switch (wparam & 0xFFF0) {
    case SC_SCREENSAVE:
        return true;
    case SC_MONITORPOWER:
        return lparam != -1;
    default:
        return false;
    }
}
