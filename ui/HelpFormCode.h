#pragma once

#include <QWidget>

class QPlainTextEdit;

// The help window: a fixed text about the program in a memo that the user
// may change. Closing hides the window, so the text stays as it was left.
class THelpForm : public QWidget {
    Q_OBJECT
public:
    explicit THelpForm(QWidget* owner = nullptr);
    ~THelpForm() override;

    QPlainTextEdit* HelpFormText;

    // Makes the window visible without blocking, in front and active.
    void Show();
};

extern THelpForm* HelpForm;
