// What playing costs in the window, through a PulseAudio daemon of its own
// with a null sink: the time from Play to the first samples handed to the
// sink (the period's synthesis included), and the share of one core the
// playing process uses while the loop plays.

#include "ProcessClock.h"
#include "PulseServer.h"

#include "ui/PlaybackController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace velorin;

namespace {

// Seconds from Play to the first piece the sink pulls.
double timeToFirstSample(PlaybackController& controller, const NoiseSettings& settings)
{
    bool started = false;
    const QMetaObject::Connection connection =
        QObject::connect(&controller.player(), &LoopPlayer::started, [&started] { started = true; });
    QElapsedTimer clock;
    clock.start();
    controller.play(settings);
    QEventLoop loop;
    while (!started)
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(connection);
    return double(clock.nsecsElapsed()) / 1e9;
}

void reportStart(const char* what, const NoiseSettings& settings, double target)
{
    PlaybackController controller;
    const double seconds = timeToFirstSample(controller, settings);
    std::printf("%-34s %7.1f ms (target below %.0f ms)\n", what, seconds * 1e3, target * 1e3);
    controller.stop();
    runEventsFor(500);
}

void reportCpuShare(int seconds)
{
    PlaybackController controller;
    timeToFirstSample(controller, NoiseSettings{});
    runEventsFor(500);
    const double cpu0 = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    runEventsFor(seconds * 1000);
    const double share = (processCpuSeconds() - cpu0) / (double(clock.nsecsElapsed()) / 1e9);
    std::printf("%-34s %7.3f %% of one core over %d s (target below 1 %%)\n", "CPU while the loop plays",
                share * 100.0, seconds);
    controller.stop();
    runEventsFor(500);
}

} // namespace

int main(int argc, char** argv)
{
    int status = 0;
    {
        QCoreApplication application(argc, argv);
        if (!pulseServer().available()) {
            std::fprintf(stderr, "playback_bench: no sound server: %s\n", pulseServer().reason().c_str());
            status = 1;
        } else {
            reportStart("Play to first sample, defaults", NoiseSettings{}, 0.1);
            NoiseSettings longest;
            longest.periodOrder = longestPeriodOrder;
            reportStart("Play to first sample, 2^25 period", longest, 1.0);
            reportCpuShare(10);
        }
    }
    stopPulseServer();
    // As the tool does: Qt 6.4's PulseAudio teardown at exit can abort.
    std::fflush(nullptr);
    std::_Exit(status);
}
