#pragma once

#include "noise/NoiseSettings.h"

class QSettings;

// The sound Save writes, kept between runs in the program's settings under
// "sound/", one readable key a setting. The length is not kept: it is the
// minutes edit's.

// What was kept; the classic sound when nothing was, when a kept value is
// not one its setting takes, or when the sound can no longer be generated.
velorin::NoiseSettings loadSound(const QSettings& store);
void storeSound(QSettings& store, const velorin::NoiseSettings& sound);
