// SPDX-License-Identifier: GPL-3.0-or-later
#include "correction/Response.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace velorin {

namespace {

using Json = nlohmann::json;

// Power of a gain in dB, held to figures a double holds, as a hostile
// file's need not be.
double powerOf(double gainDb) { return std::pow(10.0, std::clamp(gainDb, -300.0, 300.0) / 10.0); }

// The name goes in front so that the caller can show the message as it stands; `unreadable` stays
// false, since the content was at hand.
ResponsesRead refused(const std::string& name, const std::string& why) { return {{}, name + ": " + why}; }

std::optional<double> finiteNumber(const Json& value)
{
    // The type is checked first because get<double>() throws on a string or null.
    if (!value.is_number())
        return std::nullopt;
    const double number = value.get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// One channel of a measurement: its "response" array and "sample_rate".
std::optional<std::string> readChannel(const Json& channel, Response& response)
{
    if (!channel.is_object() || !channel.contains("response") || !channel["response"].is_array())
        return "no \"response\" array of points, as measure --json writes";
    // A missing rate is accepted and leaves sampleRate empty; one that is present but unusable
    // refuses the channel.
    if (const auto rate = channel.find("sample_rate"); rate != channel.end()) {
        // Read as 64 bits and held to the range before the narrowing to int below. A rate written
        // as 48000.0 is refused too, being no JSON integer.
        if (!rate->is_number_integer() || rate->get<std::int64_t>() < 1000 || rate->get<std::int64_t>() > 10'000'000)
            return "the sample_rate is no rate of samples a second";
        response.sampleRate = rate->get<int>();
    }
    std::size_t index = 0;
    for (const Json& point : channel["response"]) {
        const std::string where = "point " + std::to_string(++index) + " of the response";
        if (!point.is_object() || !point.contains("frequency_hz") || !point.contains("magnitude_db"))
            return where + " has no frequency_hz and magnitude_db";
        const std::optional<double> frequency = finiteNumber(point["frequency_hz"]);
        const std::optional<double> gain = finiteNumber(point["magnitude_db"]);
        if (!frequency || !gain)
            return where + ": the frequency or the magnitude is not a number (NaN, infinite or null)";
        // averageOnLogAxis() takes the logarithm of these frequencies.
        if (!(*frequency > 0.0))
            return where + ": the frequency must be above 0 Hz";
        // Strictly rising, so duplicates are refused as well: the averaging takes the first and
        // last points as the range's ends, and meanPowerBetween() walks the points once, in order.
        if (!response.points.empty() && *frequency <= response.points.back().frequencyHz)
            return where + ": the frequencies must rise, but this one is not above the one before";
        FrequencyPoint read{*frequency, *gain, std::nullopt};
        // Phase is optional: a null or non-numeric one leaves the point without phase instead of
        // refusing it.
        if (const auto phase = point.find("phase_deg"); phase != point.end())
            read.phaseDegrees = finiteNumber(*phase);
        response.points.push_back(read);
    }
    if (response.points.empty())
        return "the response holds no points";
    return std::nullopt;
}

ResponsesRead parseJson(const std::string& text, const std::string& name)
{
    // With exceptions off, a syntax error comes back as a discarded value.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return refused(name, "not a JSON object, nor lines of frequency and dB");
    // These point into `document`, which must outlive them.
    std::vector<const Json*> channels;
    if (const auto list = document.find("channels"); list != document.end() && list->is_array())
        for (const Json& channel : *list)
            channels.push_back(&channel);
    else
        channels.push_back(&document);
    ResponsesRead read;
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // A lone channel keeps the plain name; of two in a.json, the first becomes "a.json channel
        // 1".
        Response response{channels.size() == 1 ? name : name + " channel " + std::to_string(c + 1), {}, {}};
        // One bad channel refuses the whole measurement, including channels already read.
        if (const std::optional<std::string> problem = readChannel(*channels[c], response))
            return refused(response.name, *problem);
        read.responses.push_back(std::move(response));
    }
    // Reached when "channels" is an empty array.
    if (read.responses.empty())
        return refused(name, "the measurement holds no channel");
    return read;
}

// The response's power over [low, high), or none where it has fewer than
// two points there.
std::optional<double> meanPowerBetween(const std::vector<FrequencyPoint>& points, std::size_t& from, double low,
                                       double high)
{
    // `from` is the caller's cursor for this response and only moves forward, so successive calls
    // must not lower `low`.
    while (from < points.size() && points[from].frequencyHz < low)
        ++from;
    double power = 0.0;
    std::size_t count = 0;
    for (std::size_t i = from; i < points.size() && points[i].frequencyHz < high; ++i, ++count)
        power += powerOf(points[i].gainDb);
    return count >= 2 ? std::optional<double>(power / double(count)) : std::nullopt;
}

} // namespace

ResponsesRead parseResponses(const std::string& text, const std::string& name)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Only an opening brace selects JSON; everything else, empty text included, goes to the table
    // parser.
    if (first != std::string::npos && text[first] == '{')
        return parseJson(text, name);
    FrequencyTableRead table = parseFrequencyTable(text);
    if (!table.problem.empty())
        return refused(name, table.problem);
    return {{Response{name, std::move(table.points), std::nullopt}}, {}};
}

ResponsesRead readResponseFile(const std::string& path)
{
    const TextRead read = readSmallTextFile(path, largestResponseBytes, "a response");
    if (!read.text)
        return {{}, read.problem, read.error != 0};
    return parseResponses(*read.text, path);
}

AveragedOrProblem averageOnLogAxis(const std::vector<Response>& responses, int pointsPerOctave)
{
    // The range narrows to the overlap: 20 to 20000 Hz and 50 to 16000 Hz leave 50 to 16000 Hz.
    // Each response needs at least one point.
    double lowest = 0.0, highest = INFINITY;
    for (const Response& response : responses) {
        lowest = std::max(lowest, response.points.front().frequencyHz);
        highest = std::min(highest, response.points.back().frequencyHz);
    }
    if (!(lowest < highest))
        return {std::nullopt, "the responses share no frequencies"};
    AveragedResponse averaged;
    for (const Response& response : responses)
        if (!averaged.sampleRate)
            averaged.sampleRate = response.sampleRate;
    const double step = 1.0 / pointsPerOctave;
    // Half a step as a ratio, so that neighbouring shares meet: at 12 points per octave it is
    // about 1.0293, and 1 kHz takes in 971.5 to 1029.3 Hz.
    const double halfShare = std::exp2(step / 2.0);
    std::vector<std::size_t> from(responses.size(), 0);
    // k counts steps from 1 kHz, rounded up so as not to start below the overlap: from 20 Hz at 12
    // per octave, -67.7 becomes -67, or 20.86 Hz. Each frequency is computed from k afresh, so
    // rounding errors do not build up.
    for (long k = static_cast<long>(std::ceil(std::log2(lowest / 1000.0) * pointsPerOctave));; ++k) {
        const double frequency = 1000.0 * std::exp2(double(k) * step);
        if (frequency > highest)
            break;
        double power = 0.0;
        for (std::size_t r = 0; r < responses.size(); ++r) {
            const std::optional<double> share =
                meanPowerBetween(responses[r].points, from[r], frequency / halfShare, frequency * halfShare);
            power += share ? *share : powerOf(gainDbAt(responses[r].points, frequency));
        }
        averaged.frequencyHz.push_back(frequency);
        // The mean is of powers, not decibels: 0 dB and 6 dB give about 3.96 dB, not 3.
        // powerOf()'s clamp keeps the logarithm's argument above zero.
        averaged.magnitudeDb.push_back(10.0 * std::log10(power / double(responses.size())));
    }
    // A narrow overlap can fall between axis points, as 1100 to 1900 Hz does at one point per
    // octave.
    if (averaged.frequencyHz.empty())
        return {std::nullopt, "the responses share too few frequencies"};
    return {std::move(averaged), {}};
}

} // namespace velorin
