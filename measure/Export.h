#pragma once

#include "measure/TransferFunction.h"

#include <string>
#include <vector>

namespace velorin {

// A measurement as files for other programs: the response as CSV (with a
// header line) or FRD (frequency, magnitude in dB, phase in degrees, one
// line a point, as speaker-design programs read it), and the impulse
// response as a 32-bit float WAV file. Every file is written through the
// safe output, so a failure leaves any previous file as it was.

// The shortest text that reads back as the same double, without an
// exponent from 1e-6 to 1e21 as people write numbers: distinct figures (a
// response's frequencies at every bin) stay distinct, however close.
std::string numberText(double value);
// `value` with `decimals` after the point, whole however long it is.
std::string fixedText(double value, int decimals);

std::string responseCsv(const std::vector<ResponsePoint>& response);
std::string responseFrd(const std::vector<ResponsePoint>& response);

// Each returns what went wrong, empty on success.
std::string saveText(const std::string& path, const std::string& text);
// `samples` interleaved, `channels` of them a frame.
std::string saveFloatWave(const std::string& path, const std::vector<double>& samples, int sampleRate,
                          int channels = 1);

} // namespace velorin
