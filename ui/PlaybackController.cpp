#include "ui/PlaybackController.h"

#include "playback/NoiseLoop.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <utility>

using namespace velorin;

std::optional<double> levelRatio(const NoiseSettings& from, const NoiseSettings& to)
{
    NoiseSettings relevelled = from;
    relevelled.levelDb = to.levelDb;
    relevelled.minutes = to.minutes;
    // A different length is let through along with the level. Clipped samples do not scale with
    // the level, so settings that allow clipping give no ratio.
    if (relevelled != to || from.allowClipping)
        return std::nullopt;
    // From -20 dB to -14 dB this is 10^(6/20), a gain of about 2.
    return std::pow(10.0, (to.levelDb - from.levelDb) / 20.0);
}

PlaybackController::PlaybackController(QObject* parent) : QObject(parent), player_(std::make_unique<LoopPlayer>())
{
    listenTo(*player_);
    statusTicks_.setInterval(500);
    connect(&statusTicks_, &QTimer::timeout, this, &PlaybackController::showStatus);
}

PlaybackController::~PlaybackController()
{
    waiting_.clear();
    if (worker_)
        worker_->wait();
    // Closing an output runs the events at hand (Qt's PulseAudio sink does
    // so), which must not reach a controller half taken apart: a period
    // made meanwhile, a player's signal, the old player's removal. So the
    // players go while everything else is still here, and hear no more.
    QCoreApplication::removePostedEvents(this);
    statusTicks_.stop();
    sleepTimer_.cancel();
    for (LoopPlayer* player : {leaving_.get(), player_.get()})
        if (player)
            player->disconnect(this);
    leaving_.reset();
    player_.reset();
}

void PlaybackController::listenTo(LoopPlayer& player)
{
    connect(&player, &LoopPlayer::starved, this, [this] {
        // Stays set until the next play, so the status line keeps mentioning it.
        starved_ = true;
        showStatus();
    });
    // Only keeps the reason; the next showStatus, from a tick or from onFinished, brings it to the
    // status line.
    connect(&player, &LoopPlayer::failed, this, [this](const QString& reason) { problem_ = reason; });
    connect(&player, &LoopPlayer::finished, this, &PlaybackController::onFinished);
}

void PlaybackController::play(const NoiseSettings& settings)
{
    problem_.clear();
    starved_ = false;
    heard_.reset();
    playedBefore_ = 0.0;
    // Comes before ask, which may set it back to false when the settings are refused.
    setPlaying(true);
    ask(settings, Use::start);
}

void PlaybackController::stop()
{
    sleepTimer_.cancel();
    // A period already being made cannot be called back; onPeriodReady drops it because playing_
    // is false by then.
    waiting_.clear();
    player_->stop();
    setPlaying(false);
}

void PlaybackController::setOutput(const QAudioDevice& device, ChannelChoice channel)
{
    // Adds up over several changes until an output is opened on the new device. A new channel
    // alone needs no new output: onPeriodReady applies it to the period.
    outputChanged_ = outputChanged_ || device != device_;
    const bool changed = device != device_ || channel != channel_;
    device_ = device;
    channel_ = channel;
    if (changed && playing_ && asked_)
        ask(*asked_, Use::switchTo);
}

void PlaybackController::settingsChanged(const NoiseSettings& settings)
{
    if (!playing_ || settings == asked_)
        return;
    // Measured from the period being heard, not from the settings last asked for, because the
    // player's gain acts on that period.
    const std::optional<double> ratio = heard_ ? levelRatio(*heard_, settings) : std::nullopt;
    if (ratio && player_->isPlaying()) {
        // Heard at once; the period made at the new level takes over in step.
        player_->setPeriodGain(*ratio);
        ask(settings, Use::switchTo, Crossfade::inStep);
        return;
    }
    ask(settings, player_->isPlaying() ? Use::switchTo : Use::start);
}

void PlaybackController::startSleepTimer(std::chrono::milliseconds after, double fadeSeconds)
{
    sleepTimer_.start(after, fadeSeconds);
    // Counted from the sample heard now; a player still being prepared
    // takes the end when it opens.
    player_->cancelEndAhead();
    player_->endAfterTheHeard(double(after.count()) / 1000.0, fadeSeconds);
    showStatus();
}

void PlaybackController::cancelSleepTimer()
{
    sleepTimer_.cancel();
    player_->cancelEndAhead();
    showStatus();
}

std::chrono::milliseconds PlaybackController::sleepTimerRemaining() const
{
    const std::optional<double> left = sleepTimer_.isRunning() ? player_->secondsToTheEnd() : std::nullopt;
    return left ? std::chrono::milliseconds(std::llround(*left * 1000.0)) : sleepTimer_.remaining();
}

// A player that opens while the sleep timer runs ends with the one before
// it, counted in that one's samples; without one, by the clock, which can
// only make the end early, never late.
void PlaybackController::carryTheSleepTimerTo(LoopPlayer& next, const LoopPlayer* before)
{
    if (!sleepTimer_.isSet())
        return;
    const std::optional<double> left = before ? before->secondsToTheEnd() : std::nullopt;
    next.endAfterTheHeard(left ? *left : double(sleepTimer_.remaining().count()) / 1000.0, sleepTimer_.fadeSeconds());
}

void PlaybackController::setVolume(double gain)
{
    player_->setVolume(gain);
    if (leaving_)
        leaving_->setVolume(gain);
}

void PlaybackController::ask(const NoiseSettings& settings, Use use, Crossfade kind)
{
    asked_ = settings;
    const std::vector<SettingProblem> problems = settingProblems(settings);
    if (!problems.empty()) {
        problem_ = QString::fromStdString(problems.front().message);
        if (use == Use::start)
            setPlaying(false);
        showStatus();
        return;
    }
    // A start still waiting stays a start: nothing plays yet to switch from.
    if (!waiting_.empty() && waiting_.front().use == Use::start)
        use = Use::start;
    // Outdates the requests of earlier asks, also the one the worker may be busy with.
    const int ask = ++asks_;
    waiting_.clear();
    if (kind == Crossfade::fromStart && worthAStandIn(settings)) {
        waiting_.push_back({standInSettings(settings), settings, use, kind, ask});
        use = Use::switchTo;
    }
    waiting_.push_back({settings, settings, use, kind, ask});
    // With a worker busy the requests wait; onPeriodReady takes up the first of them.
    if (!worker_)
        makeNextPeriod();
}

void PlaybackController::makeNextPeriod()
{
    if (waiting_.empty())
        return;
    const Request next = waiting_.front();
    waiting_.erase(waiting_.begin());
    makePeriod(next);
}

void PlaybackController::makePeriod(Request request)
{
    worker_ = QThread::create([this, request] {
        const LoopPeriodOrProblem made = makeLoopPeriod(request.settings);
        // Queued, so that the player and the members are touched only in the controller's thread.
        QMetaObject::invokeMethod(
            this, [this, made, request] { onPeriodReady(made, request); }, Qt::QueuedConnection);
    });
    connect(worker_, &QThread::finished, worker_, &QObject::deleteLater);
    worker_->start();
}

void PlaybackController::onPeriodReady(LoopPeriodOrProblem made, Request request)
{
    worker_->wait();
    worker_ = nullptr;
    // A start plays at once even when a later ask waits to switch from it.
    const bool startWaits = !waiting_.empty() && waiting_.front().use == Use::start;
    const bool outdated = request.ask != asks_ && (request.use == Use::switchTo || startWaits);
    makeNextPeriod();
    if (outdated || !playing_)
        return;
    if (made.period)
        made.period = onChannel(made.period, channel_);
    if (!made.period) {
        // Saving would refuse these settings; playing on what plays is
        // better than stopping, at its own level, but the status line says
        // why nothing changed.
        problem_ = QString::fromStdString(made.problem);
        player_->setPeriodGain(1.0);
        if (!player_->isPlaying())
            setPlaying(false);
        showStatus();
        return;
    }
    if (request.use == Use::switchTo && player_->isPlaying()) {
        problem_.clear();
        switchTo(std::move(made.period), request);
        showStatus();
        return;
    }
    player_->setDevice(device_);
    outputChanged_ = false;
    problem_ = player_->play(std::move(made.period), request.settings.format, fadeInSeconds_);
    heard_ = request.settings;
    if (!problem_.isEmpty())
        setPlaying(false);
    else
        carryTheSleepTimerTo(*player_, nullptr);
    showStatus();
}

void PlaybackController::switchTo(std::shared_ptr<const LoopPeriod> period, const Request& request)
{
    if (player_->needsNewOutput(*period, request.settings.format) || std::exchange(outputChanged_, false)) {
        moveToNewOutput(std::move(period), request);
        return;
    }
    player_->crossfadeTo(std::move(period), request.kind);
    heard_ = request.settings;
}

// Two outputs of the sound server play at once for the crossfade: the new
// one fades in while the old one, once the new one has its first samples,
// fades out; then the old one goes.
void PlaybackController::moveToNewOutput(std::shared_ptr<const LoopPeriod> period, const Request& request)
{
    auto next = std::make_unique<LoopPlayer>();
    next->setVolume(player_->volume());
    next->setDevice(device_);
    const QString problem = next->play(std::move(period), request.settings.format, crossfadeSeconds);
    if (!problem.isEmpty()) {
        problem_ = problem;
        return;
    }
    carryTheSleepTimerTo(*next, player_.get());
    playedBefore_ += player_->secondsPlayed();
    leaving_ = std::exchange(player_, std::move(next));
    leaving_->disconnect(this);
    connect(leaving_.get(), &LoopPlayer::finished, this, [this] {
        // Not within the player's own signal.
        QTimer::singleShot(0, this, [this] { leaving_.reset(); });
    });
    connect(player_.get(), &LoopPlayer::started, leaving_.get(), [leaving = leaving_.get()] {
        leaving->fadeOut(crossfadeSeconds);
    });
    listenTo(*player_);
    heard_ = request.settings;
}

void PlaybackController::setPlaying(bool playing)
{
    if (playing)
        statusTicks_.start();
    else
        statusTicks_.stop();
    if (playing != playing_) {
        playing_ = playing;
        emit playingChanged(playing);
    }
    // Forgotten so that the next playback is not compared with the settings of this one.
    if (!playing)
        asked_.reset();
    showStatus();
}

void PlaybackController::onFinished()
{
    // A stop has already said so; a sleep timer or a failure says it here.
    sleepTimer_.cancel();
    setPlaying(false);
}

QString PlaybackController::statusText() const
{
    if (!problem_.isEmpty())
        return QStringLiteral("Cannot play: %1").arg(problem_);
    if (!playing_)
        return QString();
    if (!player_->isPlaying())
        return QStringLiteral("Preparing the noise...");
    QString text = QStringLiteral("Playing %1, %2").arg(player_->formatText(), clockText(playedBefore_ + player_->secondsPlayed()));
    if (sleepTimer_.isRunning())
        text += QStringLiteral("; stops in %1").arg(clockText(double(sleepTimerRemaining().count()) / 1000.0));
    if (starved_)
        text += QStringLiteral("; the sound output ran dry for a moment");
    return text;
}

void PlaybackController::showStatus() { emit statusTextChanged(statusText()); }
