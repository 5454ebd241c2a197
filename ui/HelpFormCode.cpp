#include "ui/HelpFormCode.h"

#include "ui/FormScaling.h"
#include "ui/ScreenFit.h"
#include "ui_HelpFormCode.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

THelpForm* HelpForm = nullptr;

namespace {

void centreOnScreen(QWidget* window)
{
    const QRect screen = window->screen()->geometry();
    window->move(screen.x() + std::max(0, (screen.width() - window->width()) / 2),
                 screen.y() + std::max(0, (screen.height() - window->height()) / 2));
}

} // namespace

THelpForm::THelpForm(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint)
{
    Ui::THelpForm form;
    form.setupUi(this);
    HelpFormText = form.HelpFormText;
    scaleFormToScreen(this);
    // On a screen too small for the designed size the memo gives up the
    // room, and scrolls.
    const QSize room = size() - fittedWindowSize(this);
    HelpFormText->resize(HelpFormText->size() - room);
    setFixedSize(size() - room);
    // Only the main window's closing ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    // Placed once: after the first showing the window stays where it was
    // last, also where the user moved it.
    centreOnScreen(this);
}

THelpForm::~THelpForm() = default;

void THelpForm::Show()
{
    show();
    raise();
    activateWindow();
}
