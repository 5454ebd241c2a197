// Renders the windows offscreen to PNG files for the README:
//   ui_screenshots FOLDER
// writes main-window.png (playing, with its volume and Stop button),
// options-dialog.png, help-window.png, sleep-timer.png (a timer running),
// spectrum.png, user-guide.png, measure-dialog.png (the live analyser fed
// the classic noise through a low-pass, in 1/3 octave, with the response)
// and measure-spectrogram.png (1/48
// octave with its spectrogram) in the light scheme, and the same names
// with "-dark" in a dark one.

#include "DarkPalette.h"
#include "noise/Presets.h"
#include "tests/TestSupport.h"
#include "ui/Application.h"
#include "ui/HelpFormCode.h"
#include "noise/NoiseGenerator.h"
#include "ui/Main.h"
#include "ui/MessageBox.h"
#include "ui/MeasureDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/PlaybackController.h"
#include "ui/SleepTimerDialog.h"
#include "ui/SpectrumWindow.h"
#include "ui/UserGuide.h"

#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QSlider>
#include <QPushButton>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>

#include <cstdio>

namespace {


void settle(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
}

bool save(QWidget* window, const QString& path)
{
    window->show();
    settle([] { return true; });
    const bool saved = window->grab().save(path);
    window->hide();
    if (!saved)
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return saved;
}

// Three classic periods through a gentle low-pass, as a speaker's
// treble falls away: the dialog shows its response, phase and group delay.
std::vector<float> heardThroughALowPass(const std::vector<double>& period)
{
    std::vector<float> heard;
    double last = 0.0;
    for (int repeat = 0; repeat < 3; ++repeat)
        for (const double sample : period) {
            last = 0.6 * sample + 0.4 * last;
            heard.push_back(static_cast<float>(last));
        }
    return heard;
}

// The dialog as it shows the classic period after a few seconds of it,
// computed as the measurement's worker computes each frame; with a
// response, as while the classic sound plays through a low-pass.
bool saveMeasure(const QString& path, int bandsPerOctave, bool spectrogram, bool withResponse)
{
    {
        QSettings store;
        store.setValue(QStringLiteral("measure/bandsPerOctave"), bandsPerOctave);
        store.setValue(QStringLiteral("measure/transformOrder"), 16);
        store.setValue(QStringLiteral("measure/spectrogram"), spectrogram);
    }
    velorin::MeasureDialog dialog;
    const velorin::NoisePeriod period = velorin::NoiseGenerator(velorin::NoiseSettings{}).nextPeriod().period;
    velorin::LiveMeasurementSettings settings = dialog.measurementSettings();
    if (withResponse)
        settings.playing = std::make_shared<velorin::PlayingPeriod>(
            velorin::PlayingPeriod{{period.samples.begin(), period.samples.end()}, period.sampleRate});
    velorin::LiveEngine engine(period.sampleRate, settings);
    const std::vector<double> played(period.samples.begin(), period.samples.end());
    const std::vector<float> samples =
        withResponse ? heardThroughALowPass(played) : std::vector<float>(played.begin(), played.end());
    engine.process(samples);
    dialog.showFrame(engine.snapshot(0));
    dialog.resize(1000, 720);
    return save(&dialog, path);
}

bool renderAll(const QString& folder, const QString& suffix)
{
    TMainForm main;
    THelpForm help;
    MainForm = &main;
    HelpForm = &help;
    OptionsDialog options(velorin::findPreset("calibration")->settings);
    auto* ok = options.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    options.show();
    settle([ok] { return ok->isEnabled(); });
    // As while the classic sound plays, at a lower volume, with a timer running.
    main.VolumeSlider->setValue(70);
    emit main.Playback->playingChanged(true);
    emit main.Playback->statusTextChanged(
        "Playing 44100 Hz, 1 channel, 16-bit integer, 0:12:34; stops in 7:47:26");
    SleepTimerDialog sleep(&main, [] { return std::chrono::milliseconds(28046000); });
    sleep.setDelay(std::chrono::hours(8));
    velorin::SpectrumWindow spectrum;
    spectrum.resize(720, 480);
    velorin::NoiseSettings classic;
    spectrum.showSettings(classic);
    settle([&spectrum] { return !spectrum.measuring(); });
    showUserGuide(&main);
    auto* guide = main.findChild<QDialog*>("UserGuide");
    auto* soundMenu = main.findChild<QMenu*>("SoundMenu");
    const std::unique_ptr<QMessageBox> done =
        makeSavedBox(savedText("/home/user/Music/pinknoise.wav", velorin::NoiseSettings{}), "/home/user/Music");
    const bool saved = save(&main, folder + "/main-window" + suffix + ".png") &&
                       save(&options, folder + "/options-dialog" + suffix + ".png") &&
                       save(&help, folder + "/help-window" + suffix + ".png") &&
                       save(&sleep, folder + "/sleep-timer" + suffix + ".png") &&
                       save(&spectrum, folder + "/spectrum" + suffix + ".png") &&
                       save(guide, folder + "/user-guide" + suffix + ".png") &&
                       save(soundMenu, folder + "/sound-menu" + suffix + ".png") &&
                       save(done.get(), folder + "/done" + suffix + ".png") &&
                       saveMeasure(folder + "/measure-dialog" + suffix + ".png", 3, false, true) &&
                       saveMeasure(folder + "/measure-spectrogram" + suffix + ".png", 48, true, false);
    emit main.Playback->playingChanged(false);
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    const TempDir settingsFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settingsFolder.path().string()));
    Application application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ui_screenshots FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    Application::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette light = Application::style()->standardPalette();
    Application::setPalette(light);
    if (!renderAll(folder, {}))
        return 1;
    Application::setPalette(darkPalette());
    return renderAll(folder, QStringLiteral("-dark")) ? 0 : 1;
}
