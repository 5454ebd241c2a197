/*
 * Estimates the power spectrum of audio by Welch's method and describes its shape: a slope in dB
 * per octave with the nearest noise colour, the band that holds the energy, and any dominant
 * tones. A segment order and hop are chosen from the stream's length, PeriodogramWork adds each
 * windowed segment's squared bins into running sums, and powerDensity turns the finished sums into
 * a one-sided density per Hz. fitSpectrum and dominantLines each read that density on their own.
 * The window, the sums and the density must all belong to one segment length, since the width of a
 * bin is worked out from the density's size.
 */
#include "analysis/Spectrum.h"

#include "noise/RealFftParts.h"
#include "noise/WorkerPool.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string_view>

namespace velorin {

namespace {

constexpr double octaveDb = 3.010299956639812; // 10·log10(2)
// Added to every reported level, so that a full-scale sine, at 10·log10(1/2) = -3.01 dB, reads 0
// dB.
constexpr double sineReferenceDb = octaveDb;    // a full-scale sine's mean square is 1/2
// A band must span a few bins for its level to mean anything.
constexpr double fewestBinsPerBand = 4.0;
constexpr double bandEdgeDb = -3.0;
// Bounds the refitting in fitSpectrum, where the range could otherwise alternate between two
// choices without settling.
constexpr int fitRounds = 8;

struct Band {
    double centreHz;  // exact base-10 centre
    double nominalHz; // the centre as standards print it
    double lowHz;
    double highHz;
};


// Bands 1000·10^(k/10) Hz that lie below Nyquist and span enough bins.
std::vector<Band> resolvedBands(double binHz, double nyquistHz)
{
    std::vector<Band> bands;
    // From 0.1 Hz to 10 MHz, far beyond what the test below lets through. A band is about 0.231 of
    // its centre wide, so with 1 Hz bins the 20 Hz band (4.6 bins) is kept and the 16 Hz band (3.7
    // bins) is not. At 48 kHz the highest is 20 kHz, whose upper edge is 22.4 kHz.
    for (int k = -40; k <= 40; ++k) {
        const double centre = 1000.0 * std::pow(10.0, k / 10.0);
        const Band band{centre, nominalBandCentre(k), centre * std::pow(10.0, -0.05), centre * std::pow(10.0, 0.05)};
        if (band.highHz <= nyquistHz && band.highHz - band.lowHz >= fewestBinsPerBand * binHz)
            bands.push_back(band);
    }
    return bands;
}

// Each bin stands for the half-bin either side of its frequency; a band
// takes the part of every bin it overlaps.
double bandPower(const std::vector<double>& density, double binHz, const Band& band)
{
    const auto last = static_cast<std::ptrdiff_t>(density.size()) - 1;
    const auto first = std::max<std::ptrdiff_t>(0, static_cast<std::ptrdiff_t>(std::floor(band.lowHz / binHz)));
    const auto end = std::min<std::ptrdiff_t>(last, static_cast<std::ptrdiff_t>(std::ceil(band.highHz / binHz)));
    double power = 0.0;
    for (std::ptrdiff_t k = first; k <= end; ++k) {
        // The first and last bins, at 0 Hz and Nyquist, are only half a bin wide, hence the
        // clamps. With 1 Hz bins the 1 kHz band starts at 891.25 Hz and takes 0.25 Hz of bin 891,
        // which covers 890.5 to 891.5.
        const double binLow = std::max(0.0, (static_cast<double>(k) - 0.5) * binHz);
        const double binHigh = std::min(static_cast<double>(last) * binHz, (static_cast<double>(k) + 0.5) * binHz);
        const double overlap = std::min(binHigh, band.highHz) - std::max(binLow, band.lowHz);
        if (overlap > 0.0)
            power += density[static_cast<std::size_t>(k)] * overlap;
    }
    return power;
}

double octavesFromKiloHertz(double hz) { return std::log2(hz / 1000.0); }

// A band's level brought to the width of the 1 kHz band, so that a line
// through these has the slope of the power density.
double normalisedLevel(const Band& band, double levelDb) { return levelDb - 10.0 * std::log10(band.centreHz / 1000.0); }

struct Line {
    double atKiloHertz = 0.0;
    double slope = 0.0;
};

// Fits level against octaves from 1 kHz over bands [first, end), which must not be empty because
// the sums are divided by n. x is 0 at 1 kHz, so the intercept is the line's level there.
Line leastSquares(const std::vector<Band>& bands, const std::vector<double>& levels, std::size_t first, std::size_t end)
{
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    const auto n = static_cast<double>(end - first);
    for (std::size_t i = first; i < end; ++i) {
        const double x = octavesFromKiloHertz(bands[i].centreHz);
        const double y = normalisedLevel(bands[i], levels[i]);
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double spread = n * sxx - sx * sx;
    // The spread is zero when there is a single band; the line is then flat through its level.
    const double slope = spread > 0.0 ? (n * sxy - sx * sy) / spread : 0.0;
    return {(sy - slope * sx) / n, slope};
}

// Undoes normalisedLevel, so the result compares directly with a band's measured level.
double lineLevel(const Line& line, const Band& band)
{
    const double octaves = octavesFromKiloHertz(band.centreHz);
    return line.atKiloHertz + line.slope * octaves + 10.0 * std::log10(band.centreHz / 1000.0);
}

// Half-open range of band indices; an end of 0 means no band.
struct Range {
    std::size_t first = 0;
    std::size_t end = 0;
    bool operator==(const Range&) const = default;
};

// The longest run of bands no more than 3 dB below the line; the first of
// equally long ones.
Range bandsWithEnergy(const std::vector<double>& deviations)
{
    Range best;
    std::size_t start = 0;
    // Runs one past the last band so that a run reaching the end is closed too. Deviations {-1,
    // -5, 0, 1} give {0, 1} at i = 1, then {2, 4} at i = 4. A band without energy, at -inf, ends a
    // run like any other below the edge.
    for (std::size_t i = 0; i <= deviations.size(); ++i) {
        if (i < deviations.size() && deviations[i] >= bandEdgeDb)
            continue;
        if (i - start > best.end - best.first)
            best = {start, i};
        start = i + 1;
    }
    return best;
}

std::vector<double> deviationsFrom(const Line& line, const std::vector<Band>& bands, const std::vector<double>& levels)
{
    std::vector<double> deviations(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i)
        deviations[i] = levels[i] - lineLevel(line, bands[i]);
    return deviations;
}

// Where the deviation crosses -3 dB between an outside band and the
// inside one, in log frequency; the outer edge of the inside band when the
// outside one has no energy at all.
double crossing(const Band& outside, double outsideDeviation, const Band& inside, double insideDeviation,
                double outerEdgeHz)
{
    if (!std::isfinite(outsideDeviation) || insideDeviation <= outsideDeviation)
        return outerEdgeHz;
    // The fraction of the way from the outside centre to the inside one. With -9 dB at 100 Hz and
    // -1 dB at 125.9 Hz, t = 6 / 8 = 0.75 and the edge is at 118.9 Hz.
    const double t = (bandEdgeDb - outsideDeviation) / (insideDeviation - outsideDeviation);
    return outside.centreHz * std::pow(inside.centreHz / outside.centreHz, t);
}

} // namespace

// The largest order whose segment fits in the frames, within the two limits; 0 says the stream is
// too short for even the shortest. 100000 frames would give 16 (65536 frames) if the limits allow
// it.
int welchSegmentOrder(std::int64_t frames)
{
    if (frames < (std::int64_t{1} << shortestSegmentOrder))
        return 0;
    int order = shortestSegmentOrder;
    while (order < longestSegmentOrder && (std::int64_t{1} << (order + 1)) <= frames)
        ++order;
    return order;
}

std::int64_t welchHop(std::int64_t frames, int order)
{
    const std::int64_t length = std::int64_t{1} << order;
    const std::int64_t half = length / 2;
    if (frames < length || (frames - length) / half + 1 <= mostWelchSegments)
        return half;
    // Half overlap would make too many segments, so they are spread out instead. Rounding down
    // keeps the last of mostWelchSegments within the frames, and the hop is never below half a
    // segment here.
    return (frames - length) / (mostWelchSegments - 1);
}

std::vector<double> hannWindow(int length)
{
    std::vector<double> window(static_cast<std::size_t>(length));
    for (int n = 0; n < length; ++n)
        window[static_cast<std::size_t>(n)] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / length);
    // The division is by length, not length - 1, which makes the window periodic, as a transform
    // expects: length 4 gives 0, 0.5, 1, 0.5.
    return window;
}

// Zero power gives -inf, which fitSpectrum relies on to recognise bands without energy.
double powerDecibels(double power)
{
    return power > 0.0 ? 10.0 * std::log10(power) : -std::numeric_limits<double>::infinity();
}

std::vector<double> segmentSineTable(int order)
{
    std::vector<double> table((std::size_t{1} << order) / 4 + 1);
    fillSineTableRange(table.data(), order, 0, static_cast<int>(table.size()));
    return table;
}

// The two extra values make room for length / 2 + 1 complex bins, 0 Hz and Nyquist included, in
// the buffer that first holds the samples.
PeriodogramWork::PeriodogramWork(int order, const std::vector<double>& sines, int threads)
    : order_(order), data_((std::size_t{1} << order) + 2), table_(sines), threads_(threads)
{
}

// Adds one channel's squared bins to `sums`, which needs length / 2 + 1 values and must be zeroed
// before the first segment. The window must have 2^order values, the size data_ was made for. Each
// call overwrites data_, so calls on one object must not overlap.
void PeriodogramWork::addSegment(const double* frames, int channels, int channel, const std::vector<double>& window,
                                 double* sums)
{
    const std::size_t length = window.size();
    for (std::size_t n = 0; n < length; ++n)
        data_[n] = frames[n * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)] * window[n];
    // realFft's steps, with the sine table made once for every segment.
    WorkerPool transformPool(threads_);
    complexTransform(data_.data(), order_, table_.data(), false, transformPool);
    const int half = static_cast<int>(length / 2);
    // powerDensity undoes this factor, squared, as length² / 4; the two must change together.
    const double scale = 2.0 / static_cast<double>(length);
    splitRange(data_.data(), table_.data(), half, false, scale, 0, half / 2 + 1);
    for (std::size_t k = 0; k <= length / 2; ++k)
        sums[k] += data_[2 * k] * data_[2 * k] + data_[2 * k + 1] * data_[2 * k + 1];
}

std::vector<double> powerDensity(const std::vector<double>& sums, std::int64_t segments,
                                 const std::vector<double>& window, int sampleRate)
{
    double windowPower = 0.0;
    for (const double w : window)
        windowPower += w * w;
    const double length = static_cast<double>(window.size());
    // realFft's 2/L scaling undone, then the usual one-sided density.
    const double scale = length * length / 4.0 / (static_cast<double>(sampleRate) * windowPower * static_cast<double>(segments));
    std::vector<double> density(sums.size());
    for (std::size_t k = 0; k < sums.size(); ++k) {
        // The bins at 0 Hz and Nyquist have no negative-frequency twin, so only those between are
        // doubled. A segment of 4 has three bins, and just the middle one is doubled.
        const bool edge = k == 0 || k + 1 == sums.size();
        density[k] = sums[k] * scale * (edge ? 1.0 : 2.0);
    }
    return density;
}

// Slopes of power density: pink's halves with each octave, hence -3.01 dB.
constexpr std::array<std::pair<std::string_view, double>, 5> colours{{
    {"violet", 2.0 * octaveDb},
    {"blue", octaveDb},
    {"white", 0.0},
    {"pink", -octaveDb},
    {"brown", -2.0 * octaveDb},
}};

// The name must match exactly; others, "none" among them, give no slope.
std::optional<double> colourSlopeDbPerOctave(const std::string& colour)
{
    for (const auto& [name, slope] : colours)
        if (name == colour)
            return slope;
    return std::nullopt;
}

// Always names a colour, however far off the slope: -4 dB is 0.99 from pink and 2.02 from brown,
// so pink. A tie goes to the one listed first.
std::string nearestColour(double slopeDbPerOctave)
{
    const auto nearest = std::min_element(colours.begin(), colours.end(), [&](const auto& a, const auto& b) {
        return std::abs(a.second - slopeDbPerOctave) < std::abs(b.second - slopeDbPerOctave);
    });
    return std::string(nearest->first);
}

// Fits a line to the third-octave levels, drops the bands that fall too far below it and refits
// until the range of bands stays the same. Where fewer than three bands are left, the result has
// the levels but the colour "none" and NaN deviations.
SpectrumFit fitSpectrum(const std::vector<double>& density, int sampleRate)
{
    SpectrumFit fit;
    fit.colour = "none";
    // With fewer than two bins the division for the bin width below would have no meaning.
    if (density.size() < 2)
        return fit;
    const double binHz = static_cast<double>(sampleRate) / (2.0 * static_cast<double>(density.size() - 1));
    const std::vector<Band> bands = resolvedBands(binHz, sampleRate / 2.0);
    std::vector<double> levels(bands.size());
    for (std::size_t i = 0; i < bands.size(); ++i)
        levels[i] = powerDecibels(bandPower(density, binHz, bands[i])) + sineReferenceDb;

    Range range;
    for (std::size_t i = 0; i < bands.size(); ++i)
        if (std::isfinite(levels[i])) {
            // An end of 0 means no band with energy was met yet, so this one starts the range.
            range.first = range.end == 0 ? i : range.first;
            range.end = i + 1;
        }
    Line line;
    std::vector<double> deviations(bands.size(), -std::numeric_limits<double>::infinity());
    for (int round = 0; round < fitRounds && range.end - range.first >= 3; ++round) {
        line = leastSquares(bands, levels, range.first, range.end);
        deviations = deviationsFrom(line, bands, levels);
        // Judged over all bands, not just the current range, so a band dropped in one round can
        // return in a later one.
        const Range next = bandsWithEnergy(deviations);
        if (next == range)
            break;
        // If the rounds run out here, the line was fitted to the previous range, but the
        // deviations still belong to that line and the new range was chosen from them.
        range = next;
    }
    for (std::size_t i = 0; i < bands.size(); ++i)
        fit.thirdOctave.push_back({bands[i].nominalHz, levels[i], std::numeric_limits<double>::quiet_NaN()});
    if (range.end - range.first < 3)
        return fit;

    fit.slopeDbPerOctave = line.slope;
    fit.colour = nearestColour(line.slope);
    fit.lineAtKiloHertzDb = line.atKiloHertz;
    fit.fitLowHz = bands[range.first].nominalHz;
    fit.fitHighHz = bands[range.end - 1].nominalHz;
    for (std::size_t i = range.first; i < range.end; ++i)
        fit.flatWithinDb = std::max(fit.flatWithinDb, std::abs(deviations[i]));
    // With no band outside the range on a side, that edge is merely the limit of what could be
    // resolved, so it is flagged as not found.
    fit.bandLowFound = range.first > 0;
    fit.bandHighFound = range.end < bands.size();
    fit.bandLowHz = range.first == 0
                        ? bands.front().lowHz
                        : crossing(bands[range.first - 1], deviations[range.first - 1], bands[range.first],
                                   deviations[range.first], bands[range.first].lowHz);
    // The band just outside the range is below -3 dB and the one just inside is not, or the run
    // would have ended elsewhere; the crossing therefore lies between their centres.
    fit.bandHighHz = range.end == bands.size()
                         ? bands.back().highHz
                         : crossing(bands[range.end], deviations[range.end], bands[range.end - 1],
                                    deviations[range.end - 1], bands[range.end - 1].highHz);
    for (std::size_t i = 0; i < bands.size(); ++i)
        fit.thirdOctave[i].deviationDb = deviations[i];
    return fit;
}

// Finds narrow peaks that stand 30 dB above the bins around them, and returns them strongest
// first, but only if together they hold at least half of the power.
std::vector<Tone> dominantLines(const std::vector<double>& density, int sampleRate)
{
    // Bins a line's main lobe spans either side of its peak (a Hann
    // window's is two), and those either side whose median is the floor.
    constexpr std::size_t lobe = 3;
    constexpr std::size_t around = 40;
    constexpr double lineOverFloor = 1000.0;
    if (density.size() < 4 * lobe)
        return {};
    const double binHz = static_cast<double>(sampleRate) / (2.0 * static_cast<double>(density.size() - 1));
    double total = 0.0;
    // Starts past the lowest bins, so that a constant offset and its leakage don't count as
    // signal.
    for (std::size_t k = lobe; k < density.size(); ++k)
        total += density[k];

    struct Line {
        double power;
        double frequencyHz;
    };
    std::vector<Line> lines;
    double linePower = 0.0;
    std::vector<double> floor;
    for (std::size_t k = lobe; k + lobe < density.size(); ++k) {
        // The uneven comparison picks the last bin of a flat top, so two equal neighbours give one
        // peak. As a negation it also skips NaN.
        if (!(density[k] >= density[k - 1] && density[k] > density[k + 1]))
            continue;
        floor.clear();
        // The lobe is left out so that the peak doesn't raise its own floor. Away from the ends
        // this leaves 81 - 7 = 74 bins, and their median is hardly moved by a few neighbouring
        // lines. Adding lobe to j, not subtracting it from k, keeps the unsigned indices from
        // wrapping.
        for (std::size_t j = k >= around ? k - around : 0; j < std::min(density.size(), k + around + 1); ++j)
            if (j + lobe < k || j > k + lobe)
                floor.push_back(density[j]);
        std::nth_element(floor.begin(), floor.begin() + static_cast<std::ptrdiff_t>(floor.size() / 2), floor.end());
        if (!(density[k] > lineOverFloor * floor[floor.size() / 2]))
            continue;
        double power = 0.0, moment = 0.0;
        for (std::size_t j = k - lobe; j <= k + lobe; ++j) {
            power += density[j];
            moment += density[j] * static_cast<double>(j);
        }
        // The power-weighted mean bin places the line between bins: densities 1 and 3 at bins 10
        // and 11 give 43 / 4 = 10.75. Multiplying by binHz turns summed density into power.
        lines.push_back({power * binHz, moment / power * binHz});
        linePower += power;
        // With the loop's own step the search resumes four bins on, past this peak's lobe.
        k += lobe;
    }
    // Both sums are plain densities, so the bin width cancels out.
    if (!(linePower >= 0.5 * total))
        return {};
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.power > b.power; });
    std::vector<Tone> tones;
    for (const Line& line : lines)
        tones.push_back({line.frequencyHz, powerDecibels(line.power) + sineReferenceDb});
    return tones;
}

double nominalBandCentre(int index)
{
    static constexpr std::array<double, 10> mantissas{1.0, 1.25, 1.6, 2.0, 2.5, 3.15, 4.0, 5.0, 6.3, 8.0};
    // Rounds down for negative indices, where plain division would round towards zero and leave a
    // negative mantissa index. Index -1 gives decade -1 and mantissa 9, so 8 · 10² = 800 Hz; index
    // -10 gives 100 Hz.
    const int decade = index >= 0 ? index / 10 : -((-index + 9) / 10);
    return mantissas[static_cast<std::size_t>(index - 10 * decade)] * std::pow(10.0, decade + 3);
}

} // namespace velorin
