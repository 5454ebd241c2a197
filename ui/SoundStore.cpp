/*
 * Writes a NoiseSettings to QSettings and reads it back, driven by one table, keptSettings(), that
 * pairs each key with a reader and a writer for one member. Storing and loading walk the same
 * table, so an entry added there serves both; a new enumeration also needs its Names. Values go
 * out through toVariant() and come back through fromVariant() and assign(). Loading is all or
 * nothing: one unusable value gives the default settings.
 */
#include "ui/SoundStore.h"

#include <QSettings>

#include <array>
#include <functional>
#include <optional>
#include <type_traits>

using namespace velorin;

namespace {

// The names the store writes for each value of an enumeration, in the
// order of its values.
template <typename E> struct Names;
// A name's position is its enumerator's value, so the order must follow the enumeration, with
// values from 0 and no gaps. A changed name makes values stored under the old one unreadable.
template <> struct Names<Magnitudes> {
    static constexpr std::array names{"random", "exact"};
};
template <> struct Names<LevelReference> {
    static constexpr std::array names{"sine", "square"};
};
template <> struct Names<LevelTarget> {
    static constexpr std::array names{"rms", "peak", "loudness"};
};
template <> struct Names<SampleFormat> {
    static constexpr std::array names{"pcm16", "pcm24", "pcm32", "float32"};
};
template <> struct Names<Dither> {
    static constexpr std::array names{"none", "tpdf"};
};

template <typename T> QVariant toVariant(const T& value)
{
    // at() throws for a value that has no name instead of reading past the array.
    if constexpr (std::is_enum_v<T>)
        return QString::fromLatin1(Names<T>::names.at(static_cast<std::size_t>(value)));
    else
        return QVariant::fromValue(value);
}

// An empty optional becomes an invalid variant, which storeSound() takes as the sign to remove the
// key.
template <typename T> QVariant toVariant(const std::optional<T>& value)
{
    return value ? toVariant(*value) : QVariant();
}

// The kept value, or none when it is not one of the type's.
template <typename T> std::optional<T> fromVariant(const QVariant& kept)
{
    // Read as text, because a settings file may hand back a number or a bool as a string.
    const QString text = kept.toString();
    bool ok = false;
    T value{};
    if constexpr (std::is_enum_v<T>) {
        const auto& names = Names<T>::names;
        // Stops at the first match with its index in `value`: "peak" matches at i = 1 and gives
        // the LevelTarget of value 1. Without a match `ok` stays false and `value` is not used.
        for (std::size_t i = 0; i < names.size() && !ok; ++i) {
            ok = text == QLatin1String(names[i]);
            value = static_cast<T>(i);
        }
    } else if constexpr (std::is_same_v<T, bool>) {
        ok = text == QLatin1String("true") || text == QLatin1String("false");
        value = text == QLatin1String("true");
    } else if constexpr (std::is_floating_point_v<T>) {
        value = text.toDouble(&ok);
    } else if constexpr (std::is_signed_v<T>) {
        value = text.toInt(&ok);
    } else {
        value = text.toULongLong(&ok);
    }
    return ok ? std::optional(value) : std::nullopt;
}

// The member is left as it was when the value cannot be read.
template <typename T> bool assign(T& member, const QVariant& kept)
{
    const std::optional<T> value = fromVariant<T>(kept);
    if (value)
        member = *value;
    return value.has_value();
}

// The closer match for optional members, so the text is read as a T and not as an optional.
template <typename T> bool assign(std::optional<T>& member, const QVariant& kept)
{
    const std::optional<T> value = fromVariant<T>(kept);
    if (value)
        member = value;
    return value.has_value();
}

struct KeptSetting {
    const char* key;
    std::function<QVariant(const NoiseSettings&)> read;
    // False when the kept value is not one of the setting's.
    std::function<bool(NoiseSettings&, const QVariant&)> write;
};

// T comes from the member pointer and selects the conversions at compile time. The two functions
// hide it, so members of different types fit in one list.
template <typename T> KeptSetting kept(const char* key, T NoiseSettings::*member)
{
    return {key, [member](const NoiseSettings& s) { return toVariant(s.*member); },
            [member](NoiseSettings& s, const QVariant& v) { return assign(s.*member, v); }};
}

// Built on the first call and shared by later ones. The key strings are what the store holds:
// after renaming one, the value under the old key is no longer found.
const std::vector<KeptSetting>& keptSettings()
{
    static const std::vector<KeptSetting> list{
        kept("exponent", &NoiseSettings::exponent),
        kept("magnitudes", &NoiseSettings::magnitudes),
        kept("lowCutHz", &NoiseSettings::lowCutHz),
        kept("highCutHz", &NoiseSettings::highCutHz),
        kept("filterOrder", &NoiseSettings::filterOrder),
        kept("notchHz", &NoiseSettings::notchHz),
        kept("notchOctaves", &NoiseSettings::notchOctaves),
        kept("levelTarget", &NoiseSettings::levelTarget),
        kept("levelDb", &NoiseSettings::levelDb),
        kept("levelReference", &NoiseSettings::levelReference),
        kept("allowClipping", &NoiseSettings::allowClipping),
        kept("crestDb", &NoiseSettings::crestDb),
        kept("sampleRate", &NoiseSettings::sampleRate),
        kept("periodOrder", &NoiseSettings::periodOrder),
        kept("periodSeconds", &NoiseSettings::periodSeconds),
        kept("channels", &NoiseSettings::channels),
        kept("correlation", &NoiseSettings::correlation),
        kept("format", &NoiseSettings::format),
        kept("dither", &NoiseSettings::dither),
        kept("seed", &NoiseSettings::seed),
        kept("fadeInSeconds", &NoiseSettings::fadeInSeconds),
        kept("fadeOutSeconds", &NoiseSettings::fadeOutSeconds),
    };
    return list;
}

QString keyOf(const KeptSetting& setting) { return QStringLiteral("sound/") + QLatin1String(setting.key); }

} // namespace

NoiseSettings loadSound(const QSettings& store)
{
    NoiseSettings sound;
    for (const KeptSetting& setting : keptSettings()) {
        // A missing key leaves the member's default, while an unreadable value also discards what
        // was loaded before it.
        if (store.contains(keyOf(setting)) && !setting.write(sound, store.value(keyOf(setting))))
            return {};
    }
    // Values that can each be read may still not work together, so the sound is checked as a
    // whole.
    return settingProblems(sound).empty() ? sound : NoiseSettings{};
}

void storeSound(QSettings& store, const NoiseSettings& sound)
{
    for (const KeptSetting& setting : keptSettings()) {
        const QVariant value = setting.read(sound);
        // Without the removal, the value of an earlier sound would come back for a setting that is
        // now empty.
        if (value.isValid())
            store.setValue(keyOf(setting), value);
        else
            store.remove(keyOf(setting));
    }
}
