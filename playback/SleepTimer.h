#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace velorin {

inline constexpr std::chrono::minutes shortestSleep{15};
inline constexpr std::chrono::minutes longestSleep{12 * 60};

// Counts down to the chosen end of a playback and asks, once, for the
// fade-out that makes the sound end then: at the end less the fade's length
// and less the lead, the time the sound takes from the mixer to the ear; or
// at once, over what is left, when the fade is longer. A timer that fires
// late keeps the fade's length and ends that much later.
class SleepTimer : public QObject {
    Q_OBJECT
public:
    explicit SleepTimer(QObject* parent = nullptr);

    void start(std::chrono::milliseconds untilEnd, double fadeSeconds, double leadSeconds);
    void cancel();
    // From start until the end or a cancel.
    bool isRunning() const { return running_ && !end_.hasExpired(); }
    std::chrono::milliseconds remaining() const;

signals:
    void fadeOutDue(double seconds);

private:
    void onFadeDue();

    QTimer fadeStart_;
    QDeadlineTimer end_;
    double fadeSeconds_ = 0.0;
    bool running_ = false;
};

// "1:05:09" for 3909 seconds, rounded down to whole seconds.
QString clockText(double seconds);

} // namespace velorin
