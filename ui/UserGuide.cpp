/*
 * Builds the guide dialog on the first request and keeps it as a child of the owner, which must
 * not be null. Later requests find it by its object name, so makeGuide and showUserGuide must use
 * the same one.
 */
#include "ui/UserGuide.h"

#include "ui/ScreenFit.h"

#include <QDialog>
#include <QFile>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

QString guideText()
{
    QFile file(QStringLiteral(":/guide/user-guide.html"));
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

QDialog* makeGuide(QWidget* owner)
{
    auto* guide = new QDialog(owner);
    guide->setObjectName(QStringLiteral("UserGuide"));
    guide->setWindowTitle(QDialog::tr("Velorin User Guide"));
    auto* text = new QTextBrowser(guide);
    text->setOpenExternalLinks(true);
    text->setHtml(guideText());
    auto* layout = new QVBoxLayout(guide);
    layout->addWidget(text);
    // The size follows the font: a height of 16 pixels asks for 640 by 576.
    const int em = guide->fontMetrics().height();
    guide->resize(40 * em, 36 * em);
    fitToScreen(guide);
    return guide;
}

} // namespace

void showUserGuide(QWidget* owner)
{
    auto* guide = owner->findChild<QDialog*>(QStringLiteral("UserGuide"), Qt::FindDirectChildrenOnly);
    if (!guide)
        guide = makeGuide(owner);
    guide->show();
    guide->raise();
    guide->activateWindow();
}
