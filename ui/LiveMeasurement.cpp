/*
 * Measures the sound of an input device live, away from the caller's thread.
 * LiveMeasurement::start gives the device's tap and the worker a thread each, with a shared
 * SampleRing between them. On a timer the worker empties the ring, takes out the measured and
 * loopback channels and passes them to LiveEngine, which feeds the level meter, the analyser and,
 * while a usable period is playing, the response measurement. Finished results go out as one
 * snapshot through frameReady. The engine takes no lock: changes and resets are posted to the
 * worker's thread, where it does its processing.
 */
#include "ui/LiveMeasurement.h"

#include "playback/InputTap.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <span>

namespace velorin {

namespace {

// The ring holds this much sound, should the worker fall behind.
constexpr double ringSeconds = 2.0;
// How often the worker looks for sound: often enough that a frame is drawn
// soon after it is complete.
constexpr int wakeMilliseconds = 20;
constexpr int spectrogramColumns = 480;
constexpr double spectrogramLowHz = 20.0;
// Whole periods the live response averages: few, so that it follows a
// change soon; and one more heard, so that they are whole wherever the
// period starts in the recording.
constexpr int responsePeriods = 2;
// Used for the response where the analyser's bandsPerOctave is 0.
constexpr int finestResponseBands = 48;

// n & (n - 1) clears the lowest set bit, so only a power of two leaves 0: 64 & 63 is 0, but 48 &
// 47 is 32. Lengths below 16 are refused as well.
bool isPowerOfTwo(std::size_t n) { return n >= 16 && (n & (n - 1)) == 0; }

LiveAnalyserSettings atRate(LiveAnalyserSettings settings, int sampleRate)
{
    settings.sampleRate = sampleRate;
    return settings;
}

} // namespace

// grid_ is built from analyser_'s frequencies, so the class must declare analyser_ before it.
// Without a playing period of the same rate and a power-of-two length, plan_ stays empty and no
// response is measured.
LiveEngine::LiveEngine(int sampleRate, const LiveMeasurementSettings& settings, bool loopback)
    : sampleRate_(sampleRate), settings_(settings), analyser_(atRate(settings.analyser, sampleRate)),
      meter_(sampleRate, settings.leqSeconds, settings.analyser.levelOffsetDb),
      grid_(analyser_.spectrum().frequencyHz, spectrogramLowHz, sampleRate / 2.0, spectrogramColumns)
{
    const PlayingPeriod* playing = settings.playing.get();
    if (playing == nullptr || playing->sampleRate != sampleRate || !isPowerOfTwo(playing->samples.size()))
        return;
    plan_.emplace(playing->samples, sampleRate);
    heard_.assign(playing->samples.size() * (responsePeriods + 1), 0.0);
    if (loopback)
        heardLoopback_.assign(heard_.size(), 0.0);
    // The countdown starts at the whole ring, so the first measurement sees no unfilled zeros.
    // With a period of 65536 frames it comes after 196608 frames, and the next ones follow every
    // 65536.
    untilResponse_ = std::int64_t(heard_.size());
}

int LiveEngine::process(std::span<const float> block, std::span<const float> loopback)
{
    meter_.process(block);
    const std::int64_t before = framesSeen_;
    framesSeen_ += std::int64_t(block.size());
    // The worker passes an empty span where no loopback channel was chosen.
    const bool timed = !heardLoopback_.empty() && loopback.size() == block.size();
    if (plan_)
        for (std::size_t i = 0; i < block.size(); ++i) {
            heard_[heardEnd_] = block[i];
            if (timed)
                heardLoopback_[heardEnd_] = loopback[i];
            heardEnd_ = (heardEnd_ + 1) % heard_.size();
            if (--untilResponse_ == 0) {
                // The frame just stored counts as heard, hence the + 1; heardEnd_ has already
                // moved on to the oldest sample.
                measureResponse(before + std::int64_t(i) + 1);
                untilResponse_ = plan_->periodFrames();
            }
        }
    return analyser_.process(block);
}

namespace {

// The ring's samples, oldest first.
std::vector<double> inOrder(const std::vector<double>& ring, std::size_t end)
{
    // In a full ring `end`, the next place to be written, holds the oldest sample: with 4 samples
    // and end 1 the order is 1, 2, 3, 0.
    std::vector<double> samples(ring.size());
    std::rotate_copy(ring.begin(), ring.begin() + std::ptrdiff_t(end), ring.end(), samples.begin());
    return samples;
}

} // namespace

// Once a period, over the periods heard last.
void LiveEngine::measureResponse(std::int64_t heardFrames)
{
    const std::vector<double> recording = inOrder(heard_, heardEnd_);
    const int bands = settings_.analyser.bandsPerOctave;
    const TransferOrProblem measured =
        plan_->measure(recording, {responsePeriods, bands == 0 ? finestResponseBands : bands});
    responseProblem_ = measured.problem;
    if (!measured.measurement) {
        // What the input heard before is no longer what it hears.
        response_.clear();
        impulse_.reset();
        delayFrames_.reset();
        periodStartFrame_.reset();
        return;
    }
    response_ = measured.measurement->response;
    impulse_ = std::make_shared<const std::vector<double>>(measured.measurement->impulse);
    if (settings_.microphone)
        subtractMicrophone(response_, *settings_.microphone);
    // heardFrames less the ring's length is the frame number of the recording's first sample. With
    // 262144 heard, a ring of 196608 and an offset of 1000, the period starts at frame 66536.
    periodStartFrame_ = heardFrames - std::int64_t(heard_.size()) + measured.measurement->periodOffset;
    if (heardLoopback_.empty())
        return;
    const std::vector<double> loopback = inOrder(heardLoopback_, heardEnd_);
    loopbackSilent_ = heardNothing(loopback);
    delayFrames_ = loopbackSilent_ ? std::nullopt : std::optional(plan_->delayAfter(recording, loopback));
}

// The response, its ring and framesSeen_ are left alone, so frame numbers and the snapshot's
// seconds run on across a reset.
void LiveEngine::reset()
{
    analyser_.reset();
    meter_.reset();
}

// Makes a new frame at each call, so one already sent is not changed by later sound. The impulse
// is shared rather than copied, which works because measureResponse replaces it and never writes
// into it.
std::shared_ptr<const LiveFrame> LiveEngine::snapshot(std::int64_t droppedFrames) const
{
    auto frame = std::make_shared<LiveFrame>();
    frame->spectrum = analyser_.spectrum();
    frame->readings = meter_.readings();
    grid_.fill(analyser_, frame->spectrogram);
    frame->calibrated = settings_.calibrated;
    frame->sampleRate = sampleRate_;
    frame->seconds = double(framesSeen_) / sampleRate_;
    frame->droppedFrames = droppedFrames;
    frame->response = response_;
    frame->impulse = impulse_;
    frame->delayFrames = delayFrames_;
    frame->loopbackSilent = loopbackSilent_;
    frame->responseProblem = responseProblem_;
    frame->periodStartFrame = periodStartFrame_;
    return frame;
}

class LiveMeasurement::Worker : public QObject {
public:
    Worker(std::shared_ptr<SampleRing> ring, const QAudioFormat& format, InputChannels channels,
           const LiveMeasurementSettings& settings, LiveMeasurement* owner)
        : ring_(std::move(ring)), format_(format), channels_(channels), owner_(owner),
          bytes_(ring_->capacityBytes()), samples_(ring_->capacityBytes() / std::size_t(format.bytesPerFrame())),
          loopbackSamples_(channels.loopback ? samples_.size() : 0)
    {
        build(settings);
    }

    void begin()
    {
        // A timer must be started in the thread it lives in, so it is made here, in the call that
        // start() queues to the worker's thread, and not in the constructor.
        timer_ = new QTimer(this);
        connect(timer_, &QTimer::timeout, this, &Worker::wake);
        timer_->start(wakeMilliseconds);
    }

    void build(const LiveMeasurementSettings& settings)
    {
        // A new engine starts from nothing: averages, the response and the count of frames are
        // lost, while the sound waiting in the ring is kept.
        engine_ = std::make_unique<LiveEngine>(format_.sampleRate(), settings, channels_.loopback.has_value());
    }
    void reset() { engine_->reset(); }

private:
    void wake()
    {
        int frames = 0;
        // Reads until the ring is empty, so a late wake catches up at once; however many blocks
        // that takes, at most one snapshot is sent.
        for (std::size_t count; (count = ring_->read(bytes_)) > 0;) {
            const std::span<const char> bytes(bytes_.data(), count);
            const std::size_t length = count / std::size_t(format_.bytesPerFrame());
            const std::span<float> block(samples_.data(), length);
            channelSamples(bytes, format_, channels_.measured, block);
            const std::span<float> loopback(loopbackSamples_.data(), channels_.loopback ? length : 0);
            if (channels_.loopback)
                channelSamples(bytes, format_, *channels_.loopback, loopback);
            frames += engine_->process(block, loopback);
        }
        if (frames > 0)
            emit owner_->frameReady(engine_->snapshot(ring_->droppedFrames()));
    }

    // The order of these members matters: the constructor sizes bytes_ and samples_ from ring_,
    // its parameter having been moved from, and loopbackSamples_ from samples_.
    std::shared_ptr<SampleRing> ring_;
    QAudioFormat format_;
    InputChannels channels_;
    LiveMeasurement* owner_;
    std::vector<char> bytes_;
    std::vector<float> samples_;
    std::vector<float> loopbackSamples_;
    std::unique_ptr<LiveEngine> engine_;
    QTimer* timer_ = nullptr;
};

LiveMeasurement::LiveMeasurement(QObject* parent) : QObject(parent)
{
    // Signals that cross threads are queued with copies of their arguments, which needs the types
    // to be known to Qt.
    qRegisterMetaType<std::shared_ptr<const velorin::LiveFrame>>();
    qRegisterMetaType<std::shared_ptr<velorin::SampleRing>>();
}

// The worker emits through a plain pointer to this object, so its thread must have ended before
// the object goes.
LiveMeasurement::~LiveMeasurement() { stop(); }

// Returns the problem, empty when the measurement runs. A measurement already running is stopped
// first, even if the new one is then refused.
QString LiveMeasurement::start(const QAudioDevice& device, const QAudioFormat& format, int channel,
                               const LiveMeasurementSettings& settings, std::optional<int> loopbackChannel)
{
    stop();
    const InputChannels channels{channel, loopbackChannel};
    for (const std::optional<int> channel : {std::optional(channels.measured), channels.loopback})
        if (channel && (*channel < 0 || *channel >= format.channelCount()))
            return QStringLiteral("the input has no channel %1").arg(*channel + 1);
    if (channels.loopback == channels.measured)
        return QStringLiteral("the loopback channel is the one measured: wire the output back into another");
    format_ = format;
    auto ring = std::make_shared<SampleRing>(std::size_t(ringSeconds * format.sampleRate()),
                                             std::size_t(format.bytesPerFrame()), format.sampleRate());
    inputThread_ = std::make_unique<QThread>();
    inputThread_->setObjectName(QStringLiteral("measure input"));
    // Made without a parent, since Qt does not move an object that has one to another thread.
    tap_ = new InputTap;
    tap_->moveToThread(inputThread_.get());
    connect(inputThread_.get(), &QThread::finished, tap_, &QObject::deleteLater);
    connect(tap_, &InputTap::failed, this, &LiveMeasurement::failed);
    inputThread_->start();
    QString problem;
    // The lambda refers to locals of this function, which is sound only because the call blocks
    // until the tap has answered. The input thread must already be running, or the wait would not
    // end.
    QMetaObject::invokeMethod(
        tap_, [&] { problem = tap_->start(device, format, ring); }, Qt::BlockingQueuedConnection);
    if (!problem.isEmpty()) {
        stop();
        return problem;
    }
    workerThread_ = std::make_unique<QThread>();
    workerThread_->setObjectName(QStringLiteral("measure worker"));
    ring_ = ring;
    worker_ = new Worker(std::move(ring), format, channels, settings, this);
    worker_->moveToThread(workerThread_.get());
    connect(workerThread_.get(), &QThread::finished, worker_, &QObject::deleteLater);
    workerThread_->start();
    QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->begin(); }, Qt::QueuedConnection);
    return {};
}

// The tap is stopped in its own thread before either thread is ended. Waiting for both lets their
// deleteLater calls finish before the pointers are cleared. Also works when nothing runs or
// start() got only halfway.
void LiveMeasurement::stop()
{
    if (tap_ != nullptr)
        QMetaObject::invokeMethod(tap_, [tap = tap_] { tap->stop(); }, Qt::BlockingQueuedConnection);
    for (std::unique_ptr<QThread>* thread : {&workerThread_, &inputThread_})
        if (*thread) {
            (*thread)->quit();
            (*thread)->wait();
            thread->reset();
        }
    tap_ = nullptr;
    worker_ = nullptr;
    ring_.reset();
}

std::optional<std::int64_t> LiveMeasurement::framesBy(std::chrono::steady_clock::time_point moment) const
{
    return ring_ ? std::optional(ring_->framesBy(moment)) : std::nullopt;
}

void LiveMeasurement::change(const LiveMeasurementSettings& settings)
{
    // The settings are copied into the call, which runs later in the worker's thread, between two
    // wakes and never during one. With nothing running the change is dropped.
    if (worker_ != nullptr)
        QMetaObject::invokeMethod(worker_, [worker = worker_, settings] { worker->build(settings); });
}

void LiveMeasurement::reset()
{
    if (worker_ != nullptr)
        QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->reset(); });
}

} // namespace velorin
