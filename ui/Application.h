#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <functional>

// The program's application object: its title, the hint shown in the status
// line, and the error box for exceptions that leave an event handler.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    static Application* instance();

    // The executable's name as users see it in captions.
    const QString& Title() const { return title_; }

    // The status-line part of the hint under the mouse or of the highlighted
    // menu item; empty where there is none.
    const QString& Hint() const { return hint_; }
    void setHint(const QString& hint);

    // An error box with the title and the exception's message.
    void ShowException(const std::exception& error) const;

    // Runs one event handler. Qt's widget libraries are built without
    // exception support, so an exception must never unwind through them:
    // it is stopped here and shown, and the window goes on.
    void runHandler(const std::function<void()>& handler) const;

signals:
    void OnHint(QObject* Sender);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString title_;
    QString hint_;
};

// The title rule: the file name without its folder and without everything
// from its first ".", first letter upper case and every later one lower.
QString applicationTitle(const QString& executablePath);
