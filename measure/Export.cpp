/*
 * Turns measurement figures into text and sample bytes for other programs and saves them. Numbers
 * are written with to_chars, which takes no notice of the locale, so the decimal mark is a point
 * wherever the program runs. The CSV and FRD texts share one line builder, and the text and wave
 * savers share one byte writer, which commits its output only once all bytes are written.
 */
#include "measure/Export.h"

#include "wave/FileIo.h"
#include "wave/SafeOutput.h"
#include "wave/WaveFormat.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace velorin {

namespace {

// Frequency, magnitude and phase, and the agreement where asked for,
// apart by `separator`.
std::string pointLine(const ResponsePoint& point, char separator, bool withConsistency)
{
    std::string line = numberText(point.frequencyHz) + separator + fixedText(point.magnitudeDb, 4) + separator +
                       fixedText(point.phaseDegrees, 3);
    if (withConsistency)
        line += separator + fixedText(point.consistencyDb, 1);
    return line + '\n';
}

std::string saveBytes(const std::string& path, const void* bytes, std::size_t size)
{
    SafeOutput output(path);
    if (!output.isOpen())
        return path + ": " + std::strerror(output.openError());
    // A short write skips the commit. The message is built from errno before `output` is
    // destroyed, so its clean-up cannot change the reason given.
    if (writeFully(output.fd(), bytes, size) != static_cast<long long>(size) || !output.commit())
        return path + ": " + std::strerror(errno);
    return {};
}

// A point's coherence and group delay; a delay no neighbouring bins tell
// is left empty.
std::string coherenceAndDelay(const ResponsePoint& point)
{
    const std::string coherence = "," + fixedText(point.coherence, 5) + ",";
    // The comma after the coherence stays even without a delay, so each row has as many columns as
    // the header. Seconds become milliseconds: 0.0025 is written 2.50000.
    return std::isfinite(point.groupDelaySeconds) ? coherence + fixedText(1000.0 * point.groupDelaySeconds, 5)
                                                  : coherence;
}

} // namespace

std::string numberText(double value)
{
    // Enough for 21 digits before the point or 17 after six zeros, and for
    // any double with an exponent.
    char text[48];
    // Zero is below the lower bound and so is named on its own. The fixed form is asked for
    // because the shortest text of 100000 would be 1e+05. NaN fails each comparison and takes the
    // second form.
    const double size = std::abs(value);
    const std::to_chars_result written =
        size == 0.0 || (size >= 1e-6 && size < 1e21)
            ? std::to_chars(text, text + sizeof text, value, std::chars_format::fixed)
            : std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

std::string fixedText(double value, int decimals)
{
    // A sign, 309 digits before the point, the point and the decimals.
    std::string text(std::size_t(311 + std::max(decimals, 0)), '\0');
    const std::to_chars_result written =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    // to_chars ends its text with no null but returns where it stopped; the unused rest of the
    // buffer is cut off there.
    text.resize(static_cast<std::size_t>(written.ptr - text.data()));
    return text;
}

std::string responseCsv(const std::vector<ResponsePoint>& response)
{
    std::string text = "frequency_hz,magnitude_db,phase_deg,consistency_db,coherence,group_delay_ms\n";
    for (const ResponsePoint& point : response) {
        std::string line = pointLine(point, ',', true);
        // The line already ends in its newline, so the further columns go in just before it.
        line.insert(line.size() - 1, coherenceAndDelay(point));
        text += line;
    }
    return text;
}

std::string responseFrd(const std::vector<ResponsePoint>& response)
{
    std::string text;
    for (const ResponsePoint& point : response)
        text += pointLine(point, ' ', false);
    return text;
}

std::string saveText(const std::string& path, const std::string& text)
{
    return saveBytes(path, text.data(), text.size());
}

std::string saveFloatWave(const std::string& path, const std::vector<double>& samples, int sampleRate, int channels)
{
    const WaveFormat format{sampleRate, channels, SampleFormat::float32, false};
    // The header counts frames, not samples: 96000 samples in 2 channels are 48000 frames.
    // `channels` must not be 0.
    std::vector<unsigned char> bytes = waveHeaderBytes(format, samples.size() / static_cast<std::size_t>(channels));
    const std::size_t header = bytes.size();
    bytes.resize(header + samples.size() * sizeof(float));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float value = static_cast<float>(samples[i]);
        // Copied bytewise, since a place in the byte buffer need not be aligned for a float.
        // Nothing is clipped on the way, so values beyond full scale are kept.
        std::memcpy(bytes.data() + header + i * sizeof(float), &value, sizeof value);
    }
    return saveBytes(path, bytes.data(), bytes.size());
}

} // namespace velorin
