#include "NoiseOptions.h"

#include "Minutes.h"

#include "noise/Presets.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

using namespace velorin;

namespace {

struct NamedColour {
    const char* name;
    double exponent;
};
constexpr std::array<NamedColour, 5> namedColours{
    {{"white", 0.0}, {"pink", 1.0}, {"brown", 2.0}, {"blue", -1.0}, {"violet", -2.0}}};

std::optional<double> parseNumber(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long long> parseWhole(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 18)
        return std::nullopt;
    return std::stoll(text);
}

// Fills `target` from `text` when the option was given; a text that is not
// a value of its kind becomes the error.
class Reader {
public:
    explicit Reader(std::string& error) : error_(error) {}

    template <typename Parse, typename Store>
    void read(const std::string& text, const char* option, const char* expected, Parse parse, Store store)
    {
        if (text.empty() || !error_.empty())
            return;
        const auto value = parse(text);
        if (!value) {
            error_ = std::string(option) + ": " + expected + ", not \"" + text + "\"";
            return;
        }
        store(*value);
    }

private:
    std::string& error_;
};

std::optional<double> parseColour(const std::string& text)
{
    for (const NamedColour& c : namedColours)
        if (text == c.name)
            return c.exponent;
    return parseNumber(text);
}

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
constexpr std::array<std::pair<const char*, LevelReference>, 2> referenceNames{
    {{"sine", LevelReference::sine}, {"rms", LevelReference::square}}};

struct Notch {
    double centre;
    std::optional<double> octaves;
};
std::optional<Notch> parseNotch(const std::string& text)
{
    const std::size_t colon = text.find(':');
    const auto centre = parseNumber(text.substr(0, colon));
    if (!centre)
        return std::nullopt;
    if (colon == std::string::npos)
        return Notch{*centre, std::nullopt};
    const auto octaves = parseNumber(text.substr(colon + 1));
    if (!octaves)
        return std::nullopt;
    return Notch{*centre, *octaves};
}

void readSound(Reader& r, const NoiseOptionValues& v, NoiseSettings& s)
{
    r.read(v.colour, "--colour", "expected a colour name (white, pink, brown, blue, violet) or an exponent",
           parseColour, [&](double e) { s.exponent = e; });
    r.read(v.lowCut, "--low-cut", "expected a frequency in Hz", parseNumber, [&](double f) { s.lowCutHz = f; });
    r.read(v.highCut, "--high-cut", "expected a frequency in Hz", parseNumber, [&](double f) { s.highCutHz = f; });
    r.read(v.order, "--order", "expected 0, 2, 4 or 8", parseWhole, [&](long long o) { s.filterOrder = static_cast<int>(o); });
    r.read(v.notch, "--notch", "expected HZ or HZ:OCTAVES", parseNotch, [&](const Notch& n) {
        s.notchHz = n.centre;
        if (n.octaves)
            s.notchOctaves = *n.octaves;
    });
    if (v.exactMagnitudes)
        s.magnitudes = Magnitudes::exact;
}

void readLevel(Reader& r, const NoiseOptionValues& v, NoiseSettings& s)
{
    r.read(v.level, "--level", "expected a level in dBFS", parseNumber, [&](double db) { s.levelDb = db; });
    r.read(v.levelReference, "--level-reference", "expected sine or rms",
           [](const std::string& t) { return parseName(t, referenceNames); }, [&](LevelReference x) { s.levelReference = x; });
    r.read(v.peak, "--peak", "expected a peak in dBFS", parseNumber, [&](double db) {
        s.levelTarget = LevelTarget::peak;
        s.levelDb = db;
    });
    r.read(v.loudness, "--loudness", "expected a loudness in LUFS", parseNumber, [&](double lufs) {
        s.levelTarget = LevelTarget::loudness;
        s.levelDb = lufs;
    });
    r.read(v.crest, "--crest", "expected a crest factor in dB", parseNumber, [&](double db) { s.crestDb = db; });
    if (v.allowClipping)
        s.allowClipping = true;
}

void readFormat(Reader& r, const NoiseOptionValues& v, NoiseSettings& s)
{
    r.read(v.rate, "--rate", "expected a whole number of Hz from 8000 to 384000", parseWhole,
           [&](long long hz) { s.sampleRate = static_cast<int>(std::min<long long>(hz, 1LL << 30)); });
    r.read(v.period, "--period", "expected seconds", parseDuration, [&](double seconds) { s.periodSeconds = seconds; });
    r.read(v.channels, "--channels", "expected a whole number from 1 to 8", parseWhole,
           [&](long long n) { s.channels = static_cast<int>(std::min<long long>(n, 1000)); });
    r.read(v.correlation, "--correlation", "expected a number from -1 to 1", parseNumber,
           [&](double c) { s.correlation = c; });
    r.read(v.format, "--format", "expected pcm16, pcm24, pcm32 or float32",
           [](const std::string& t) { return parseName(t, formatNames); }, [&](SampleFormat f) { s.format = f; });
    r.read(v.dither, "--dither", "expected none or tpdf", [](const std::string& t) { return parseName(t, ditherNames); },
           [&](Dither d) { s.dither = d; });
    r.read(v.seed, "--seed", "expected a whole number", parseWhole,
           [&](long long seed) { s.seed = static_cast<std::uint64_t>(seed); });
}

void readLength(Reader& r, const NoiseOptionValues& v, NoiseSettings& s)
{
    s.minutes = v.minutes;
    r.read(v.duration, "--duration", "expected a duration such as 90s, 30m, 1h30m or 8h", parseDuration,
           [&](double seconds) { s.durationSeconds = seconds; });
    if (v.cut)
        s.cutExactly = true;
    r.read(v.fadeIn, "--fade-in", "expected seconds", parseNumber, [&](double t) { s.fadeInSeconds = t; });
    r.read(v.fadeOut, "--fade-out", "expected seconds", parseNumber, [&](double t) { s.fadeOutSeconds = t; });
}

} // namespace

std::optional<double> parseDuration(const std::string& text)
{
    if (const auto seconds = parseNumber(text))
        return seconds;
    double total = 0.0;
    std::size_t at = 0;
    std::string units = "hms";
    while (at < text.size()) {
        const std::size_t unit = text.find_first_of(units, at);
        if (unit == std::string::npos || unit == at)
            return std::nullopt;
        const auto value = parseNumber(text.substr(at, unit - at));
        if (!value || *value < 0.0)
            return std::nullopt;
        const char u = text[unit];
        total += *value * (u == 'h' ? 3600.0 : u == 'm' ? 60.0 : 1.0);
        // Each unit at most once and in the order h, m, s.
        units = units.substr(units.find(u) + 1);
        at = unit + 1;
    }
    return text.empty() ? std::nullopt : std::optional<double>(total);
}

void addNoiseOptions(CLI::App* c, NoiseOptionValues& v)
{
    c->add_option("--preset", v.preset, "Start from a named preset (velorin-cli presets lists them); the other options change its fields");
    addMinutesOption(*c, v.minutes);
    c->add_option("--colour,--color", v.colour, "pink (default), white, brown, blue, violet, or an exponent from -2 to 2 of the power spectrum's 1/f^x");
    c->add_flag("--exact-magnitudes", v.exactMagnitudes, "Every bin exactly on the line, only the phases random");
    c->add_option("--low-cut", v.lowCut, "Low band edge in Hz");
    c->add_option("--high-cut", v.highCut, "High band edge in Hz");
    c->add_option("--order", v.order, "Band edges: 0 brick wall (default), or Butterworth order 2, 4 or 8");
    c->add_option("--notch", v.notch, "A quiet band: centre in Hz and width in octaves (default 1/3), HZ[:OCTAVES]");
    c->add_option("--level", v.level, "RMS level in dBFS (default -15)");
    c->add_option("--level-reference", v.levelReference, "0 dBFS is a full-scale sine (default) or, with rms, a full-scale square");
    c->add_option("--peak", v.peak, "Sample peak in dBFS instead of an RMS level")->excludes("--level");
    c->add_option("--loudness", v.loudness, "Integrated loudness in LUFS (ITU-R BS.1770) instead of an RMS level")
        ->excludes("--level")
        ->excludes("--peak");
    c->add_option("--crest", v.crest, "Lower the peak-to-RMS ratio to this many dB (down to about 9)");
    c->add_flag("--allow-clipping", v.allowClipping, "Saturate samples beyond full scale instead of refusing");
    c->add_option("--rate", v.rate, "Sample rate in Hz, 8000 to 384000 (default 44100)");
    c->add_option("--period", v.period, "The period lasts at least this long (default 10 s, at most 2^25 samples)");
    c->add_option("--channels", v.channels, "1 to 8 channels (default 1)");
    c->add_option("--correlation", v.correlation, "Correlation between channels, 0 to 1 (down to -1 for two)");
    c->add_option("--format", v.format, "pcm16 (default), pcm24, pcm32 or float32");
    c->add_option("--dither", v.dither, "none (truncation, default) or tpdf");
    c->add_option("--seed", v.seed, "Starting point of the random source (default: the classic one)");
    c->add_option("--duration", v.duration, "Length such as 90s, 30m, 1h30m or 8h (up to 24h), rounded up to whole periods")
        ->excludes("--minutes");
    c->add_flag("--cut", v.cut, "Cut the file at exactly the duration instead of whole periods");
    c->add_option("--fade-in", v.fadeIn, "Fade-in in seconds (the file then no longer loops seamlessly)");
    c->add_option("--fade-out", v.fadeOut, "Fade-out in seconds (the file then no longer loops seamlessly)");
}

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

SettingsOrError settingsFromOptions(const NoiseOptionValues& v)
{
    SettingsOrError result;
    NoiseSettings s;
    if (!v.preset.empty()) {
        const Preset* preset = findPreset(v.preset);
        if (!preset) {
            result.error = "--preset: unknown preset \"" + v.preset + "\"; the presets are " + presetNames();
            return result;
        }
        s = preset->settings;
    }
    Reader reader(result.error);
    readSound(reader, v, s);
    readLevel(reader, v, s);
    readFormat(reader, v, s);
    readLength(reader, v, s);
    if (!result.error.empty())
        return result;
    const auto problems = settingProblems(s);
    if (!problems.empty()) {
        result.error = std::string(optionOf(problems.front().field, s)) + ": " + problems.front().message;
        return result;
    }
    result.settings = s;
    return result;
}
