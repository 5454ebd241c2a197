// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RoomCorrectionView.h"

#include "correction/Exports.h"
#include "measure/Export.h"
#include "plot/CorrectionPlot.h"
#include "ui/SaveProgress.h"
#include "wave/FileNames.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cmath>
#include <cstring>

namespace velorin {

namespace {

// What the fit names the response in its plot.
const QString measuredName = QStringLiteral("the response measured");

// The fit's points per octave, as the tool's correct takes them.
constexpr int fittedPointsPerOctave = 48;

// Draws straight from the view's own CorrectionOrProblem, held by reference, so a new result needs
// no setter, only an update() as showCorrection does. The reference is bound while the view's
// later members are not yet constructed; the constructor only stores it, and nothing reads it
// before the first paint.
class CorrectionPlotView : public QWidget {
public:
    explicit CorrectionPlotView(const CorrectionOrProblem& shown, QWidget* parent) : QWidget(parent), shown_(shown)
    {
        setMinimumSize(360, 240);
        // Qt no longer clears the background before a paint event, so paintEvent must cover the
        // whole rectangle itself; the message branch fills it with the base colour for that
        // reason.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Without a correction an empty problem text means that no study has ended yet, and a text
        // that is there says why the last one gave none.
        if (shown_.correction) {
            drawResponse(painter, rect(), correctionPicture(*shown_.correction, measuredName));
            return;
        }
        painter.fillRect(rect(), palette().base());
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap,
                         shown_.problem.empty() ? QStringLiteral("The correction comes with the first response measured.")
                                                : QString::fromStdString(shown_.problem));
    }

private:
    const CorrectionOrProblem& shown_;
};

// `form` must be a printf format for exactly one double: "%+.1f" turns 3.24 into "+3.2", "%.2f"
// turns 0.456 into "0.46". An unknown figure shows a dash and its value is not read.
QString figureText(const RoomFigure& figure, const char* form)
{
    return figure.known() ? QString::asprintf(form, figure.value) : QStringLiteral("\u2014");
}

// A centre of exactly 0 marks the row over the whole response, hence the comparison without a
// tolerance. Otherwise 500 gives "500 Hz" and 2000 gives "2 kHz".
QString bandName(const BandAcoustics& band)
{
    if (band.centreHz == 0.0)
        return QStringLiteral("Whole");
    return band.centreHz >= 1000.0 ? QStringLiteral("%1 kHz").arg(band.centreHz / 1000.0) : QStringLiteral("%1 Hz").arg(band.centreHz);
}

// Whatever is neither a peak nor a low shelf is named a high shelf, so a type added to FilterType
// needs its own case here.
QString filterName(FilterType type)
{
    return type == FilterType::peaking    ? QStringLiteral("Peak")
           : type == FilterType::lowShelf ? QStringLiteral("Low shelf")
                                          : QStringLiteral("High shelf");
}

QPushButton* button(const QString& text, const QString& tip, QWidget* parent)
{
    auto* made = new QPushButton(text, parent);
    made->setToolTip(tip);
    return made;
}

} // namespace

RoomCorrectionView::RoomCorrectionView(QWidget* parent)
    : QWidget(parent), roomTable_(new QTableWidget(this)), plot_(new CorrectionPlotView(correction_, this)),
      summary_(new QLabel(this)), filtersBox_(new QSpinBox(this)), maxBoostBox_(new QDoubleSpinBox(this)),
      lowBox_(new QSpinBox(this)), highBox_(new QSpinBox(this)),
      apoButton_(button(QStringLiteral("Export &APO..."), QStringLiteral("The filters as Equalizer APO's text: a Preamp line and one Filter line each"), this)),
      biquadsButton_(button(QStringLiteral("Export bi&quads..."), QStringLiteral("The filters' coefficients at the response's rate and at 44.1, 48 and 96 kHz, a1 and a2 negated as DSP boards take them"), this)),
      firButton_(button(QStringLiteral("E&xport FIR..."), QStringLiteral("The filters and the preamp as a minimum-phase FIR, a float WAV for convolvers"), this)),
      plotButton_(button(QStringLiteral("Export plot..."), QStringLiteral("Measured, target and predicted as PNG, or SVG for a name ending in .svg"), this)),
      shapedButton_(button(QStringLiteral("Make shaped noise..."), QStringLiteral("Save the sound with its period divided by the response within the band, so that played through this system it measures as its colour here"), this))
{
    setObjectName(QStringLiteral("RoomCorrection"));
    roomTable_->setObjectName(QStringLiteral("RoomTable"));
    plot_->setObjectName(QStringLiteral("CorrectionPlot"));
    summary_->setObjectName(QStringLiteral("CorrectionSummary"));
    summary_->setWordWrap(true);
    summary_->setToolTip(QStringLiteral("The filters fitted: type, frequency, gain and Q, as the exports write them"));
    filtersBox_->setObjectName(QStringLiteral("FiltersBox"));
    maxBoostBox_->setObjectName(QStringLiteral("MaxBoostBox"));
    lowBox_->setObjectName(QStringLiteral("LowBox"));
    highBox_->setObjectName(QStringLiteral("HighBox"));
    apoButton_->setObjectName(QStringLiteral("ExportApoButton"));
    biquadsButton_->setObjectName(QStringLiteral("ExportBiquadsButton"));
    firButton_->setObjectName(QStringLiteral("ExportFirButton"));
    plotButton_->setObjectName(QStringLiteral("ExportCorrectionPlotButton"));
    shapedButton_->setObjectName(QStringLiteral("ShapedNoiseButton"));

    // The order here must match the array of figures in showRoom, which fills the cells by column
    // index.
    const QStringList columns{QStringLiteral("EDT s"), QStringLiteral("T20 s"), QStringLiteral("T30 s"),
                              QStringLiteral("C50 dB"), QStringLiteral("C80 dB"), QStringLiteral("D50")};
    roomTable_->setColumnCount(int(columns.size()));
    roomTable_->setHorizontalHeaderLabels(columns);
    roomTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    roomTable_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    roomTable_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    roomTable_->setToolTip(QStringLiteral("How the room rings, per octave and over the whole response (ISO 3382-2); "
                                          "a figure the response cannot give shows \u2014, and its tooltip says why"));
    roomTable_->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);

    filtersBox_->setRange(1, 64);
    filtersBox_->setValue(10);
    filtersBox_->setToolTip(QStringLiteral("At most this many filters; fewer when another buys nothing"));
    maxBoostBox_->setRange(0.0, 24.0);
    maxBoostBox_->setDecimals(1);
    maxBoostBox_->setValue(6.0);
    maxBoostBox_->setSuffix(QStringLiteral(" dB"));
    maxBoostBox_->setToolTip(QStringLiteral("No filter, and no frequency of them all together, lifts more; the shaped noise neither"));
    // The range has to come before the values set below: a spin box starts with a maximum of 99
    // and would clamp 20000 to it. Neither box limits the other; the pair is checked by
    // bandProblem when a study runs.
    for (QSpinBox* box : {lowBox_, highBox_}) {
        box->setRange(1, 96000);
        box->setSuffix(QStringLiteral(" Hz"));
        box->setToolTip(QStringLiteral("The band corrected: a room below a few hundred hertz, a speaker higher"));
    }
    lowBox_->setValue(20);
    highBox_->setValue(20000);

    auto* fields = new QHBoxLayout;
    // The buddy lets the letter marked with & in a label move the focus to the field beside it.
    const auto labelled = [&](const QString& text, QWidget* field) {
        auto* label = new QLabel(text, this);
        label->setBuddy(field);
        fields->addWidget(label);
        fields->addWidget(field);
    };
    labelled(QStringLiteral("Filters:"), filtersBox_);
    labelled(QStringLiteral("Max &boost:"), maxBoostBox_);
    labelled(QStringLiteral("Ban&d:"), lowBox_);
    labelled(QStringLiteral("to"), highBox_);
    fields->addStretch();
    auto* exports = new QHBoxLayout;
    for (QPushButton* b : {apoButton_, biquadsButton_, firButton_, plotButton_})
        exports->addWidget(b);
    exports->addStretch();
    exports->addWidget(shapedButton_);

    auto* correction = new QVBoxLayout;
    correction->addWidget(plot_, 1);
    correction->addWidget(summary_);
    correction->addLayout(fields);
    correction->addLayout(exports);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(roomTable_);
    layout->addLayout(correction, 1);

    // Connected after the defaults are set, so these start nothing. A spin box also reports values
    // while they are typed: entering 250 can ask for 2, 25 and 250. The first starts a study, the
    // others only set again_, and the one study that follows reads 250.
    for (QSpinBox* box : {filtersBox_, lowBox_, highBox_})
        connect(box, &QSpinBox::valueChanged, this, &RoomCorrectionView::startStudy);
    connect(maxBoostBox_, &QDoubleSpinBox::valueChanged, this, &RoomCorrectionView::startStudy);
    // Connected before any future is set, so that no end of a study is missed. The watcher lives
    // on the window's thread and reports there, which lets onStudyFinished change widgets.
    connect(&watcher_, &QFutureWatcher<Study>::finished, this, &RoomCorrectionView::onStudyFinished);
    connect(apoButton_, &QPushButton::clicked, this, [this] {
        onExportClicked(QStringLiteral("Export the filters for Equalizer APO"), QStringLiteral("correction.txt"),
                        QStringLiteral("Text files (*.txt)"), &RoomCorrectionView::exportApo);
    });
    connect(biquadsButton_, &QPushButton::clicked, this, [this] {
        onExportClicked(QStringLiteral("Export the biquads"), QStringLiteral("biquads.txt"),
                        QStringLiteral("Text files (*.txt)"), &RoomCorrectionView::exportBiquads);
    });
    connect(firButton_, &QPushButton::clicked, this, [this] {
        onExportClicked(QStringLiteral("Export the FIR"), QStringLiteral("correction-fir.wav"),
                        QStringLiteral("WAV files (*.wav)"), &RoomCorrectionView::exportFir);
    });
    connect(plotButton_, &QPushButton::clicked, this, [this] {
        onExportClicked(QStringLiteral("Export the correction's plot"), QStringLiteral("correction.png"),
                        QStringLiteral("Pictures (*.png *.svg)"), &RoomCorrectionView::exportPlot);
    });
    connect(shapedButton_, &QPushButton::clicked, this, &RoomCorrectionView::onShapedNoiseClicked);
    // Both read the still empty results, which gives the row of dashes and the disabled buttons
    // seen before the first study.
    showRoom();
    enableWhatApplies();
}

// Blocks until a running study has ended, so that none outlives the view. Its result is dropped:
// the watcher reports through the event loop, which does not run during this wait.
RoomCorrectionView::~RoomCorrectionView() { watcher_.waitForFinished(); }

// Reads the widgets, so it belongs on the window's thread; startStudy calls it before handing over
// to the worker. The sample rate is left at its default, and run sets it once the response is
// averaged.
CorrectionRequest RoomCorrectionView::request() const
{
    CorrectionRequest request;
    request.filters = filtersBox_->value();
    request.maxBoostDb = maxBoostBox_->value();
    request.lowHz = lowBox_->value();
    request.highHz = highBox_->value();
    return request;
}

void RoomCorrectionView::study(std::shared_ptr<const std::vector<double>> impulse, std::vector<ResponsePoint> response,
                               int sampleRate)
{
    // Replaces a response still waiting, so only the newest is ever studied next. The flag stays
    // set until startStudy really starts a study, and a hidden view keeps it for showEvent.
    latest_ = Input{std::move(impulse), std::move(response), sampleRate};
    unstudied_ = true;
    if (isVisible())
        startStudy();
}

void RoomCorrectionView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events also come when a window is merely restored; the flag keeps those from repeating
    // a study already made.
    if (unstudied_)
        startStudy();
}

// The same steps as the tool's correct on one response.
RoomCorrectionView::Study RoomCorrectionView::run(const Input& input, std::shared_ptr<const std::vector<double>> roomImpulse,
                                                  CorrectionRequest request)
{
    // Runs on a pool thread and must not touch the view, so it is static and works on its
    // arguments alone. The parts of the result stand on their own: the room's figures survive an
    // early return below, while `averaged` stays empty then.
    Study study;
    study.impulse = input.impulse;
    // Compares the pointers, not the samples. After a mere change of a field the impulse is the
    // one whose figures are shown already, so `room` stays empty and the costly part is skipped.
    // The view's roomImpulse_ keeps that impulse alive, so a new one cannot turn up at the same
    // address and be taken for it.
    if (input.impulse && input.impulse != roomImpulse)
        study.room = roomAcoustics(*input.impulse, input.sampleRate, {});
    Response response{measuredName.toStdString(), {}, input.sampleRate};
    for (const ResponsePoint& point : input.response)
        response.points.push_back({point.frequencyHz, point.magnitudeDb, point.phaseDegrees});
    if (std::string problem = bandProblem(response, request.lowHz, request.highHz); !problem.empty()) {
        study.correction.problem = problem + " to fit filters";
        return study;
    }
    // With 48 points per octave neighbours lie a factor of 2^(1/48) apart, about 1.5 %, so an
    // octave in the bass has as many points as one in the treble.
    AveragedOrProblem averaged = averageOnLogAxis({response}, fittedPointsPerOctave);
    if (!averaged.response) {
        study.correction.problem = averaged.problem;
        return study;
    }
    // The average may carry no rate of its own; the rate of the measurement stands in then.
    request.sampleRate = averaged.response->sampleRate.value_or(input.sampleRate);
    study.correction = fitCorrection(*averaged.response, request);
    // Moved only after the fit has read it. It is kept even when the fit reports a problem, so
    // shaped noise can be on offer while the filter exports are not.
    study.averaged = std::move(averaged.response);
    return study;
}

void RoomCorrectionView::startStudy()
{
    // Fields can change before anything is measured; there is nothing to fit then.
    if (!latest_)
        return;
    // One study runs at a time. However many requests arrive meanwhile, they leave one mark, and
    // onStudyFinished starts a single further study with the response and fields of that moment.
    if (watcher_.isRunning()) {
        again_ = true;
        return;
    }
    again_ = false;
    unstudied_ = false;
    // The response and the request are copied for the worker and the impulses are shared as const,
    // so study() may replace latest_ and the fields may change while it computes.
    watcher_.setFuture(QtConcurrent::run(&RoomCorrectionView::run, *latest_, roomImpulse_, request()));
}

void RoomCorrectionView::onStudyFinished()
{
    Study study = watcher_.result();
    // No figures means no new impulse, so the table keeps what it shows. room_ and roomImpulse_
    // must change together, since the next run trusts the pointer to tell which impulse the
    // figures belong to.
    if (study.room) {
        room_ = std::move(*study.room);
        roomImpulse_ = study.impulse;
        showRoom();
    }
    // Both are replaced after a failed study too, so the exports cannot write filters of an
    // earlier response under a newer one's problem.
    correction_ = std::move(study.correction);
    averaged_ = std::move(study.averaged);
    showCorrection();
    enableWhatApplies();
    // Started before the signal, so a receiver of studied() that asks studying() learns that a
    // further result is on its way.
    if (again_)
        startStudy();
    emit studied();
}

void RoomCorrectionView::showRoom()
{
    // Deletes the old items but keeps the column headers. The row count has to be set before the
    // row labels in both branches below, as the table ignores labels beyond its rows.
    roomTable_->clearContents();
    if (!room_.acoustics) {
        roomTable_->setRowCount(1);
        roomTable_->setVerticalHeaderLabels({QStringLiteral("Whole")});
        for (int column = 0; column < roomTable_->columnCount(); ++column) {
            auto* item = new QTableWidgetItem(QStringLiteral("\u2014"));
            item->setToolTip(room_.problem.empty() ? QStringLiteral("No response measured yet")
                                                   : QString::fromStdString(room_.problem));
            roomTable_->setItem(0, column, item);
        }
        return;
    }
    // Pointers into room_, which does not change during this method; the octave bands come first
    // and the whole response last.
    std::vector<const BandAcoustics*> rows;
    for (const BandAcoustics& band : room_.acoustics->bands)
        rows.push_back(&band);
    rows.push_back(&room_.acoustics->broadband);
    roomTable_->setRowCount(int(rows.size()));
    QStringList names;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const BandAcoustics& band = *rows[r];
        names.append(bandName(band));
        // In the order of the constructor's column labels. The decibel figures carry a sign
        // because clarity can fall below 0 dB; times and D50 have two decimals.
        const std::pair<const RoomFigure*, const char*> figures[] = {{&band.edtSeconds, "%.2f"}, {&band.t20Seconds, "%.2f"},
                                                                      {&band.t30Seconds, "%.2f"}, {&band.c50Db, "%+.1f"},
                                                                      {&band.c80Db, "%+.1f"},     {&band.d50, "%.2f"}};
        for (int column = 0; column < int(std::size(figures)); ++column) {
            const RoomFigure& figure = *figures[column].first;
            auto* item = new QTableWidgetItem(figureText(figure, figures[column].second));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            if (!figure.known())
                item->setToolTip(QString::fromStdString(figure.whyNone));
            roomTable_->setItem(int(r), column, item);
        }
    }
    roomTable_->setVerticalHeaderLabels(names);
}

void RoomCorrectionView::showCorrection()
{
    // The plot's subtitle gives the figures of them all; this line each filter.
    if (const std::optional<Correction>& c = correction_.correction) {
        // A filter reads like "Peak 63.4 Hz -4.2 dB Q 1.41". Below 100 Hz the frequency keeps one
        // decimal, where a tenth still matters; from there on 1250.3 becomes 1250. An empty list
        // is a valid fit, told apart from a problem.
        QStringList filters;
        for (const ParametricFilter& f : c->filters)
            filters.append(QStringLiteral("%1 %2 Hz %3 dB Q %4")
                               .arg(filterName(f.type))
                               .arg(f.frequencyHz, 0, 'f', f.frequencyHz < 100.0 ? 1 : 0)
                               .arg(f.gainDb, 0, 'f', 1)
                               .arg(f.q, 0, 'f', 2));
        summary_->setText(filters.isEmpty() ? QStringLiteral("No filter brings the response closer to the target.")
                                            : filters.join(QStringLiteral("; ")));
    } else
        summary_->setText(QString::fromStdString(correction_.problem));
    // The plot holds only a reference to correction_ and cannot notice that it changed.
    plot_->update();
}

void RoomCorrectionView::enableWhatApplies()
{
    const bool fitted = correction_.correction.has_value();
    for (QPushButton* b : {apoButton_, biquadsButton_, firButton_, plotButton_})
        b->setEnabled(fitted);
    // Needs the averaged response rather than a fit, and a source for the sound. The state is
    // worked out at construction and after a study, so a source given in between counts from the
    // next study on.
    shapedButton_->setEnabled(averaged_.has_value() && currentSound_ != nullptr);
}

// The common frame of the four exports: `save` is called only with a correction at hand and
// returns its problem, empty on success. What is written is the correction shown, not that of a
// study still running.
QString RoomCorrectionView::exportWith(const std::function<std::string(const Correction&)>& save) const
{
    if (!correction_.correction)
        return QStringLiteral("No correction to export yet.");
    return QString::fromStdString(save(*correction_.correction));
}

QString RoomCorrectionView::exportApo(const QString& path) const
{
    return exportWith([&](const Correction& c) { return saveText(path.toStdString(), apoText(c)); });
}

QString RoomCorrectionView::exportBiquads(const QString& path) const
{
    return exportWith([&](const Correction& c) {
        return saveText(path.toStdString(), biquadText(c, biquadRates(c.sampleRate)));
    });
}

QString RoomCorrectionView::exportFir(const QString& path) const
{
    return exportWith([&](const Correction& c) {
        // Rounded rather than cut off, so that a rate of 47999.9999 is written as 48000.
        return saveFloatWave(path.toStdString(), minimumPhaseFir(c), int(std::lround(c.sampleRate)));
    });
}

QString RoomCorrectionView::exportPlot(const QString& path) const
{
    return exportWith([&](const Correction& c) {
        const std::string problem = saveResponsePlot(path.toStdString(), correctionPicture(c, measuredName));
        // The path is put before a problem only; an empty text must stay empty, as it means
        // success.
        return problem.empty() ? problem : path.toStdString() + ": " + problem;
    });
}

void RoomCorrectionView::onExportClicked(const QString& title, const QString& name, const QString& filter,
                                         QString (RoomCorrectionView::*save)(const QString&) const)
{
    // A cancelled dialog gives an empty path and leaves the status line as it was.
    const QString path = QFileDialog::getSaveFileName(this, title, name, filter);
    if (path.isEmpty())
        return;
    const QString problem = (this->*save)(path);
    emit statusChanged(problem.isEmpty() ? QStringLiteral("Saved %1.").arg(path) : problem);
}

QString RoomCorrectionView::makeShapedNoise(const QString& path)
{
    if (!averaged_ || !currentSound_)
        return QStringLiteral("No response to shape the noise by yet.");
    NoiseSettings settings = currentSound_();
    // The band and the boost are read from the fields now, while averaged_ comes from the last
    // study shown; changed fields therefore count here without waiting for their fit.
    const CorrectionRequest asked = request();
    for (const FrequencyPoint& point : inverseWithin(*averaged_, asked.lowHz, asked.highHz, asked.maxBoostDb))
        settings.shape.push_back({point.frequencyHz, point.gainDb});
    if (settings.shape.empty())
        return QStringLiteral("The response has no point from %1 to %2 Hz.").arg(asked.lowHz).arg(asked.highHz);
    // Names the first and last points of the shape, not the band in the fields: points from 22.4
    // to 17959.6 Hz read "from 22 to 17960 Hz".
    settings.shapeName = QStringLiteral("the inverse of %1 from %2 to %3 Hz, lifting at most %4 dB")
                             .arg(measuredName)
                             .arg(settings.shape.front().frequencyHz, 0, 'f', 0)
                             .arg(settings.shape.back().frequencyHz, 0, 'f', 0)
                             .arg(asked.maxBoostDb, 0, 'f', 1)
                             .toStdString();
    // The name is turned into the file system's encoding first, since the writer takes bytes;
    // decodeName reverses that for the message below.
    const std::string file = changeFileExt(QFile::encodeName(path).toStdString(), ".wav");
    const SoundWritten written = writeSoundWithProgress(this, file, settings, QStringLiteral("Making the shaped noise..."));
    // The outcomes are told apart in this order: success, cancelled, a problem the writer put in
    // words, and last a bare system error. An error number of 0 has no reason to add, so the
    // message ends with the file's name.
    if (written.result == writeSucceeded)
        return {};
    if (written.result == writeCancelled)
        return QStringLiteral("Not saved: cancelled.");
    if (!written.problem.isEmpty())
        return written.problem;
    return QStringLiteral("Error writing data to file %1%2")
        .arg(QFile::decodeName(file.c_str()),
             written.error == 0 ? QString() : QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(written.error)));
}

void RoomCorrectionView::onShapedNoiseClicked()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save the shaped noise"), QStringLiteral("shaped-noise.wav"),
                                                      QStringLiteral("Wav file (*.wav)"));
    // Cancelling here says nothing, whereas cancelling the write itself reaches the status line,
    // because makeShapedNoise returns a text for it.
    if (path.isEmpty())
        return;
    const QString problem = makeShapedNoise(path);
    emit statusChanged(problem.isEmpty() ? QStringLiteral("Saved %1.").arg(path) : problem);
}

} // namespace velorin
