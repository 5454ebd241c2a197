#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

// Every sample of a file as libsndfile reads it, at full scale 1.0: the
// outside reader the tests check our files with.
struct SoundFile {
    SF_INFO info{};
    std::vector<double> samples;
};

inline SoundFile readWithSndfile(const std::string& path)
{
    SoundFile f;
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &f.info);
    EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
    if (!sf)
        return f;
    f.samples.resize(static_cast<std::size_t>(f.info.frames * f.info.channels));
    sf_readf_double(sf, f.samples.data(), f.info.frames);
    sf_close(sf);
    return f;
}

// The RMS of the samples in dBFS, 0 dBFS a full-scale sine.
inline double rmsDbfsSine(const std::vector<double>& v)
{
    const double meanSquare = std::inner_product(v.begin(), v.end(), v.begin(), 0.0) / static_cast<double>(v.size());
    return 10.0 * std::log10(2.0 * meanSquare);
}

inline double peakDbfs(const std::vector<double>& v)
{
    double peak = 0.0;
    for (const double x : v)
        peak = std::max(peak, std::abs(x));
    return 20.0 * std::log10(peak);
}
