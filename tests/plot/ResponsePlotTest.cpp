// SPDX-License-Identifier: GPL-3.0-or-later
// A response's phase and group delay drawn under its levels, each on a
// scale of its own, read back from the picture's pixels.

#include "plot/LivePlot.h"
#include "plot/ResponsePlot.h"
#include "plot/SpectrumPlot.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>

using namespace velorin;

namespace {

const QColor red(255, 0, 0);

// Red, or the live response's green, even blended with the white behind
// an antialiased line.
bool isRed(const QColor& c) { return c.red() > 200 && c.green() < 140 && c.blue() < 140; }
bool isGreen(const QColor& c) { return c.green() > c.red() + 40 && c.green() > c.blue() + 30; }

// Whether the colour lies within two pixels of (x, y).
bool near(const QImage& image, double x, double y, bool (*is)(const QColor&) = isRed)
{
    for (int dy = -2; dy <= 2; ++dy)
        if (is(image.pixelColor(int(std::lround(x)), int(std::lround(y)) + dy)))
            return true;
    return false;
}

bool between(const QImage& image, double x, double fromY, double toY, bool (*is)(const QColor&) = isRed)
{
    for (double y = std::min(fromY, toY); y <= std::max(fromY, toY); y += 1.0)
        if (near(image, x, y, is))
            return true;
    return false;
}

} // namespace

// The phase passes 180 degrees at 1 kHz, the system delays by 2 ms.
TEST(ResponsePlot, ThePhaseAndTheGroupDelayAreDrawnUnderTheLevelsOnTheirOwnScales)
{
    const OffscreenPainting painting;
    std::vector<ResponsePoint> response;
    for (double hz = 20.0; hz <= 20000.0; hz *= 1.02)
        response.push_back({hz, -3.0, hz < 1000.0 ? 150.0 : -150.0, 100.0, 1.0, 0.002});
    ResponsePicture picture;
    picture.traces.push_back(responseTrace(response, red, {}));
    picture.panes = phaseAndDelayPanes(response, red);
    ASSERT_EQ(picture.panes.size(), 2u);

    QImage image(responsePlotWithPanesSize, QImage::Format_RGB32);
    QPainter painter(&image);
    const QRectF area(QPointF(0, 0), responsePlotWithPanesSize);
    const double line = QFontMetricsF(painter.font()).height();
    drawResponse(painter, area, picture);
    painter.end();

    const FrequencyAxes levels = responseAxes(area, picture, line);
    const FrequencyAxes phase = paneAxes(area, picture, line, 0);
    const FrequencyAxes delay = paneAxes(area, picture, line, 1);
    EXPECT_LT(levels.plot.bottom(), phase.plot.top());
    EXPECT_LT(phase.plot.bottom(), delay.plot.top());
    EXPECT_LE(delay.plot.bottom(), area.bottom());
    EXPECT_EQ(phase.lowDb, -180.0);
    EXPECT_EQ(phase.highDb, 180.0);
    EXPECT_LT(delay.lowDb, 2.0);
    EXPECT_GT(delay.highDb, 2.0);

    for (const double hz : {100.0, 300.0, 5000.0}) {
        SCOPED_TRACE(hz);
        EXPECT_TRUE(near(image, levels.x(hz), levels.y(-3.0)));
        EXPECT_TRUE(near(image, phase.x(hz), phase.y(hz < 1000.0 ? 150.0 : -150.0)));
        EXPECT_TRUE(near(image, delay.x(hz), delay.y(2.0)));
    }
    // Where the phase wraps, no line crosses the pane.
    const double wrapX = phase.x(1000.0);
    EXPECT_FALSE(between(image, wrapX, phase.y(120.0), phase.y(-120.0)));
}

// The Measure dialog's picture: once there is a response, its phase and
// group delay take the lower half, under the levels.
TEST(ResponsePlot, TheLivePictureDrawsTheResponsesPanesOnceThereIsOne)
{
    const OffscreenPainting painting;
    LivePlotView view;
    const QRectF area(QPointF(0, 0), livePlotSize);
    const auto responseBelowTheLevels = [&] {
        QImage image(livePlotSize, QImage::Format_RGB32);
        QPainter painter(&image);
        drawLivePlot(painter, area, view);
        const FrequencyAxes levels = livePlotAxes(area, view, painter.font());
        painter.end();
        for (double hz = 50.0; hz < 15000.0; hz *= 1.5)
            if (between(image, levels.x(hz), levels.plot.bottom() + 30.0, area.bottom() - 3.0, isGreen))
                return true;
        return false;
    };
    EXPECT_FALSE(responseBelowTheLevels());
    for (double hz = 20.0; hz <= 20000.0; hz *= 1.02)
        view.response.push_back({hz, 0.0, -45.0, 100.0, 1.0, 0.001});
    EXPECT_TRUE(responseBelowTheLevels());
}
