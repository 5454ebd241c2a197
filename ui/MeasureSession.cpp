/*
 * Records one input channel and turns it into figures that leave by signal. start() ends the
 * earlier run, sets up either analyser_ or the pair of player_ and plan_, and opens the recorder
 * last. From then on onRecorded() drives the work, passing each delivery of samples to analyse()
 * or collect(). fail() goes through stop(), which clears the run's objects and counters, before it
 * reports the problem.
 */
#include "ui/MeasureSession.h"

#include "playback/InputRecorder.h"
#include "playback/LoopPlayer.h"
#include "playback/NoiseLoop.h"

namespace velorin {

namespace {

// Samples are interleaved, so frame i of the first channel lies at i * channels: in stereo, frame
// 3 is read from index 6.
std::vector<double> firstChannel(const LoopPeriod& period)
{
    std::vector<double> channel(static_cast<std::size_t>(period.frames()));
    for (std::size_t i = 0; i < channel.size(); ++i)
        channel[i] = period.samples[i * static_cast<std::size_t>(period.channels)];
    return channel;
}

} // namespace

MeasureSession::MeasureSession(QObject* parent) : QObject(parent) {}

MeasureSession::~MeasureSession() = default;

void MeasureSession::start(const MeasureRequest& request)
{
    stop();
    request_ = request;
    int rate = request.input.preferredFormat().sampleRate();
    if (request.mode == MeasureRequest::Mode::transfer) {
        const LoopPeriodOrProblem made = makeLoopPeriod(request.sound);
        if (!made.period)
            return fail(QString::fromStdString(made.problem));
        period_ = onChannel(made.period, request.channel);
        // The reference comes from made.period, not from period_, so it does not depend on the
        // channel the request chose.
        plan_ = std::make_unique<TransferPlan>(firstChannel(*made.period), made.period->sampleRate);
        rate = made.period->sampleRate;
        player_ = std::make_unique<LoopPlayer>();
        player_->setDevice(request.output);
        connect(player_.get(), &LoopPlayer::failed, this, &MeasureSession::fail);
    } else {
        AnalyserSettings settings = request.analyser;
        settings.sampleRate = rate > 0 ? rate : 48000;
        analyser_ = std::make_unique<LiveAnalyser>(settings, request.microphone);
        rate = settings.sampleRate;
    }
    recorder_ = std::make_unique<InputRecorder>();
    connect(recorder_.get(), &InputRecorder::recorded, this, &MeasureSession::onRecorded);
    connect(recorder_.get(), &InputRecorder::failed, this, &MeasureSession::fail);
    if (const QString problem = recorder_->start(request.input, rate, 1); !problem.isEmpty())
        fail(problem);
}

void MeasureSession::stop()
{
    if (player_) {
        // Disconnected first, so that a failure signalled while halting cannot call fail() and
        // enter stop() again.
        player_->disconnect(this);
        player_->halt();
    }
    if (recorder_) {
        recorder_->disconnect(this);
        recorder_->stop();
    }
    // Read before the recorder is released: its presence marks a run, and a stop with nothing
    // running emits nothing.
    const bool wasRunning = recorder_ != nullptr;
    // The recorder is not deleted inside its own signal.
    if (recorder_)
        recorder_.release()->deleteLater();
    player_.reset();
    analyser_.reset();
    plan_.reset();
    period_.reset();
    recording_.clear();
    lastFrameShown_ = 0;
    received_ = 0;
    measuredAt_ = 0;
    playing_ = false;
    if (wasRunning)
        emit stopped({});
}

void MeasureSession::reset()
{
    if (analyser_)
        analyser_->reset();
    lastFrameShown_ = 0;
}

void MeasureSession::fail(const QString& problem)
{
    stop();
    emit stopped(problem);
}

void MeasureSession::onRecorded()
{
    // The output starts once the input delivers, so that the recording
    // holds the first period whole.
    if (player_ && !playing_) {
        playing_ = true;
        if (const QString problem = player_->play(period_, request_.sound.format); !problem.isEmpty())
            return fail(problem);
    }
    const std::vector<double> samples = recorder_->takeSamples();
    if (analyser_)
        analyse(samples);
    else
        collect(samples);
}

void MeasureSession::analyse(const std::vector<double>& samples)
{
    analyser_->add(samples.data(), static_cast<std::int64_t>(samples.size()));
    // One delivery may complete no frame or several; the newest view is emitted once.
    if (analyser_->view().frames != lastFrameShown_) {
        lastFrameShown_ = analyser_->view().frames;
        emit analysed(analyser_->view());
    }
}

void MeasureSession::collect(const std::vector<double>& samples)
{
    recording_.insert(recording_.end(), samples.begin(), samples.end());
    received_ += samples.size();
    const std::size_t period = static_cast<std::size_t>(plan_->periodFrames());
    // The sound arrives within the first period or so, and the system
    // settles during the first period it hears: the two periods before the
    // last ones are never counted, and there is a new response each period.
    if (received_ < 3 * period || received_ < measuredAt_ + period)
        return;
    // Moved on even if the measurement below yields nothing, so the next try waits for a whole new
    // period.
    measuredAt_ = received_;
    const std::size_t kept = (static_cast<std::size_t>(request_.transfer.periods) + 2) * period;
    if (recording_.size() > kept + period) {
        // Whole periods are dropped, so the recording keeps its phase within the loop. With
        // periods of 1000 frames and 4 asked for, kept is 6000; at 7200 samples 1000 go and 6200
        // stay.
        const std::size_t drop = (recording_.size() - kept) / period * period;
        recording_.erase(recording_.begin(), recording_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    TransferOptions options = request_.transfer;
    // Two periods are set aside for settling: with 3 recorded, the first response uses 1, and
    // later ones use more until the number asked for is reached.
    options.periods = std::min<int>(options.periods, static_cast<int>(recording_.size() / period) - 2);
    TransferOrProblem result = plan_->measure(recording_, options);
    if (!result.measurement)
        return;
    if (request_.microphone)
        subtractMicrophone(result.measurement->response, *request_.microphone);
    emit measured(*result.measurement);
}

} // namespace velorin
