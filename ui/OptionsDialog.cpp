/*
 * Edits a copy of the noise settings and keeps presets, file figures, problems and measured levels
 * in step with it. A field's signal goes through edit or switchLevel into sound_, and showChosen
 * then refreshes the dialog and measures the sound when nothing is refused. The usual measurement
 * runs on another thread with its own copy of the settings, so its result counts only while its
 * sound still equals sound_; the OK button depends on that same test. While fill writes the
 * widgets, filling_ keeps their signals from changing sound_.
 */
#include "ui/OptionsDialog.h"

#include "noise/Loudness.h"
#include "noise/Presets.h"
#include "render/NoiseFileWriter.h"
#include "ui/PreviewPeriod.h"
#include "ui/ScreenFit.h"
#include "ui_OptionsDialog.h"

#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

using namespace velorin;

namespace {

struct NamedColour {
    const char* name;
    double exponent;
};
constexpr NamedColour namedColours[] = {
    {"pink", 1.0}, {"white", 0.0}, {"brown", 2.0}, {"blue", -1.0}, {"violet", -2.0},
};
// Index of the "other" entry, which fillChoices adds right after the named colours: 5 for the five
// above.
constexpr int otherColour = std::size(namedColours);

QString formatName(SampleFormat format)
{
    switch (format) {
    case SampleFormat::pcm16:
        return OptionsDialog::tr("16-bit PCM");
    case SampleFormat::pcm24:
        return OptionsDialog::tr("24-bit PCM");
    case SampleFormat::pcm32:
        return OptionsDialog::tr("32-bit PCM");
    case SampleFormat::float32:
        return OptionsDialog::tr("32-bit float");
    }
    return {};
}

// A rate of 44100 becomes "44.1 kHz" and 48000 becomes "48 kHz", with the decimal sign of the
// user's locale.
QString rateText(int sampleRate) { return OptionsDialog::tr("%1 kHz").arg(QLocale().toString(sampleRate / 1000.0)); }

QString channelsText(int channels)
{
    if (channels == 1)
        return OptionsDialog::tr("mono");
    if (channels == 2)
        return OptionsDialog::tr("stereo");
    return OptionsDialog::tr("%1 channels").arg(channels);
}

QString decibels(double value, int decimals = 1) { return QLocale().toString(value, 'f', decimals); }

QString levelText(const NoiseSettings& sound)
{
    switch (sound.levelTarget) {
    case LevelTarget::rms:
        return sound.levelReference == LevelReference::sine
                   ? OptionsDialog::tr("%1 dBFS RMS").arg(decibels(sound.levelDb))
                   : OptionsDialog::tr("%1 dBFS RMS (square reference)").arg(decibels(sound.levelDb));
    case LevelTarget::peak:
        return OptionsDialog::tr("%1 dBFS peak").arg(decibels(sound.levelDb));
    case LevelTarget::loudness:
        return OptionsDialog::tr("%1 LUFS").arg(decibels(sound.levelDb));
    }
    return {};
}

QString presetTitle(const NoiseSettings& sound)
{
    const std::string name = presetNameOf(sound);
    return name.empty() ? OptionsDialog::tr("custom") : QString::fromStdString(name);
}

// A megabyte is 10^6 bytes here, so 11,520,000 bytes read as 11.5 MB.
QString megabytes(double bytes) { return OptionsDialog::tr("%1 MB").arg(QLocale().toString(bytes / 1e6, 'f', 1)); }

// Works only on its argument and touches no widget, because measure runs it on another thread.
// switchLevel also calls it directly.
SoundMeasurement makeAndMeasure(const NoiseSettings& sound)
{
    const PreviewPeriod preview = previewPeriodOf(sound);
    PeriodResult result = NoiseGenerator(preview.settings).nextPeriod({}, PeriodBytes::leftOut);
    const std::optional<double> loudness =
        result.status == PeriodStatus::made ? loopedLoudness(result.period) : std::nullopt;
    // Set only when the preview stands in for the real period; showMeasurement then names this
    // number of samples beside the RMS.
    const std::optional<std::int64_t> standIn = preview.standIn ? std::optional(result.period.frames) : std::nullopt;
    // The problem text reads the figures, so it must be made before the next line moves them out
    // of the result.
    const QString problem = periodProblemText(preview.settings, result);
    return {sound, result.status, std::move(result.figures), loudness, problem, standIn};
}

// A field's own colours tinted red, readable in light and dark schemes.
QPalette refusedPalette(QPalette palette)
{
    // Mixes three parts of the colour with two parts of red: white becomes (241, 169, 169) and
    // black (88, 16, 16), so light fields stay light and dark ones dark.
    const auto tinted = [](QColor colour) {
        const QColor red(220, 40, 40);
        return QColor((colour.red() * 3 + red.red() * 2) / 5, (colour.green() * 3 + red.green() * 2) / 5,
                      (colour.blue() * 3 + red.blue() * 2) / 5);
    };
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Button})
        palette.setColor(role, tinted(palette.color(role)));
    return palette;
}

QString count(std::int64_t n) { return QLocale().toString(qlonglong(n)); }

// The fields each kind of problem is about.
QList<QWidget*> fieldsOf(SettingField field, const Ui::OptionsDialog& f)
{
    // Every widget returned here must also be in everyField, or markRefused would never take its
    // red tint away again. A problem with the length marks nothing.
    switch (field) {
    case SettingField::colour:
        return {f.ExponentBox};
    case SettingField::band:
        return {f.LowCutBox, f.HighCutBox};
    case SettingField::filterOrder:
        return {f.OrderBox};
    case SettingField::notch:
        return {f.NotchBox, f.NotchWidthBox};
    case SettingField::level:
        return {f.LevelBox};
    case SettingField::crest:
        return {f.CrestBox};
    case SettingField::sampleRate:
        return {f.RateBox};
    case SettingField::period:
        return {f.PeriodBox, f.PeriodSecondsBox};
    case SettingField::channels:
        return {f.ChannelsBox};
    case SettingField::correlation:
        return {f.CorrelationBox};
    case SettingField::format:
        return {f.FormatBox, f.DitherBox};
    case SettingField::length:
        return {};
    case SettingField::fades:
        return {f.FadeInBox, f.FadeOutBox};
    }
    return {};
}

QList<QWidget*> everyField(const Ui::OptionsDialog& f)
{
    return {f.ExponentBox, f.LowCutBox, f.HighCutBox, f.OrderBox, f.NotchBox, f.NotchWidthBox, f.LevelBox,
            f.CrestBox, f.RateBox, f.PeriodBox, f.PeriodSecondsBox, f.ChannelsBox, f.CorrelationBox, f.FormatBox,
            f.DitherBox, f.FadeInBox, f.FadeOutBox};
}

// The greatest value of one figure over all channels, chosen by member pointer. Without channels
// the result is minus infinity, so callers make sure that a period was made.
template <typename Field> double largest(const PeriodFigures& figures, Field field)
{
    double most = -INFINITY;
    for (const ChannelFigures& channel : figures.channels)
        most = std::max(most, channel.*field);
    return most;
}

// The level `sound` would name for the measured sound; none where it was
// not made or its loudness is not known. The RMS is the noise's own, as the
// level sets it, and the same in every channel.
std::optional<double> levelOf(const SoundMeasurement& measured, const NoiseSettings& sound)
{
    // The test for empty channels also guards the call of front() below.
    if (measured.status != PeriodStatus::made || measured.figures.channels.empty())
        return std::nullopt;
    const ChannelFigures& first = measured.figures.channels.front();
    switch (sound.levelTarget) {
    case LevelTarget::rms:
        // The measured RMS is relative to a full-scale sine, whose own RMS lies 3.0103 dB under
        // that of a full-scale square. A noise at -20 dBFS by the sine therefore reads -23.0103 by
        // the square.
        return first.noiseRmsDbfs.value_or(first.rmsDbfs) - (sound.levelReference == LevelReference::square ? 3.0103 : 0.0);
    case LevelTarget::peak:
        return largest(measured.figures, &ChannelFigures::peakDbfs);
    case LevelTarget::loudness:
        return measured.loudness;
    }
    return std::nullopt;
}

} // namespace

// The order of the steps matters. The choices are added before the fields are bound, since the
// first item added to a combo box already changes its index. The watcher is connected before fill,
// because fill ends by starting the first measurement.
OptionsDialog::OptionsDialog(const NoiseSettings& sound, QWidget* owner)
    : QDialog(owner), form_(std::make_unique<Ui::OptionsDialog>()), sound_(sound)
{
    form_->setupUi(this);
    arrangeToScroll();
    form_->ButtonBox->button(QDialogButtonBox::RestoreDefaults)->setText(tr("Restore cl&assic"));
    // Nineteen digits are at most 9999999999999999999, which is below 2^64, so a typed seed always
    // fits its 64-bit number.
    form_->SeedEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,19}")), form_->SeedEdit));
    fillChoices();
    bindFields();
    connect(&measuring_, &QFutureWatcherBase::finished, this, &OptionsDialog::showMeasurement);
    fill(sound);
    fitToScreen(this);
}

// Everything but the buttons scrolls, so that the dialog fits any screen
// with its buttons in reach, and texts that take more lines than before
// move the fields, never the dialog's size.
void OptionsDialog::arrangeToScroll()
{
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* dialogLayout = form_->DialogLayout;
    // Takes items from the front until only the last one, the button box, is left in the dialog's
    // layout.
    while (dialogLayout->count() > 1) {
        QLayoutItem* item = dialogLayout->takeAt(0);
        if (QWidget* widget = item->widget()) {
            // addWidget makes a new item for the widget, so the old one, which takeAt handed over,
            // is deleted here; that does not delete the widget.
            contentLayout->addWidget(widget);
            delete item;
        } else if (QLayout* layout = item->layout()) {
            // A layout is its own item, so it is passed on and not deleted. addLayout refuses a
            // layout that still has a parent.
            layout->setParent(nullptr);
            contentLayout->addLayout(layout);
        } else {
            // What remains is a spacer, which the new layout takes over as it is.
            contentLayout->addItem(item);
        }
    }
    // The stretch takes the spare height, so the fields stay together at the top of a tall dialog.
    contentLayout->addStretch(1);
    // Room for two lines of a preset's description and three refusals,
    // so that the usual texts move nothing.
    const int line = fontMetrics().lineSpacing();
    form_->PresetDescription->setMinimumHeight(2 * line);
    form_->PresetDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    form_->ProblemsLabel->setMinimumHeight(3 * line);
    form_->ProblemsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("FieldsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(content);
    // With a stretch of 1 the scroll area takes the extra height when the dialog grows, and the
    // buttons keep theirs below it.
    dialogLayout->insertWidget(0, scroll, 1);
    // Opens at the fields' own size where the screen has room.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QMargins margins = dialogLayout->contentsMargins();
    // The scroll bar's width is included from the start, so a vertical bar that appears later does
    // not cover the fields' width and call up a horizontal one.
    resize(content->sizeHint().width() + scrollBar + margins.left() + margins.right(),
           content->sizeHint().height() + form_->ButtonBox->sizeHint().height() + dialogLayout->spacing() +
               margins.top() + margins.bottom());
}

// A measurement still running keeps its own copy of the settings and ends
// unseen.
OptionsDialog::~OptionsDialog() = default;

void OptionsDialog::fillChoices()
{
    // The presets come first and in their own order, because pickPreset uses the box's index as
    // the index into presets(). "custom" therefore sits at presets().size().
    for (const Preset& preset : presets())
        form_->PresetBox->addItem(QString::fromStdString(preset.name));
    form_->PresetBox->addItem(tr("custom"));
    for (const NamedColour& colour : namedColours)
        form_->ColourBox->addItem(tr(colour.name));
    form_->ColourBox->addItem(tr("other"));
    form_->MagnitudesBox->addItems({tr("random"), tr("exact")});
    // The item's data holds the setting itself, with 0 for the brick wall; fill finds the item
    // again by this value.
    form_->OrderBox->addItem(tr("brick wall"), 0);
    for (const int order : {2, 4, 8})
        form_->OrderBox->addItem(tr("Butterworth, order %1").arg(order), order);
    form_->LevelTargetBox->addItems({tr("RMS"), tr("sample peak"), tr("loudness")});
    form_->ReferenceBox->addItems({tr("full-scale sine"), tr("full-scale square")});
    // The data 0 stands for "shortest", the one choice that leaves the field for the period's
    // seconds enabled.
    form_->PeriodBox->addItem(tr("shortest"), 0);
    for (int order = shortestPeriodOrder; order <= longestPeriodOrder; ++order)
        form_->PeriodBox->addItem(tr("2^%1 samples").arg(order), order);
    // Keep this list in the order of SampleFormat, since the index is cast to the enumeration and
    // back.
    for (const SampleFormat format : {SampleFormat::pcm16, SampleFormat::pcm24, SampleFormat::pcm32, SampleFormat::float32})
        form_->FormatBox->addItem(formatName(format));
    form_->DitherBox->addItems({tr("none (truncation)"), tr("TPDF")});
}

// The way a single field's change reaches sound_. During fill it does nothing: each widget set
// there would otherwise refresh the dialog and could start a measurement for a mixture of old and
// new settings.
template <typename Change> void OptionsDialog::edit(Change change)
{
    if (filling_)
        return;
    change(sound_);
    showChosen();
}

void OptionsDialog::bindNumber(QDoubleSpinBox* box, double NoiseSettings::*field)
{
    // The inner lambda may refer to value and field by reference, because edit calls it at once
    // and does not keep it.
    connect(box, &QDoubleSpinBox::valueChanged, this,
            [this, field](double value) { edit([&](NoiseSettings& s) { s.*field = value; }); });
}

void OptionsDialog::bindNumber(QSpinBox* box, int NoiseSettings::*field)
{
    connect(box, &QSpinBox::valueChanged, this,
            [this, field](int value) { edit([&](NoiseSettings& s) { s.*field = value; }); });
}

void OptionsDialog::bindChoiceData(QComboBox* box, int NoiseSettings::*field)
{
    // Stores the item's data and not its index, as the two differ: index 2 of the filter orders
    // stands for order 4.
    connect(box, &QComboBox::currentIndexChanged, this,
            [this, box, field] { edit([&](NoiseSettings& s) { s.*field = box->currentData().toInt(); }); });
}

// The choices are listed in the order of the enumeration's values.
template <typename E> void OptionsDialog::bindChoice(QComboBox* box, E NoiseSettings::*field)
{
    connect(box, &QComboBox::currentIndexChanged, this,
            [this, field](int index) { edit([&](NoiseSettings& s) { s.*field = static_cast<E>(index); }); });
}

void OptionsDialog::bindFields()
{
    // activated fires for the user's choice only, so showPresetAndColour can set the index of this
    // box and the next without coming back here.
    connect(form_->PresetBox, &QComboBox::activated, this, &OptionsDialog::pickPreset);
    // A colour is not stored itself but sets the exponent, whose own signal does the edit:
    // "brown", index 2, sets 2.0. "other" leaves the exponent as it is.
    connect(form_->ColourBox, &QComboBox::activated, this, [this](int index) {
        if (index < otherColour)
            form_->ExponentBox->setValue(namedColours[index].exponent);
    });
    bindNumber(form_->ExponentBox, &NoiseSettings::exponent);
    bindChoice(form_->MagnitudesBox, &NoiseSettings::magnitudes);
    bindNumber(form_->LowCutBox, &NoiseSettings::lowCutHz);
    bindNumber(form_->HighCutBox, &NoiseSettings::highCutHz);
    bindChoiceData(form_->OrderBox, &NoiseSettings::filterOrder);
    bindNumber(form_->NotchBox, &NoiseSettings::notchHz);
    bindNumber(form_->NotchWidthBox, &NoiseSettings::notchOctaves);
    // The target and the reference go through switchLevel and not a plain binding, because the
    // level's number has to be converted with them.
    connect(form_->LevelTargetBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { switchLevel(static_cast<LevelTarget>(index), sound_.levelReference); });
    bindNumber(form_->LevelBox, &NoiseSettings::levelDb);
    connect(form_->ReferenceBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { switchLevel(sound_.levelTarget, static_cast<LevelReference>(index)); });
    connect(form_->AllowClippingBox, &QCheckBox::toggled, this,
            [this](bool on) { edit([&](NoiseSettings& s) { s.allowClipping = on; }); });
    bindNumber(form_->RateBox, &NoiseSettings::sampleRate);
    bindChoiceData(form_->PeriodBox, &NoiseSettings::periodOrder);
    bindNumber(form_->PeriodSecondsBox, &NoiseSettings::periodSeconds);
    bindNumber(form_->ChannelsBox, &NoiseSettings::channels);
    bindNumber(form_->CorrelationBox, &NoiseSettings::correlation);
    bindChoice(form_->FormatBox, &NoiseSettings::format);
    bindChoice(form_->DitherBox, &NoiseSettings::dither);
    bindNumber(form_->FadeInBox, &NoiseSettings::fadeInSeconds);
    bindNumber(form_->FadeOutBox, &NoiseSettings::fadeOutSeconds);
    bindCrestAndSeed();
    connect(form_->ButtonBox, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(form_->ButtonBox, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);
    connect(form_->ButtonBox->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
            [this] { fill(withPresetSound(presets().front(), sound_)); });
}

// Optional settings: a box that switches them on and a field with the value.
void OptionsDialog::bindCrestAndSeed()
{
    // The switch and the value share this handler, which rebuilds the optional from both widgets.
    // The number stays in its box while the switch is off and counts again once it is on.
    const auto crest = [this] {
        edit([&](NoiseSettings& s) {
            s.crestDb = form_->CrestCheck->isChecked() ? std::optional(form_->CrestBox->value()) : std::nullopt;
        });
    };
    connect(form_->CrestCheck, &QCheckBox::toggled, this, crest);
    connect(form_->CrestBox, &QDoubleSpinBox::valueChanged, this, crest);
    // Works like the crest factor above. With the switch on and no digits in the field, the
    // conversion yields 0 and the seed is 0.
    const auto seed = [this] {
        edit([&](NoiseSettings& s) {
            s.seed = form_->SeedCheck->isChecked() ? std::optional<std::uint64_t>(form_->SeedEdit->text().toULongLong())
                                                   : std::nullopt;
        });
    };
    connect(form_->SeedCheck, &QCheckBox::toggled, this, seed);
    connect(form_->SeedEdit, &QLineEdit::textChanged, this, seed);
}

// Puts a whole set of settings into the dialog at once: all widgets first, with their signals
// ignored, then sound_, then a single refresh.
void OptionsDialog::fill(const NoiseSettings& sound)
{
    filling_ = true;
    form_->ExponentBox->setValue(sound.exponent);
    form_->MagnitudesBox->setCurrentIndex(static_cast<int>(sound.magnitudes));
    form_->LowCutBox->setValue(sound.lowCutHz);
    form_->HighCutBox->setValue(sound.highCutHz);
    // A value that is not in the list gives index -1, which shows the box without a choice.
    form_->OrderBox->setCurrentIndex(form_->OrderBox->findData(sound.filterOrder));
    form_->NotchBox->setValue(sound.notchHz);
    form_->NotchWidthBox->setValue(sound.notchOctaves);
    form_->LevelTargetBox->setCurrentIndex(static_cast<int>(sound.levelTarget));
    form_->LevelBox->setValue(sound.levelDb);
    form_->ReferenceBox->setCurrentIndex(static_cast<int>(sound.levelReference));
    form_->AllowClippingBox->setChecked(sound.allowClipping);
    form_->CrestCheck->setChecked(sound.crestDb.has_value());
    // Without a crest setting the box shows 12 dB as a starting value, used once the switch is
    // turned on.
    form_->CrestBox->setValue(sound.crestDb.value_or(12.0));
    form_->RateBox->setValue(sound.sampleRate);
    form_->PeriodBox->setCurrentIndex(form_->PeriodBox->findData(sound.periodOrder));
    form_->PeriodSecondsBox->setValue(sound.periodSeconds);
    form_->ChannelsBox->setValue(sound.channels);
    form_->CorrelationBox->setValue(sound.correlation);
    form_->FormatBox->setCurrentIndex(static_cast<int>(sound.format));
    form_->DitherBox->setCurrentIndex(static_cast<int>(sound.dither));
    form_->SeedCheck->setChecked(sound.seed.has_value());
    form_->SeedEdit->setText(sound.seed ? QString::number(*sound.seed) : QString());
    form_->FadeInBox->setValue(sound.fadeInSeconds);
    form_->FadeOutBox->setValue(sound.fadeOutSeconds);
    filling_ = false;
    // sound_ takes the settings as given, not as read back from the widgets, so a value that a box
    // rounds or limits for display stays exact until the user edits that field.
    sound_ = sound;
    showChosen();
}

// What the level sets changes, the sound does not: the new level is what
// the sound measures by the new target.
void OptionsDialog::switchLevel(LevelTarget target, LevelReference reference)
{
    // fill sets these two boxes as well; without this test it would convert a level that is
    // already right.
    if (filling_)
        return;
    // Reuses the last measurement if it belongs to the present settings. Otherwise the sound is
    // made and measured right here, and the dialog waits until that is done.
    const SoundMeasurement now = measured_ && measured_->sound == sound_ ? *measured_ : makeAndMeasure(sound_);
    NoiseSettings sound = sound_;
    sound.levelTarget = target;
    sound.levelReference = reference;
    // Rounded to 0.01 dB: a measured -17.3462 becomes -17.35. If the sound could not be made or
    // its loudness is unknown, the old number stays and only its meaning changes.
    if (const std::optional<double> level = levelOf(now, sound))
        sound.levelDb = std::round(*level * 100.0) / 100.0;
    // Goes through fill so that the level box shows the new number too. The settings now differ
    // from the measured ones, so a new measurement follows.
    fill(sound);
}

// An index past the last preset is "custom". It leaves the settings alone and only keeps the box
// on "custom", even if they match a preset, until a preset is picked here.
void OptionsDialog::pickPreset(int index)
{
    customPicked_ = index >= static_cast<int>(presets().size());
    if (!customPicked_)
        fill(withPresetSound(presets()[static_cast<std::size_t>(index)], sound_));
    else
        showPresetAndColour();
}

// Refreshes everything that depends on sound_. The problems are shown before measure is called,
// because measure may find a finished result and set the problems and the OK button itself.
void OptionsDialog::showChosen()
{
    showPresetAndColour();
    enableWhatApplies();
    showFileFigures();
    QStringList problems;
    const std::vector<SettingProblem> refused = settingProblems(sound_);
    for (const SettingProblem& problem : refused)
        problems.append(problemSentence(problem.message));
    markRefused(refused);
    showProblems(problems);
    if (problems.isEmpty())
        measure();
    else
        clearMeasurement();
}

void OptionsDialog::showPresetAndColour()
{
    const Preset* preset = customPicked_ ? nullptr : findPreset(presetNameOf(sound_));
    const QSignalBlocker blockPreset(form_->PresetBox);
    // The subtraction needs a pointer into the presets() list itself, not to a copy. Without a
    // preset the index is the one after the last, "custom".
    form_->PresetBox->setCurrentIndex(preset ? static_cast<int>(preset - presets().data())
                                             : static_cast<int>(presets().size()));
    form_->PresetDescription->setText(preset ? QString::fromStdString(preset->description)
                                             : tr("your own settings"));
    // Compared exactly: 1.0 is "pink", while 1.01 matches nothing, so the search ends at index 5,
    // "other".
    const auto named = std::find_if(std::begin(namedColours), std::end(namedColours),
                                    [this](const NamedColour& c) { return c.exponent == sound_.exponent; });
    const QSignalBlocker blockColour(form_->ColourBox);
    form_->ColourBox->setCurrentIndex(static_cast<int>(named - std::begin(namedColours)));
}

void OptionsDialog::enableWhatApplies()
{
    // The filter order matters as soon as one of the two cut frequencies is above zero.
    form_->OrderBox->setEnabled(sound_.lowCutHz > 0.0 || sound_.highCutHz > 0.0);
    form_->NotchWidthBox->setEnabled(sound_.notchHz != 0.0);
    // Only an RMS level depends on the reference, as levelOf and levelText also have it.
    form_->ReferenceBox->setEnabled(sound_.levelTarget == LevelTarget::rms);
    form_->LevelBox->setSuffix(sound_.levelTarget == LevelTarget::loudness ? tr(" LUFS") : tr(" dBFS"));
    form_->CrestBox->setEnabled(sound_.crestDb.has_value());
    form_->PeriodSecondsBox->setEnabled(sound_.periodOrder == 0);
    form_->CorrelationBox->setEnabled(sound_.channels > 1);
    form_->SeedEdit->setEnabled(sound_.seed.has_value());
}

void OptionsDialog::showFileFigures()
{
    // The length of the period and the file's size are worked out for accepted settings only;
    // refused ones leave the three figures blank.
    if (!settingProblems(sound_).empty()) {
        for (QLabel* figure : {form_->FormatFigure, form_->PeriodFigure, form_->SizeFigure})
            figure->clear();
        return;
    }
    form_->FormatFigure->setText(
        tr("%1, %2, %3").arg(formatName(sound_.format), rateText(sound_.sampleRate), channelsText(sound_.channels)));
    const std::int64_t frames = periodFrames(sound_);
    // A period of 2^18 samples, 262,144, lasts 5.46 s at 48 kHz.
    form_->PeriodFigure->setText(tr("2^%1 samples, %2 s")
                                     .arg(periodOrderOf(sound_))
                                     .arg(QLocale().toString(static_cast<double>(frames) / sound_.sampleRate, 'f', 2)));
    form_->PeriodFigure->setToolTip(tr("%1 samples").arg(count(frames)));
    // Two channels at 48 kHz and two bytes a sample give 60 * 48000 * 2 * 2 = 11,520,000 bytes.
    // Starting with 60.0 makes the whole product a double, so it cannot overflow an int.
    const double bytesPerMinute = 60.0 * sound_.sampleRate * sound_.channels * bytesPerSample(sound_.format);
    form_->SizeFigure->setText(tr("%1 a minute, %2 for the file")
                                   .arg(megabytes(bytesPerMinute))
                                   .arg(megabytes(static_cast<double>(noiseFileLength(sound_)))));
}

void OptionsDialog::markRefused(const std::vector<SettingProblem>& problems)
{
    // Clears all fields first, so marks from settings that have since been corrected disappear. An
    // empty palette lets a field inherit its colours again.
    for (QWidget* field : everyField(*form_)) {
        field->setProperty("refused", false);
        field->setToolTip({});
        field->setPalette(QPalette());
    }
    for (const SettingProblem& problem : problems) {
        // A problem can mark several fields, as a band does both cuts. If two problems share a
        // field, its tooltip shows the later one.
        for (QWidget* field : fieldsOf(problem.field, *form_)) {
            field->setProperty("refused", true);
            field->setToolTip(problemSentence(problem.message));
            field->setPalette(refusedPalette(palette()));
        }
    }
}

void OptionsDialog::showProblems(const QStringList& problems)
{
    form_->ProblemsLabel->setText(problems.join(u'\n'));
    // OK needs a successful measurement of exactly these settings, so it stays disabled after an
    // edit until the result is in.
    form_->ButtonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable() && problems.isEmpty());
}

// One measurement at a time: the latest settings are measured when the
// running one ends.
void OptionsDialog::measure()
{
    // Going back to the settings last measured shows their figures at once, without a new run.
    if (measured_ && measured_->sound == sound_) {
        showMeasurement();
        return;
    }
    clearMeasurement(tr("measuring..."));
    // While a run is going on nothing is queued; when it ends, showMeasurement sees that sound_
    // has moved on and calls measure again. The run gets a copy of sound_, so later edits cannot
    // reach it.
    if (!measuring_.isRunning())
        measuring_.setFuture(QtConcurrent::run(makeAndMeasure, sound_));
}

void OptionsDialog::showMeasurement()
{
    // measure also calls this directly, perhaps during a run, and then measured_ keeps its value.
    // A result may be read only if one was stored, hence the count.
    if (measuring_.isFinished() && measuring_.future().resultCount() > 0)
        measured_ = measuring_.result();
    // The result belongs to older settings, so it is not shown. The current ones are measured
    // next, unless they are refused.
    if (!measured_ || measured_->sound != sound_) {
        if (settingProblems(sound_).empty())
            measure();
        return;
    }
    const PeriodFigures& figures = measured_->figures;
    // The settings passed their checks, but the period could not be made from them, for example
    // because it would clip. The level field is marked with the reason, and OK stays disabled.
    if (measured_->status != PeriodStatus::made) {
        clearMeasurement();
        markRefused({{SettingField::level, measured_->problem.toStdString()}});
        showProblems({measured_->problem});
        return;
    }
    const QString each = sound_.channels > 1 ? tr(" (each channel)") : QString();
    // The level holds to 0.01 dB, so the figures show as much.
    form_->RmsFigure->setText(tr("%1 dBFS").arg(decibels(figures.channels.at(0).rmsDbfs, 2)) + each);
    // Peak and crest can differ between channels, so the highest of each is shown.
    form_->PeakFigure->setText(tr("%1 dBFS").arg(decibels(largest(figures, &ChannelFigures::peakDbfs), 2)));
    form_->CrestFigure->setText(tr("%1 dB").arg(decibels(largest(figures, &ChannelFigures::crestDb), 2)));
    if (measured_->loudness)
        form_->LoudnessFigure->setText(tr("%1 LUFS").arg(decibels(*measured_->loudness, 2)));
    // The figures of a stand-in say so, in the line of the level's.
    if (measured_->standInFrames)
        form_->RmsFigure->setText(form_->RmsFigure->text() +
                                  tr(", measured on %1 of the period's %2 samples")
                                      .arg(count(*measured_->standInFrames), count(periodFrames(sound_))));
    // Clears the problems and enables OK, since acceptable() holds at this point.
    showProblems({});
}

void OptionsDialog::clearMeasurement(const QString& note)
{
    for (QLabel* figure : {form_->RmsFigure, form_->PeakFigure, form_->CrestFigure, form_->LoudnessFigure})
        figure->setText(note);
}

bool OptionsDialog::acceptable() const
{
    return measured_ && measured_->sound == sound_ && measured_->status == PeriodStatus::made;
}

// Does nothing unless the present settings were measured and made, so a request to accept that
// does not come from the enabled button leaves the dialog open.
void OptionsDialog::accept()
{
    if (acceptable())
        QDialog::accept();
}

QString soundSummary(const NoiseSettings& sound)
{
    // Reads for example "Sound: custom, 16-bit PCM 48 kHz stereo, -20.0 dBFS RMS". All texts go in
    // with one arg call, so a percent sign in a preset's name is not taken for a placeholder.
    return OptionsDialog::tr("Sound: %1, %2 %3 %4, %5")
        .arg(presetTitle(sound), formatName(sound.format), rateText(sound.sampleRate), channelsText(sound.channels),
             levelText(sound));
}

// Turns "level too high" into "Level too high." A finished sentence comes back unchanged, which
// matters because showMeasurement passes on text that has already been through here.
QString problemSentence(const std::string& message)
{
    QString text = QString::fromStdString(message);
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text.endsWith(u'.') ? text : text + u'.';
}

// For 3 samples and a cut of 0.5 dB the text starts "3 samples would clip: lower the level by at
// least 0.50 dB".
QString clipProblem(const PeriodFigures& figures)
{
    const QString text = figures.clippedSamples == 1
                             ? OptionsDialog::tr("%1 sample would clip: lower the level by at least %2 dB, or allow clipping.")
                             : OptionsDialog::tr("%1 samples would clip: lower the level by at least %2 dB, or allow clipping.");
    return text.arg(count(figures.clippedSamples))
        .arg(QLocale().toString(figures.levelCutDb, 'f', 2));
}

// Clipping has its own text because it names figures from the result. makeAndMeasure asks for a
// text even when the period was made, but showMeasurement reads it only when it was not.
QString periodProblemText(const NoiseSettings& sound, const PeriodResult& result)
{
    return result.status == PeriodStatus::wouldClip ? clipProblem(result.figures)
                                                    : problemSentence(periodProblem(sound, result));
}
