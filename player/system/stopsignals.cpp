#include "system/stopsignals.h"

namespace {

bool g_delivered = false; // GUI thread only

} // namespace

void StopSignals::deliver()
{
    if (g_delivered) return;
    g_delivered = true;
    emit stop_requested();
}
