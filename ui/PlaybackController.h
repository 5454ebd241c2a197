#pragma once

#include "noise/NoiseSettings.h"
#include "playback/LoopPlayer.h"
#include "playback/NoiseLoop.h"
#include "playback/SleepTimer.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

class QThread;

// What the window's Play, Stop and Sleep timer do: makes the settings'
// period on a worker thread, so that the window and the sound go on while
// it is computed, plays it in a loop, switches to new settings at the next
// period boundary, and tells the status line what is playing. A long period
// is heard at once: a short one of the same settings plays until it is made.
class PlaybackController : public QObject {
    Q_OBJECT
public:
    explicit PlaybackController(QObject* parent = nullptr);
    ~PlaybackController() override;

    void play(const velorin::NoiseSettings& settings);
    // Fades out over a fifth of a second; cancels the sleep timer.
    void stop();
    // While playing, the new settings take over at the next period boundary.
    void settingsChanged(const velorin::NoiseSettings& settings);
    // Playback fades out over fadeSeconds so that it ends `after` from now.
    void startSleepTimer(std::chrono::milliseconds after, double fadeSeconds);
    void cancelSleepTimer();

    // From play until stop, the end of the sleep timer or a failure.
    bool isPlaying() const { return playing_; }
    bool sleepTimerRunning() const { return sleepTimer_.isRunning(); }
    QString statusText() const;
    const velorin::LoopPlayer& player() const { return player_; }

signals:
    void statusTextChanged(const QString& text);
    void playingChanged(bool playing);

private:
    enum class Use { start, switchTo };
    struct Request {
        velorin::NoiseSettings settings;
        Use use;
    };

    void request(const velorin::NoiseSettings& settings, Use use);
    void makePeriod(Request request);
    void onPeriodReady(velorin::LoopPeriodOrProblem made, Request request);
    void setPlaying(bool playing);
    void onFinished();
    void showStatus();

    velorin::LoopPlayer player_;
    velorin::SleepTimer sleepTimer_;
    QTimer statusTicks_;
    QThread* worker_ = nullptr;
    // Asked for while the worker was busy; the latest wins.
    std::optional<Request> waiting_;
    bool playing_ = false;
    bool starved_ = false;
    QString problem_;
};
