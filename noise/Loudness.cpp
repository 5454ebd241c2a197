#include "noise/Loudness.h"

#include "noise/SampleCoding.h"
#include "noise/WorkerPool.h"

#ifdef VELORIN_WITH_LOUDNESS
#include <ebur128.h>

#include <memory>
#endif

namespace velorin {

#ifdef VELORIN_WITH_LOUDNESS

namespace {

// BS.1770's weights by speaker position for the layouts the files name
// (mono centre, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1): the LFE does not
// count, surrounds count 1.5 dB more.
constexpr int maxLayoutChannels = 8;
constexpr channel layouts[maxLayoutChannels + 1][maxLayoutChannels] = {
    {},
    {EBUR128_CENTER},
    {EBUR128_LEFT, EBUR128_RIGHT},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_Mp180, EBUR128_LEFT_SURROUND,
     EBUR128_RIGHT_SURROUND},
    {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_Mp135, EBUR128_Mm135, EBUR128_Mp090,
     EBUR128_Mm090},
};

struct StateCloser {
    void operator()(ebur128_state* s) const { ebur128_destroy(&s); }
};

} // namespace

bool loudnessAvailable() { return true; }

std::optional<double> loopedLoudness(const NoisePeriod& p)
{
    std::unique_ptr<ebur128_state, StateCloser> state(
        ebur128_init(static_cast<unsigned>(p.channels), static_cast<unsigned long>(p.sampleRate), EBUR128_MODE_I));
    if (!state || p.channels > maxLayoutChannels)
        return std::nullopt;
    for (int ch = 0; ch < p.channels; ++ch)
        ebur128_set_channel(state.get(), static_cast<unsigned>(ch), static_cast<int>(layouts[p.channels][ch]));
    WorkerPool pool(WorkerPool::suitableThreadCount());
    const std::vector<double> values = quantisedValues(p, pool);
    // Twice round the loop, so that the gating blocks across the seam count
    // and the filters' start matters little.
    for (int lap = 0; lap < 2; ++lap)
        if (ebur128_add_frames_double(state.get(), values.data(), static_cast<std::size_t>(p.frames)) != EBUR128_SUCCESS)
            return std::nullopt;
    double lufs = 0.0;
    if (ebur128_loudness_global(state.get(), &lufs) != EBUR128_SUCCESS)
        return std::nullopt;
    return lufs;
}

#else

bool loudnessAvailable() { return false; }
std::optional<double> loopedLoudness(const NoisePeriod&) { return std::nullopt; }

#endif

} // namespace velorin
