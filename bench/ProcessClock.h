#pragma once

#include <QEventLoop>
#include <QTimer>

#include <ctime>

// What the benchmarks that play through a sound server share: the
// process's CPU time, and the events run for a while.

inline double processCpuSeconds()
{
    // The process's CPU time, every thread's together.
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

inline void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}
