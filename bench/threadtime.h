// This thread's CPU time, for the benchmarks that time work whatever else runs beside it.
#pragma once

#include <QtGlobal>

#include <ctime>

// This thread's CPU time in nanoseconds.
inline qint64 thread_ns()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}
