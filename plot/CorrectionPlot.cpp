// SPDX-License-Identifier: GPL-3.0-or-later
#include "plot/CorrectionPlot.h"

#include <algorithm>

namespace velorin {

// The correction must hold at least one frequency, since the first and last set the axis.
ResponsePicture correctionPicture(const Correction& c, const QString& measuredName)
{
    ResponsePicture picture;
    picture.title = QStringLiteral("Correction of %1").arg(measuredName);
    picture.subtitle = QStringLiteral("%1 filters, preamp %2 dB; %3 dB RMS from the target before, %4 dB after")
                           .arg(c.filters.size())
                           .arg(c.preampDb, 0, 'f', 1)
                           .arg(c.before.rmsDb, 0, 'f', 2)
                           .arg(c.after.rmsDb, 0, 'f', 2);
    // Level i belongs to frequency i, so a curve may not be longer than the list of frequencies.
    const auto trace = [&](const std::vector<double>& db, QColor colour, const QString& name) {
        PlotTrace t{{}, colour, name};
        for (std::size_t i = 0; i < db.size(); ++i)
            t.points.emplace_back(c.frequencyHz[i], db[i]);
        return t;
    };
    picture.traces = {trace(c.measuredDb, QColor(40, 90, 190), QStringLiteral("measured")),
                      trace(c.targetDb, QColor(120, 120, 120), QStringLiteral("target")),
                      trace(c.predictedDb, QColor(200, 60, 40), QStringLiteral("predicted"))};
    // The axis starts no lower than 10 Hz: a response from 5 Hz is shown from 10, one from 20 Hz
    // from 20. The traces keep their points below that.
    picture.lowHz = std::max(c.frequencyHz.front(), 10.0);
    picture.highHz = c.frequencyHz.back();
    return picture;
}

} // namespace velorin
