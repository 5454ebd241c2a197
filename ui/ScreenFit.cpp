#include "ui/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// Room the window system's frame takes around a window not yet shown,
// whose frame is not known yet: a title bar and thin borders.
QSize assumedFrame(const QWidget* window)
{
    const int title = window->fontMetrics().height() * 2;
    return {title / 2, title + title / 4};
}

QSize frameOf(const QWidget* window)
{
    return window->isVisible() ? window->frameGeometry().size() - window->size() : assumedFrame(window);
}

} // namespace

QSize fittedSize(QSize wanted, QSize frame, QRect available)
{
    return wanted.boundedTo(available.size() - frame).expandedTo(QSize(1, 1));
}

QRect availableArea(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1 << 14, 1 << 14);
}

QSize fittedWindowSize(const QWidget* window) { return fittedSize(window->size(), frameOf(window), availableArea(window)); }

void fitToScreen(QWidget* window)
{
    const QRect available = availableArea(window);
    const QSize frame = frameOf(window);
    const QSize size = fittedSize(window->size(), frame, available);
    window->setMinimumSize(window->minimumSize().boundedTo(size));
    window->resize(size);
    // The fitted size leaves room for the frame, so the window fits from
    // the area's top left.
    window->move(std::clamp(window->x(), available.left(), available.right() + 1 - size.width() - frame.width()),
                 std::clamp(window->y(), available.top(), available.bottom() + 1 - size.height() - frame.height()));
}
