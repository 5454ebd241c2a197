#pragma once

#include <QDeadlineTimer>
#include <QString>

#include <chrono>

namespace velorin {

inline constexpr std::chrono::minutes shortestSleep{15};
inline constexpr std::chrono::minutes longestSleep{12 * 60};

// The chosen end of a playback and the fade that leads to it. The player
// counts the end in its own samples once it plays, so that a machine that
// runs the events late cannot move it; this keeps the time for what is not
// playing yet and for the clock shown.
class SleepTimer {
public:
    void start(std::chrono::milliseconds untilEnd, double fadeSeconds);
    void cancel() { set_ = false; }
    // From start until a cancel, even past the end.
    bool isSet() const { return set_; }
    // From start until the end or a cancel.
    bool isRunning() const { return set_ && !end_.hasExpired(); }
    std::chrono::milliseconds remaining() const;
    double fadeSeconds() const { return fadeSeconds_; }

private:
    QDeadlineTimer end_;
    double fadeSeconds_ = 0.0;
    bool set_ = false;
};

// "1:05:09" for 3909 seconds, rounded down to whole seconds.
QString clockText(double seconds);

} // namespace velorin
