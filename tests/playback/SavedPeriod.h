#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The first period of the 16-bit mono file velorin-cli saves with `options`,
// as 16-bit steps: what playing them must sound like.
inline std::vector<double> savedFirstPeriod(const TempDir& dir, const std::string& options, int periodOrder)
{
    constexpr std::size_t headerBytes = 44;
    const std::size_t periodSamples = std::size_t(1) << periodOrder;
    const std::string path = dir.file("saved.wav");
    const std::string command = std::string("'") + VELORIN_CLI + "' generate --minutes 1 " + options + " '" + path + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    const std::vector<unsigned char> bytes = readBytes(path, headerBytes, 2 * periodSamples);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), 2 * samples.size());
    return {samples.begin(), samples.end()};
}
