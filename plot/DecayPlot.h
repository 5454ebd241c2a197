// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "acoustics/RoomAcoustics.h"
#include "acoustics/Waterfall.h"

#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>

#include <string>

namespace velorin {

// The room's decay drawn: a panel for the whole response and one for each
// band, the energy-time curve in a light line and the backward integral
// over it, time across and dB up, each titled with its figures; and the
// cumulative spectral decay, slices from the back to the front, log
// frequency across. Most callers call saveDecayPlot or saveWaterfallPlot.

QSize decayPlotSize(const RoomAcoustics& room);
void drawDecays(QPainter& painter, const QRectF& area, const RoomAcoustics& room, const QString& title);
std::string saveDecayPlot(const std::string& path, const RoomAcoustics& room, const QString& title);

inline constexpr QSize waterfallPlotSize{1000, 640};
void drawWaterfall(QPainter& painter, const QRectF& area, const Waterfall& waterfall, const QString& title);
std::string saveWaterfallPlot(const std::string& path, const Waterfall& waterfall, const QString& title);

} // namespace velorin
