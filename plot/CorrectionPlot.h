// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "correction/Correction.h"
#include "plot/ResponsePlot.h"

namespace velorin {

// A correction drawn as the tool's --plot and the Measure dialog show it:
// the response measured, the target at its fitted level and the response
// predicted with the filters, together on one frequency axis, titled with
// what was corrected and subtitled with the filters' figures.
ResponsePicture correctionPicture(const Correction& correction, const QString& measuredName);

} // namespace velorin
