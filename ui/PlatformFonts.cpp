#include "ui/PlatformFonts.h"

#include "ui/FormScaling.h"

#include <QApplication>
#include <QFontInfo>

#include <array>
#include <utility>
#include <vector>

namespace {

// The classes Qt's Windows theme gives fonts of their own.
constexpr std::array widgetClasses{"QMenu",      "QMenuBar",          "QMessageBox",      "QTipLabel",
                                   "QStatusBar", "QAbstractItemView", "QDockWidgetTitle", "QMdiSubWindowTitleBar"};

// The font is drawn in the family it names, or in one of the forms' sans
// families where that name stands for another family. A name the font
// database lists may stand for one the machine lacks: the face that draws
// the font tells.
bool drawnAsIntended(const QFont& font)
{
    const QString drawn = QFontInfo(font).family();
    return drawn.compare(font.family(), Qt::CaseInsensitive) == 0 ||
           formFamilies().contains(drawn, Qt::CaseInsensitive);
}

} // namespace

QFont withDrawableFamily(const QFont& platformFont)
{
    if (drawnAsIntended(platformFont))
        return platformFont;
    QFont replaced = platformFont;
    replaced.setFamily(availableFamily());
    replaced.setStyleHint(QFont::SansSerif);
    return replaced;
}

void replaceMissingPlatformFonts()
{
    // Setting the application's font forgets those of the classes, so they
    // are all read first, and all given again when it changes.
    std::vector<std::pair<const char*, QFont>> classFonts;
    for (const char* widgetClass : widgetClasses)
        classFonts.emplace_back(widgetClass, QApplication::font(widgetClass));
    const QFont applicationFont = QApplication::font();
    const QFont replacedApplicationFont = withDrawableFamily(applicationFont);
    const bool applicationFontChanged = replacedApplicationFont != applicationFont;
    if (applicationFontChanged)
        QApplication::setFont(replacedApplicationFont);
    for (const auto& [widgetClass, font] : classFonts) {
        const QFont replaced = withDrawableFamily(font);
        if (applicationFontChanged || replaced != font)
            QApplication::setFont(replaced, widgetClass);
    }
}
