#include "Play.h"

#include "Commands.h"

#include "noise/NoiseSettings.h"
#include "playback/LoopPlayer.h"
#include "playback/NoiseLoop.h"
#include "playback/SleepTimer.h"

#include <CLI/CLI.hpp>
#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>

using namespace velorin;

namespace {

struct PlayValues {
    double durationSeconds = 0.0;
    double fadeOutSeconds = stopFadeSeconds;
};

// A signal handler may do no more than set a flag of static storage.
volatile std::sig_atomic_t interruptRequested = 0;
extern "C" void requestInterrupt(int) { interruptRequested = 1; }

// Installs the handler for the life of one playback.
class InterruptCatcher {
public:
    InterruptCatcher()
    {
        interruptRequested = 0;
        previousInt_ = std::signal(SIGINT, requestInterrupt);
        previousTerm_ = std::signal(SIGTERM, requestInterrupt);
    }
    ~InterruptCatcher()
    {
        std::signal(SIGINT, previousInt_);
        std::signal(SIGTERM, previousTerm_);
    }
    InterruptCatcher(const InterruptCatcher&) = delete;
    InterruptCatcher& operator=(const InterruptCatcher&) = delete;

    bool requested() const { return interruptRequested != 0; }

private:
    void (*previousInt_)(int);
    void (*previousTerm_)(int);
};

// Redraws the time played on one terminal line.
class TimeShown {
public:
    ~TimeShown()
    {
        if (shown_)
            std::fputc('\n', stderr);
    }
    void update(double seconds)
    {
        shown_ = true;
        std::fprintf(stderr, "\rPlayed %s", qPrintable(clockText(seconds)));
        std::fflush(stderr);
    }

private:
    bool shown_ = false;
};

// The sound backend's own warnings ("pa_context_connect() failed", "Got a
// buffer underflow!") would come before the tool's message, which says the
// same in the user's terms.
void dropQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

int play(const PlayValues& values, const NoiseSettings& settings)
{
    qInstallMessageHandler(dropQtMessages);
    int argc = 1;
    char name[] = "velorin-cli";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    LoopPlayer player;
    int status = exitSuccess;
    QObject::connect(&player, &LoopPlayer::starved, [] {
        reportError("the sound output ran dry for a moment; the sound had a gap");
    });
    QObject::connect(&player, &LoopPlayer::failed, [&status](const QString& reason) {
        reportError(reason.toStdString());
        status = exitFileFailed;
    });
    QObject::connect(&player, &LoopPlayer::finished, &application, &QCoreApplication::quit);

    const QString problem = player.play(makeLoopPeriod(settings), settings.format);
    if (!problem.isEmpty()) {
        reportError(problem.toStdString());
        return exitFileFailed;
    }
    std::printf("Device: %s\nFormat: %s\n", qPrintable(player.device().description()), qPrintable(player.formatText()));
    std::fflush(stdout);

    // The end of a duration fades at least as long as a stop, so it never clicks.
    SleepTimer timer;
    QObject::connect(&timer, &SleepTimer::fadeOutDue, &player, &LoopPlayer::fadeOut);
    if (values.durationSeconds > 0.0)
        timer.start(std::chrono::milliseconds(std::llround(values.durationSeconds * 1000.0)),
                    std::max(values.fadeOutSeconds, stopFadeSeconds), player.latencySeconds());

    const InterruptCatcher interrupt;
    std::unique_ptr<TimeShown> time;
    if (standardErrorIsTerminal())
        time = std::make_unique<TimeShown>();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (interrupt.requested())
            player.stop();
        if (time && player.isPlaying())
            time->update(player.secondsPlayed());
    });
    watch.start(50);
    application.exec();
    return status;
}

} // namespace

PlayCommand addPlayCommand(CLI::App& app)
{
    auto values = std::make_shared<PlayValues>();
    CLI::App* command = app.add_subcommand(
        "play", "Play the noise to the default sound output in a seamless loop until the duration ends or Ctrl-C.");
    command
        ->add_option("--duration", values->durationSeconds,
                     "How long to play: seconds, or a number with the unit s, m or h (90s, 30m, 8h); endless if not given")
        ->transform(CLI::AsNumberWithUnit(std::map<std::string, double>{{"s", 1.0}, {"m", 60.0}, {"h", 3600.0}}))
        ->check(CLI::Range(0.0, longestDurationSeconds));
    command
        ->add_option("--fade-out", values->fadeOutSeconds,
                     "Seconds of fade-out at the end of the duration (Ctrl-C fades over 0.2 s)")
        ->check(CLI::Range(0.0, 3600.0))
        ->capture_default_str();
    return {command, [values] { return play(*values, NoiseSettings{}); }};
}
