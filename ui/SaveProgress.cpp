/*
 * Runs a file-writing function on a worker thread while the calling thread keeps an event loop
 * going for a modal progress dialog. Progress travels from the worker to the dialog as queued
 * calls; a cancel travels back through an atomic flag that the worker reads at its next progress
 * report or cancel check. The sound writer at the end builds on this by making the noise and
 * writing it in one such function.
 */
#include "ui/SaveProgress.h"

#include "noise/NoiseGenerator.h"
#include "ui/Application.h"
#include "ui/OptionsDialog.h"

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QEventLoop>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

using namespace velorin;

namespace {

// Sets the cursor for a scope, so it is restored on a rethrown exception too. Qt stacks override
// cursors, so a copy would restore once too often.
class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

constexpr int shareScale = 100;
// A save shorter than this shows no dialog, which would only flash.
constexpr std::chrono::milliseconds dialogDelay{500};

} // namespace

SaveProgressDialog::SaveProgressDialog(QWidget* owner, const QString& fileName, const QString& preparing)
    : QDialog(owner), label_(new QLabel(preparing.isEmpty() ? tr("Making the noise...") : preparing, this)), bar_(new QProgressBar(this)),
      cancel_(new QPushButton(tr("Cancel"), this)), writing_(tr("Writing %1").arg(fileName))
{
    setWindowTitle(Application::instance()->Title());
    setWindowModality(Qt::ApplicationModal);
    label_->setWordWrap(true);
    // Busy, with no share to show yet.
    bar_->setRange(0, 0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    connect(cancel_, &QPushButton::clicked, this, &SaveProgressDialog::reject);
}

void SaveProgressDialog::showShare(std::uint64_t bytesWritten, std::uint64_t bytesTotal)
{
    if (bytesTotal == 0)
        return;
    // A maximum of 0 marks the busy state, so the range and the label change at the first share
    // only. After a cancel the label keeps its cancelling text.
    if (bar_->maximum() == 0) {
        bar_->setRange(0, shareScale);
        if (cancel_->isEnabled())
            label_->setText(writing_);
    }
    // Multiplied before dividing, since whole-number division first would give 0 until the end: 50
    // of 200 bytes gives 5000 / 200 = 25.
    bar_->setValue(static_cast<int>(bytesWritten * shareScale / bytesTotal));
}

void SaveProgressDialog::reject()
{
    // The disabled button doubles as the mark that a cancel was already asked for, so the request
    // goes out once. QDialog::reject is not called, which keeps the dialog open until the worker's
    // end accepts it.
    if (!cancel_->isEnabled())
        return;
    cancel_->setEnabled(false);
    label_->setText(tr("Cancelling..."));
    emit cancelRequested();
}

int writeWithProgress(QWidget* owner, const QString& fileName, const FileWriter& write, const QString& preparing)
{
    const BusyCursor busy;
    SaveProgressDialog dialog(owner, fileName, preparing);
    std::atomic<bool> stopRequested{false};
    QObject::connect(&dialog, &SaveProgressDialog::cancelRequested, &dialog, [&] { stopRequested = true; });

    int result = writeFailed;
    std::exception_ptr failure;
    const WriteProgress progress = [&](std::uint64_t written, std::uint64_t total) {
        // Called on the worker, so Qt queues the lambda for the dialog's thread; the numbers are
        // captured by value because they are gone by the time it runs.
        QMetaObject::invokeMethod(&dialog, [&dialog, written, total] { dialog.showShare(written, total); });
        return !stopRequested;
    };
    QEventLoop untilShown;
    bool finished = false;
    const auto finish = [&] {
        finished = true;
        untilShown.quit();
        dialog.accept();
    };
    {
        // Joined at the end of this block, before anything it refers to ends.
        const std::jthread worker([&] {
            try {
                result = write(progress, [&] { return stopRequested.load(); });
            } catch (const velorin::Cancelled&) {
                result = writeCancelled;
            } catch (...) {
                failure = std::current_exception();
            }
            // Queued, so finish runs on the dialog's thread and finished needs no lock. It ends
            // whichever loop is running: the wait before the dialog, which is then skipped, or the
            // dialog's own.
            QMetaObject::invokeMethod(&dialog, finish, Qt::QueuedConnection);
        });
        // Until the dialog shows, no input reaches any window, as while
        // it is up.
        QTimer::singleShot(dialogDelay, &untilShown, &QEventLoop::quit);
        untilShown.exec(QEventLoop::ExcludeUserInputEvents);
        if (!finished)
            dialog.exec();
    }
    // Read after the join, so the worker's writes to failure and result are complete.
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

SoundWritten writeSoundWithProgress(QWidget* owner, const std::string& path, const NoiseSettings& settings,
                                    const QString& preparing)
{
    SoundWritten outcome{writeFailed, 0, {}};
    outcome.result = writeWithProgress(owner, QFile::decodeName(path.c_str()), [&](const WriteProgress& progress,
                                                                                   const CancelCheck& cancel) {
        const PeriodResult made = NoiseGenerator(settings).nextPeriod(cancel);
        if (made.status != PeriodStatus::made) {
            outcome.problem = periodProblemText(settings, made);
            return int{writeFailed};
        }
        const WriteOutcome written = writeNoiseFile(path, made.period, fileLayoutOf(settings), progress);
        outcome.error = written.error;
        return int{written.result};
    }, preparing);
    return outcome;
}
