/*
 * Keeps the end of a playback as a deadline and writes seconds as a clock.
 */
#include "playback/SleepTimer.h"

#include <algorithm>
#include <cmath>

namespace velorin {

void SleepTimer::start(std::chrono::milliseconds untilEnd, double fadeSeconds)
{
    end_ = QDeadlineTimer(untilEnd, Qt::PreciseTimer);
    fadeSeconds_ = fadeSeconds;
    set_ = true;
}

std::chrono::milliseconds SleepTimer::remaining() const
{
    return isRunning() ? std::chrono::milliseconds(end_.remainingTime()) : std::chrono::milliseconds(0);
}

QString clockText(double seconds)
{
    // 3909.8 becomes 3909: 1 hour, 65 % 60 = 5 minutes, 9 seconds. Anything below zero shows as
    // 0:00:00.
    const long long whole = std::max(0LL, static_cast<long long>(std::floor(seconds)));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace velorin
