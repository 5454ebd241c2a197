#pragma once

#include "noise/Cancel.h"
#include "noise/NoiseSettings.h"
#include "render/NoiseFileWriter.h"

#include <QDialog>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// Shows the share of a file written while the writing runs on a worker
// thread. Modal for the whole program, so no other command can start, and
// it stays open until the worker has ended, also after Cancel.
class SaveProgressDialog : public QDialog {
    Q_OBJECT
public:
    // Until the first share comes, it says `preparing` beside a busy bar.
    SaveProgressDialog(QWidget* owner, const QString& fileName, const QString& preparing);

    void showShare(std::uint64_t bytesWritten, std::uint64_t bytesTotal);

signals:
    void cancelRequested();

public slots:
    // Escape and the close box ask the writing to stop, as Cancel does.
    void reject() override;

private:
    QLabel* label_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QString writing_;
};

// Runs `write` on a worker thread and waits for it with the busy cursor,
// behind the progress dialog once the writing has taken half a second. The progress given to `write` returns false
// once the user cancelled, and so does the cancel check given to what is
// made before the first byte; Cancelled thrown by `write` returns
// writeCancelled. Returns what `write` returned; any other exception that
// leaves `write` is thrown again on the calling thread.
// `preparing` says what is made before the writing starts.
using FileWriter = std::function<int(const velorin::WriteProgress& progress, const velorin::CancelCheck& cancel)>;
int writeWithProgress(QWidget* owner, const QString& fileName, const FileWriter& write,
                      const QString& preparing = {});

// The sound of `settings` made and written to `path` with writeWithProgress:
// the result, the system's error number when it is writeFailed, and why
// nothing was written when no file call failed (a period that could not
// be made).
struct SoundWritten {
    int result;
    int error;
    QString problem;
};
SoundWritten writeSoundWithProgress(QWidget* owner, const std::string& path, const velorin::NoiseSettings& settings,
                                    const QString& preparing);
