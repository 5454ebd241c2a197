// SPDX-License-Identifier: GPL-3.0-or-later
#include "acoustics/RoomAcoustics.h"

#include "acoustics/BandFilter.h"
#include "acoustics/EnergyDecay.h"
#include "analysis/Analysis.h"
#include "measure/OctaveBands.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace velorin {

namespace {

constexpr double onsetBelowPeakDb = 20.0;
// How long before its loudest sample a response may set in: a decay of
// noise, with no direct sound, may peak some tens of ms after it starts.
constexpr double longestRiseSeconds = 0.2;
// How far above the floor the bottom of a figure's range must lie.
constexpr double floorMarginDb = 10.0;
constexpr double jacobsenBound = 16.0;
// How much of a range the samples inside it must fall through: the rest
// may be skipped between two samples, as a strong direct sound skips the
// top of EDT's, but a decay that skips more is none to fit.
constexpr double leastDecayShare = 0.5;
constexpr double wholeStretchSeconds = 0.010;
constexpr double fewestTraceStepSeconds = 0.001;
constexpr std::size_t mostTraceSteps = 4000;
// The memory the bands worked on side by side may take.
constexpr double mostBandBytes = 512.0 * 1024 * 1024;

struct DecayRange {
    const char* name;
    double topDb;
    double bottomDb;
};
constexpr DecayRange edtRange{"EDT", 0.0, -10.0}, t20Range{"T20", -5.0, -25.0}, t30Range{"T30", -5.0, -35.0};

std::string formatted(const char* form, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, form, value);
    return text;
}

RoomFigure none(std::string why) { return {std::numeric_limits<double>::quiet_NaN(), std::move(why)}; }

// 60 dB over the decay's slope through the range, or why there is none;
// `bandwidthHz` 0 for the unfiltered response.
RoomFigure decayTime(const EnergyDecay& decay, const DecayRange& range, double bandwidthHz)
{
    if (!decay.problem.empty())
        return none(decay.problem);
    const double needed = -range.bottomDb + floorMarginDb;
    if (decay.rangeDb < needed)
        return none("the decay falls " + formatted("%.0f", decay.rangeDb) + " dB before it meets the noise floor; " +
                    range.name + " needs " + formatted("%.0f", needed) + " dB");
    const std::vector<double>& levels = decay.levelsDb;
    const auto first = std::find_if(levels.begin(), levels.end(), [&](double l) { return l <= range.topDb; });
    const auto past = std::find_if(first, levels.end(), [&](double l) { return l < range.bottomDb; });
    const double span = range.topDb - range.bottomDb;
    if (past - first < 3 || *first - *(past - 1) < leastDecayShare * span)
        return none("the response falls through more than half of " + std::string(range.name) + "'s range (" +
                    formatted("%.0f", range.topDb) + " to " + formatted("%.0f", range.bottomDb) +
                    " dB) between two samples: too little decay to fit (a cable's response, or a direct sound far "
                    "louder than the room)");
    const Line line = fittedLine(levels, first - levels.begin(), past - levels.begin() - 1, decay.sampleRate);
    const double seconds = -60.0 / line.slopePerSecond;
    if (bandwidthHz > 0.0 && seconds * bandwidthHz < jacobsenBound)
        return none(std::string(range.name) + " of " + formatted("%.3g", seconds) +
                    " s is too short for the band's filter to tell from its own ringing: a band " +
                    formatted("%.0f", bandwidthHz) + " Hz wide needs " + formatted("%.3g", jacobsenBound / bandwidthHz) +
                    " s");
    return {seconds, {}};
}

// The energy before and after `seconds` from the onset, the floor cut off
// and the decay's tail added; none when the decay meets the floor sooner.
struct Balance {
    double early;
    double late;
};
std::optional<Balance> balanceAt(const std::vector<double>& energy, const EnergyDecay& decay, double seconds)
{
    const auto split = static_cast<std::size_t>(std::llround(seconds * decay.sampleRate));
    const auto end = static_cast<std::size_t>(decay.crosspoint);
    if (split >= end)
        return std::nullopt;
    const double early = std::accumulate(energy.begin(), energy.begin() + split, 0.0);
    const double late = std::accumulate(energy.begin() + split, energy.begin() + end, 0.0) + decay.tailEnergy;
    return Balance{early, late};
}

// Early against late needs a decay: where no decay time can be told (a
// floor too near, a band's filter ringing as long, a response that does
// not ring), neither can the balance.
void setClarity(BandAcoustics& band, const std::vector<double>& energy, const EnergyDecay& decay)
{
    const bool decays = band.edtSeconds.known() || band.t20Seconds.known() || band.t30Seconds.known();
    const std::string why = decays ? std::string() : band.edtSeconds.whyNone;
    const std::optional<Balance> at50 = why.empty() ? balanceAt(energy, decay, 0.050) : std::nullopt;
    const std::optional<Balance> at80 = why.empty() ? balanceAt(energy, decay, 0.080) : std::nullopt;
    const auto meets = [](const char* ms) { return std::string("the response meets its noise floor within ") + ms + " ms"; };
    band.c50Db = at50 ? RoomFigure{10.0 * std::log10(at50->early / at50->late), {}} : none(why.empty() ? meets("50") : why);
    band.d50 = at50 ? RoomFigure{at50->early / (at50->early + at50->late), {}} : band.c50Db;
    band.c80Db = at80 ? RoomFigure{10.0 * std::log10(at80->early / at80->late), {}} : none(why.empty() ? meets("80") : why);
}

DecayTrace traceOf(const std::vector<double>& energy, const EnergyDecay& decay, int rate, double referenceEnergy)
{
    DecayTrace trace;
    const auto step = std::max<std::size_t>(static_cast<std::size_t>(std::llround(fewestTraceStepSeconds * rate)),
                                            (energy.size() + mostTraceSteps - 1) / mostTraceSteps);
    trace.stepSeconds = double(step) / rate;
    for (std::size_t from = 0; from + step <= energy.size(); from += step) {
        const double mean = std::accumulate(energy.begin() + from, energy.begin() + from + step, 0.0) / double(step);
        trace.energyDb.push_back(10.0 * std::log10(std::max(mean / referenceEnergy, 1e-30)));
    }
    for (std::size_t at = 0; at < decay.levelsDb.size(); at += step)
        trace.decayDb.push_back(decay.levelsDb[at]);
    return trace;
}

// The figures of one band from its samples, the first at the onset;
// `bandwidthHz` 0 for the unfiltered response.
BandAcoustics bandFigures(std::vector<double> samples, int rate, double bandwidthHz, double referenceEnergy)
{
    std::vector<double> energy = std::move(samples);
    std::transform(energy.begin(), energy.end(), energy.begin(), [](double s) { return s * s; });
    // Long enough for about twenty independent values of the band's
    // energy, within Lundeby's 10 to 50 ms.
    const double stretch = bandwidthHz > 0.0 ? std::clamp(20.0 / bandwidthHz, 0.010, 0.050) : wholeStretchSeconds;
    const EnergyDecay decay = energyDecay(energy, rate, stretch);
    BandAcoustics band;
    band.edtSeconds = decayTime(decay, edtRange, bandwidthHz);
    band.t20Seconds = decayTime(decay, t20Range, bandwidthHz);
    band.t30Seconds = decayTime(decay, t30Range, bandwidthHz);
    setClarity(band, energy, decay);
    if (decay.problem.empty()) {
        band.crosspointSeconds = double(decay.crosspoint) / rate;
        band.decayRangeDb = decay.rangeDb;
        band.noiseFloorDb = decay.noiseFloorDb;
    }
    band.trace = traceOf(energy, decay, rate, referenceEnergy);
    return band;
}

BandAcoustics outOfReach(const RoomBand& edges, int rate)
{
    BandAcoustics band;
    const RoomFigure missing = none("the band reaches above half the rate of " + std::to_string(rate) + " Hz");
    band.edtSeconds = band.t20Seconds = band.t30Seconds = band.c50Db = band.c80Db = band.d50 = missing;
    band.centreHz = edges.centreHz, band.lowHz = edges.lowHz, band.highHz = edges.highHz;
    return band;
}

// The first sample within 20 dB of the loudest, looked for from a while
// before the loudest on. The response is taken round its end: one period
// of a periodic measurement may begin just before its end, where the
// measurement put the start of a decay whose loudest sample came later,
// and before any other response's onset its end holds only the floor.
std::size_t onsetOf(const std::vector<double>& impulse, int rate)
{
    const auto loudest = std::max_element(impulse.begin(), impulse.end(), [](double a, double b) { return a * a < b * b; });
    const double threshold = *loudest * *loudest * std::pow(10.0, -onsetBelowPeakDb / 10.0);
    const std::size_t size = impulse.size(), peak = static_cast<std::size_t>(loudest - impulse.begin());
    const std::size_t before = std::min(size - 1, static_cast<std::size_t>(std::llround(longestRiseSeconds * rate)));
    for (std::size_t back = before; back > 0; --back) {
        const std::size_t at = (peak + size - back) % size;
        if (impulse[at] * impulse[at] >= threshold)
            return at;
    }
    return peak;
}

// The response from its onset on, and what came before it after that.
std::vector<double> fromOnset(const std::vector<double>& impulse, std::size_t onset)
{
    std::vector<double> turned(impulse.begin() + static_cast<std::ptrdiff_t>(onset), impulse.end());
    turned.insert(turned.end(), impulse.begin(), impulse.begin() + static_cast<std::ptrdiff_t>(onset));
    return turned;
}

} // namespace

std::vector<RoomBand> roomBands(int bandsPerOctave)
{
    const double lowestHz = bandsPerOctave == 1 ? 63.0 : 50.0, highestHz = bandsPerOctave == 1 ? 8000.0 : 10000.0;
    std::vector<RoomBand> bands;
    for (const OctaveBand& band : octaveBands(bandsPerOctave, OctaveBase::ten, lowestHz, highestHz)) {
        const int index = static_cast<int>(std::lround(10.0 * std::log10(band.centreHz / 1000.0)));
        const double nominal = nominalBandCentre(index);
        if (nominal >= lowestHz && nominal <= highestHz)
            bands.push_back({nominal, band.lowHz, band.highHz});
    }
    return bands;
}

AcousticsOrProblem roomAcoustics(const std::vector<double>& impulse, int sampleRate, const AcousticsOptions& options)
{
    if (std::any_of(impulse.begin(), impulse.end(), [](double s) { return !std::isfinite(s); }))
        return {std::nullopt, "the impulse response holds a sample that is no number"};
    if (std::all_of(impulse.begin(), impulse.end(), [](double s) { return s == 0.0; }))
        return {std::nullopt, "the impulse response is silent: every sample is 0"};
    if (double(impulse.size()) < 0.1 * sampleRate)
        return {std::nullopt, "the impulse response lasts less than 0.1 s: too short for a decay"};
    const std::size_t onset = onsetOf(impulse, sampleRate);
    const std::vector<double> response = fromOnset(impulse, onset);
    RoomAcoustics room;
    room.sampleRate = sampleRate;
    room.bandsPerOctave = options.bandsPerOctave;
    room.onsetSeconds = double(onset) / sampleRate;
    room.lengthSeconds = double(impulse.size()) / sampleRate;
    // The bands' traces are drawn re the loudest millisecond of the whole.
    const auto step = static_cast<std::size_t>(std::llround(fewestTraceStepSeconds * sampleRate));
    double loudestStep = 0.0;
    for (std::size_t from = 0; from + step <= response.size(); from += step)
        loudestStep = std::max(loudestStep, std::accumulate(response.begin() + static_cast<std::ptrdiff_t>(from),
                                                            response.begin() + static_cast<std::ptrdiff_t>(from + step),
                                                            0.0, [](double sum, double s) { return sum + s * s; }) /
                                                double(step));
    room.broadband = bandFigures(response, sampleRate, 0.0, loudestStep);
    const std::vector<RoomBand> edges = roomBands(options.bandsPerOctave);
    room.bands.resize(edges.size());
    // Each band holds its filtered samples, squared, and their integral.
    const auto bandBytes = static_cast<double>(2 * sizeof(double) * response.size());
    const int threads = std::clamp(static_cast<int>(mostBandBytes / bandBytes), 1, WorkerPool::suitableThreadCount());
    WorkerPool(threads).forEach(static_cast<int>(edges.size()), [&](int b) {
        const RoomBand& e = edges[static_cast<std::size_t>(b)];
        if (e.highHz >= 0.5 * sampleRate) {
            room.bands[static_cast<std::size_t>(b)] = outOfReach(e, sampleRate);
            return;
        }
        const std::vector<double> filtered = BandPassFilter(e.lowHz, e.highHz, sampleRate).filtered(response);
        BandAcoustics band = bandFigures(filtered, sampleRate, e.highHz - e.lowHz, loudestStep);
        band.centreHz = e.centreHz, band.lowHz = e.lowHz, band.highHz = e.highHz;
        room.bands[static_cast<std::size_t>(b)] = std::move(band);
    });
    return {std::move(room), {}};
}

} // namespace velorin
