/*
 * Holds two independent settings in members, a microphone file and a level offset, and lets the
 * form mirror them. The constructor loads both from QSettings, the buttons change the members and
 * the labels, and accept() alone writes them back, so Cancel leaves the stored values as they
 * were. Calibrating asks the readings_ callback for the input's levels at that moment.
 */
#include "ui/CalibrationDialog.h"

#include "analysis/Analysis.h"
#include "ui_CalibrationDialog.h"

#include <QFileDialog>
#include <QPushButton>
#include <QSettings>

#include <cmath>

namespace velorin {

CalibrationDialog::CalibrationDialog(std::function<std::optional<MeterReadings>()> readings, QWidget* owner)
    : QDialog(owner), form_(std::make_unique<Ui::CalibrationDialog>()), readings_(std::move(readings))
{
    form_->setupUi(this);
    form_->CalibratorBox->addItem(QStringLiteral("94 dB SPL"), 94.0);
    form_->CalibratorBox->addItem(QStringLiteral("114 dB SPL"), 114.0);
    // The item data carries the enum value, which calibrateNow() casts back to a Weighting.
    for (const Weighting weighting : {Weighting::a, Weighting::c, Weighting::z})
        form_->MeterWeightingBox->addItem(QStringLiteral("%1-weighted").arg(QLatin1String(weightingName(weighting))),
                                          int(weighting));
    const QSettings store;
    const QVariant offset = store.value(QLatin1String(levelOffsetKey));
    // A stored offset that is infinite or not a number is ignored, and the dialog opens
    // uncalibrated.
    if (offset.isValid() && std::isfinite(offset.toDouble()))
        level_ = LevelCalibration{offset.toDouble()};
    const QString kept = store.value(QLatin1String(microphoneFileKey)).toString();
    // A kept file that is refused now leaves microphoneFile_ empty, with the reason in the status
    // label.
    if (!kept.isEmpty())
        chooseMicrophoneFile(kept);
    showLevel();
    connect(form_->BrowseButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Microphone calibration file"), {},
                                                          QStringLiteral("Calibration files (*.txt *.cal *.frd);;All files (*)"));
        if (!path.isEmpty())
            chooseMicrophoneFile(path);
    });
    connect(form_->ClearMicrophoneButton, &QPushButton::clicked, this, [this] {
        microphoneFile_.clear();
        form_->MicrophoneFileEdit->clear();
        form_->MicrophoneStatus->setText(QStringLiteral("No microphone correction."));
    });
    // A success has already been shown by showLevel() inside calibrateNow(), so just the problem
    // is written here.
    connect(form_->TakeButton, &QPushButton::clicked, this, [this] {
        const QString problem = calibrateNow();
        if (!problem.isEmpty())
            form_->LevelStatus->setText(problem);
    });
    connect(form_->ForgetButton, &QPushButton::clicked, this, [this] {
        level_.reset();
        showLevel();
    });
    connect(form_->Buttons, &QDialogButtonBox::accepted, this, &CalibrationDialog::accept);
    connect(form_->Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Defined here because unique_ptr needs the complete Ui::CalibrationDialog to delete it, and the
// header only declares that class.
CalibrationDialog::~CalibrationDialog() = default;

QString CalibrationDialog::chooseMicrophoneFile(const QString& path)
{
    const CalibrationRead read = readCalibrationFile(path.toStdString());
    // A refused file changes nothing but the status text: a file chosen earlier stays in use.
    if (!read.calibration) {
        const QString problem = QString::fromStdString(read.problem);
        form_->MicrophoneStatus->setText(QStringLiteral("Not used: %1").arg(problem));
        return problem;
    }
    microphoneFile_ = path;
    form_->MicrophoneFileEdit->setText(path);
    const MicCalibration& calibration = *read.calibration;
    // front() and back() need at least one point, and they give the range as long as the points
    // are sorted by frequency.
    QString text = QStringLiteral("%1 points from %2 to %3, subtracted from every level.")
                       .arg(calibration.points.size())
                       .arg(QString::fromStdString(frequencyText(calibration.points.front().frequencyHz)),
                            QString::fromStdString(frequencyText(calibration.points.back().frequencyHz)));
    if (calibration.sensitivityDb)
        text += QStringLiteral(" Sensitivity %1 dB.").arg(*calibration.sensitivityDb, 0, 'f', 2);
    form_->MicrophoneStatus->setText(text);
    return {};
}

QString CalibrationDialog::calibrateNow()
{
    const std::optional<MeterReadings> readings = readings_();
    if (!readings)
        return QStringLiteral("Start the measurement first, with the microphone hearing the known level.");
    // Both levels must be weighted alike to differ by the offset alone: a calibrator is compared
    // with the Z reading, a meter with the weighting chosen for it.
    const bool calibrator = form_->CalibratorRadio->isChecked();
    const Weighting weighting =
        calibrator ? Weighting::z : static_cast<Weighting>(form_->MeterWeightingBox->currentData().toInt());
    const double known = calibrator ? form_->CalibratorBox->currentData().toDouble() : form_->MeterLevelBox->value();
    // The readings carry the calibration in use; the new one starts from dBFS.
    const double measuredDbfs = (*readings)[weighting].slowDb - (level_ ? level_->splOffsetDb : 0.0);
    // With an offset of 120 dB in use, a Slow reading of 90 is -30 dBFS here. A level that is not
    // finite would make an offset that is not finite either.
    if (!std::isfinite(measuredDbfs))
        return QStringLiteral("The input is silent: nothing to calibrate against.");
    level_ = levelCalibrationFrom(known, measuredDbfs);
    showLevel();
    return {};
}

void CalibrationDialog::showLevel()
{
    form_->LevelStatus->setText(level_ ? QStringLiteral("Calibrated: a full-scale sine (0 dBFS) reads %1 dB SPL.")
                                             .arg(level_->splOffsetDb, 0, 'f', 1)
                                       : QStringLiteral("Not calibrated: levels are in dBFS."));
}

void CalibrationDialog::accept()
{
    QSettings store;
    // An unset value removes its key, so the next run does not find the old one. Both are stored
    // before QDialog::accept() announces the result, so its listeners already read the new
    // settings.
    if (microphoneFile_.isEmpty())
        store.remove(QLatin1String(microphoneFileKey));
    else
        store.setValue(QLatin1String(microphoneFileKey), microphoneFile_);
    if (level_)
        store.setValue(QLatin1String(levelOffsetKey), level_->splOffsetDb);
    else
        store.remove(QLatin1String(levelOffsetKey));
    QDialog::accept();
}

} // namespace velorin
