#include "ui/SaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

SaveDialog::SaveDialog(QWidget* owner)
    : QObject(owner), owner_(owner),
      prompt_([this](const QString& offeredName, const QString& folder) {
          return askWithFileDialog(offeredName, folder);
      })
{
}

bool SaveDialog::Execute()
{
    const std::optional<QString> confirmed = prompt_(fileName_, startFolder());
    if (!confirmed)
        return false;
    fileName_ = *confirmed;
    QDir::setCurrent(QFileInfo(fileName_).absolutePath());
    return true;
}

// A name on offer that holds a folder opens there; a bare name opens in the
// initial folder, which is relative to the working folder of this moment.
QString SaveDialog::startFolder() const
{
    const QFileInfo offered(fileName_);
    if (offered.fileName() != fileName_)
        return offered.absolutePath();
    return QDir(initialDir_).absolutePath();
}

std::unique_ptr<QFileDialog> SaveDialog::makeFileDialog(const QString& offeredName, const QString& folder) const
{
    auto dialog = std::make_unique<QFileDialog>(owner_);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(filter_);
    // The dialog's own question before an existing file is replaced.
    dialog->setOptions(QFileDialog::HideNameFilterDetails);
    dialog->setDirectory(folder);
    dialog->selectFile(QFileInfo(offeredName).fileName());
    return dialog;
}

std::optional<QString> SaveDialog::askWithFileDialog(const QString& offeredName, const QString& folder) const
{
    const std::unique_ptr<QFileDialog> dialog = makeFileDialog(offeredName, folder);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().constFirst();
}
