// SPDX-License-Identifier: GPL-3.0-or-later
#include "correction/Correction.h"

#include "analysis/Analysis.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velorin {

namespace {

// Shared by bandProblem, which explains the shortage to the user, and fitCorrection, which counts
// again after dropping the points from half the sample rate up.
constexpr int leastPointsInBand = 8;
// A dip left unfilled weighs this much of a peak of the same size.
constexpr double dipWeight = 0.5;
// How hard a boost past the limit is pushed back.
constexpr double boostPenalty = 10.0;
// The lower bound of each filter's gain, in the fit and in the candidates it starts from.
constexpr double deepestCutDb = 30.0;
constexpr double lowestPeakQ = 0.2, highestPeakQ = 20.0;
// Shelves steeper than a Q of 1 overshoot on both sides of their slope.
constexpr double lowestShelfQ = 0.4, highestShelfQ = 1.0;
// A filter that lowers the RMS deviation by less is not worth its place.
constexpr double leastWorthwhileDb = 0.01;
// With the two shelves this makes at most six trial fits for each filter added.
constexpr int candidatePeaks = 4;

// Each filter's frequency, gain and Q as the fit moves them: the logarithm
// of the frequency and of Q, so that steps are alike across the axis; the
// target's level last.
constexpr int perFilter = 3;

// An inclusive range in the units of the parameter vector: natural logarithms for frequency and Q,
// decibels for gain.
struct Bounds {
    double low, high;
};

// The fixed side of a fit; what moves is a separate vector p of 3 * types.size() + 1 numbers.
// Adding a type without adding its three numbers to p would make the level be read as a filter's
// figure.
struct Problem {
    std::vector<FilterType> types;
    // The band's frequencies and what the response lacks there: the
    // measurement less the target.
    std::vector<double> bandHz, excessDb;
    // Where the filters' boost is held to the limit: the whole axis up to
    // near half the rate.
    std::vector<double> checkHz;
    // The last two are the limits within which the filters' frequencies may move.
    double sampleRate, maxBoostDb, lowHz, highHz;
    // Both axes, band then check, as magnitudeDbAt reads them.
    std::vector<double> sineTerms;
};

// Undoes the logarithms that withFilter takes. Filter 1, for example, is read from p[3], p[4] and
// p[5].
ParametricFilter filterAt(const Problem& problem, const std::vector<double>& p, std::size_t k)
{
    return {problem.types[k], std::exp(p[perFilter * k]), p[perFilter * k + 1], std::exp(p[perFilter * k + 2])};
}

double levelOf(const std::vector<double>& p) { return p.back(); }

// The index is a place in p. With two filters, index 4 is the gain of filter 1 (4 / 3 = 1, 4 % 3 =
// 1) and index 6 is the level, which has no bounds.
Bounds boundsOf(const Problem& problem, std::size_t index)
{
    if (index == problem.types.size() * perFilter)
        return {-INFINITY, INFINITY};
    const bool shelf = problem.types[index / perFilter] != FilterType::peaking;
    switch (index % perFilter) {
    case 0:
        // A filter is centred inside the band, though its skirts reach beyond it; the check axis
        // watches the boost there.
        return {std::log(problem.lowHz), std::log(problem.highHz)};
    case 1:
        return {-deepestCutDb, problem.maxBoostDb};
    default:
        return shelf ? Bounds{std::log(lowestShelfQ), std::log(highestShelfQ)}
                     : Bounds{std::log(lowestPeakQ), std::log(highestPeakQ)};
    }
}

// One filter's gain over the band's frequencies, then the check's.
std::vector<double> filterGains(const Problem& problem, const ParametricFilter& filter)
{
    // The coefficients depend only on the filter and the rate, so they are worked out once and
    // then read at each frequency.
    const BiquadCoefficients biquad = biquadOf(filter, problem.sampleRate);
    std::vector<double> gains(problem.sineTerms.size());
    for (std::size_t i = 0; i < gains.size(); ++i)
        gains[i] = magnitudeDbAt(biquad, problem.sineTerms[i]);
    return gains;
}

// What the fit makes small: in the band the weighted deviation from the
// target, on the check's axis any boost beyond the limit.
std::vector<double> residualsOf(const Problem& problem, const std::vector<double>& totalGains, double level)
{
    const std::size_t band = problem.bandHz.size();
    std::vector<double> residuals(band + problem.checkHz.size());
    for (std::size_t i = 0; i < band; ++i) {
        // Positive where the corrected response lies above the level. An excess of 5 dB with
        // filters giving -3 dB and a level of 1 dB leaves 1 dB.
        const double e = problem.excessDb[i] + totalGains[i] - level;
        // The cost squares the residuals, so the weight goes in as its root: 2 dB too high costs
        // 4, 2 dB too low costs 2.
        residuals[i] = e < 0.0 ? e * std::sqrt(dipWeight) : e;
    }
    // This holds the sum of the filters, since two overlapping boosts can each be within bounds
    // and still pass the limit together. Being 1 dB over gives a residual of 10 and a cost of 100;
    // below the limit the term is zero. It is a penalty, not a hard bound.
    for (std::size_t j = 0; j < problem.checkHz.size(); ++j)
        residuals[band + j] = boostPenalty * std::max(0.0, totalGains[band + j] - problem.maxBoostDb);
    return residuals;
}

double sumOfSquares(const std::vector<double>& values)
{
    return std::inner_product(values.begin(), values.end(), values.begin(), 0.0);
}

// One point of the fit. The gains are kept for each filter, not just summed, so that evaluate and
// jacobian can swap one filter and leave the others alone.
struct Evaluation {
    std::vector<std::vector<double>> gains;
    std::vector<double> total, residuals;
    double cost = 0.0;
};

// `p` evaluated; with `near`, the evaluation of `nearP`, only the filters
// whose figures differ are computed again.
Evaluation evaluate(const Problem& problem, const std::vector<double>& p, const Evaluation* near = nullptr,
                    const std::vector<double>* nearP = nullptr)
{
    Evaluation e;
    e.total.assign(problem.sineTerms.size(), 0.0);
    for (std::size_t k = 0; k < problem.types.size(); ++k) {
        // The level is not compared, so a step that moves only the level reuses all the filters'
        // gains. `near` must come with `nearP` and belong to the same list of filter types,
        // because the types are not compared either.
        const bool same = near && std::equal(p.begin() + long(perFilter * k), p.begin() + long(perFilter * (k + 1)),
                                             nearP->begin() + long(perFilter * k));
        e.gains.push_back(same ? near->gains[k] : filterGains(problem, filterAt(problem, p, k)));
        for (std::size_t i = 0; i < e.total.size(); ++i)
            e.total[i] += e.gains.back()[i];
    }
    e.residuals = residualsOf(problem, e.total, levelOf(p));
    e.cost = sumOfSquares(e.residuals);
    return e;
}

// Solves a x = b for a symmetric positive definite a (n by n, by rows) by
// Cholesky; false when a is not.
bool solveSymmetric(std::vector<double> a, std::vector<double>& b, std::size_t n)
{
    // The factor L is written over the lower triangle of `a`, which is why `a` is a copy. `b` is
    // touched only once the factor is complete, so it is unchanged when the answer is false.
    for (std::size_t j = 0; j < n; ++j) {
        double d = a[j * n + j];
        for (std::size_t k = 0; k < j; ++k)
            d -= a[j * n + k] * a[j * n + k];
        // Written as a negation so that a NaN is refused as well.
        if (!(d > 0.0))
            return false;
        a[j * n + j] = std::sqrt(d);
        for (std::size_t i = j + 1; i < n; ++i) {
            double s = a[i * n + j];
            for (std::size_t k = 0; k < j; ++k)
                s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / a[j * n + j];
        }
    }
    // Forward substitution solves L y = b in place.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < i; ++k)
            b[i] -= a[i * n + k] * b[k];
        b[i] /= a[i * n + i];
    }
    // Back substitution solves with the transpose of L, hence the swapped indices. The test
    // decrements an unsigned counter, so the loop stops after row 0 without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k)
            b[i] -= a[k * n + i] * b[k];
        b[i] /= a[i * n + i];
    }
    return true;
}

// The derivatives of the residuals by each free parameter, by forward
// differences: only the filter a parameter belongs to is computed again.
std::vector<std::vector<double>> jacobian(const Problem& problem, const std::vector<double>& p, const Evaluation& at,
                                          const std::vector<std::size_t>& free)
{
    // In the parameter's own units: a millionth of a decibel for a gain, a relative change of
    // about a millionth for a frequency or a Q.
    constexpr double step = 1e-6;
    std::vector<std::vector<double>> columns;
    // The columns follow the order of `free`, not of p; minimise matches them to parameters
    // through the same list.
    for (std::size_t index : free) {
        std::vector<double> moved = p;
        moved[index] += step;
        std::vector<double> total = at.total;
        // The level belongs to no filter: moving it leaves the total gain alone and acts only
        // through levelOf below.
        if (index < problem.types.size() * perFilter) {
            const std::size_t k = index / perFilter;
            const std::vector<double> gains = filterGains(problem, filterAt(problem, moved, k));
            for (std::size_t i = 0; i < total.size(); ++i)
                total[i] += gains[i] - at.gains[k][i];
        }
        std::vector<double> column = residualsOf(problem, total, levelOf(moved));
        for (std::size_t i = 0; i < column.size(); ++i)
            column[i] = (column[i] - at.residuals[i]) / step;
        columns.push_back(std::move(column));
    }
    return columns;
}

// Levenberg-Marquardt over the free parameters, each held within its
// bounds; returns the cost reached.
double minimise(const Problem& problem, std::vector<double>& p, const std::vector<std::size_t>& free)
{
    // `p` is both the starting point and the result. It is replaced only by a trial with a lower
    // cost, so it never ends worse than it began.
    Evaluation at = evaluate(problem, p);
    double damping = 1e-3;
    const std::size_t n = free.size();
    for (int iteration = 0; iteration < 200 && damping < 1e10; ++iteration) {
        const std::vector<std::vector<double>> columns = jacobian(problem, p, at, free);
        std::vector<double> normal(n * n), gradient(n);
        for (std::size_t a = 0; a < n; ++a) {
            // The negated product makes this the right-hand side of the normal equations, so the
            // solution is a step to add to the parameters.
            gradient[a] = -std::inner_product(columns[a].begin(), columns[a].end(), at.residuals.begin(), 0.0);
            for (std::size_t b = 0; b <= a; ++b)
                normal[a * n + b] = normal[b * n + a] =
                    std::inner_product(columns[a].begin(), columns[a].end(), columns[b].begin(), 0.0);
        }
        bool improved = false;
        while (!improved && damping < 1e10) {
            std::vector<double> damped = normal, step = gradient;
            // Damping scales with each parameter's own diagonal, which suits the mixed units. The
            // small constant matters when a column is zero: at a gain of 0 dB neither frequency
            // nor Q changes the response, and the factorisation would fail on a zero diagonal.
            for (std::size_t a = 0; a < n; ++a)
                damped[a * n + a] += damping * normal[a * n + a] + 1e-12;
            if (solveSymmetric(damped, step, n)) {
                std::vector<double> trial = p;
                for (std::size_t a = 0; a < n; ++a) {
                    const Bounds bounds = boundsOf(problem, free[a]);
                    // Each parameter is clamped on its own, which can bend the step away from the
                    // solved direction; the comparison of costs below decides whether it still
                    // helps.
                    trial[free[a]] = std::clamp(trial[free[a]] + step[a], bounds.low, bounds.high);
                }
                // Passing the current evaluation saves computing the filters that are not free.
                Evaluation tried = evaluate(problem, trial, &at, &p);
                if (tried.cost < at.cost) {
                    // Has to be worked out before `at` is replaced. An improvement of at most one
                    // part in 1e10 counts as arrived.
                    const bool converged = at.cost - tried.cost <= 1e-10 * at.cost;
                    p = std::move(trial);
                    at = std::move(tried);
                    // Success moves towards the Gauss-Newton step, failure below towards a
                    // shorter, more cautious one. From 1e-3, 22 failures in a row take the damping
                    // past 1e10 and end the search.
                    damping = std::max(damping / 3.0, 1e-9);
                    improved = true;
                    if (converged)
                        return at.cost;
                    continue;
                }
            }
            damping *= 4.0;
        }
    }
    return at.cost;
}

// Unlike the cost, this counts dips in full and leaves out the boost penalty. It is the figure
// that decides whether another filter is worth adding.
double bandRmsDb(const Problem& problem, const std::vector<double>& p)
{
    const Evaluation at = evaluate(problem, p);
    double sum = 0.0;
    for (std::size_t i = 0; i < problem.bandHz.size(); ++i) {
        const double e = problem.excessDb[i] + at.total[i] - levelOf(p);
        sum += e * e;
    }
    return std::sqrt(sum / double(problem.bandHz.size()));
}

// A starting point in plain units; withFilter turns it into the logarithms the fit uses.
struct Candidate {
    FilterType type;
    double frequencyHz, gainDb, q;
};

double qOfWidth(double octaves)
{
    // The Q of a peak of the given width: one octave gives sqrt(2) / (2 - 1), about 1.41. A
    // stretch of a single point has width 0, so the floor of 1/24 octave keeps the divisor from
    // zero; it gives about 34.6, which is clamped to 20.
    const double ratio = std::exp2(std::max(octaves, 1.0 / 24.0));
    return std::clamp(std::sqrt(ratio) / (ratio - 1.0), lowestPeakQ, highestPeakQ);
}

// Where to try a filter next: peaks at the largest stretches of the
// deviation on one side of the target (a dip's counting half), and a
// shelf at each end of the band.
std::vector<Candidate> candidatesFor(const Problem& problem, const std::vector<double>& p)
{
    const Evaluation at = evaluate(problem, p);
    const std::size_t band = problem.bandHz.size();
    std::vector<double> e(band);
    for (std::size_t i = 0; i < band; ++i)
        e[i] = problem.excessDb[i] + at.total[i] - levelOf(p);
    // Covers the points from first up to but not including end; extreme is the one furthest from
    // the target.
    struct Stretch {
        double weight;
        std::size_t extreme, first, end;
    };
    std::vector<Stretch> stretches;
    // Cuts the band into runs of one sign. Deviations of 1, 3, 2, -4, -2 give two runs, both of
    // area 6, but the dip weighs 3 and so comes second. The area sums points, so closely spaced
    // points count for more.
    for (std::size_t first = 0; first < band;) {
        std::size_t end = first, extreme = first;
        double area = 0.0;
        for (; end < band && (e[end] >= 0.0) == (e[first] >= 0.0); ++end) {
            area += std::abs(e[end]);
            if (std::abs(e[end]) > std::abs(e[extreme]))
                extreme = end;
        }
        stretches.push_back({area * (e[first] < 0.0 ? dipWeight : 1.0), extreme, first, end});
        first = end;
    }
    std::sort(stretches.begin(), stretches.end(), [](const Stretch& a, const Stretch& b) { return a.weight > b.weight; });
    std::vector<Candidate> candidates;
    const auto gainWithin = [&](double gain) { return std::clamp(gain, -deepestCutDb, problem.maxBoostDb); };
    for (std::size_t s = 0; s < stretches.size() && s < candidatePeaks; ++s) {
        const Stretch& stretch = stretches[s];
        // The width is taken at half the extreme's decibels, without leaving the stretch. For 1,
        // 3, 2 the half is 1.5, so the width runs from the 3 to the 2 and leaves out the 1.
        const double half = std::abs(e[stretch.extreme]) / 2.0;
        std::size_t left = stretch.extreme, right = stretch.extreme;
        while (left > stretch.first && std::abs(e[left - 1]) > half)
            --left;
        while (right + 1 < stretch.end && std::abs(e[right + 1]) > half)
            ++right;
        const double octaves = std::log2(problem.bandHz[right] / problem.bandHz[left]);
        // The filter starts with the opposite of the deviation at its centre, held to the bounds
        // the fit will apply.
        candidates.push_back({FilterType::peaking, problem.bandHz[stretch.extreme], gainWithin(-e[stretch.extreme]),
                              qOfWidth(octaves)});
    }
    const auto meanBetween = [&](double low, double high) {
        double sum = 0.0;
        int count = 0;
        for (std::size_t i = 0; i < band; ++i)
            if (problem.bandHz[i] >= low && problem.bandHz[i] <= high)
                sum += e[i], ++count;
        return count == 0 ? 0.0 : sum / count;
    };
    // Each shelf starts an octave inside its end of the band, so 20 to 20000 Hz gives 40 and 10000
    // Hz. In a band narrower than an octave it stays at the opposite end instead of leaving the
    // band.
    const double lowShelfHz = std::min(problem.lowHz * 2.0, problem.highHz);
    const double highShelfHz = std::max(problem.highHz / 2.0, problem.lowHz);
    candidates.push_back({FilterType::lowShelf, lowShelfHz, gainWithin(-meanBetween(problem.lowHz, lowShelfHz)),
                          std::sqrt(0.5)});
    candidates.push_back({FilterType::highShelf, highShelfHz, gainWithin(-meanBetween(highShelfHz, problem.highHz)),
                          std::sqrt(0.5)});
    return candidates;
}

std::vector<double> withFilter(const std::vector<double>& p, const Candidate& c)
{
    // The level is taken off the end and put back after the new filter, since levelOf reads the
    // last element.
    std::vector<double> q(p.begin(), p.end() - 1);
    q.insert(q.end(), {std::log(c.frequencyHz), c.gainDb, std::log(c.q)});
    q.push_back(levelOf(p));
    return q;
}

std::vector<std::size_t> allIndices(std::size_t count)
{
    std::vector<std::size_t> indices(count);
    std::iota(indices.begin(), indices.end(), std::size_t{0});
    return indices;
}

// The filters the fit settles on, one added at a time while each buys
// enough.
std::vector<ParametricFilter> fittedFilters(Problem problem, int most)
{
    // The problem is a copy because its list of types grows here; the caller's stays without
    // filters.
    double meanExcess = std::accumulate(problem.excessDb.begin(), problem.excessDb.end(), 0.0) /
                        double(problem.excessDb.size());
    // With no filters the vector is the level alone, so index 0 below is the level. The mean is
    // only a first guess: dips weigh less, so the weighted fit settles at the mean or above it.
    std::vector<double> p{meanExcess};
    minimise(problem, p, {0});
    double rms = bandRmsDb(problem, p);
    for (int added = 0; added < most && rms > leastWorthwhileDb; ++added) {
        const std::size_t k = problem.types.size();
        std::vector<double> best;
        double bestCost = INFINITY;
        FilterType bestType = FilterType::peaking;
        for (const Candidate& candidate : candidatesFor(problem, p)) {
            Problem tried = problem;
            tried.types.push_back(candidate.type);
            std::vector<double> q = withFilter(p, candidate);
            // A cheap trial: the new filter's three figures and the level move while the earlier
            // filters stand still. With one filter already placed, the free indices are 3, 4, 5
            // and 6.
            const double cost = minimise(tried, q, {perFilter * k, perFilter * k + 1, perFilter * k + 2, perFilter * (k + 1)});
            if (cost < bestCost)
                bestCost = cost, best = std::move(q), bestType = candidate.type;
        }
        Problem grown = problem;
        grown.types.push_back(bestType);
        // The winner is refined with all the filters free, because a new neighbour usually shifts
        // where the earlier ones fit best.
        minimise(grown, best, allIndices(best.size()));
        const double grownRms = bandRmsDb(grown, best);
        // The grown fit is dropped here, so the result is the last set that earned its place. This
        // also ends the loop when the cost fell but the unweighted deviation rose.
        if (rms - grownRms < leastWorthwhileDb)
            break;
        problem = std::move(grown);
        p = std::move(best);
        rms = grownRms;
    }
    std::vector<ParametricFilter> filters;
    for (std::size_t k = 0; k < problem.types.size(); ++k)
        filters.push_back(filterAt(problem, p, k));
    return filters;
}

// A shelf that lifts one end is a shelf that cuts the other end, of the
// same frequency and Q, with the level raised by its gain; the level is
// free and the preamp would take the lift back, so the cut is the one
// kept: it spends no headroom.
ParametricFilter asCut(ParametricFilter filter)
{
    if (filter.type == FilterType::peaking || filter.gainDb <= 0.0)
        return filter;
    // A low shelf of +6 dB at 100 Hz becomes a high shelf of -6 dB at 100 Hz: the same curve, 6 dB
    // lower throughout.
    filter.type = filter.type == FilterType::lowShelf ? FilterType::highShelf : FilterType::lowShelf;
    filter.gainDb = -filter.gainDb;
    return filter;
}

double roundedTo(double value, double unit) { return std::round(value / unit) * unit; }

// The figures as the exports write them.
ParametricFilter asExported(ParametricFilter filter)
{
    // Rounding has to happen before fitCorrection works out the preamp and the prediction, so that
    // both describe the filters as written out and not the finer ones of the fit.
    filter.frequencyHz = roundedTo(filter.frequencyHz, 0.1);
    filter.gainDb = roundedTo(filter.gainDb, 0.1);
    filter.q = std::max(roundedTo(filter.q, 0.01), 0.01);
    return filter;
}

// The axis on which no boost may pass the limit: the response's band and
// beyond it, to near half the rate.
std::vector<double> checkAxis(double sampleRate)
{
    std::vector<double> axis;
    // 48 points to the octave; at a rate of 48000 Hz the axis ends below 23520 Hz.
    for (double f = 10.0; f < 0.49 * sampleRate; f *= std::exp2(1.0 / 48.0))
        axis.push_back(f);
    return axis;
}

// Takes the values from `from` up to but not including `end`; the range must hold at least one, as
// its length is the divisor.
double meanOf(const std::vector<double>& values, std::size_t from, std::size_t end)
{
    return std::accumulate(values.begin() + long(from), values.begin() + long(end), 0.0) / double(end - from);
}

Deviation deviationOf(const std::vector<double>& difference, std::size_t from, std::size_t end)
{
    // The mean is taken out first, so a constant offset such as the preamp does not count as
    // deviation. The sum of squares gathers in rmsDb and becomes the root mean square only at the
    // end.
    const double level = meanOf(difference, from, end);
    Deviation deviation;
    for (std::size_t i = from; i < end; ++i) {
        deviation.rmsDb += (difference[i] - level) * (difference[i] - level);
        deviation.largestDb = std::max(deviation.largestDb, std::abs(difference[i] - level));
    }
    deviation.rmsDb = std::sqrt(deviation.rmsDb / double(end - from));
    return deviation;
}

} // namespace

std::string bandProblem(const Response& response, double lowHz, double highHz)
{
    const auto bandText = [](double low, double high) { return frequencyText(low) + " to " + frequencyText(high); };
    // The response must hold at least one point, and the points must rise in frequency for its
    // ends to be its range.
    const double first = response.points.front().frequencyHz, last = response.points.back().frequencyHz;
    if (highHz < first || lowHz > last)
        return response.name + ": the band " + bandText(lowHz, highHz) + " lies outside the response, which goes from " +
               bandText(first, last);
    // Both limits count as inside, as in inverseWithin and fitCorrection.
    const auto inBand = std::count_if(response.points.begin(), response.points.end(), [&](const FrequencyPoint& point) {
        return point.frequencyHz >= lowHz && point.frequencyHz <= highHz;
    });
    if (inBand < leastPointsInBand)
        return response.name + ": only " + std::to_string(inBand) + " points from " + bandText(lowHz, highHz) +
               "; at least " + std::to_string(leastPointsInBand) + " are needed";
    return {};
}

std::vector<FrequencyPoint> inverseWithin(const AveragedResponse& response, double lowHz, double highHz,
                                          double maxBoostDb)
{
    std::vector<FrequencyPoint> shape;
    double sum = 0.0;
    for (std::size_t i = 0; i < response.frequencyHz.size(); ++i)
        if (response.frequencyHz[i] >= lowHz && response.frequencyHz[i] <= highHz) {
            // gainDb holds the measured level for now; the inverse needs the mean, which is known
            // only after the whole band has been read.
            shape.push_back({response.frequencyHz[i], response.magnitudeDb[i], std::nullopt});
            sum += response.magnitudeDb[i];
        }
    // The band must hold at least one point, or this divides by zero.
    const double level = sum / double(shape.size());
    // Levels of 66, 60 and 54 dB have a mean of 60 and become -6, 0 and +6; with a boost limit of
    // 3 the last is held to 3. Cuts are not limited.
    for (FrequencyPoint& point : shape)
        point.gainDb = std::min(level - point.gainDb, maxBoostDb);
    return shape;
}

std::vector<double> filtersMagnitudeDb(const std::vector<ParametricFilter>& filters,
                                       const std::vector<double>& frequenciesHz, double sampleRate)
{
    std::vector<BiquadCoefficients> cascade;
    for (const ParametricFilter& filter : filters)
        cascade.push_back(biquadOf(filter, sampleRate));
    return cascadeMagnitudeDb(cascade, frequenciesHz, sampleRate);
}

CorrectionOrProblem fitCorrection(const AveragedResponse& response, const CorrectionRequest& request)
{
    Correction c;
    c.sampleRate = request.sampleRate;
    // Points at half the rate or above are left out, since a digital filter cannot shape them. The
    // result's arrays can therefore be shorter than the response.
    for (std::size_t i = 0; i < response.frequencyHz.size(); ++i)
        if (response.frequencyHz[i] < 0.5 * request.sampleRate) {
            c.frequencyHz.push_back(response.frequencyHz[i]);
            c.measuredDb.push_back(response.magnitudeDb[i]);
        }
    // Both searches need the frequencies in rising order. `end` lies one past the last point at or
    // below highHz, so both limits are included.
    const auto first = std::lower_bound(c.frequencyHz.begin(), c.frequencyHz.end(), request.lowHz);
    const auto end = std::upper_bound(c.frequencyHz.begin(), c.frequencyHz.end(), request.highHz);
    if (end - first < leastPointsInBand)
        return {std::nullopt, "the band holds fewer than " + std::to_string(leastPointsInBand) + " points of the response"};
    const std::size_t from = std::size_t(first - c.frequencyHz.begin()), to = std::size_t(end - c.frequencyHz.begin());
    // The band shrinks to the points it really holds, and these are the limits the filters'
    // frequencies are kept to.
    c.lowHz = c.frequencyHz[from];
    c.highHz = c.frequencyHz[to - 1];

    // Without a target the aim is a flat line at 0 dB; only its shape matters, as the level is
    // fitted.
    std::vector<double> targetDb(c.frequencyHz.size(), 0.0);
    if (!request.target.empty())
        for (std::size_t i = 0; i < targetDb.size(); ++i)
            targetDb[i] = gainDbAt(request.target, c.frequencyHz[i]);
    Problem problem{{}, {c.frequencyHz.begin() + long(from), c.frequencyHz.begin() + long(to)}, {}, checkAxis(request.sampleRate),
                    request.sampleRate, request.maxBoostDb, c.lowHz, c.highHz, {}};
    // The band goes first and the check axis after it, because residualsOf finds the check's gains
    // at an offset of the band's size.
    for (const std::vector<double>* axis : {&problem.bandHz, &problem.checkHz})
        for (double f : *axis)
            problem.sineTerms.push_back(sineTermOf(f, request.sampleRate));
    for (std::size_t i = from; i < to; ++i)
        problem.excessDb.push_back(c.measuredDb[i] - targetDb[i]);

    // Turning boosts into cuts shifts the curve by a constant, which the preamp and the levels
    // worked out below take up.
    for (const ParametricFilter& filter : fittedFilters(problem, request.filters))
        c.filters.push_back(asExported(asCut(filter)));
    std::sort(c.filters.begin(), c.filters.end(),
              [](const ParametricFilter& a, const ParametricFilter& b) { return a.frequencyHz < b.frequencyHz; });

    // The filters' own frequencies join the axis because a narrow peak can reach its top between
    // two of the axis's points.
    std::vector<double> check = checkAxis(request.sampleRate);
    for (const ParametricFilter& filter : c.filters)
        check.push_back(filter.frequencyHz);
    const std::vector<double> checkGains = filtersMagnitudeDb(c.filters, check, request.sampleRate);
    const double loudest = *std::max_element(checkGains.begin(), checkGains.end());
    // Rounded up to a tenth so that the preamp covers the whole boost: 2.31 dB gives -2.4. The
    // tiny subtraction keeps a boost of 2.3 that came out a hair high from costing another tenth.
    // The preamp only lowers.
    c.preampDb = loudest > 0.0 ? -std::ceil(loudest * 10.0 - 1e-9) / 10.0 : 0.0;

    // The prediction covers the whole kept response, beyond the band too, while the deviations
    // below count only the band.
    const std::vector<double> gains = filtersMagnitudeDb(c.filters, c.frequencyHz, request.sampleRate);
    std::vector<double> before(c.frequencyHz.size()), after(c.frequencyHz.size());
    for (std::size_t i = 0; i < c.frequencyHz.size(); ++i) {
        c.predictedDb.push_back(c.measuredDb[i] + gains[i] + c.preampDb);
        before[i] = c.measuredDb[i] - targetDb[i];
        after[i] = c.predictedDb[i] - targetDb[i];
    }
    c.before = deviationOf(before, from, to);
    c.after = deviationOf(after, from, to);
    // Raises or lowers the target to the mean of the corrected response in the band, so that the
    // two curves lie over each other when compared.
    const double level = meanOf(after, from, to);
    for (std::size_t i = 0; i < targetDb.size(); ++i)
        c.targetDb.push_back(targetDb[i] + level);
    return {std::move(c), {}};
}

} // namespace velorin
