#pragma once

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

// What a recording of a loop shows, worked out with FFTW as an oracle
// independent of the program's own transform.

// From the first to one past the last non-zero sample.
struct SoundStretch {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t length() const { return end - begin; }
};

inline SoundStretch soundIn(const std::vector<std::int16_t>& recording)
{
    const auto first = std::find_if(recording.begin(), recording.end(), [](std::int16_t s) { return s != 0; });
    const auto last = std::find_if(recording.rbegin(), recording.rend(), [](std::int16_t s) { return s != 0; });
    if (first == recording.end())
        return {};
    return {first - recording.begin(), recording.rend() - last};
}

// Finds where pieces of a recording lie in a loop by circular
// cross-correlation: the piece, zero-padded to the loop's length, against
// the loop. Each lag's product is divided by the energy of the stretch of
// loop it covers (its square root), so that by Cauchy-Schwarz the stretch
// the piece was taken from, at whatever gain, scores highest: a plain
// product favours the loud stretches of a 1/f noise, whose slow swings
// outweigh a piece of a few thousand samples.
class LoopLocator {
public:
    explicit LoopLocator(const std::vector<double>& loop)
        : n_(int(loop.size())), real_(fftw_alloc_real(n_)), spectrum_(fftw_alloc_complex(n_ / 2 + 1)),
          loopSpectrum_(n_ / 2 + 1), energyBefore_(std::size_t(n_) + 1, 0.0)
    {
        forward_ = fftw_plan_dft_r2c_1d(n_, real_, spectrum_, FFTW_ESTIMATE);
        inverse_ = fftw_plan_dft_c2r_1d(n_, spectrum_, real_, FFTW_ESTIMATE);
        std::copy(loop.begin(), loop.end(), real_);
        fftw_execute(forward_);
        for (int k = 0; k <= n_ / 2; ++k)
            loopSpectrum_[k] = {spectrum_[k][0], spectrum_[k][1]};
        for (int i = 0; i < n_; ++i)
            energyBefore_[i + 1] = energyBefore_[i] + loop[i] * loop[i];
    }
    ~LoopLocator()
    {
        fftw_destroy_plan(forward_);
        fftw_destroy_plan(inverse_);
        fftw_free(real_);
        fftw_free(spectrum_);
    }
    LoopLocator(const LoopLocator&) = delete;
    LoopLocator& operator=(const LoopLocator&) = delete;

    // The loop index at which the piece starts.
    std::int64_t indexOf(const std::int16_t* piece, std::int64_t count)
    {
        std::fill(real_, real_ + n_, 0.0);
        std::copy(piece, piece + count, real_);
        fftw_execute(forward_);
        for (int k = 0; k <= n_ / 2; ++k) {
            const std::complex<double> product =
                std::conj(std::complex<double>(spectrum_[k][0], spectrum_[k][1])) * loopSpectrum_[k];
            spectrum_[k][0] = product.real();
            spectrum_[k][1] = product.imag();
        }
        fftw_execute(inverse_);
        std::int64_t best = 0;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::int64_t lag = 0; lag < n_; ++lag) {
            const double energy = stretchEnergy(lag, count);
            const double score = energy > 0.0 ? real_[lag] / std::sqrt(energy) : 0.0;
            if (score > bestScore) {
                bestScore = score;
                best = lag;
            }
        }
        return best;
    }

    std::int64_t length() const { return n_; }

private:
    // The energy of the loop's `count` samples from `from`, around its end.
    double stretchEnergy(std::int64_t from, std::int64_t count) const
    {
        const std::int64_t to = from + std::min<std::int64_t>(count, n_);
        if (to <= n_)
            return energyBefore_[to] - energyBefore_[from];
        return energyBefore_[n_] - energyBefore_[from] + energyBefore_[to - n_];
    }

    int n_;
    double* real_;
    fftw_complex* spectrum_;
    std::vector<std::complex<double>> loopSpectrum_;
    // The energy of the loop's samples before each index.
    std::vector<double> energyBefore_;
    fftw_plan forward_;
    fftw_plan inverse_;
};

// The loop index of the stretch's first sample as each whole piece of the
// stretch puts it; one value throughout when nothing was lost or repeated.
inline std::vector<std::int64_t> loopStartsByPiece(const std::vector<std::int16_t>& recording, SoundStretch stretch,
                                                   LoopLocator& locator, std::int64_t pieceLength)
{
    std::vector<std::int64_t> starts;
    for (std::int64_t at = stretch.begin; at + pieceLength <= stretch.end; at += pieceLength) {
        const std::int64_t index = locator.indexOf(recording.data() + at, pieceLength);
        const std::int64_t n = locator.length();
        starts.push_back(((index - (at - stretch.begin)) % n + n) % n);
    }
    return starts;
}

// Recorded samples that differ from the loop, the stretch's first sample
// being the loop's sample `loopStart`, over [from, to) of the recording.
inline std::int64_t samplesDiffering(const std::vector<std::int16_t>& recording, std::int64_t from, std::int64_t to,
                                     const std::vector<double>& loop, std::int64_t recordingIndexOfLoopStart)
{
    const auto n = std::int64_t(loop.size());
    std::int64_t differing = 0;
    for (std::int64_t i = from; i < to; ++i)
        differing += recording[i] != loop[((i - recordingIndexOfLoopStart) % n + n) % n];
    return differing;
}

// The gain of the recording against the aligned loop in windows of
// `window` samples from `from`: least squares, 1 at full level.
inline std::vector<double> gainsByWindow(const std::vector<std::int16_t>& recording, std::int64_t from,
                                         std::int64_t to, const std::vector<double>& loop,
                                         std::int64_t recordingIndexOfLoopStart, std::int64_t window)
{
    const auto n = std::int64_t(loop.size());
    std::vector<double> gains;
    for (std::int64_t at = from; at + window <= to; at += window) {
        double cross = 0.0, power = 0.0;
        for (std::int64_t i = at; i < at + window; ++i) {
            const double expected = loop[((i - recordingIndexOfLoopStart) % n + n) % n];
            cross += recording[i] * expected;
            power += expected * expected;
        }
        gains.push_back(cross / power);
    }
    return gains;
}

// A raised-cosine fade from 1 to 0 over `length`, at time t from its start.
inline double raisedCosine(double t, double length)
{
    return t <= 0.0 ? 1.0 : t >= length ? 0.0 : 0.5 * (1.0 + std::cos(std::numbers::pi * t / length));
}

// The recording index at which the loop's first sample would lie, going by
// the piece of `pieceLength` samples at `at`.
inline std::int64_t loopStartFrom(const std::vector<std::int16_t>& recording, std::int64_t at, LoopLocator& locator,
                                  std::int64_t pieceLength)
{
    return at - locator.indexOf(recording.data() + at, pieceLength);
}

// The longest run of silent samples within the stretch: a gap in the sound.
inline std::int64_t longestSilence(const std::vector<std::int16_t>& recording, SoundStretch stretch)
{
    std::int64_t longest = 0, run = 0;
    for (std::int64_t i = stretch.begin; i < stretch.end; ++i) {
        run = recording[i] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}
