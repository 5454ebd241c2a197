#include "measure/Export.h"

#include "wave/FileIo.h"
#include "wave/SafeOutput.h"
#include "wave/WaveFormat.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velorin {

namespace {

std::string pointLine(const char* form, const ResponsePoint& point, bool withConsistency)
{
    char line[160];
    if (withConsistency)
        std::snprintf(line, sizeof line, form, point.frequencyHz, point.magnitudeDb, point.phaseDegrees,
                      point.consistencyDb);
    else
        std::snprintf(line, sizeof line, form, point.frequencyHz, point.magnitudeDb, point.phaseDegrees);
    return line;
}

std::string saveBytes(const std::string& path, const void* bytes, std::size_t size)
{
    SafeOutput output(path);
    if (!output.isOpen())
        return path + ": " + std::strerror(output.openError());
    if (writeFully(output.fd(), bytes, size) != static_cast<long long>(size) || !output.commit())
        return path + ": " + std::strerror(errno);
    return {};
}

// A point's coherence and group delay; a delay no neighbouring bins tell
// is left empty.
std::string coherenceAndDelay(const ResponsePoint& point)
{
    char fields[80];
    if (std::isfinite(point.groupDelaySeconds))
        std::snprintf(fields, sizeof fields, ",%.5f,%.5f", point.coherence, 1000.0 * point.groupDelaySeconds);
    else
        std::snprintf(fields, sizeof fields, ",%.5f,", point.coherence);
    return fields;
}

} // namespace

std::string responseCsv(const std::vector<ResponsePoint>& response)
{
    std::string text = "frequency_hz,magnitude_db,phase_deg,consistency_db,coherence,group_delay_ms\n";
    for (const ResponsePoint& point : response) {
        std::string line = pointLine("%.6g,%.4f,%.3f,%.1f\n", point, true);
        line.insert(line.size() - 1, coherenceAndDelay(point));
        text += line;
    }
    return text;
}

std::string responseFrd(const std::vector<ResponsePoint>& response)
{
    std::string text;
    for (const ResponsePoint& point : response)
        text += pointLine("%.6g %.4f %.3f\n", point, false);
    return text;
}

std::string saveText(const std::string& path, const std::string& text)
{
    return saveBytes(path, text.data(), text.size());
}

std::string saveFloatWave(const std::string& path, const std::vector<double>& samples, int sampleRate, int channels)
{
    const WaveFormat format{sampleRate, channels, SampleFormat::float32};
    std::vector<unsigned char> bytes = waveHeaderBytes(format, samples.size() / static_cast<std::size_t>(channels));
    const std::size_t header = bytes.size();
    bytes.resize(header + samples.size() * sizeof(float));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float value = static_cast<float>(samples[i]);
        std::memcpy(bytes.data() + header + i * sizeof(float), &value, sizeof value);
    }
    return saveBytes(path, bytes.data(), bytes.size());
}

} // namespace velorin
