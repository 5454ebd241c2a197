#include "ui/FormScaling.h"

#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr double designedPixelsPerInch = 120.0;

int scaled(int pixels, double factor) { return static_cast<int>(std::lround(pixels * factor)); }

QSize scaled(QSize size, double factor)
{
    return {size.width() == QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : scaled(size.width(), factor),
            size.height() == QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : scaled(size.height(), factor)};
}

const QString& designedFamily()
{
    static const QString family = QStringLiteral("MS Sans Serif");
    return family;
}

} // namespace

const QStringList& formFamilies()
{
    // Windows' successor of the designed family, Wine's, the usual Linux
    // ones.
    static const QStringList families{designedFamily(), QStringLiteral("Microsoft Sans Serif"),
                                      QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial")};
    return families;
}

// Left to the style hint, Windows and Wine fall back to a serif face where
// the designed family is missing.
QString availableFamily()
{
    for (const QString& family : formFamilies()) {
        if (QFontDatabase::hasFamily(family))
            return family;
    }
    return designedFamily();
}

namespace {

QFont designedFont(int pixelHeight)
{
    QFont font(availableFamily());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    return font;
}

qreal widestLine(const QFont& font, const QStringList& lines)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// The usual replacements of the designed family are wider than it, and
// the texts must fit the room the forms give them: the replacement keeps
// the designed character height and is narrowed until the widest line fits.
QFont narrowedToFit(QFont font, const QStringList& lines, qreal room)
{
    constexpr int narrowest = 50;
    for (int stretch = QFont::Unstretched; stretch > narrowest && widestLine(font, lines) > room; --stretch)
        font.setStretch(stretch - 1);
    return font;
}

// The lines a control was designed to show each on one line, and the room
// it gives them; no lines for controls without designed text.
QStringList designedLines(const QWidget* control, qreal& room)
{
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        room = label->width();
        return label->text().split(u'\n');
    }
    if (const auto* memo = qobject_cast<const QPlainTextEdit*>(control)) {
        // Room is kept for the vertical scroll bar, which shows when the
        // text is longer than the memo, and for the caret at a line's end.
        const int scrollBar = memo->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, memo);
        const qreal margins = 2 * (memo->frameWidth() + memo->document()->documentMargin());
        room = memo->width() - margins - scrollBar - memo->cursorWidth();
        QStringList lines = memo->toPlainText().split(u'\n');
        // Trailing spaces may pass the edge without wrapping the line.
        for (QString& line : lines) {
            while (line.endsWith(u' '))
                line.chop(1);
        }
        return lines;
    }
    return {};
}

void applyDesignedFont(QWidget* widget, double factor)
{
    const QVariant pixelHeight = widget->property("fontPixelHeight");
    if (!pixelHeight.isValid())
        return;
    const QFont font = designedFont(scaled(pixelHeight.toInt(), factor));
    qreal room = 0;
    const QStringList lines = designedLines(widget, room);
    const bool replaced = !QFontDatabase::hasFamily(designedFamily());
    widget->setFont(replaced && !lines.isEmpty() ? narrowedToFit(font, lines, room) : font);
}

void scaleControl(QWidget* control, double factor)
{
    const QRect g = control->geometry();
    control->setGeometry(scaled(g.x(), factor), scaled(g.y(), factor), scaled(g.width(), factor),
                         scaled(g.height(), factor));
    control->setMinimumSize(scaled(control->minimumSize(), factor));
    control->setMaximumSize(scaled(control->maximumSize(), factor));
    applyDesignedFont(control, factor);
    // Labels fit their text, as the platform's labels do by default.
    if (auto* label = qobject_cast<QLabel*>(control))
        label->resize(label->sizeHint());
}

// Controls of the description are named; the parts that Qt's widgets make
// for themselves are unnamed or carry a "qt_" name, and are laid out by
// their owners.
bool isDescribedControl(const QWidget* control)
{
    const QString name = control->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

int menuBarHeight(const QWidget* form)
{
    const auto* window = qobject_cast<const QMainWindow*>(form);
    return window && window->menuWidget() ? window->menuWidget()->sizeHint().height() : 0;
}

double screenFactor(const QWidget* form) { return form->logicalDpiY() / designedPixelsPerInch; }

} // namespace

void scaleFormToScreen(QWidget* form)
{
    const double factor = screenFactor(form);
    applyDesignedFont(form, factor);
    for (QWidget* control : form->findChildren<QWidget*>()) {
        if (isDescribedControl(control))
            scaleControl(control, factor);
    }
    const QSize clientArea = scaled(form->size(), factor);
    form->resize(clientArea.width(), clientArea.height() + menuBarHeight(form));
    const QVariant designedPosition = form->property("designedPosition");
    if (designedPosition.isValid()) {
        const QPoint p = designedPosition.toPoint();
        form->move(scaled(p.x(), factor), scaled(p.y(), factor));
    }
}
