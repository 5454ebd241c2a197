/*
 * Checks how the calibration dialog turns analyser readings and microphone files into a
 * calibration, and that a calibration comes back from QSettings as it was saved. The dialogs get a
 * function that returns a view with fixed levels, or none, in place of a running analyser. The
 * checks read both the calibration and the texts on the labels.
 */
#include "UiTestMain.h"

#include "ui/CalibrationDialog.h"

#include <QLabel>

#include <cmath>
#include <fstream>

using namespace velorin;

// The calibration dialog's readings come from the analyser; here from a
// view made by hand, as a running analyser would give it.
class CalibrationDialogTest : public QObject {
    Q_OBJECT

private:
    TempDir dir_;

    // Turns dBFS back into a mean square, where 0 dBFS is a full-scale sine with 0.5: -30 dBFS
    // becomes 0.001 / 2 = 0.0005.
    static AnalyserView viewReading(double zDbfs, double cDbfs)
    {
        AnalyserView view;
        view.frames = 10;
        view.levels[0].slow = std::pow(10.0, zDbfs / 10.0) / 2.0;
        view.levels[2].slow = std::pow(10.0, cDbfs / 10.0) / 2.0;
        return view;
    }

    static QString shownText(const CalibrationDialog& dialog)
    {
        // Joins the label texts so that a check need not know which label shows a sentence.
        QStringList texts;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            texts << label->text();
        return texts.join('\n');
    }

private slots:
    void aCalibratorOrAMeterSetsTheOffset()
    {
        CalibrationDialog dialog({}, [] { return std::optional<AnalyserView>(viewReading(-30.0, -32.5)); });
        QVERIFY(dialog.takeCalibratorReading(94.0));
        // 94 dB SPL read at -30 dBFS puts 0 dBFS at 94 + 30 = 124.
        QCOMPARE(*dialog.calibration().splOffsetDb, 124.0);
        QVERIFY(shownText(dialog).contains("0 dBFS reads 124.0 dB SPL."));
        QVERIFY(dialog.takeMeterReading(85.0, Weighting::c));
        // The C level is the one used, 85 + 32.5, and it replaces the offset set before.
        QCOMPARE(*dialog.calibration().splOffsetDb, 117.5);
    }

    void aReadingNeedsTheAnalyser()
    {
        CalibrationDialog dialog({}, [] { return std::optional<AnalyserView>(); });
        QVERIFY(!dialog.takeCalibratorReading(114.0));
        QVERIFY(!dialog.calibration().splOffsetDb);
        QVERIFY(shownText(dialog).contains("Start the analyser first"));
    }

    void aMicrophoneFileIsReadOrRefusedWithItsLine()
    {
        const std::string good = dir_.file("umik.txt"), bad = dir_.file("bad.txt");
        std::ofstream(good) << "\"Sens Factor =-1.007dB, SERNO: 7023456\"\n20 -1\n1000 0\n20000 2\n";
        std::ofstream(bad) << "20 -1\n1000 0\n500 2\n";
        CalibrationDialog dialog({}, [] { return std::optional<AnalyserView>(); });
        // The bad file comes first, so the empty microphone below shows that a refusal sets
        // nothing.
        QVERIFY(!dialog.useMicrophoneFile(QString::fromStdString(bad)));
        QVERIFY(shownText(dialog).contains("line 3: the frequencies must rise"));
        QVERIFY(!dialog.calibration().microphone);
        QVERIFY(dialog.useMicrophoneFile(QString::fromStdString(good)));
        // The quoted sensitivity line is not counted as a point.
        QCOMPARE(dialog.calibration().microphone->points.size(), std::size_t{3});
        QVERIFY(shownText(dialog).contains("umik.txt: 3 points from 20 Hz to 20 kHz, sensitivity -1.01 dB"));
    }

    void theCalibrationIsKeptBetweenRuns()
    {
        const std::string good = dir_.file("mic.txt");
        std::ofstream(good) << "20 -1\n20000 2\n";
        MeasureCalibration calibration;
        calibration.microphonePath = QString::fromStdString(good);
        calibration.microphone = readCalibrationFile(good).calibration;
        calibration.splOffsetDb = 101.5;
        QSettings settings;
        saveMeasureCalibration(settings, calibration);
        // Loads through a second QSettings object, as a next run would.
        const MeasureCalibration loaded = loadMeasureCalibration(QSettings());
        QCOMPARE(loaded.microphonePath, calibration.microphonePath);
        QVERIFY(loaded.microphone);
        QCOMPARE(*loaded.splOffsetDb, 101.5);
    }
};

VELORIN_UI_TEST_MAIN(CalibrationDialogTest)
#include "CalibrationDialogTest.moc"
