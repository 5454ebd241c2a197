/*
 * Checks the help window's fixed text, its placing and the state it keeps between showings. Before
 * each test a fresh form is built and left hidden, so the first Show() in a test is also the
 * form's first showing, the one that centres it. The tests read the text straight from
 * HelpFormText or drive the window by keys, moves and scrolling. Where position, focus or layout
 * matters, they wait for the window to be exposed before reading it.
 */
#include "UiTestMain.h"
#include "ui/HelpFormCode.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QScreen>

#include <memory>

class HelpFormTest : public QObject {
    Q_OBJECT
private slots:
    void init() { help_ = std::make_unique<THelpForm>(); }
    void cleanup() { help_.reset(); }

    void holdsTheHelpText();
    void isAFixedDialogCentredAtItsFirstShowing();
    void closingHidesAndKeepsTextAndPlace();
    void everyDesignedLineFitsAndTheRestScrolls();

private:
    std::unique_ptr<THelpForm> help_;
};

void HelpFormTest::holdsTheHelpText()
{
    const QStringList lines = help_->HelpFormText->toPlainText().split(u'\n');
    QCOMPARE(lines.size(), 36);
    const QStringList fixed = {
        "The Velorin program generates a .wav file of pink noise of a specified length i.e.",
        "amount of time in minutes.",
        "Version Beta 1.0 Dec. 4, 2008",
        "",
        "Installation:",
        "Copy the file Velorin.exe to a directory on your computer.",
        "",
        "Run:",
        "Double click on Velorin.exe",
        "",
        "You should see the window open up.",
        "",
        "Specify the desired length of time using the up/down arrows or enter the time in the edit box.",
        "",
        "Click on the Save button.",
        "",
        "You will see a \"Done!\" message box when the file is written. ",
        "This may take some time as the files can be pretty long (51 megabytes for 10 minutes of ",
        "sound).",
        "",
        "To exit click on the Exit icon or File|exit.",
        "",
        "Playing the file:",
        "Double click on the file. This should start playing it on Wndows Media Player or your installed ",
        "player.",
        "Note that you can put Windows Media Player into an endless loop (ctrl-T).",
        "",
        "Windows Media PLayer also allows you to write the file to a CD.",
        "",
        "",
        " ",
        " ",
        " ",
    };
    QCOMPARE(lines.mid(0, 2) + lines.mid(5), fixed);
    for (int credit = 2; credit < 5; ++credit)
        QVERIFY(!lines[credit].trimmed().isEmpty());
    QCOMPARE(help_->windowTitle(), QString("Velorin Help"));
    QVERIFY(!help_->HelpFormText->isReadOnly());
    QCOMPARE(help_->HelpFormText->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(help_->HelpFormText->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

void HelpFormTest::isAFixedDialogCentredAtItsFirstShowing()
{
    QVERIFY(!help_->isVisible());
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    QCOMPARE(help_->minimumSize(), help_->maximumSize());
    const Qt::WindowFlags flags = help_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));

    help_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(help_.get(), eventGuardTime));
    const QRect screen = help_->screen()->geometry();
    // The max keeps a form larger than the screen at the edge: a width of 600 on a screen of 800
    // gives 100, while 1000 on 800 would give -100 and becomes 0.
    QCOMPARE(help_->x(), std::max(0, (screen.width() - help_->width()) / 2));
    QCOMPARE(help_->y(), std::max(0, (screen.height() - help_->height()) / 2));
    QCOMPARE(QApplication::focusWidget(), help_->HelpFormText);
}

void HelpFormTest::closingHidesAndKeepsTextAndPlace()
{
    help_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(help_.get(), eventGuardTime));
    QTest::keyClicks(help_->HelpFormText, "typed ");
    const QString changed = help_->HelpFormText->toPlainText();
    QVERIFY(changed.startsWith("typed "));
    // The move takes the form off its centred place, so that a second Show() that centred it again
    // would be noticed.
    help_->move(help_->pos() + QPoint(17, 11));
    const QPoint moved = help_->pos();

    QVERIFY(help_->close());
    QVERIFY(!help_->isVisible());
    help_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(help_.get(), eventGuardTime));
    QCOMPARE(help_->HelpFormText->toPlainText(), changed);
    QCOMPARE(help_->pos(), moved);
}

void HelpFormTest::everyDesignedLineFitsAndTheRestScrolls()
{
    help_->Show();
    QVERIFY(QTest::qWaitForWindowExposed(help_.get(), eventGuardTime));
    QPlainTextEdit* memo = help_->HelpFormText;
    QTextDocument* text = memo->document();
    for (QTextBlock line = text->begin(); line.isValid(); line = line.next()) {
        // Called for its side effect: a plain text edit lays out its blocks lazily, and a block
        // not laid out yet has a line count of 0 instead of 1.
        text->documentLayout()->blockBoundingRect(line);
        QVERIFY2(line.layout()->lineCount() == 1, qPrintable(line.text()));
    }
    QVERIFY(memo->verticalScrollBar()->isVisible());
    // The last line is looked for only after scrolling to the end, which shows that the scroll
    // bar's range reaches the whole text.
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
    const QTextBlock last = text->lastBlock();
    QVERIFY(memo->viewport()->rect().contains(memo->cursorRect(QTextCursor(last)).center()));
}

VELORIN_UI_TEST_MAIN(HelpFormTest)
#include "HelpFormTest.moc"
