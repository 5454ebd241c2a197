/*
 * Shows the program's messages, either through a replaceable presenter or in modal Qt boxes. Each
 * show function first offers its text to the presenter and opens a box only when none is set. The
 * caption is the application's title, so the Application must exist before the first message.
 */
#include "ui/MessageBox.h"

#include "ui/Application.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {

MessagePresenter& presenter()
{
    // Built on first use and empty at first, so messages open boxes until setMessagePresenter
    // installs one.
    static MessagePresenter instance;
    return instance;
}

void showModalBox(MessageKind kind, const QString& caption, const QString& text)
{
    // Without a parent the box is centred on the screen and blocks every
    // window of the program.
    QMessageBox box(kind == MessageKind::error ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok);
    box.exec();
}

// Tells whether a presenter took the message; false leaves the caller to open its own box.
bool presented(MessageKind kind, const QString& text)
{
    if (presenter())
        presenter()(kind, Application::instance()->Title(), text);
    return bool(presenter());
}

void present(MessageKind kind, const QString& text)
{
    if (!presented(kind, text))
        showModalBox(kind, Application::instance()->Title(), text);
}

} // namespace

void ShowMessage(const QString& text) { present(MessageKind::plain, text); }

void showErrorBox(const QString& text) { present(MessageKind::error, text); }

std::unique_ptr<QMessageBox> makeSavedBox(const QString& text, const QString& folder)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, Application::instance()->Title(), text,
                                             QMessageBox::Ok);
    QPushButton* open = box->addButton(QMessageBox::tr("Open &folder"), QMessageBox::ActionRole);
    box->setDefaultButton(QMessageBox::Ok);
    // The folder is copied because the caller's string may be gone at the click.
    QObject::connect(open, &QPushButton::clicked, box.get(),
                     [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    return box;
}

void showSavedBox(const QString& text, const QString& folder)
{
    if (!presented(MessageKind::saved, text))
        makeSavedBox(text, folder)->exec();
}

void setMessagePresenter(MessagePresenter replacement) { presenter() = std::move(replacement); }
