#include "ui/MessageBox.h"

#include "ui/Application.h"

#include <QMessageBox>

namespace {

MessagePresenter& presenter()
{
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

void present(MessageKind kind, const QString& text)
{
    const QString& caption = Application::instance()->Title();
    if (presenter())
        presenter()(kind, caption, text);
    else
        showModalBox(kind, caption, text);
}

} // namespace

void ShowMessage(const QString& text) { present(MessageKind::plain, text); }

void showErrorBox(const QString& text) { present(MessageKind::error, text); }

void setMessagePresenter(MessagePresenter replacement) { presenter() = std::move(replacement); }
