/*
 * Lists the sound devices, and plays a noise while recording what an input hears. The recording
 * runs in one Qt event loop: the input tap fills a ring, and a 10 ms timer moves its samples into
 * the take, starts the output once input arrives, begins a dry take again and ends a complete one.
 * The handlers share the locals of recordWhilePlaying by reference; a failure sets `problem` and
 * quits the loop, and the take is returned only if `problem` is still empty afterwards.
 */
#include "Measure.h"

#include "Commands.h"
#include "Play.h"
#include "Signals.h"

#include "noise/NoiseSettings.h"
#include "playback/AudioDevices.h"
#include "playback/ChannelChoice.h"
#include "playback/InputTap.h"
#include "playback/LoopPlayer.h"
#include "playback/NoiseLoop.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace velorin;

namespace {

// The application a command's sound devices need, with the backend's own
// warnings silenced.
class SoundApplication {
public:
    SoundApplication()
    {
        // Comes before the application is constructed, so that messages from its construction are
        // dropped too.
        dropQtMessages();
        application_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    QCoreApplication& get() { return *application_; }

private:
    // Qt keeps referring to argc and argv for as long as the application exists. Declared before
    // application_, these members are destroyed after it.
    char name_[16] = "velorin-cli";
    char* argv_[2] = {name_, nullptr};
    int argc_ = 1;
    std::unique_ptr<QCoreApplication> application_;
};

void printDevices(const char* heading, DeviceDirection direction)
{
    std::printf("%s:\n", heading);
    const QList<DeviceEntry> entries = audioDevices(direction);
    if (entries.isEmpty())
        std::printf("  (none)\n");
    for (const DeviceEntry& entry : entries)
        std::printf("  %s  %s%s\n", qPrintable(entry.name), qPrintable(entry.description),
                    entry.isDefault ? " (default)" : "");
}

std::vector<double> firstChannel(const LoopPeriod& period)
{
    std::vector<double> channel(static_cast<std::size_t>(period.frames()));
    for (std::size_t i = 0; i < channel.size(); ++i)
        channel[i] = period.samples[i * static_cast<std::size_t>(period.channels)];
    return channel;
}

// Leaves the third member at its default; only the channel checks below set it, which measureLive
// turns into the status for bad usage.
LiveTakeOrProblem refused(const QString& problem) { return {std::nullopt, problem.toStdString()}; }

// Nothing needs to be heard at once while a measurement plays, and a gap
// spoils it: the output holds enough ahead to outlast a machine busy with
// other work.
constexpr double measuringBufferSeconds = 2.0;
// Takes begun again after the output ran dry, before the measurement gives up.
constexpr int dryTakesAllowed = 3;

} // namespace

int listDevices()
{
    SoundApplication application;
    printDevices("Outputs", DeviceDirection::output);
    printDevices("Inputs", DeviceDirection::input);
    leaveWithoutTeardown(exitSuccess);
}

LiveTakeOrProblem recordWhilePlaying(const LiveRequest& request)
{
    SoundApplication application;
    const DeviceChoice input = chooseDevice(DeviceDirection::input, QString::fromStdString(request.input));
    if (!input.device)
        return refused(input.problem);
    const DeviceChoice output = chooseDevice(DeviceDirection::output, QString::fromStdString(request.output));
    if (!output.device)
        return refused(output.problem);
    const LoopPeriodOrProblem made = makeLoopPeriod(request.settings);
    if (!made.period)
        return {std::nullopt, made.problem};

    LiveTake take;
    take.reference = firstChannel(*made.period);
    take.sampleRate = made.period->sampleRate;
    take.inputDescription = input.device->description().toStdString();
    take.outputDescription = output.device->description().toStdString();
    // At 48000 Hz, five periods of 131072 frames come to 655360, plus the margin in frames.
    // measureLive asks for one period more than it averages at most.
    const std::int64_t wanted = request.periods * made.period->frames() +
                                static_cast<std::int64_t>(request.marginSeconds * take.sampleRate);

    // At least 1, since the drain below divides by it to turn samples into frames.
    take.channels = std::max(1, input.device->preferredFormat().channelCount());
    const std::string source = "the sound input " + take.inputDescription;
    for (const std::string& problem :
         {loopbackProblem(request.loopbackChannel, take.channels, source),
          inputChannelProblem(request.inputChannels, request.loopbackChannel, take.channels, source)})
        if (!problem.empty())
            return {std::nullopt, problem, true};
    const QAudioFormat format = recordingFormat(*input.device, take.sampleRate, take.channels);
    // Room for what a stalled tool misses in a few seconds.
    const auto ring = std::make_shared<SampleRing>(std::size_t(4 * take.sampleRate),
                                                   std::size_t(format.bytesPerFrame()), take.sampleRate);
    InputTap recorder;
    LoopPlayer player;
    player.setDevice(*output.device);
    player.setBufferSeconds(measuringBufferSeconds);
    QString problem = recorder.start(*input.device, format, ring);
    if (!problem.isEmpty())
        return refused(problem);
    // The recording's frames are the ring's less those of takes given up.
    std::int64_t discarded = 0;
    // The index in take.recording of the frame at which the output started; empty until it has
    // started in the present take.
    std::optional<std::int64_t> sent;
    // The ring's count includes the frames given up, so they come off: 250000 counted with 130000
    // discarded is frame 120000 of the take.
    QObject::connect(&player, &LoopPlayer::started,
                     [&] { sent = ring->framesBy(std::chrono::steady_clock::now()) - discarded; });
    QObject::connect(&player, &LoopPlayer::failed, [&](const QString& reason) {
        problem = reason;
        application.get().quit();
    });
    QObject::connect(&recorder, &InputTap::failed, [&](const QString& reason) {
        problem = reason;
        application.get().quit();
    });
    // A gap in the output breaks the periods the measurement averages, so
    // a take in which the output ran dry is begun again once what it still
    // held has died away.
    bool ranDry = false;
    int dryTakes = 0;
    std::int64_t quietFrom = 0;
    // Only a flag is set here, and the next drain tick acts on it, so several signals between two
    // ticks count as one dry take.
    QObject::connect(&player, &LoopPlayer::starved, [&] { ranDry = true; });
    const double expectedSeconds = double(wanted) / take.sampleRate;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&] {
        problem = QStringLiteral("the sound input %1 delivered too little: the recording did not come in time")
                      .arg(input.device->description());
        application.get().quit();
    });
    // Starting a running timer restarts it, so a take begun again gets its full time plus 10 s of
    // slack: 14 s of sound gives 24 s.
    const auto giveTheTakeItsTime = [&] {
        deadline.start(static_cast<int>((expectedSeconds + 10.0) * 1000.0));
    };
    // The output starts once the input delivers, so that the recording
    // holds the silence before the first sample arrives.
    bool playing = false;
    std::vector<char> bytes(ring->capacityBytes());
    QTimer drain;
    QObject::connect(&drain, &QTimer::timeout, [&] {
        appendSamples(std::span<const char>(bytes.data(), ring->read(bytes)), format, take.recording);
        if (ring->droppedFrames() > 0) {
            problem = QStringLiteral("the recording fell behind the sound input %1").arg(input.device->description());
            application.get().quit();
            return;
        }
        const auto recorded = std::int64_t(take.recording.size()) / take.channels;
        if (ranDry) {
            ranDry = false;
            // Three dry takes are begun again; the fourth ends the measurement.
            if (++dryTakes > dryTakesAllowed) {
                problem = QStringLiteral("the sound output %1 ran dry in every take: a measurement needs it to play "
                                         "without a gap")
                              .arg(output.device->description());
                application.get().quit();
                return;
            }
            player.halt();
            playing = false;
            // A start left from the abandoned take would make the length test below measure the
            // new one from the wrong frame.
            sent.reset();
            // Counted with the discarded frames included: 2.5 s from now, or 120000 frames at
            // 48000 Hz, which is the output's buffer and half a second more.
            quietFrom = discarded + recorded +
                        static_cast<std::int64_t>((measuringBufferSeconds + 0.5) * take.sampleRate);
            giveTheTakeItsTime();
        }
        // Moving frames from `recorded` to `discarded` leaves their sum unchanged, so the test
        // keeps its place across ticks. The first such tick throws the dry take away; the one that
        // reaches quietFrom keeps its samples and starts the output below. In the first take
        // quietFrom is 0 and nothing is dropped.
        if (!playing && discarded + recorded < quietFrom) {
            discarded += recorded;
            take.recording.clear();
            return;
        }
        if (take.recording.empty())
            return;
        if (!playing) {
            playing = true;
            const QString cannot = player.play(onChannel(made.period, channelChoiceNamed(request.channel).value_or(ChannelChoice::both)),
                                               request.settings.format);
            if (!cannot.isEmpty()) {
                problem = cannot;
                application.get().quit();
            }
            return;
        }
        if (sent && recorded >= *sent + wanted) {
            // Another tick would pass the same test and stop the player again during its fade. The
            // finished signal then quits the loop.
            drain.stop();
            recorder.stop();
            // The output fades out instead of clicking in the speakers.
            player.stop();
        }
    });
    drain.start(10);
    QObject::connect(&player, &LoopPlayer::finished, &application.get(), &QCoreApplication::quit);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The signal is polled, as the event loop would otherwise run on. measureLive checks for
        // it before printing this text, which here mainly marks the take as failed.
        if (interruptingSignal() != 0) {
            problem = QStringLiteral("interrupted before the measurement was complete");
            application.get().quit();
        }
    });
    watch.start(50);
    giveTheTakeItsTime();
    application.get().exec();
    recorder.stop();
    player.halt();
    if (!problem.isEmpty())
        return refused(problem);
    // Set whenever the drain ended the take, since it tests `sent` before stopping the player.
    take.firstSentFrame = *sent;
    return {std::move(take), {}};
}
