#pragma once

#include <QMainWindow>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenuBar;
class QPushButton;
class QStatusBar;
class QToolButton;
class SaveDialog;
class UpDown;

// The main window: the number of minutes, the Save button, the menu bar, the
// tool panel and the status line that shows hints.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* owner = nullptr);
    ~TMainForm() override;

    QMenuBar* MainMenu;
    QAction* FileNewItem;
    QAction* FileSaveAsItem;
    QAction* FileExitItem;
    QAction* HelpContentsItem;
    QAction* HelpAboutItem;
    QStatusBar* StatusLine;
    ::SaveDialog* SaveDialog;
    QFrame* SpeedBar;
    QToolButton* SpeedButton1;
    QToolButton* SpeedButton2;
    QLabel* Label1;
    UpDown* MinutesUpDown;
    QLineEdit* MinutesEdit;
    QLabel* Label2;
    QPushButton* SaveButton;

    void FormCreate(QObject* Sender);
    void ShowHint(QObject* Sender);
    void FileSaveAs(QObject* Sender);
    void SaveButtonClick(QObject* Sender);
    void FileExit(QObject* Sender);
    void MinutesEditExit(QObject* Sender);
    void HelpContents(QObject* Sender);
    void HelpAbout(QObject* Sender);

private:
    void bindEvents();
    void onFocusChanged(QWidget* old, QWidget* now);
};

extern TMainForm* MainForm;

// The failed save's message: the file's name and, on a second line, the
// system's reason for the error number (none for 0).
QString writeErrorText(const QString& fileName, int error);
