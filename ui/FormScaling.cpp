#include "ui/FormScaling.h"

#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace {

constexpr double designedPixelsPerInch = 120.0;

int scaled(int pixels, double factor) { return static_cast<int>(std::lround(pixels * factor)); }

QSize scaled(QSize size, double factor)
{
    return {size.width() == QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : scaled(size.width(), factor),
            size.height() == QWIDGETSIZE_MAX ? QWIDGETSIZE_MAX : scaled(size.height(), factor)};
}

QFont designedFont(int pixelHeight)
{
    static const QString family = QStringLiteral("MS Sans Serif");
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelHeight);
    // The usual replacements are wider than this family, and the texts must
    // fit the room the forms give them.
    if (!QFontDatabase::hasFamily(family))
        font.setStretch(QFont::SemiCondensed);
    return font;
}

void applyDesignedFont(QWidget* widget, double factor)
{
    const QVariant pixelHeight = widget->property("fontPixelHeight");
    if (!pixelHeight.isValid())
        return;
    widget->setFont(designedFont(scaled(pixelHeight.toInt(), factor)));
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
