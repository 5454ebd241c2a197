/*
 * Checks the size arithmetic with fixed numbers, then shows real windows one at a time and
 * compares their geometry with the screen they open on. One helper does the showing, measuring and
 * hiding for each window. The size check needs no screen, while the other result depends on the
 * display the test runs on.
 */
#include "UiTestMain.h"
#include "noise/Presets.h"
#include "ui/HelpFormCode.h"
#include "ui/Main.h"
#include "ui/OptionsDialog.h"
#include "ui/ScreenFit.h"
#include "ui/SleepTimerDialog.h"
#include "ui/SpectrumWindow.h"
#include "ui/UserGuide.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QScreen>

using namespace velorin;

// Run on screens of several sizes and resolutions (see CMakeLists.txt):
// every window opens within the screen's available area, buttons included.
class ScreenFitTest : public QObject {
    Q_OBJECT
private slots:
    void fittedSizeKeepsRoomForTheFrame();
    void everyWindowFitsTheScreen();

private:
    void expectOnScreen(QWidget* window);
};

void ScreenFitTest::fittedSizeKeepsRoomForTheFrame()
{
    // The frame's 10 by 40 comes off the 1600 by 1000 area, leaving 1590 by 960: the width 1528
    // stays, the height 1130 is cut to 960.
    QCOMPARE(fittedSize({1528, 1130}, {10, 40}, QRect(0, 0, 1600, 1000)), QSize(1528, 960));
    QCOMPARE(fittedSize({500, 400}, {10, 40}, QRect(0, 0, 1600, 1000)), QSize(500, 400));
}

// A failed check returns from this helper only, so the caller still goes on to its next window.
void ScreenFitTest::expectOnScreen(QWidget* window)
{
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, eventGuardTime));
    const QRect available = window->screen()->availableGeometry();
    const QString name = window->objectName() + " " + window->windowTitle();
    QVERIFY2(available.contains(window->frameGeometry()),
             qPrintable(QString("%1 at %2,%3 %4x%5 on %6x%7")
                            .arg(name)
                            .arg(window->frameGeometry().x())
                            .arg(window->frameGeometry().y())
                            .arg(window->frameGeometry().width())
                            .arg(window->frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        // Only visible buttons sitting directly in a dialog's button box count; others, such as
        // those inside scrolled content, may lie out of view.
        if (!button->isVisibleTo(window) || !qobject_cast<QDialogButtonBox*>(button->parentWidget()))
            continue;
        // A button's own position is relative to its parent, so it is mapped to screen coordinates
        // before the comparison.
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        QVERIFY2(available.contains(onScreen), qPrintable(name + ": " + button->text()));
    }
    window->hide();
}

void ScreenFitTest::everyWindowFitsTheScreen()
{
    TMainForm main;
    MainForm = &main;
    THelpForm help;
    HelpForm = &help;
    expectOnScreen(&main);
    expectOnScreen(&help);
    for (const char* preset : {"classic", "calibration", "sleep"}) {
        OptionsDialog options(findPreset(preset)->settings);
        expectOnScreen(&options);
    }
    SpectrumWindow spectrum;
    expectOnScreen(&spectrum);
    SleepTimerDialog sleep(nullptr, [] { return std::chrono::milliseconds(3600000); });
    expectOnScreen(&sleep);
    showUserGuide(&main);
    // The guide is found by object name among the main window's children, so it must be shown
    // first.
    auto* guide = main.findChild<QDialog*>("UserGuide");
    QVERIFY(guide);
    expectOnScreen(guide);
}

VELORIN_UI_TEST_MAIN(ScreenFitTest)
#include "ScreenFitTest.moc"
