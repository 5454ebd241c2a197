// What the live analyser costs in the window, at its finest (1/48 octave,
// 2^16-point transforms, ten frames a second, without and with the
// spectrogram), through a PulseAudio daemon of its own: the classic noise plays into the
// null sink, whose monitor is the analyser's input. Prints the time from
// Start to the first frame drawn, the frames drawn a second, and the share
// of one core the analyser adds to the playing process; and, without a
// sound server, the engine's own share of one core per second of sound.

#include "ProcessClock.h"
#include "PulseServer.h"

#include "noise/NoiseGenerator.h"
#include "ui/LiveMeasurement.h"
#include "ui/LiveSpectrumView.h"
#include "ui/MeasureDialog.h"
#include "ui/PlaybackController.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <ctime>

using namespace velorin;

namespace {

// The share of one core the process uses over `seconds` of its events.
double cpuShareOver(int seconds)
{
    const double cpu0 = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    runEventsFor(seconds * 1000);
    return (processCpuSeconds() - cpu0) / (double(clock.nsecsElapsed()) / 1e9);
}

void choose(QDialog& dialog, const char* box, const QVariant& data)
{
    auto* combo = dialog.findChild<QComboBox*>(QLatin1String(box));
    combo->setCurrentIndex(combo->findData(data));
}

bool inputListed(const QByteArray& id)
{
    for (int tries = 0; tries < 100; ++tries) {
        for (const QAudioDevice& device : QMediaDevices::audioInputs())
            if (device.id() == id)
                return true;
        runEventsFor(50);
    }
    return false;
}

void reportWindow(int seconds, bool spectrogram)
{
    std::printf("%s\n", spectrogram ? "With the spectrogram:" : "Without the spectrogram:");
    PlaybackController controller;
    controller.play(NoiseSettings{});
    runEventsFor(1000);
    const double playing = cpuShareOver(seconds);

    MeasureDialog dialog;
    choose(dialog, "InputBox", QByteArray("bench_in"));
    choose(dialog, "ResolutionBox", 48);
    choose(dialog, "SizeBox", 16);
    dialog.findChild<QCheckBox*>(QStringLiteral("SpectrogramBox"))->setChecked(spectrogram);
    dialog.resize(1000, 720);
    dialog.show();
    int frames = 0;
    QObject::connect(&dialog, &MeasureDialog::frameShown, [&frames] { ++frames; });
    const auto* view = dialog.findChild<LiveSpectrumView*>();
    const auto framesComputed = [view] { return view->frame() ? view->frame()->spectrum.frames : 0; };
    QElapsedTimer clock;
    clock.start();
    const QString problem = dialog.start();
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "measure_bench: %s\n", qPrintable(problem));
        return;
    }
    QEventLoop loop;
    while (frames == 0 && clock.elapsed() < 5000)
        loop.processEvents(QEventLoop::WaitForMoreEvents, 10);
    std::printf("%-40s %7.0f ms (target below 500 ms)\n", "Start to first frame drawn", double(clock.elapsed()));
    runEventsFor(1000);
    frames = 0;
    const std::int64_t computedBefore = framesComputed();
    const double measuring = cpuShareOver(seconds);
    // One frame every tenth of a second of sound; over the wall clock the
    // count is one frame either way.
    std::printf("%-40s %7.1f a second, %d of the %lld computed (target 10 or more)\n", "Frames drawn",
                double(frames) / seconds, frames, static_cast<long long>(framesComputed() - computedBefore));
    std::printf("%-40s %7.2f %% of one core over %d s\n", "Playing alone", playing * 100.0, seconds);
    std::printf("%-40s %7.2f %% of one core over %d s\n", "Playing and measuring", measuring * 100.0, seconds);
    std::printf("%-40s %7.2f %% of one core (target below 5 %%)\n", "The analyser's part",
                (measuring - playing) * 100.0);
    dialog.stop();
    controller.stop();
    runEventsFor(500);
}

// The worker's figures alone: a minute of the classic noise at 48 kHz
// through the engine, as fast as it goes.
void reportEngine()
{
    LiveMeasurementSettings settings;
    settings.analyser.bandsPerOctave = 48;
    settings.analyser.transformOrder = 16;
    NoiseSettings noise;
    noise.sampleRate = 48000;
    const NoisePeriod period = NoiseGenerator(noise).nextPeriod().period;
    const std::vector<float> samples(period.samples.begin(), period.samples.end());
    LiveEngine engine(period.sampleRate, settings);
    const double seconds = 60.0;
    const double cpu0 = processCpuSeconds();
    double heard = 0.0;
    int frames = 0;
    while (heard < seconds) {
        frames += engine.process(samples);
        engine.snapshot(0);
        heard += double(samples.size()) / period.sampleRate;
    }
    const double share = (processCpuSeconds() - cpu0) / heard;
    std::printf("%-40s %7.2f %% of one core (%d frames in %.0f s of sound)\n", "The engine alone, 1/48 octave, 2^16",
                share * 100.0, frames, heard);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int status = 0;
    {
        const TempDir settingsFolder;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(settingsFolder.path().string()));
        QApplication application(argc, argv);
        reportEngine();
        if (!pulseServer().available()) {
            std::fprintf(stderr, "measure_bench: no sound server: %s\n", pulseServer().reason().c_str());
            status = 1;
        } else if (std::system("pactl load-module module-remap-source master=null.monitor source_name=bench_in "
                               ">/dev/null 2>&1") != 0 ||
                   !inputListed("bench_in")) {
            std::fprintf(stderr, "measure_bench: the null sink's monitor cannot be made an input\n");
            status = 1;
        } else {
            reportWindow(20, false);
            reportWindow(20, true);
        }
    }
    stopPulseServer();
    // As the tool does: Qt 6.4's PulseAudio teardown at exit can abort.
    std::fflush(nullptr);
    std::_Exit(status);
}
