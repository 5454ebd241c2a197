#include "Play.h"

#include "Commands.h"

// A build without Qt Multimedia (the cross build for Windows) has no way to
// play; the command stays, so that scripts get a clear answer.
int playNoise(const velorin::NoiseSettings&)
{
    reportError("no sound output: this build of the tool cannot play");
    return exitFileFailed;
}
