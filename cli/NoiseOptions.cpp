/*
 * Turns the noise options of a command line into one NoiseSettings, or into a single error text
 * that names the option at fault. addNoiseOptions registers the options, and CLI11's parse then
 * stores their raw texts in a NoiseOptionValues, which has to outlive that parse.
 * settingsFromOptions comes after it: it starts from the defaults or a preset, lets the small text
 * parsers overwrite the fields whose options were given, adds the shape, and checks the combined
 * result. The parsers return an empty optional for text they refuse, and Reader turns the first
 * refusal into the error and skips the readings after it.
 */
#include "NoiseOptions.h"

#include "Minutes.h"

#include "analysis/Analysis.h"
#include "correction/Correction.h"
#include "noise/Presets.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

using namespace velorin;

namespace {

// The exponent is the x of a power spectrum falling as 1/f^x, so a negative one, as for blue and
// violet, rises with frequency.
struct NamedColour {
    const char* name;
    double exponent;
};
constexpr std::array<NamedColour, 5> namedColours{
    {{"white", 0.0}, {"pink", 1.0}, {"brown", 2.0}, {"blue", -1.0}, {"violet", -2.0}}};

// A decimal as people write it: an optional sign, digits and at most one
// point. No exponent, hex, spaces, inf or nan, all of which strtod takes.
std::optional<double> parseDecimal(std::string_view text)
{
    // The sign is taken off by hand because std::from_chars accepts no leading plus. A second
    // sign, as in "+-3", then fails the character check below.
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+'))
        text.remove_prefix(1);
    // At least one digit is required, so "." and the empty text are refused while ".5" and "5."
    // pass.
    if (text.find_first_not_of("0123456789.") != std::string_view::npos ||
        text.find_first_of("0123456789") == std::string_view::npos || std::count(text.begin(), text.end(), '.') > 1)
        return std::nullopt;
    double value = 0.0;
    // from_chars ignores the locale, so the decimal point stays a point everywhere. A number too
    // large for a double comes back as an error and is refused too.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

struct Unit {
    std::string_view name;
    double factor;
};
constexpr std::array<Unit, 2> frequencyUnits{{{"Hz", 1.0}, {"kHz", 1000.0}}};

// A decimal, or a decimal followed directly by one of the units.
template <std::size_t n> std::optional<double> parseWithUnit(std::string_view text, const std::array<Unit, n>& units)
{
    // A unit that matches but leaves no decimal before it does not end the search. "5kHz" also
    // ends with "Hz", which leaves "5k" and fails; the next unit, "kHz", leaves "5" and gives
    // 5000. A space before the unit is refused, since parseDecimal takes none.
    for (const Unit& unit : units)
        if (text.size() > unit.name.size() && text.ends_with(unit.name))
            if (const auto value = parseDecimal(text.substr(0, text.size() - unit.name.size())))
                return *value * unit.factor;
    return parseDecimal(text);
}

std::optional<double> parseFrequency(std::string_view text) { return parseWithUnit(text, frequencyUnits); }

// Makes a parser for a decimal with or without the one given unit: with "dBFS", both "-20" and
// "-20dBFS" give -20. The returned lambda keeps a view of the unit's characters and no copy, so
// pass a string literal, which lives as long as the program.
template <std::size_t length> auto numberIn(const char (&unit)[length])
{
    return [unit = std::string_view(unit)](std::string_view text) {
        return parseWithUnit(text, std::array<Unit, 1>{{{unit, 1.0}}});
    };
}

std::optional<long long> parseWhole(std::string_view text)
{
    // Eighteen digits always fit a long long, so std::stoll below cannot throw. Signs are refused
    // here, and leading zeros count towards the eighteen.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos || text.size() > 18)
        return std::nullopt;
    return std::stoll(std::string(text));
}

// Any seed the settings hold, the window's nineteen digits among them.
std::optional<std::uint64_t> parseSeed(std::string_view text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t seed = 0;
    // No limit on the digits is needed as in parseWhole: from_chars reports a value beyond 64 bits
    // as an error, so 18446744073709551615 passes and 18446744073709551616 is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return seed;
}

std::optional<long long> parseWholeHz(std::string_view text)
{
    const auto hz = parseFrequency(text);
    // The tolerance absorbs the rounding of the kHz product, so 44.1kHz becomes 44100, while
    // 44.1005kHz is half a hertz off and refused. The upper bound keeps llround within a long
    // long.
    if (!hz || *hz < 0.0 || *hz > 1e12 || std::abs(*hz - std::round(*hz)) > 1e-6)
        return std::nullopt;
    return std::llround(*hz);
}

// Time units in the order they may follow each other.
constexpr std::array<Unit, 4> timeUnits{{{"h", 3600.0}, {"min", 60.0}, {"m", 60.0}, {"s", 1.0}}};
// One rank for each entry of timeUnits, in the same order; change both together. "min" and "m"
// share a rank, so a text cannot hold both.
constexpr std::array<int, 4> timeUnitRanks{0, 1, 1, 2};

// "1h30min", "1m30s", "90s": each unit at most once, largest first.
std::optional<double> parseTimeInUnits(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    double total = 0.0;
    // Below the lowest rank, so that any unit may come first.
    int lowestRank = -1;
    while (!text.empty()) {
        const std::size_t unitAt = text.find_first_not_of("0123456789.");
        // Position 0 means a unit without a number, or a leading sign; npos means a number without
        // a unit. Both are refused, so "1h30" is no time here.
        if (unitAt == 0 || unitAt == std::string_view::npos)
            return std::nullopt;
        const auto value = parseDecimal(text.substr(0, unitAt));
        const std::string_view rest = text.substr(unitAt);
        std::size_t u = 0;
        // The first unit that starts the rest wins, which is why "min" stands before "m" in the
        // table: the other way round, "30min" would match "m" and leave "in" behind.
        while (u < timeUnits.size() && !rest.starts_with(timeUnits[u].name))
            ++u;
        // Ranks must rise strictly, which rules out both a repeated unit and a larger one after a
        // smaller: "1h30min" has ranks 0 and 1 and gives 3600 + 1800 = 5400, while "30min1h" is
        // refused.
        if (!value || u == timeUnits.size() || timeUnitRanks[u] <= lowestRank)
            return std::nullopt;
        total += *value * timeUnits[u].factor;
        lowestRank = timeUnitRanks[u];
        text = rest.substr(timeUnits[u].name.size());
    }
    return total;
}

// "1:30:00", "0:01:11.332" or "4:30": hours or minutes first, then
// minutes and seconds of two digits below 60, only the last with a fraction.
std::optional<double> parseClock(std::string_view text)
{
    double total = 0.0;
    for (int field = 0;; ++field) {
        const std::size_t colon = text.find(':');
        const bool last = colon == std::string_view::npos;
        // Without a further colon the position is npos, and substr then takes all that is left.
        const std::string_view digits = text.substr(0, colon);
        const auto value = parseDecimal(digits);
        // The number of characters before the point, or the field's whole length when there is no
        // point, since find then returns npos and min picks the size.
        const std::size_t wholeDigits = std::min(digits.find('.'), digits.size());
        // The first field has no upper limit, so "90:00" is 5400 seconds. Later ones need two
        // characters before the point and a value below 60: "4:5" and "4:60" are both refused.
        if (!value || *value < 0.0 || digits.starts_with('+') || (!last && wholeDigits != digits.size()) ||
            (field > 0 && (wholeDigits != 2 || *value >= 60.0)))
            return std::nullopt;
        // Each further field moves the earlier ones up by a factor of 60: "1:30:00" runs through
        // 1, 90 and 5400.
        total = total * 60.0 + *value;
        // Fields count from 0, so a last field of 1 or 2 means two or three fields in all. A text
        // without a colon or with four fields ends here without a value.
        if (last)
            return field == 1 || field == 2 ? std::optional(total) : std::nullopt;
        text.remove_prefix(colon + 1);
    }
}

// Fills `target` from `text` when the option was given; a text that is not
// a value of its kind, the empty one too, becomes the error.
class Reader {
public:
    // Keeps a reference to the caller's text, which must outlive the reader. An error already in
    // it makes the reads that follow do nothing.
    explicit Reader(std::string& error) : error_(error) {}

    template <typename Parse, typename Store>
    void read(const std::optional<std::string>& text, const char* option, const char* expected, Parse parse, Store store)
    {
        // An option that was not given leaves its target alone, which is how a preset's or default
        // value survives. After an error nothing more is stored, so the first problem is the one
        // reported.
        if (!text || !error_.empty())
            return;
        const auto value = parse(*text);
        if (!value) {
            error_ = std::string(option) + ": " + expected + ", not \"" + *text + "\"";
            return;
        }
        store(*value);
    }

private:
    std::string& error_;
};

// Names are compared exactly, case included, before the text is tried as a number, so "pink" and
// "1" both give 1.0. The exponent's range is not checked here.
std::optional<double> parseColour(const std::string& text)
{
    for (const NamedColour& c : namedColours)
        if (text == c.name)
            return c.exponent;
    return parseDecimal(text);
}

// An exact, case-sensitive lookup; a name outside the table gives no value, which Reader reports
// with the option's expected text.
template <typename Enum, std::size_t n>
std::optional<Enum> parseName(const std::string& text, const std::array<std::pair<const char*, Enum>, n>& names)
{
    for (const auto& [name, value] : names)
        if (text == name)
            return value;
    return std::nullopt;
}

constexpr std::array<std::pair<const char*, SampleFormat>, 4> formatNames{
    {{"pcm16", SampleFormat::pcm16}, {"pcm24", SampleFormat::pcm24}, {"pcm32", SampleFormat::pcm32},
     {"float32", SampleFormat::float32}}};
constexpr std::array<std::pair<const char*, Dither>, 2> ditherNames{{{"none", Dither::none}, {"tpdf", Dither::tpdf}}};
// "rms" selects LevelReference::square: the RMS of a full-scale square wave is full scale itself,
// whereas that of a full-scale sine lies about 3 dB lower.
constexpr std::array<std::pair<const char*, LevelReference>, 2> referenceNames{
    {{"sine", LevelReference::sine}, {"rms", LevelReference::square}}};

struct Notch {
    double centre;
    // Empty when the text named just a centre, so that readSound can leave the width already in
    // the settings.
    std::optional<double> octaves;
};
std::optional<Notch> parseNotch(const std::string& text)
{
    const std::size_t colon = text.find(':');
    // Takes the whole text when there is no colon, as substr stops at its end. The centre may
    // carry a unit, the octaves may not: "1kHz:0.5" gives 1000 and 0.5.
    const auto centre = parseFrequency(std::string_view(text).substr(0, colon));
    if (!centre)
        return std::nullopt;
    if (colon == std::string::npos)
        return Notch{*centre, std::nullopt};
    const auto octaves = parseDecimal(std::string_view(text).substr(colon + 1));
    if (!octaves)
        return std::nullopt;
    return Notch{*centre, *octaves};
}

constexpr const char* timeExpected = "expected a time such as 90s, 1.5min, 1h30m, 8h or 1:30:00";

void readSound(Reader& r, const NoiseOptionValues& v, NoiseSettings& s)
{
    r.read(v.colour, "--colour", "expected a colour name (white, pink, brown, blue, violet) or an exponent",
           parseColour, [&](double e) { s.exponent = e; });
    r.read(v.lowCut, "--low-cut", "expected a frequency in Hz", parseFrequency, [&](double f) { s.lowCutHz = f; });
    r.read(v.highCut, "--high-cut", "expected a frequency in Hz", parseFrequency, [&](double f) { s.highCutHz = f; });
    // Clamped before the cast to int, because a huge number could otherwise wrap into a valid
    // order: 4294967300 would typically become 4. The 1000 that replaces it is still none of the
    // orders offered.
    r.read(v.order, "--order", "expected 0, 2, 4 or 8", parseWhole,
           [&](long long o) { s.filterOrder = static_cast<int>(std::min<long long>(o, 1000)); });
    r.read(v.notch, "--notch", "expected HZ or HZ:OCTAVES", parseNotch, [&](const Notch& n) {
        s.notchHz = n.centre;
        if (n.octaves)
            s.notchOctaves = *n.octaves;
    });
    if (v.exactMagnitudes)
        s.magnitudes = Magnitudes::exact;
}

// An explicit level says what it sets, whatever a preset had set.
void readLevel(Reader& r, const NoiseOptionValues& v, NoiseSettings& s)
{
    // Builds the store function for one level target. The inner lambda copies t, which is gone
    // once this call returns, and refers to s, which outlives the reads below.
    const auto target = [&s](LevelTarget t) {
        return [&s, t](double db) {
            s.levelTarget = t;
            s.levelDb = db;
        };
    };
    r.read(v.level, "--level", "expected an RMS level in dBFS", numberIn("dBFS"), target(LevelTarget::rms));
    r.read(v.levelReference, "--level-reference", "expected sine or rms",
           [](const std::string& t) { return parseName(t, referenceNames); }, [&](LevelReference x) { s.levelReference = x; });
    r.read(v.peak, "--peak", "expected a peak in dBFS", numberIn("dBFS"), target(LevelTarget::peak));
    r.read(v.loudness, "--loudness", "expected a loudness in LUFS", numberIn("LUFS"), target(LevelTarget::loudness));
    r.read(v.crest, "--crest", "expected a crest factor in dB", numberIn("dB"), [&](double db) { s.crestDb = db; });
    if (v.allowClipping)
        s.allowClipping = true;
}

void readFormat(Reader& r, const NoiseOptionValues& v, NoiseSettings& s)
{
    // parseWholeHz lets through values up to 1e12, too large for an int. The clamp to 2^30 fits
    // one and stays far above the highest rate offered, so a too-high rate remains too high.
    r.read(v.rate, "--rate", "expected a whole number of Hz from 8000 to 384000", parseWholeHz,
           [&](long long hz) { s.sampleRate = static_cast<int>(std::min<long long>(hz, 1LL << 30)); });
    // A preset may fix the period's samples; a time given wins over them.
    r.read(v.period, "--period", timeExpected, parseDuration, [&](double seconds) {
        s.periodSeconds = seconds;
        s.periodOrder = 0;
    });
    r.read(v.channels, "--channels", "expected a whole number from 1 to 8", parseWhole,
           [&](long long n) { s.channels = static_cast<int>(std::min<long long>(n, 1000)); });
    r.read(v.correlation, "--correlation", "expected a number from -1 to 1", parseDecimal,
           [&](double c) { s.correlation = c; });
    r.read(v.format, "--format", "expected pcm16, pcm24, pcm32 or float32",
           [](const std::string& t) { return parseName(t, formatNames); }, [&](SampleFormat f) { s.format = f; });
    r.read(v.dither, "--dither", "expected none or tpdf", [](const std::string& t) { return parseName(t, ditherNames); },
           [&](Dither d) { s.dither = d; });
    r.read(v.seed, "--seed", "expected a whole number from 0 to 18446744073709551615", parseSeed,
           [&](std::uint64_t seed) { s.seed = seed; });
}

void readLength(Reader& r, const NoiseOptionValues& v, NoiseSettings& s)
{
    // A plain number instead of an optional text, held to its range by addMinutesOption. It is
    // copied whether or not the option was given, and so replaces a preset's minutes.
    s.minutes = v.minutes;
    r.read(v.duration, "--duration", "expected a duration such as 90s, 1.5min, 1h30m, 8h or 1:30:00", parseDuration, [&](double seconds) { s.durationSeconds = seconds; });
    if (v.cut)
        s.cutExactly = true;
    r.read(v.fadeIn, "--fade-in", timeExpected, parseDuration, [&](double t) { s.fadeInSeconds = t; });
    r.read(v.fadeOut, "--fade-out", timeExpected, parseDuration, [&](double t) { s.fadeOutSeconds = t; });
}

std::string decibelText(double db)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB", db);
    return text;
}

// The responses' inverse as the settings' shape; what is wrong with them
// otherwise.
std::string readShape(const NoiseOptionValues& v, NoiseSettings& s)
{
    FrequencyBand band{20.0, 20000.0};
    if (v.shapeBand) {
        const std::optional<FrequencyBand> given = parseBand(*v.shapeBand);
        if (!given)
            return "--band: \"" + *v.shapeBand + "\" is not LOW:HIGH in Hz with 0 < LOW < HIGH";
        band = *given;
    }
    double maxBoost = 6.0;
    if (v.maxBoost) {
        const std::optional<double> given = parseDecimal(*v.maxBoost);
        if (!given || *given < 0.0 || *given > 24.0)
            return "--max-boost: expected a number of dB from 0 to 24";
        maxBoost = *given;
    }
    std::vector<Response> responses;
    // One file may hold several responses. Each has to pass the band check before it joins the
    // average, and the first file or response that fails ends the reading.
    for (const std::string& path : v.shape) {
        ResponsesRead read = readResponseFile(path);
        if (!read.problem.empty())
            return "--shape " + read.problem;
        for (Response& response : read.responses) {
            if (const std::string problem = bandProblem(response, band.lowHz, band.highHz); !problem.empty())
                return "--shape " + problem;
            responses.push_back(std::move(response));
        }
    }
    const AveragedOrProblem averaged = averageOnLogAxis(responses, 48);
    if (!averaged.response)
        return "--shape: " + averaged.problem;
    for (const FrequencyPoint& point : inverseWithin(*averaged.response, band.lowHz, band.highHz, maxBoost))
        s.shape.push_back({point.frequencyHz, point.gainDb});
    // Has to come before the name is built, since front() and back() below need at least one
    // point.
    if (s.shape.empty())
        return "--shape: the responses have no point from " + frequencyText(band.lowHz) + " to " + frequencyText(band.highHz);
    // The frequencies named are those of the first and last point in the shape, which may lie
    // inside the band that was asked for.
    s.shapeName = "the inverse of " + (v.shape.size() == 1 ? v.shape.front() : std::to_string(v.shape.size()) + " responses averaged") +
                  " from " + frequencyText(s.shape.front().frequencyHz) + " to " + frequencyText(s.shape.back().frequencyHz) +
                  ", lifting at most " + decibelText(maxBoost);
    return {};
}

// An option given that would change nothing of the sound, and why.
std::string optionWithoutEffect(const NoiseOptionValues& v, const NoiseSettings& s)
{
    // Judged on the finished settings, so a preset with two or more channels makes --correlation
    // valid without --channels.
    if (v.correlation && s.channels == 1)
        return "--correlation: there is only one channel; give --channels 2 or more";
    // readShape is what parses these two texts, and it runs just when there is a --shape. Without
    // one they would go unread, even if malformed.
    if ((v.shapeBand || v.maxBoost) && v.shape.empty())
        return std::string(v.shapeBand ? "--band" : "--max-boost") + ": limits --shape, and there is none";
    if (v.cut && !s.durationSeconds)
        return "--cut: cuts the file at the --duration, which is not given";
    // An edge of 0.0 counts as no edge. Either one is enough for the order to matter, and it may
    // come from the preset.
    if (v.order && s.lowCutHz == 0.0 && s.highCutHz == 0.0)
        return "--order: shapes the band's edges, and there is no --low-cut or --high-cut";
    // The message depends on who chose the other target: --peak or --loudness if one was given,
    // else the preset.
    if (v.levelReference && s.levelTarget != LevelTarget::rms)
        return std::string("--level-reference: applies to an RMS level (--level) only, ") +
               (v.peak || v.loudness ? std::string("not to ") + optionOf(SettingField::level, s)
                                     : std::string("and the preset sets a ") +
                                           (s.levelTarget == LevelTarget::peak ? "peak" : "loudness"));
    return {};
}

} // namespace

// Both numbers are plain hertz without units, so "20:20kHz" is refused, and so is a second colon,
// as neither is a decimal.
std::optional<FrequencyBand> parseBand(const std::string& text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const std::optional<double> low = parseDecimal(std::string_view(text).substr(0, colon));
    const std::optional<double> high = parseDecimal(std::string_view(text).substr(colon + 1));
    if (!low || !high || !(*low > 0.0) || !(*high > *low))
        return std::nullopt;
    return FrequencyBand{*low, *high};
}

std::optional<double> parseDuration(const std::string& text)
{
    // A colon decides for the clock form. Otherwise a bare number is seconds and has to be tried
    // first, since parseTimeInUnits refuses a number without a unit. "90", "1.5min" and "1:30" all
    // give 90.
    if (text.find(':') != std::string::npos)
        return parseClock(text);
    if (const auto seconds = parseDecimal(text))
        return seconds;
    return parseTimeInUnits(text);
}

// An option whose text is read later; given empty, it stays given.
CLI::Option* addText(CLI::App* c, const std::string& name, std::optional<std::string>& field, const std::string& help)
{
    // The callback writes through the reference when CLI11 parses, after this function has
    // returned, so the field must still exist then.
    return c->add_option_function<std::string>(name, [&field](const std::string& text) { field = text; }, help);
}

void addNoiseOptions(CLI::App* c, NoiseOptionValues& v)
{
    addText(c, "--preset", v.preset, "Start from a named preset (velorin-cli presets lists them); the other options change its fields");
    addMinutesOption(*c, v.minutes);
    addText(c, "--colour,--color", v.colour, "pink (default), white, brown, blue, violet, or an exponent from -2 to 2 of the power spectrum's 1/f^x");
    c->add_flag("--exact-magnitudes", v.exactMagnitudes, "Every bin exactly on the line, only the phases random");
    addText(c, "--low-cut", v.lowCut, "Low band edge in Hz");
    addText(c, "--high-cut", v.highCut, "High band edge in Hz");
    addText(c, "--order", v.order, "Band edges: 0 brick wall (default), or Butterworth order 2, 4 or 8");
    addText(c, "--notch", v.notch, "A quiet band: centre in Hz and width in octaves (default 1/3), HZ[:OCTAVES]");
    addText(c, "--level", v.level, "RMS level in dBFS (default -15)");
    addText(c, "--level-reference", v.levelReference, "0 dBFS is a full-scale sine (default) or, with rms, a full-scale square");
    // CLI11 looks up an excluded name among the options already added and throws if it is missing.
    // Keep --level above this line, --level and --peak above --loudness, and addMinutesOption
    // above --duration.
    addText(c, "--peak", v.peak, "Sample peak in dBFS instead of an RMS level")->excludes("--level");
    addText(c, "--loudness", v.loudness, "Integrated loudness in LUFS (ITU-R BS.1770) instead of an RMS level")
        ->excludes("--level")
        ->excludes("--peak");
    addText(c, "--crest", v.crest, "Lower the peak-to-RMS ratio to this many dB, 6 to 30");
    c->add_option("--shape", v.shape,
                  "Divide the noise by these responses (as correct reads them) so that, played through that system, "
                  "it measures as its colour at the microphone");
    addText(c, "--band", v.shapeBand, "LOW:HIGH in Hz, where --shape shapes (default 20:20000)");
    addText(c, "--max-boost", v.maxBoost, "--shape lifts by at most this many dB (default 6)");
    c->add_flag("--allow-clipping", v.allowClipping, "Saturate samples beyond full scale instead of refusing");
    addText(c, "--rate", v.rate, "Sample rate in Hz, 8000 to 384000 (default 44100)");
    addText(c, "--period", v.period, "The period lasts at least this long (default 10 s, at most 33554432 samples)");
    addText(c, "--channels", v.channels, "1 to 8 channels (default 1)");
    addText(c, "--correlation", v.correlation, "Correlation between channels, 0 to 1 (down to -1 for two)");
    addText(c, "--format", v.format, "pcm16 (default), pcm24, pcm32 or float32");
    addText(c, "--dither", v.dither, "none (truncation, default) or tpdf");
    addText(c, "--seed", v.seed, "Starting point of the random source (default: the classic one)");
    addText(c, "--duration", v.duration, "Length such as 90s, 30min, 1h30m, 8h or 1:30:00 (up to 24h), rounded up to whole periods")
        ->excludes("--minutes");
    c->add_flag("--cut", v.cut, "Cut the file at exactly the duration instead of whole periods");
    addText(c, "--fade-in", v.fadeIn, "Fade-in time such as 5 (seconds), 5s or 1min (the file then no longer loops seamlessly)");
    addText(c, "--fade-out", v.fadeOut, "Fade-out time such as 60 (seconds), 60s or 1min (the file then no longer loops seamlessly)");
}

// Names the option to blame for a problem with a settings field. The settings are needed because
// some fields can be set through several options.
const char* optionOf(SettingField field, const NoiseSettings& s)
{
    switch (field) {
    case SettingField::colour:
        return "--colour";
    case SettingField::band:
        return "--low-cut/--high-cut";
    case SettingField::filterOrder:
        return "--order";
    case SettingField::notch:
        return "--notch";
    case SettingField::level:
        // The target in force tells which of the three exclusive level options applies, also when
        // a preset chose it.
        return s.levelTarget == LevelTarget::peak ? "--peak"
               : s.levelTarget == LevelTarget::loudness ? "--loudness"
                                                       : "--level";
    case SettingField::crest:
        return "--crest";
    case SettingField::sampleRate:
        return "--rate";
    case SettingField::period:
        return "--period";
    case SettingField::channels:
        return "--channels";
    case SettingField::correlation:
        return "--correlation";
    case SettingField::format:
        return "--dither";
    case SettingField::length:
        // A set duration, from the option or a preset, takes the blame before the minutes, which
        // hold a value in any case.
        return s.durationSeconds ? "--duration" : "--minutes";
    case SettingField::fades:
        return "--fade-in/--fade-out";
    }
    return "";
}

std::string presetNames()
{
    std::string names;
    for (const Preset& p : presets())
        names += (names.empty() ? "" : ", ") + p.name;
    return names;
}

int listPresets()
{
    for (const Preset& p : presets())
        std::printf("%-16s %s\n", p.name.c_str(), p.description.c_str());
    return 0;
}

// An empty text means the choice is fine. With a single channel any choice passes here, so the
// spelling of the channel's name is not checked.
std::string speakerChoiceProblem(const std::string& channel, const NoiseSettings& settings)
{
    if (channel == "both" || settings.channels == 1)
        return {};
    return "--channel: places a mono sound, and this one has " + std::to_string(settings.channels) +
           " channels, each on its own speaker";
}

// Ends with either the settings or an error filled in. The settings are stored at the very end, so
// a failed step leaves them unset.
SettingsOrError settingsFromOptions(const NoiseOptionValues& v)
{
    SettingsOrError result;
    NoiseSettings s;
    if (v.preset) {
        const Preset* preset = findPreset(*v.preset);
        if (!preset) {
            result.error = "--preset: unknown preset \"" + *v.preset + "\"; the presets are " + presetNames();
            return result;
        }
        // The options below change this copy, so those given win over the preset and the rest of
        // its fields stay.
        s = preset->settings;
    }
    Reader reader(result.error);
    readSound(reader, v, s);
    readLevel(reader, v, s);
    readFormat(reader, v, s);
    readLength(reader, v, s);
    // One check is enough for the four calls above, as the reader stores nothing more after its
    // first error.
    if (!result.error.empty())
        return result;
    // Response files are read after the option texts have parsed, so a mistyped option is reported
    // without touching a file.
    if (!v.shape.empty())
        if (result.error = readShape(v, s); !result.error.empty())
            return result;
    // Checks the combined settings, where a preset's field and an option's may clash and where the
    // clamped values are meant to be caught. Just the first problem is reported.
    const auto problems = settingProblems(s);
    if (!problems.empty()) {
        result.error = std::string(optionOf(problems.front().field, s)) + ": " + problems.front().message;
        return result;
    }
    // Comes last because it compares the options given with the final settings, after preset and
    // options have been merged and found valid.
    result.error = optionWithoutEffect(v, s);
    if (result.error.empty())
        result.settings = s;
    return result;
}
