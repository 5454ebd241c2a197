// Renders the windows offscreen to PNG files for the README:
//   ui_screenshots FOLDER
// writes main-window.png (playing, with its volume and Stop button),
// options-dialog.png, help-window.png, sleep-timer.png (a timer running),
// spectrum.png, user-guide.png, measure-dialog.png (the live analyser fed
// the classic noise through a low-pass, in 1/3 octave, with the response)
// measure-spectrogram.png (1/48
// octave with its spectrogram) and measure-room.png (its room and
// correction of a made room's response) in the light scheme, and the same names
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
#include "ui/RoomCorrectionView.h"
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
#include <QTabWidget>

#include <cmath>
#include <cstdio>
#include <random>

namespace {


// Runs the event loop until done() holds or ten seconds have passed. Running out of time is not
// reported: the caller goes on with whatever state was reached.
void settle(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // One more pass after the condition holds, so that events it has just caused, such as
    // repaints, are handled before the caller goes on. With a condition that is true from the
    // start, this is the only pass.
    QCoreApplication::processEvents();
}

// Shows the window, lets its pending events run, and writes what it draws to the path. The window
// is hidden again even when writing fails, and the result tells the caller which it was.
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

// A room's impulse response: noise dying away in 0.45 s over a floor
// 70 dB down, its low octaves ringing longer, as a living room's do.
std::shared_ptr<const std::vector<double>> livingRoomImpulse(int rate)
{
    std::mt19937 random(3);
    std::normal_distribution<double> normal(0.0, 0.3);
    auto impulse = std::make_shared<std::vector<double>>(std::size_t(1) << 17);
    double low = 0.0;
    for (std::size_t i = 0; i < impulse->size(); ++i) {
        const double t = double(i) / rate;
        const double bright = normal(random) * std::exp(-6.9 * t / 0.45);
        low = 0.995 * low + 0.05 * normal(random) * std::exp(-6.9 * t / 0.7);
        (*impulse)[i] = bright + low + 3e-4 * normal(random);
    }
    return impulse;
}

// The Room and correction page of the dialog for the classic noise heard
// through a low-pass, with a room mode at 55 Hz that lifts the bass.
bool saveMeasureRoom(const QString& path)
{
    {
        QSettings store;
        store.setValue(QStringLiteral("measure/bandsPerOctave"), 12);
        store.setValue(QStringLiteral("measure/spectrogram"), false);
    }
    velorin::MeasureDialog dialog(nullptr, {}, {}, [] { return velorin::NoiseSettings{}; });
    const velorin::NoisePeriod period = velorin::NoiseGenerator(velorin::NoiseSettings{}).nextPeriod().period;
    velorin::LiveMeasurementSettings settings = dialog.measurementSettings();
    settings.playing = std::make_shared<velorin::PlayingPeriod>(
        velorin::PlayingPeriod{{period.samples.begin(), period.samples.end()}, period.sampleRate});
    velorin::LiveEngine engine(period.sampleRate, settings);
    engine.process(heardThroughALowPass({period.samples.begin(), period.samples.end()}));
    auto frame = std::make_shared<velorin::LiveFrame>(*engine.snapshot(0));
    for (velorin::ResponsePoint& point : frame->response)
        point.magnitudeDb += 8.0 / (1.0 + std::pow(std::log2(point.frequencyHz / 55.0) / 0.25, 2.0));
    frame->impulse = livingRoomImpulse(period.sampleRate);
    auto* study = dialog.findChild<velorin::RoomCorrectionView*>(QStringLiteral("Study"));
    bool shown = false;
    QObject::connect(study, &velorin::RoomCorrectionView::studied, [&shown] { shown = true; });
    dialog.resize(1000, 720);
    dialog.show();
    dialog.findChild<QTabWidget*>(QStringLiteral("Views"))->setCurrentIndex(1);
    dialog.showFrame(frame);
    settle([&shown] { return shown; });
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
                       saveMeasure(folder + "/measure-spectrogram" + suffix + ".png", 48, true, false) &&
                       saveMeasureRoom(folder + "/measure-room" + suffix + ".png");
    emit main.Playback->playingChanged(false);
    return saved;
}

} // namespace

int main(int argc, char** argv)
{
    // Settings go to a temporary folder, so the run neither reads nor changes the user's own. The
    // path is set before the application is made, and the folder, declared first, outlives it.
    const TempDir settingsFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settingsFolder.path().string()));
    Application application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ui_screenshots FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // Fusion is drawn by Qt itself and takes its colours from the palette, so changing the palette
    // is enough to get the dark pictures.
    Application::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QPalette light = Application::style()->standardPalette();
    Application::setPalette(light);
    if (!renderAll(folder, {}))
        return 1;
    Application::setPalette(darkPalette());
    // Exits with 0 when both sets were written, 1 when an image failed, and 2 for a wrong number
    // of arguments. The dark set is not tried after a failure in the light one.
    return renderAll(folder, QStringLiteral("-dark")) ? 0 : 1;
}
