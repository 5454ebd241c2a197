#include "ui/PlaybackController.h"

#include "playback/NoiseLoop.h"

#include <QThread>

using namespace velorin;

PlaybackController::PlaybackController(QObject* parent) : QObject(parent)
{
    connect(&player_, &LoopPlayer::starved, this, [this] {
        starved_ = true;
        showStatus();
    });
    connect(&player_, &LoopPlayer::failed, this, [this](const QString& reason) { problem_ = reason; });
    connect(&player_, &LoopPlayer::finished, this, &PlaybackController::onFinished);
    connect(&sleepTimer_, &SleepTimer::fadeOutDue, &player_, &LoopPlayer::fadeOut);
    statusTicks_.setInterval(500);
    connect(&statusTicks_, &QTimer::timeout, this, &PlaybackController::showStatus);
}

PlaybackController::~PlaybackController()
{
    waiting_.reset();
    if (worker_)
        worker_->wait();
}

void PlaybackController::play(const NoiseSettings& settings)
{
    problem_.clear();
    starved_ = false;
    setPlaying(true);
    if (worthAStandIn(settings) && settingProblems(settings).empty()) {
        request(standInSettings(settings), Use::start);
        request(settings, Use::switchTo);
    } else {
        request(settings, Use::start);
    }
}

void PlaybackController::stop()
{
    sleepTimer_.cancel();
    waiting_.reset();
    player_.stop();
    setPlaying(false);
}

void PlaybackController::settingsChanged(const NoiseSettings& settings)
{
    if (playing_)
        request(settings, Use::switchTo);
}

void PlaybackController::startSleepTimer(std::chrono::milliseconds after, double fadeSeconds)
{
    sleepTimer_.start(after, fadeSeconds, player_.isPlaying() ? player_.latencySeconds() : sinkBufferSeconds);
    showStatus();
}

void PlaybackController::cancelSleepTimer()
{
    sleepTimer_.cancel();
    showStatus();
}

void PlaybackController::request(const NoiseSettings& settings, Use use)
{
    const std::vector<SettingProblem> problems = settingProblems(settings);
    if (!problems.empty()) {
        problem_ = QString::fromStdString(problems.front().message);
        if (use == Use::start)
            setPlaying(false);
        showStatus();
        return;
    }
    // A start still waiting stays a start: nothing plays yet to switch from.
    if (waiting_ && waiting_->use == Use::start)
        use = Use::start;
    if (worker_)
        waiting_ = Request{settings, use};
    else
        makePeriod({settings, use});
}

void PlaybackController::makePeriod(Request request)
{
    worker_ = QThread::create([this, request] {
        const LoopPeriodOrProblem made = makeLoopPeriod(request.settings);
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
    const std::optional<Request> next = std::exchange(waiting_, std::nullopt);
    if (next)
        makePeriod(*next);
    // A start plays at once even when a switch waits behind it.
    const bool outdated = next && (request.use == Use::switchTo || next->use == Use::start);
    if (outdated || !playing_)
        return;
    if (!made.period) {
        // Saving would refuse these settings; playing on what plays is
        // better than stopping, but the status line says why nothing changed.
        problem_ = QString::fromStdString(made.problem);
        if (!player_.isPlaying())
            setPlaying(false);
        showStatus();
        return;
    }
    if (request.use == Use::switchTo && player_.isPlaying()) {
        problem_.clear();
        player_.switchTo(std::move(made.period));
        return;
    }
    problem_ = player_.play(std::move(made.period), request.settings.format);
    if (!problem_.isEmpty())
        setPlaying(false);
    showStatus();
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
    if (!player_.isPlaying())
        return QStringLiteral("Preparing the noise...");
    QString text = QStringLiteral("Playing %1, %2").arg(player_.formatText(), clockText(player_.secondsPlayed()));
    if (sleepTimer_.isRunning())
        text += QStringLiteral("; stops in %1").arg(clockText(double(sleepTimer_.remaining().count()) / 1000.0));
    if (starved_)
        text += QStringLiteral("; the sound output ran dry for a moment");
    return text;
}

void PlaybackController::showStatus() { emit statusTextChanged(statusText()); }
