/*
 * Turns the time left until the end into a single-shot timer for the start of the fade, and
 * formats seconds as a clock.
 */
#include "playback/SleepTimer.h"

#include <algorithm>
#include <cmath>

namespace velorin {

SleepTimer::SleepTimer(QObject* parent) : QObject(parent)
{
    fadeStart_.setSingleShot(true);
    fadeStart_.setTimerType(Qt::PreciseTimer);
    connect(&fadeStart_, &QTimer::timeout, this, &SleepTimer::onFadeDue);
}

void SleepTimer::start(std::chrono::milliseconds untilEnd, double fadeSeconds, double leadSeconds)
{
    end_ = QDeadlineTimer(untilEnd, Qt::PreciseTimer);
    // With a lead of 0.3 and a fade of 30 seconds, 60 seconds left give the full fade after 29.7
    // seconds; 10 seconds left give a fade of 9.7, due at once. The fade must not be negative, or
    // the clamp's bounds cross.
    fadeSeconds_ = std::clamp(double(untilEnd.count()) / 1000.0 - leadSeconds, 0.0, fadeSeconds);
    const auto ahead = std::chrono::milliseconds(std::llround((fadeSeconds_ + leadSeconds) * 1000.0));
    fadeStart_.start(std::max(std::chrono::milliseconds(0), untilEnd - ahead));
    running_ = true;
}

void SleepTimer::cancel()
{
    fadeStart_.stop();
    running_ = false;
}

std::chrono::milliseconds SleepTimer::remaining() const
{
    return isRunning() ? std::chrono::milliseconds(end_.remainingTime()) : std::chrono::milliseconds(0);
}

void SleepTimer::onFadeDue()
{
    emit fadeOutDue(fadeSeconds_);
}

QString clockText(double seconds)
{
    // Negative times show as 0:00:00.
    const long long whole = std::max(0LL, static_cast<long long>(std::floor(seconds)));
    return QStringLiteral("%1:%2:%3")
        .arg(whole / 3600)
        .arg(whole / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace velorin
