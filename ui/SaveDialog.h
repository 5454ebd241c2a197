#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

// The file-name question of the save command. Before an existing file is
// replaced the file dialog asks, as desktop programs do; it adds no
// extension, moves the process's working folder to the folder of the
// confirmed name and offers that full name next time.
class SaveDialog : public QObject {
    Q_OBJECT
public:
    explicit SaveDialog(QWidget* owner);

    const QString& FileName() const { return fileName_; }
    void setFileName(const QString& name) { fileName_ = name; }
    // One name filter in the form "Wav file (*.wav)".
    void setFilter(const QString& filter) { filter_ = filter; }
    void setInitialDir(const QString& folder) { initialDir_ = folder; }

    // Asks modally; true when a name was confirmed.
    bool Execute();

    // What puts the question: given the name on offer and the folder to
    // start in, the confirmed full name, or nothing when cancelled. Tests
    // set one that answers at once; the default is the file dialog.
    using Prompt = std::function<std::optional<QString>(const QString& offeredName, const QString& folder)>;
    void setPrompt(Prompt prompt) { prompt_ = std::move(prompt); }

    // The file dialog that asks by default, not yet shown.
    std::unique_ptr<QFileDialog> makeFileDialog(const QString& offeredName, const QString& folder) const;

private:
    std::optional<QString> askWithFileDialog(const QString& offeredName, const QString& folder) const;
    QString startFolder() const;

    QWidget* owner_;
    QString fileName_;
    QString filter_;
    QString initialDir_;
    Prompt prompt_;
};
