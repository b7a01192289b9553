// What a Windows show window refuses while it keeps the wall's display awake.
#pragma once

#include <QtGlobal>

// Whether the show refuses the system command of a WM_SYSCOMMAND message with these parameters.
// Windows sends SC_SCREENSAVE to the foreground window before it starts the screen saver, and
// SC_MONITORPOWER before it puts the display into low power (lParam 1) or turns it off (2): a
// window that answers without passing them on to DefWindowProc keeps the screen saver away and
// the display on, which SetThreadExecutionState alone does not do for the screen saver. Refused:
// SC_SCREENSAVE, and SC_MONITORPOWER with any lParam but -1 (the display coming on, which passes).
// Every other command passes. The low four bits of wParam are the system's own and are ignored.
bool refuses_system_command(quintptr wparam, qintptr lparam);
