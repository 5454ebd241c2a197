#include "noise/RandomSource.h"
#include "noise/WhiteNoise.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <fftw3.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace velorin;

// The first block of a file made by the tool in a fresh process, against
// the same block made here from the generator's own draws through FFTW's
// r2c and c2r transforms instead of the library's: 1/√k weights scaled so
// that bins 1 … N/2 add up to N/2, DC removed, the level of a sine 15 dB
// below full scale, truncation toward zero.
namespace {

constexpr int blockSize = 1 << 19;
constexpr double sineLevel = 0.1778279410038923; // 10^(-15/20)

std::vector<double> independentSignal()
{
    std::vector<double> white(blockSize);
    whiteNoiseRange(white.data(), initialRandomState, 0, blockSize);
    std::vector<std::complex<double>> spectrum(blockSize / 2 + 1);
    const auto bins = reinterpret_cast<fftw_complex*>(spectrum.data());
    fftw_plan forward = fftw_plan_dft_r2c_1d(blockSize, white.data(), bins, FFTW_ESTIMATE);
    fftw_execute(forward);
    fftw_destroy_plan(forward);

    double weightSum = 0.0;
    for (int k = 1; k <= blockSize / 2; ++k)
        weightSum += 1.0 / std::sqrt(static_cast<double>(k));
    spectrum[0] = 0.0;
    for (int k = 1; k <= blockSize / 2; ++k)
        spectrum[k] *= blockSize / (2.0 * weightSum) / std::sqrt(static_cast<double>(k));

    std::vector<double> signal(blockSize);
    fftw_plan inverse = fftw_plan_dft_c2r_1d(blockSize, bins, signal.data(), FFTW_ESTIMATE);
    fftw_execute(inverse);
    fftw_destroy_plan(inverse);
    return signal;
}

// The signal scaled to the fixed RMS; FFTW's missing 1/N cancels here.
std::vector<double> scaledToTheLevel(const std::vector<double>& signal)
{
    double sumOfSquares = 0.0;
    for (const double v : signal)
        sumOfSquares += v * v;
    const double g = 32768.0 * sineLevel / std::sqrt(2.0 * sumOfSquares / blockSize);
    std::vector<double> scaled(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i)
        scaled[i] = g * signal[i];
    return scaled;
}

std::vector<short> firstBlockOfTheTool(const TempDir& dir)
{
    const std::string path = dir.file("noise.wav");
    const std::string command = quoted(VELORIN_CLI) + " generate --minutes 1 " + quoted(path);
    if (std::system(command.c_str()) != 0)
        return {};
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(path.c_str(), SFM_READ, &info), sf_close);
    std::vector<short> samples(blockSize);
    if (!file || sf_read_short(file.get(), samples.data(), blockSize) != blockSize)
        return {};
    return samples;
}

// Two transforms round differently in the last bits of a double, so a
// value that lies within a hair of a whole number may truncate to the
// neighbouring sample; everywhere else the samples must be equal.
TEST(IndependentBlockTest, FirstBlockEqualsTheOneMadeThroughFftw)
{
    TempDir dir;
    const std::vector<short> fromFile = firstBlockOfTheTool(dir);
    ASSERT_EQ(fromFile.size(), std::size_t{blockSize});
    const std::vector<double> expected = scaledToTheLevel(independentSignal());
    constexpr double hair = 1e-6;
    int nearWholeDifferences = 0;
    for (int i = 0; i < blockSize; ++i) {
        const double truncated = std::trunc(expected[i]);
        if (fromFile[i] == truncated)
            continue;
        const bool nearAWholeNumber = std::abs(expected[i] - std::round(expected[i])) < hair;
        ASSERT_TRUE(nearAWholeNumber && std::abs(fromFile[i] - truncated) == 1)
            << "sample " << i << ": file " << fromFile[i] << ", FFTW gives " << expected[i];
        ++nearWholeDifferences;
    }
    std::printf("note: %d of %d samples differ by one step, each within %g of a whole number\n", nearWholeDifferences,
                blockSize, hair);
}

} // namespace
