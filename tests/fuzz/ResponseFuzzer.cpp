// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzRule.h"
#include "correction/Correction.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace velorin;

// Feeds each input to the reader of responses (a measurement's JSON, FRD,
// CSV) as a file's text, and what it reads to the averaging and a fit of
// one filter. Whatever the bytes, it reads or refuses; what it reads holds
// what a response must, and what is fitted is finite.

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ResponsesRead read = parseResponses(std::string(reinterpret_cast<const char*>(data), size), "input");
    if (!read.problem.empty()) {
        require(read.responses.empty());
        return 0;
    }
    require(!read.responses.empty());
    for (const Response& response : read.responses) {
        require(!response.points.empty());
        for (std::size_t i = 0; i < response.points.size(); ++i) {
            require(std::isfinite(response.points[i].frequencyHz) && response.points[i].frequencyHz > 0.0);
            require(std::isfinite(response.points[i].gainDb));
            require(i == 0 || response.points[i].frequencyHz > response.points[i - 1].frequencyHz);
        }
        if (!bandProblem(response, 20.0, 20000.0).empty())
            return 0;
    }
    const AveragedOrProblem averaged = averageOnLogAxis(read.responses, 48);
    if (!averaged.response)
        return 0;
    for (double db : averaged.response->magnitudeDb)
        require(std::isfinite(db));
    CorrectionRequest request;
    request.filters = 1;
    const CorrectionOrProblem fitted = fitCorrection(*averaged.response, request);
    if (!fitted.correction)
        return 0;
    for (const ParametricFilter& filter : fitted.correction->filters)
        require(std::isfinite(filter.frequencyHz) && std::isfinite(filter.gainDb) && filter.gainDb <= 6.0 + 1e-9 &&
                filter.q > 0.0);
    require(std::isfinite(fitted.correction->preampDb) && fitted.correction->preampDb <= 0.0);
    return 0;
}
