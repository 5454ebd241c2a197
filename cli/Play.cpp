#include "Play.h"

#include "Commands.h"
#include "Signals.h"

#include "noise/NoiseSettings.h"
#include "playback/AudioDevices.h"
#include "playback/ChannelChoice.h"
#include "playback/LoopPlayer.h"
#include "playback/NoiseLoop.h"
#include "playback/SleepTimer.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace velorin;

namespace {

// Redraws the time played on one terminal line whenever it changes.
class TimeShown {
public:
    // Moves off the rewritten line, so that whatever the terminal prints next starts on a fresh
    // one.
    ~TimeShown()
    {
        if (!shown_.isEmpty())
            std::fputc('\n', stderr);
    }
    void update(double seconds)
    {
        const QString text = clockText(seconds);
        if (text == shown_)
            return;
        shown_ = text;
        std::fprintf(stderr, "\rPlayed %s", qPrintable(text));
        std::fflush(stderr);
    }

private:
    QString shown_;
};

// Only Ctrl-C waits to be heard here: a second ahead keeps a machine busy
// with other work from starving the sound.
constexpr double playingBufferSeconds = 1.0;

void ignoreMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

int playSettings(const NoiseSettings& settings, const PlayTarget& target)
{
    dropQtMessages();
    int argc = 1;
    char name[] = "velorin-cli";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    const DeviceChoice output = chooseDevice(DeviceDirection::output, QString::fromStdString(target.device));
    if (!output.device) {
        reportError(output.problem.toStdString());
        return exitFileFailed;
    }
    const ChannelChoice side = channelChoiceNamed(target.channel).value_or(ChannelChoice::both);
    LoopPlayer player;
    player.setDevice(*output.device);
    player.setBufferSeconds(playingBufferSeconds);
    int status = exitSuccess;
    QObject::connect(&player, &LoopPlayer::starved, [] {
        reportError("the sound output ran dry for a moment; the sound had a gap");
    });
    QObject::connect(&player, &LoopPlayer::failed, [&status](const QString& reason) {
        reportError(reason.toStdString());
        status = exitFileFailed;
    });
    QObject::connect(&player, &LoopPlayer::finished, &application, &QCoreApplication::quit);

    // A long period takes seconds to make: a short one of the same settings
    // plays meanwhile, and the long one takes over at its boundary.
    const bool standIn = worthAStandIn(settings);
    const PeriodOrStatus made = periodOrReport(standIn ? standInSettings(settings) : settings, PeriodBytes::leftOut);
    if (!made.result)
        return made.status;
    const QString problem = player.play(onChannel(loopPeriodOf(made.result->period), side), settings.format);
    if (!problem.isEmpty()) {
        reportError(problem.toStdString());
        return exitFileFailed;
    }
    // The duration is counted in the samples from the first, so a busy
    // machine that runs the events late cannot stretch it; its end fades at
    // least as long as a stop, so it never clicks.
    if (settings.durationSeconds)
        player.endAfter(*settings.durationSeconds, std::max(settings.fadeOutSeconds, stopFadeSeconds));
    std::unique_ptr<QThread> longPeriod;
    if (standIn) {
        longPeriod.reset(QThread::create([&player, settings, side] {
            std::shared_ptr<const LoopPeriod> period = makeLoopPeriod(settings).period;
            if (period)
                QMetaObject::invokeMethod(&player, [&player, period = onChannel(period, side)] { player.switchTo(period); },
                                          Qt::QueuedConnection);
        }));
        longPeriod->start();
    }
    std::printf("Device: %s\nFormat: %s\n", qPrintable(player.device().description()), qPrintable(player.formatText()));
    std::fflush(stdout);


    std::unique_ptr<TimeShown> time;
    if (standardErrorIsTerminal())
        time = std::make_unique<TimeShown>();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Ctrl-C is the usual end of an endless playback, so it fades
        // out and the tool succeeds; a second one ends it at once.
        if (interruptingSignal() != 0)
            player.stop();
        if (time && player.isPlaying())
            time->update(player.secondsPlayed());
    });
    watch.start(50);
    application.exec();
    if (longPeriod)
        longPeriod->wait();
    return status;
}

} // namespace

void dropQtMessages() { qInstallMessageHandler(ignoreMessage); }

int playNoise(const NoiseSettings& settings, const PlayTarget& target)
{
    // playSettings has returned by the time of this call, so its player, thread and terminal line
    // are already gone. No return follows, so the call must not come back.
    leaveWithoutTeardown(playSettings(settings, target));
}
