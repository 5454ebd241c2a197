/*
 * Turns a stream of samples into overlapping windowed spectra, averaged levels, peaks and a
 * spectrogram. The constructor works out everything that depends only on the settings: the window,
 * the bins behind each point and one dB offset a point. After that, process writes samples into a
 * ring and calls takeFrame whenever its countdown runs out. takeFrame transforms the ring's
 * contents into framePower_, average folds that into averagePower_, and updateSpectrum reads both,
 * so the three steps must keep this order.
 */
#include "measure/LiveAnalyser.h"

#include "analysis/Spectrum.h"

#include "measure/OctaveBands.h"

#include "noise/RealFft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace velorin {

namespace {

// Below this, bands would show little but the input's offset and hum.
constexpr double lowestBandCentreHz = 10.0;

// IEC 61260-1's bands at least one line wide and below half the rate.
std::vector<OctaveBand> bandsFor(int bandsPerOctave, double lineHz, double nyquistHz)
{
    std::vector<OctaveBand> bands;
    // octaveBands also returns bands that only reach into the range, so those sticking out at
    // either end are dropped here. The upper limit also keeps a band's last bin within the
    // transform.
    for (const OctaveBand& band : octaveBands(bandsPerOctave, OctaveBase::ten, lowestBandCentreHz, nyquistHz))
        if (band.centreHz >= lowestBandCentreHz && band.highHz <= nyquistHz && band.highHz - band.lowHz >= lineHz)
            bands.push_back(band);
    return bands;
}


void check(const LiveAnalyserSettings& settings)
{
    if (settings.sampleRate <= 0)
        throw std::invalid_argument("the sample rate must be positive");
    if (settings.transformOrder < shortestTransformOrder || settings.transformOrder > longestTransformOrder)
        throw std::invalid_argument("the transform must have 2^8 to 2^20 points");
    if (!isBandsPerOctaveOffered(settings.bandsPerOctave))
        throw std::invalid_argument("bands an octave must be 0, 1, 3, 6, 12, 24 or 48");
    // Written as a negated comparison so that NaN is refused as well.
    if (!(settings.framesPerSecond > 0.0) || !(settings.timeConstantSeconds > 0.0))
        throw std::invalid_argument("the frame rate and the time constant must be positive");
    if (settings.averagedFrames < 1 || settings.averagedFrames > mostAveragedFrames)
        throw std::invalid_argument("frames averaged must be 1 to 1000");
    if (settings.spectrogramRows < 1)
        throw std::invalid_argument("the spectrogram needs a row");
}

} // namespace

bool isBandsPerOctaveOffered(int bandsPerOctave)
{
    static constexpr std::array<int, 7> offered{0, 1, 3, 6, 12, 24, 48};
    return std::find(offered.begin(), offered.end(), bandsPerOctave) != offered.end();
}

LiveAnalyser::LiveAnalyser(const LiveAnalyserSettings& settings) : settings_(settings)
{
    // Must come first: the shift, the divisions and the buffer sizes below rely on settings within
    // range.
    check(settings);
    length_ = 1 << settings.transformOrder;
    // 48000 Hz at 10 frames a second gives a hop of 4800 samples; a very high frame rate still
    // advances by one sample.
    hop_ = std::max(1, static_cast<int>(std::lround(settings.sampleRate / settings.framesPerSecond)));
    untilFrame_ = std::min(hop_, length_);
    window_ = hannWindow(length_);
    history_.assign(static_cast<std::size_t>(length_), 0.0);
    // The transform's bins 0 to length/2 are stored as pairs of real and imaginary parts, which
    // takes two values more than the samples do.
    transform_.assign(static_cast<std::size_t>(length_) + 2, 0.0);
    sines_.assign(static_cast<std::size_t>(length_) / 4 + 1, 0.0);
    const std::size_t bins = static_cast<std::size_t>(length_) / 2 + 1;
    framePower_.assign(bins, 0.0);
    averagePower_.assign(bins, 0.0);
    if (settings.averaging == Averaging::lastFrames)
        recentPowers_.assign(bins * static_cast<std::size_t>(settings.averagedFrames), 0.0);
    // This is 1 - exp(-hop / (rate * time constant)), with expm1 keeping its precision when the
    // hop is short. A hop of 0.1 s and a constant of 1 s give a weight of about 0.095.
    exponentialWeight_ = -std::expm1(-hop_ / (settings.sampleRate * settings.timeConstantSeconds));

    // realFft scales by 2/N: a sine of amplitude A on a line reads A times
    // the window's mean there, and the lines of a band hold A² times the
    // window's mean square.
    double windowSum = 0.0, windowSquares = 0.0;
    for (const double w : window_) {
        windowSum += w;
        windowSquares += w * w;
    }
    const double lineHz = double(settings.sampleRate) / length_;
    if (settings.bandsPerOctave == 0) {
        // A Hann window's mean is about one half, so a line is raised by about 6 dB.
        const double lineGainDb = -20.0 * std::log10(windowSum / length_);
        for (int k = 1; k <= length_ / 2; ++k) {
            bands_.push_back({k, k, 1.0, 1.0});
            spectrum_.frequencyHz.push_back(k * lineHz);
            // Zero at 1 kHz and 3 dB more for each doubling, so 2 kHz is raised by 3 dB.
            const double pinkDb = settings.pinkCompensation ? 10.0 * std::log10(k * lineHz / 1000.0) : 0.0;
            pointOffsetDb_.push_back(lineGainDb + pinkDb);
        }
    } else {
        // A Hann window's mean square is about 3/8, so a band is raised by about 4.3 dB.
        const double bandGainDb = 10.0 * std::log10(length_ / windowSquares);
        for (const OctaveBand& band : bandsFor(settings.bandsPerOctave, lineHz, settings.sampleRate / 2.0)) {
            // Bin k covers k - 0.5 to k + 0.5 in units of lines, and the bins at a band's edges
            // count by the part inside it. Edges at 10.3 and 14.2 give first 10 with share 0.2 and
            // last 14 with share 0.7; with bins 11 to 13 whole, that makes 3.9 lines, the band's
            // width.
            const int first = static_cast<int>(std::floor(band.lowHz / lineHz + 0.5));
            const int last = static_cast<int>(std::floor(band.highHz / lineHz + 0.5));
            // A band inside a single bin has its whole width in firstShare, and pointPower then
            // ignores lastShare.
            const double firstShare = first == last ? (band.highHz - band.lowHz) / lineHz
                                                    : first + 0.5 - band.lowHz / lineHz;
            bands_.push_back({first, last, firstShare, band.highHz / lineHz - (last - 0.5)});
            spectrum_.frequencyHz.push_back(band.centreHz);
            pointOffsetDb_.push_back(bandGainDb);
        }
    }
    for (std::size_t p = 0; p < pointOffsetDb_.size(); ++p) {
        // Folding the corrections into one number a point means the microphone's function is
        // called here only, not for each frame.
        pointOffsetDb_[p] += settings.levelOffsetDb;
        if (settings.microphoneGainDb)
            pointOffsetDb_[p] -= settings.microphoneGainDb(spectrum_.frequencyHz[p]);
    }
    // Minus infinity lets the first level that counts become the peak, whatever its value.
    const double silence = -std::numeric_limits<double>::infinity();
    spectrum_.levelDb.assign(bands_.size(), silence);
    spectrum_.peakDb.assign(bands_.size(), silence);
    spectrogram_.assign(bands_.size() * static_cast<std::size_t>(settings.spectrogramRows),
                        -std::numeric_limits<float>::infinity());
}

int LiveAnalyser::process(std::span<const float> samples)
{
    int frames = 0;
    // The length is a power of two, so masking wraps the ring's index.
    const std::size_t mask = static_cast<std::size_t>(length_) - 1;
    for (const float sample : samples) {
        // The sample is stored and the end moved on before a frame is taken, so that the frame
        // includes this sample and historyEnd_ points at the oldest one.
        history_[historyEnd_] = sample;
        historyEnd_ = (historyEnd_ + 1) & mask;
        filled_ = std::min(filled_ + 1, length_);
        if (--untilFrame_ == 0) {
            takeFrame();
            untilFrame_ = std::min(hop_, length_);
            ++frames;
        }
    }
    return frames;
}

void LiveAnalyser::reset()
{
    averagedSoFar_ = 0;
    // average() subtracts a slot's old power even while the ring is filling, so the slots must
    // return to zero together with the count. averagePower_ can stay, as the first frame after a
    // reset gives its old value no weight.
    std::fill(recentPowers_.begin(), recentPowers_.end(), 0.0);
    spectrum_.frames = 0;
    resetPeaks();
}

void LiveAnalyser::resetPeaks()
{
    std::fill(spectrum_.peakDb.begin(), spectrum_.peakDb.end(), -std::numeric_limits<double>::infinity());
}

std::span<const float> LiveAnalyser::spectrogramRow(int age) const
{
    const int rows = settings_.spectrogramRows;
    // The second modulo brings a negative index back into range: with 100 rows, newest row 2 and
    // age 5 give -3 and then 97. Rows not yet written hold minus infinity.
    const int row = ((newestRow_ - age) % rows + rows) % rows;
    return {spectrogram_.data() + static_cast<std::size_t>(row) * bands_.size(), bands_.size()};
}

void LiveAnalyser::takeFrame()
{
    const std::size_t mask = static_cast<std::size_t>(length_) - 1;
    // Reading starts at the oldest sample, so the window lies over the samples in the order they
    // came.
    for (std::size_t n = 0; n < static_cast<std::size_t>(length_); ++n)
        transform_[n] = history_[(historyEnd_ + n) & mask] * window_[n];
    realFft(transform_.data(), settings_.transformOrder, sines_.data(), 0);
    const double scale = partialFrameGain();
    // The frames not yet whole were for a display at once; the average
    // starts again with the first whole one.
    if (filled_ == length_ && lastWasPartial_)
        averagedSoFar_ = 0;
    // Set only after the test above, which needs the previous frame's state.
    lastWasPartial_ = filled_ < length_;
    for (std::size_t k = 0; k < framePower_.size(); ++k)
        framePower_[k] =
            scale * (transform_[2 * k] * transform_[2 * k] + transform_[2 * k + 1] * transform_[2 * k + 1]);
    average();
    updateSpectrum();
}

// Until a whole frame has come, the frame holds silence before the input's
// first sample: its power is brought to what a whole frame of the same
// sound would hold, so that the first frames, shown at once, read right.
double LiveAnalyser::partialFrameGain() const
{
    if (filled_ == length_)
        return 1.0;
    double heard = 0.0, whole = 0.0;
    for (int n = 0; n < length_; ++n) {
        const double square = window_[static_cast<std::size_t>(n)] * window_[static_cast<std::size_t>(n)];
        whole += square;
        // The samples heard so far lie at the frame's end. With half the frame filled, the
        // symmetric window gives them about half of its energy, and the gain is about 2.
        heard += n >= length_ - filled_ ? square : 0.0;
    }
    return heard > 0.0 ? whole / heard : 1.0;
}

void LiveAnalyser::average()
{
    const std::size_t bins = framePower_.size();
    // Counted before use, so the first frame after a restart has count 1.
    const auto count = static_cast<double>(++averagedSoFar_);
    switch (settings_.averaging) {
    case Averaging::off:
        averagePower_ = framePower_;
        break;
    case Averaging::lastFrames: {
        // A ring of the frames' powers; the mean kept up to date as the
        // oldest leaves and the newest comes.
        const auto frames = static_cast<std::int64_t>(settings_.averagedFrames);
        // With 8 frames averaged, the ninth frame lands in slot 0 and replaces the first.
        double* slot = recentPowers_.data() + static_cast<std::size_t>((averagedSoFar_ - 1) % frames) * bins;
        const double held = static_cast<double>(std::min(averagedSoFar_, frames));
        // While the ring fills, the mean so far is scaled back to a sum by the frames it held: the
        // third frame has before 2 and held 3. Once the ring is full both stay at the ring's
        // length.
        const double before = static_cast<double>(std::min(averagedSoFar_ - 1, frames));
        for (std::size_t k = 0; k < bins; ++k) {
            const double sum = averagePower_[k] * before - slot[k] + framePower_[k];
            // Rounding in the subtraction can leave a sum slightly below zero, which a power must
            // not be.
            averagePower_[k] = std::max(0.0, sum / held);
            slot[k] = framePower_[k];
        }
        break;
    }
    case Averaging::exponential: {
        // The first frame replaces whatever average was there, so it does not have to climb from
        // zero.
        const double weight = averagedSoFar_ == 1 ? 1.0 : exponentialWeight_;
        for (std::size_t k = 0; k < bins; ++k)
            averagePower_[k] += weight * (framePower_[k] - averagePower_[k]);
        break;
    }
    case Averaging::running:
        for (std::size_t k = 0; k < bins; ++k)
            averagePower_[k] += (framePower_[k] - averagePower_[k]) / count;
        break;
    }
}

double LiveAnalyser::pointPower(std::size_t point, const std::vector<double>& binPower) const
{
    const BandBins& band = bands_[point];
    const auto first = static_cast<std::size_t>(band.first), last = static_cast<std::size_t>(band.last);
    // Adding lastShare as well would count the single bin twice.
    if (first == last)
        return band.firstShare * binPower[first];
    double power = band.firstShare * binPower[first] + band.lastShare * binPower[last];
    for (std::size_t k = first + 1; k < last; ++k)
        power += binPower[k];
    return power;
}

void LiveAnalyser::updateSpectrum()
{
    // Starts from -1, so the first frame goes to row 0.
    newestRow_ = (newestRow_ + 1) % settings_.spectrogramRows;
    rowsFilled_ = std::min(rowsFilled_ + 1, settings_.spectrogramRows);
    float* row = spectrogram_.data() + static_cast<std::size_t>(newestRow_) * bands_.size();
    // A frame not yet whole stands on less sound, and so strays further:
    // only whole ones count for the peaks.
    const bool whole = filled_ == length_;
    for (std::size_t p = 0; p < bands_.size(); ++p) {
        const double level = powerDecibels(pointPower(p, averagePower_)) + pointOffsetDb_[p];
        spectrum_.levelDb[p] = level;
        if (whole)
            spectrum_.peakDb[p] = std::max(spectrum_.peakDb[p], level);
        row[p] = static_cast<float>(powerDecibels(pointPower(p, framePower_)) + pointOffsetDb_[p]);
    }
    ++spectrum_.frames;
}

} // namespace velorin
