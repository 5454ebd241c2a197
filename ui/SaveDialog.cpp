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

std::optional<QString> SaveDialog::askWithFileDialog(const QString& offeredName, const QString& folder) const
{
    QFileDialog dialog(owner_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter_);
    dialog.setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::HideNameFilterDetails);
    dialog.setDirectory(folder);
    dialog.selectFile(QFileInfo(offeredName).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
