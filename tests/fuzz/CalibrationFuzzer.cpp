#include "FuzzRule.h"
#include "measure/Calibration.h"
#include "measure/TransferFunction.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace velorin;

// Feeds each input to the microphone calibration reader as a file's text.
// Whatever the bytes, it reads or refuses; what it reads holds what a
// calibration must, every figure a finite one in its range, and its
// interpolation stays within its points.

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const CalibrationRead read = parseCalibration(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read.calibration) {
        require(!read.problem.empty());
        return 0;
    }
    const MicCalibration& mic = *read.calibration;
    require(mic.points.size() >= 2);
    double lowest = mic.points.front().gainDb, highest = lowest;
    for (std::size_t i = 0; i < mic.points.size(); ++i) {
        const CalibrationPoint& point = mic.points[i];
        require(point.frequencyHz >= lowestCalibrationHz && point.frequencyHz <= highestCalibrationHz);
        require(std::abs(point.gainDb) <= largestCalibrationDb);
        require(!point.phaseDegrees || std::abs(*point.phaseDegrees) <= largestCalibrationDegrees);
        require(i == 0 || mic.points[i].frequencyHz > mic.points[i - 1].frequencyHz);
        lowest = std::min(lowest, mic.points[i].gainDb);
        highest = std::max(highest, mic.points[i].gainDb);
    }
    require(!mic.sensitivityDb || std::abs(*mic.sensitivityDb) <= largestCalibrationDb);
    for (const double f : {0.0, 1.0, 1000.0, 1e9, mic.points[0].frequencyHz * 1.5}) {
        const double gain = mic.gainDbAt(f);
        require(gain >= lowest - 1e-9 && gain <= highest + 1e-9);
    }
    std::vector<ResponsePoint> response{{1.0, 0.0, 179.0, 0.0}, {mic.points[0].frequencyHz * 1.5, 0.0, -179.0, 0.0}};
    subtractMicrophone(response, mic);
    for (const ResponsePoint& point : response)
        require(std::isfinite(point.magnitudeDb) && std::abs(point.phaseDegrees) <= 180.0);
    return 0;
}
