// Every plot file goes through the safe output: written whole or not at
// all, the file it replaces kept on failure, and the failure reported.

#include "plot/PlotFrame.h"
#include "plot/SpectrumPlot.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace velorin;

namespace {

constexpr QSize drawingSize{960, 600};

// A plot's frame with its grid, enough to make a file of some kilobytes.
void drawFrame(QPainter& painter, const QRectF& area)
{
    painter.fillRect(area, Qt::white);
    FrequencyAxes axes{area.adjusted(60, 20, -20, -40), 20.0, 20000.0, -60.0, 0.0};
    drawFrequencyGrid(painter, axes);
    for (double hz = 20.0; hz < 20000.0; hz *= 1.05)
        painter.drawLine(QPointF(axes.x(hz), axes.y(-30.0 + 20.0 * std::sin(hz))),
                         QPointF(axes.x(hz * 1.05), axes.y(-30.0 + 20.0 * std::cos(hz))));
}

std::string save(const std::string& path)
{
    return saveDrawing(path, drawingSize, QStringLiteral("title"), QStringLiteral("description"), drawFrame);
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string textOf(const std::string& path)
{
    const std::vector<unsigned char> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

class PlotFile : public ::testing::Test {
protected:
    OffscreenPainting painting;
    TempDir dir;
};

TEST_F(PlotFile, PngAndSvgAreWrittenWhole)
{
    ASSERT_EQ(save(dir.file("plot.png")), "");
    const QImage image(QString::fromStdString(dir.file("plot.png")));
    EXPECT_EQ(image.size(), drawingSize);
    ASSERT_EQ(save(dir.file("plot.SVG")), "");
    const std::string svg = textOf(dir.file("plot.SVG"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"plot.SVG", "plot.png"}));
}

#ifndef _WIN32
// On a full disk the failure is told and the previous plot stays as it was,
// with nothing half-written beside it.
TEST_F(PlotFile, AFullDiskIsReportedAndKeepsThePreviousFile)
{
    for (const char* name : {"plot.png", "plot.svg"}) {
        const std::string path = dir.file(name);
        writeText(path, "previous");
        std::string problem;
        {
            const FileSizeLimit disk(2048);
            problem = save(path);
        }
        EXPECT_NE(problem, "") << name;
        EXPECT_EQ(textOf(path), "previous") << name;
    }
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"plot.png", "plot.svg"}));
}

TEST_F(PlotFile, AFolderThatCannotBeWrittenIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(save(dir.file("plot.png")), std::strerror(EACCES));
    EXPECT_TRUE(namesIn(dir.path()).empty());
}
#endif

} // namespace
