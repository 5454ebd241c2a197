#include "Play.h"

#include "Commands.h"
#include "Measure.h"

// A build without Qt Multimedia (the cross build for Windows) has no way to
// play or record; the commands stay, so that scripts get a clear answer.
int playNoise(const velorin::NoiseSettings&, const PlayTarget&)
{
    reportError("no sound output: this build of the tool cannot play");
    return exitFileFailed;
}

int listDevices()
{
    reportError("no sound devices: this build of the tool has no sound input or output");
    return exitFileFailed;
}

LiveTakeOrProblem recordWhilePlaying(const LiveRequest&)
{
    return {std::nullopt, "no sound devices: this build of the tool measures only recordings (--reference)"};
}
