#pragma once

#include "noise/NoiseSettings.h"
#include "playback/ChannelChoice.h"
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
// it is computed, plays it in a loop, and tells the status line what is
// playing. A long period is heard at once: a short one of the same
// settings plays until it is made. New settings are heard within a second:
// a new level at once, through a short gain ramp, anything else by a
// crossfade as soon as its period is made, into a new output when the
// sound's rate or channel count needs one.
class PlaybackController : public QObject {
    Q_OBJECT
public:
    explicit PlaybackController(QObject* parent = nullptr);
    ~PlaybackController() override;

    void play(const velorin::NoiseSettings& settings);
    // Fades out over a fifth of a second; cancels the sleep timer.
    void stop();
    void settingsChanged(const velorin::NoiseSettings& settings);
    // Playback fades out over fadeSeconds so that it ends `after` from now.
    void startSleepTimer(std::chrono::milliseconds after, double fadeSeconds);
    void cancelSleepTimer();
    // The listener's gain, 1 for the file's level; heard at once, kept for
    // later playbacks, never written to a file.
    void setVolume(double gain);
    // Where the sound goes: the output (the system's default when null) and,
    // for a mono sound, the speaker; while playing, the sound crossfades
    // there at once.
    void setOutput(const QAudioDevice& device, velorin::ChannelChoice channel);
    // How long each playback fades in from silence.
    void setFadeInSeconds(double seconds) { fadeInSeconds_ = seconds; }

    // From play until stop, the end of the sleep timer or a failure.
    bool isPlaying() const { return playing_; }
    bool sleepTimerRunning() const { return sleepTimer_.isRunning(); }
    // Counted in the sound's samples while it plays.
    std::chrono::milliseconds sleepTimerRemaining() const;
    QString statusText() const;
    const velorin::LoopPlayer& player() const { return *player_; }
    // The settings of the period handed to the output last (a stand-in's
    // for a while), none before the first.
    const std::optional<velorin::NoiseSettings>& heard() const { return heard_; }

signals:
    void statusTextChanged(const QString& text);
    void playingChanged(bool playing);

private:
    enum class Use { start, switchTo };
    struct Request {
        // What is made: the settings asked for, or a stand-in for them.
        velorin::NoiseSettings settings;
        velorin::NoiseSettings asked;
        Use use;
        velorin::Crossfade kind = velorin::Crossfade::fromStart;
        // Which ask it serves: the latest outdates the others.
        int ask = 0;
    };

    // Plans the periods for the settings: a stand-in first where the
    // period takes long to make, unless `kind` blends in step.
    void ask(const velorin::NoiseSettings& settings, Use use,
             velorin::Crossfade kind = velorin::Crossfade::fromStart);
    void makeNextPeriod();
    void makePeriod(Request request);
    void onPeriodReady(velorin::LoopPeriodOrProblem made, Request request);
    void switchTo(std::shared_ptr<const velorin::LoopPeriod> period, const Request& request);
    void moveToNewOutput(std::shared_ptr<const velorin::LoopPeriod> period, const Request& request);
    void listenTo(velorin::LoopPlayer& player);
    void carryTheSleepTimerTo(velorin::LoopPlayer& next, const velorin::LoopPlayer* before);
    void setPlaying(bool playing);
    void onFinished();
    void showStatus();

    std::unique_ptr<velorin::LoopPlayer> player_;
    // The player a change of format fades out, until it has ended.
    std::unique_ptr<velorin::LoopPlayer> leaving_;
    velorin::SleepTimer sleepTimer_;
    QTimer statusTicks_;
    QThread* worker_ = nullptr;
    // The periods of the latest ask not yet being made, in order.
    std::vector<Request> waiting_;
    int asks_ = 0;
    // What the players before this one played, for the time heard.
    double playedBefore_ = 0.0;
    // The settings of the period heard now, and the settings last asked for.
    std::optional<velorin::NoiseSettings> heard_;
    std::optional<velorin::NoiseSettings> asked_;
    double fadeInSeconds_ = 0.0;
    QAudioDevice device_;
    velorin::ChannelChoice channel_ = velorin::ChannelChoice::both;
    // The output was changed while a player was open on the old one.
    bool outputChanged_ = false;
    bool playing_ = false;
    bool starved_ = false;
    QString problem_;
};

// The gain that turns a sound of `from` into one of `to`, when the two
// differ in their level alone.
std::optional<double> levelRatio(const velorin::NoiseSettings& from, const velorin::NoiseSettings& to);
