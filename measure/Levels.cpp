/*
 * Computes the gains of the A, C and Z weightings in dB, maps weightings to and from their
 * letters, and averages a signal's mean squares over time. The two response functions give linear
 * gains, which weightingDb turns into dB and shifts so that 1 kHz reads 0.
 */
#include "measure/Levels.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace velorin {

namespace {

using namespace weightingPoles;

// The gains that bring the weightings to 0 dB at 1 kHz.
constexpr double aAtKiloHertz = -2.000, cAtKiloHertz = -0.062;

// Takes the frequency squared, in which the double poles need no square root.
double cResponse(double f2Hz)
{
    return f4 * f4 * f2Hz / ((f2Hz + f1 * f1) * (f2Hz + f4 * f4));
}

double aResponse(double f2Hz)
{
    return cResponse(f2Hz) * f2Hz / std::sqrt((f2Hz + f2 * f2) * (f2Hz + f3 * f3));
}

} // namespace

double weightingDb(Weighting weighting, double frequencyHz)
{
    const double square = frequencyHz * frequencyHz;
    switch (weighting) {
    case Weighting::a:
        return 20.0 * std::log10(aResponse(square)) - aAtKiloHertz;
    case Weighting::c:
        return 20.0 * std::log10(cResponse(square)) - cAtKiloHertz;
    case Weighting::z:
        break;
    }
    return 0.0;
}

const char* weightingName(Weighting weighting)
{
    switch (weighting) {
    case Weighting::a:
        return "A";
    case Weighting::c:
        return "C";
    case Weighting::z:
        break;
    }
    return "Z";
}

std::optional<Weighting> weightingNamed(const std::string& name)
{
    // Lower case is taken too: "a" finds the same weighting as "A".
    for (const Weighting weighting : {Weighting::z, Weighting::a, Weighting::c})
        if (name.size() == 1 && std::toupper(static_cast<unsigned char>(name[0])) == weightingName(weighting)[0])
            return weighting;
    return std::nullopt;
}

void TimeWeighting::add(double meanSquare, double seconds)
{
    // A stretch as long as the time constant keeps 1/e, about 37 %, of the old average.
    const double kept = std::exp(-seconds / timeConstant_);
    exponential_ = kept * exponential_ + (1.0 - kept) * meanSquare;
    energy_ += meanSquare * seconds;
    elapsed_ += seconds;
    highest_ = std::max(highest_, exponential_);
}

// A mean square of 0 gives minus infinity.
double dbfsOfMeanSquare(double meanSquare) { return 10.0 * std::log10(2.0 * meanSquare); }

} // namespace velorin
