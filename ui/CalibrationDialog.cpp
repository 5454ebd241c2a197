#include "ui/CalibrationDialog.h"

#include "analysis/Analysis.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velorin {

namespace {

int indexOfWeighting(Weighting weighting)
{
    for (int w = 0; w < 3; ++w)
        if (meterWeightings[w] == weighting)
            return w;
    return 0;
}

} // namespace

CalibrationDialog::CalibrationDialog(MeasureCalibration calibration,
                                     std::function<std::optional<AnalyserView>()> readings, QWidget* owner)
    : QDialog(owner), calibration_(std::move(calibration)), readings_(std::move(readings))
{
    setWindowTitle(tr("Calibration"));
    auto* layout = new QVBoxLayout(this);

    auto* micBox = new QGroupBox(tr("Microphone"), this);
    auto* micLayout = new QHBoxLayout(micBox);
    microphone_ = new QLabel(micBox);
    microphone_->setWordWrap(true);
    auto* choose = new QPushButton(tr("&Choose file..."), micBox);
    auto* forget = new QPushButton(tr("&None"), micBox);
    micLayout->addWidget(microphone_, 1);
    micLayout->addWidget(choose);
    micLayout->addWidget(forget);
    layout->addWidget(micBox);

    auto* levelBox = new QGroupBox(tr("Level"), this);
    auto* levelLayout = new QFormLayout(levelBox);
    level_ = new QLabel(levelBox);
    levelLayout->addRow(level_);
    calibrator_ = new QComboBox(levelBox);
    calibrator_->addItems({tr("94 dB SPL at 1 kHz"), tr("114 dB SPL at 1 kHz")});
    auto* takeCalibrator = new QPushButton(tr("Take &calibrator reading"), levelBox);
    auto* calibratorRow = new QHBoxLayout;
    calibratorRow->addWidget(calibrator_, 1);
    calibratorRow->addWidget(takeCalibrator);
    levelLayout->addRow(tr("Calibrator on the microphone:"), calibratorRow);
    meter_ = new QDoubleSpinBox(levelBox);
    meter_->setRange(20.0, 140.0);
    meter_->setDecimals(1);
    meter_->setSuffix(tr(" dB SPL"));
    meter_->setValue(85.0);
    meterWeighting_ = new QComboBox(levelBox);
    meterWeighting_->addItems({tr("Z (flat)"), tr("A"), tr("C")});
    meterWeighting_->setCurrentIndex(indexOfWeighting(Weighting::c));
    auto* takeMeter = new QPushButton(tr("Take &meter reading"), levelBox);
    auto* meterRow = new QHBoxLayout;
    meterRow->addWidget(meter_, 1);
    meterRow->addWidget(meterWeighting_);
    meterRow->addWidget(takeMeter);
    levelLayout->addRow(tr("SPL meter beside it reads:"), meterRow);
    auto* forgetLevel = new QPushButton(tr("&Forget level calibration"), levelBox);
    levelLayout->addRow(forgetLevel);
    layout->addWidget(levelBox);

    problem_ = new QLabel(this);
    problem_->setWordWrap(true);
    layout->addWidget(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);

    connect(choose, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, tr("Microphone calibration file"), {},
                                                          tr("Calibration files (*.txt *.cal *.frd *.csv);;All files (*)"));
        if (!path.isEmpty())
            useMicrophoneFile(path);
    });
    connect(forget, &QPushButton::clicked, this, [this] {
        calibration_.microphone.reset();
        calibration_.microphonePath.clear();
        showCalibration();
    });
    connect(takeCalibrator, &QPushButton::clicked, this,
            [this] { takeCalibratorReading(calibrator_->currentIndex() == 0 ? 94.0 : 114.0); });
    connect(takeMeter, &QPushButton::clicked, this,
            [this] { takeMeterReading(meter_->value(), meterWeightings[meterWeighting_->currentIndex()]); });
    connect(forgetLevel, &QPushButton::clicked, this, [this] {
        calibration_.splOffsetDb.reset();
        showCalibration();
    });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    showCalibration();
}

bool CalibrationDialog::useMicrophoneFile(const QString& path)
{
    CalibrationRead read = readCalibrationFile(path.toStdString());
    if (!read.calibration) {
        problem_->setText(QString::fromStdString(read.problem));
        return false;
    }
    calibration_.microphone = std::move(read.calibration);
    calibration_.microphonePath = path;
    problem_->clear();
    showCalibration();
    return true;
}

bool CalibrationDialog::takeCalibratorReading(double knownDbSpl) { return takeReading(knownDbSpl, Weighting::z); }

bool CalibrationDialog::takeMeterReading(double meterDbSpl, Weighting weighting)
{
    return takeReading(meterDbSpl, weighting);
}

bool CalibrationDialog::takeReading(double knownDbSpl, Weighting weighting)
{
    const std::optional<AnalyserView> view = readings_();
    if (!view || view->frames == 0) {
        problem_->setText(tr("Start the analyser first: the reading is taken from the input as it sounds now."));
        return false;
    }
    // Slow, as a meter held still is read.
    const double measured = dbfsOfMeanSquare(view->levels[indexOfWeighting(weighting)].slow);
    calibration_.splOffsetDb = levelCalibrationFrom(knownDbSpl, measured).splOffsetDb;
    problem_->clear();
    showCalibration();
    return true;
}

void CalibrationDialog::showCalibration()
{
    if (calibration_.microphone) {
        const MicCalibration& mic = *calibration_.microphone;
        QString text = tr("%1: %2 points from %3 to %4")
                           .arg(QFileInfo(calibration_.microphonePath).fileName())
                           .arg(mic.points.size())
                           .arg(QString::fromStdString(frequencyText(mic.points.front().frequencyHz)),
                                QString::fromStdString(frequencyText(mic.points.back().frequencyHz)));
        if (mic.sensitivityDb)
            text += tr(", sensitivity %1 dB").arg(*mic.sensitivityDb, 0, 'f', 2);
        microphone_->setText(text);
    } else {
        microphone_->setText(tr("No calibration file: the microphone is taken as flat."));
    }
    level_->setText(calibration_.splOffsetDb
                        ? tr("0 dBFS reads %1 dB SPL.").arg(*calibration_.splOffsetDb, 0, 'f', 1)
                        : tr("Not calibrated: levels are in dBFS."));
}

} // namespace velorin
