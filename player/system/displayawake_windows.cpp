// Keeping the display awake on Windows: the thread's execution state.
#include "displayawake.h"

#include <QGuiApplication>

#include <windows.h>

DisplayAwake::DisplayAwake(QObject *parent) : QObject(parent)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return; // the self-test
    _active = SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED | ES_SYSTEM_REQUIRED) !=
              0;
}

DisplayAwake::~DisplayAwake()
{
    if (_active) SetThreadExecutionState(ES_CONTINUOUS);
}
