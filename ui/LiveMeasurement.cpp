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
constexpr int finestResponseBands = 48;

bool isPowerOfTwo(std::size_t n) { return n >= 16 && (n & (n - 1)) == 0; }

LiveAnalyserSettings atRate(LiveAnalyserSettings settings, int sampleRate)
{
    settings.sampleRate = sampleRate;
    return settings;
}

} // namespace

LiveEngine::LiveEngine(int sampleRate, const LiveMeasurementSettings& settings)
    : sampleRate_(sampleRate), settings_(settings), analyser_(atRate(settings.analyser, sampleRate)),
      meter_(sampleRate, settings.leqSeconds, settings.analyser.levelOffsetDb),
      grid_(analyser_.spectrum().frequencyHz, spectrogramLowHz, sampleRate / 2.0, spectrogramColumns)
{
    const PlayingPeriod* playing = settings.playing.get();
    if (playing == nullptr || playing->sampleRate != sampleRate || !isPowerOfTwo(playing->samples.size()))
        return;
    plan_.emplace(playing->samples, sampleRate);
    heard_.assign(playing->samples.size() * (responsePeriods + 1), 0.0);
    untilResponse_ = std::int64_t(heard_.size());
}

int LiveEngine::process(std::span<const float> block)
{
    meter_.process(block);
    framesSeen_ += std::int64_t(block.size());
    if (plan_)
        for (const float sample : block) {
            heard_[heardEnd_] = sample;
            heardEnd_ = (heardEnd_ + 1) % heard_.size();
            if (--untilResponse_ == 0) {
                measureResponse();
                untilResponse_ = plan_->periodFrames();
            }
        }
    return analyser_.process(block);
}

// Once a period, over the periods heard last.
void LiveEngine::measureResponse()
{
    std::vector<double> recording(heard_.size());
    std::rotate_copy(heard_.begin(), heard_.begin() + std::ptrdiff_t(heardEnd_), heard_.end(), recording.begin());
    const int bands = settings_.analyser.bandsPerOctave;
    const TransferOrProblem measured =
        plan_->measure(recording, {responsePeriods, bands == 0 ? finestResponseBands : bands});
    if (measured.measurement)
        response_ = measured.measurement->response;
}

void LiveEngine::reset()
{
    analyser_.reset();
    meter_.reset();
}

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
    return frame;
}

class LiveMeasurement::Worker : public QObject {
public:
    Worker(std::shared_ptr<SampleRing> ring, const QAudioFormat& format, int channel,
           const LiveMeasurementSettings& settings, LiveMeasurement* owner)
        : ring_(std::move(ring)), format_(format), channel_(channel), owner_(owner),
          bytes_(ring_->capacityBytes()), samples_(ring_->capacityBytes() / std::size_t(format.bytesPerFrame())),
          engine_(std::make_unique<LiveEngine>(format.sampleRate(), settings))
    {
    }

    void begin()
    {
        timer_ = new QTimer(this);
        connect(timer_, &QTimer::timeout, this, &Worker::wake);
        timer_->start(wakeMilliseconds);
    }

    void build(const LiveMeasurementSettings& settings)
    {
        engine_ = std::make_unique<LiveEngine>(format_.sampleRate(), settings);
    }
    void reset() { engine_->reset(); }

private:
    void wake()
    {
        int frames = 0;
        for (std::size_t count; (count = ring_->read(bytes_)) > 0;) {
            const std::span<float> block(samples_.data(), count / std::size_t(format_.bytesPerFrame()));
            channelSamples(std::span<const char>(bytes_.data(), count), format_, channel_, block);
            frames += engine_->process(block);
        }
        if (frames > 0)
            emit owner_->frameReady(engine_->snapshot(ring_->droppedFrames()));
    }

    std::shared_ptr<SampleRing> ring_;
    QAudioFormat format_;
    int channel_;
    LiveMeasurement* owner_;
    std::vector<char> bytes_;
    std::vector<float> samples_;
    std::unique_ptr<LiveEngine> engine_;
    QTimer* timer_ = nullptr;
};

LiveMeasurement::LiveMeasurement(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<std::shared_ptr<const velorin::LiveFrame>>();
    qRegisterMetaType<std::shared_ptr<velorin::SampleRing>>();
}

LiveMeasurement::~LiveMeasurement() { stop(); }

QString LiveMeasurement::start(const QAudioDevice& device, const QAudioFormat& format, int channel,
                               const LiveMeasurementSettings& settings)
{
    stop();
    if (channel < 0 || channel >= format.channelCount())
        return QStringLiteral("the input has no channel %1").arg(channel + 1);
    format_ = format;
    auto ring = std::make_shared<SampleRing>(std::size_t(ringSeconds * format.sampleRate()),
                                             std::size_t(format.bytesPerFrame()), format.sampleRate());
    inputThread_ = std::make_unique<QThread>();
    inputThread_->setObjectName(QStringLiteral("measure input"));
    tap_ = new InputTap;
    tap_->moveToThread(inputThread_.get());
    connect(inputThread_.get(), &QThread::finished, tap_, &QObject::deleteLater);
    connect(tap_, &InputTap::failed, this, &LiveMeasurement::failed);
    inputThread_->start();
    QString problem;
    QMetaObject::invokeMethod(
        tap_, [&] { problem = tap_->start(device, format, ring); }, Qt::BlockingQueuedConnection);
    if (!problem.isEmpty()) {
        stop();
        return problem;
    }
    workerThread_ = std::make_unique<QThread>();
    workerThread_->setObjectName(QStringLiteral("measure worker"));
    worker_ = new Worker(std::move(ring), format, channel, settings, this);
    worker_->moveToThread(workerThread_.get());
    connect(workerThread_.get(), &QThread::finished, worker_, &QObject::deleteLater);
    workerThread_->start();
    QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->begin(); }, Qt::QueuedConnection);
    return {};
}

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
}

void LiveMeasurement::change(const LiveMeasurementSettings& settings)
{
    if (worker_ != nullptr)
        QMetaObject::invokeMethod(worker_, [worker = worker_, settings] { worker->build(settings); });
}

void LiveMeasurement::reset()
{
    if (worker_ != nullptr)
        QMetaObject::invokeMethod(worker_, [worker = worker_] { worker->reset(); });
}

} // namespace velorin
