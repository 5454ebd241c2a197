/*
 * Lets the user pick a delay and a fade length, and counts down a running timer when a callback
 * for the remaining time was given. The delay lives only in the hours and minutes boxes: delay()
 * adds them up, setDelay() splits a clamped value over them, and a change of either box is checked
 * by keepWithinRange(), which corrects it through setDelay(). The dialog's result tells accepting,
 * dismissing and cancelling the timer apart.
 */
#include "ui/SleepTimerDialog.h"

#include "playback/SleepTimer.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

constexpr int longestFadeSeconds = 600;
constexpr std::chrono::minutes usualDelay{30};
constexpr int usualFadeSeconds = 30;

struct UsualDelay {
    const char* text;
    std::chrono::minutes delay;
};
// The & marks the character that works as the button's shortcut, a different one for each: 0, 1, 2
// and 8.
constexpr UsualDelay usualDelays[] = {{"3&0 min", 30min}, {"&1 h", 1h}, {"&2 h", 2h}, {"&8 h", 8h}};

} // namespace

SleepTimerDialog::SleepTimerDialog(QWidget* parent, Remaining remaining)
    : QDialog(parent), remaining_(std::move(remaining))
{
    setWindowTitle(tr("Sleep timer"));
    HoursBox = new QSpinBox(this);
    HoursBox->setRange(0, int(std::chrono::duration_cast<std::chrono::hours>(velorin::longestSleep).count()));
    HoursBox->setSuffix(tr(" h"));
    MinutesBox = new QSpinBox(this);
    MinutesBox->setRange(0, 59);
    MinutesBox->setSuffix(tr(" min"));
    FadeBox = new QSpinBox(this);
    FadeBox->setRange(1, longestFadeSeconds);
    FadeBox->setSuffix(tr(" s"));
    FadeBox->setValue(usualFadeSeconds);
    setDelay(usualDelay);

    auto* delayRow = new QHBoxLayout;
    delayRow->addWidget(HoursBox);
    delayRow->addWidget(MinutesBox);
    auto* usualRow = new QHBoxLayout;
    for (const UsualDelay& usual : usualDelays) {
        auto* button = new QPushButton(tr(usual.text), this);
        // Push buttons in a dialog are auto-default at first, so Enter could press this one in
        // place of Ok.
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, delay = usual.delay] { setDelay(delay); });
        usualRow->addWidget(button);
    }
    auto* fields = new QFormLayout;
    auto* delayLabel = new QLabel(tr("Stop playing &after:"), this);
    delayLabel->setBuddy(HoursBox);
    fields->addRow(delayLabel, delayRow);
    fields->addRow(QString(), usualRow);
    auto* fadeLabel = new QLabel(tr("Fade &out over:"), this);
    fadeLabel->setBuddy(FadeBox);
    fields->addRow(fadeLabel, FadeBox);

    RemainingLabel = new QLabel(this);
    CancelTimerButton = new QPushButton(tr("Cancel &timer"), this);
    CancelTimerButton->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(remaining_ ? tr("&Restart timer") : tr("&Start timer"));
    // For ResetRole the button box emits neither accepted nor rejected, so the button's own
    // connection alone ends the dialog.
    buttons->addButton(CancelTimerButton, QDialogButtonBox::ResetRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(CancelTimerButton, &QPushButton::clicked, this, [this] { done(CancelTimer); });
    connect(HoursBox, &QSpinBox::valueChanged, this, &SleepTimerDialog::keepWithinRange);
    connect(MinutesBox, &QSpinBox::valueChanged, this, &SleepTimerDialog::keepWithinRange);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(RemainingLabel);
    layout->addWidget(buttons);

    RemainingLabel->setVisible(bool(remaining_));
    CancelTimerButton->setVisible(bool(remaining_));
    // An empty function must not be called, so the countdown runs only with a callback. The first
    // text is written at once because the first tick comes a second later.
    if (remaining_) {
        showRemaining();
        ticks_.setInterval(1000);
        connect(&ticks_, &QTimer::timeout, this, &SleepTimerDialog::showRemaining);
        ticks_.start();
    }
}

std::chrono::minutes SleepTimerDialog::delay() const
{
    return std::chrono::hours(HoursBox->value()) + std::chrono::minutes(MinutesBox->value());
}

double SleepTimerDialog::fadeSeconds() const { return FadeBox->value(); }

void SleepTimerDialog::setDelay(std::chrono::minutes delay)
{
    const std::chrono::minutes kept = std::clamp(delay, std::chrono::minutes(velorin::shortestSleep),
                                                 std::chrono::minutes(velorin::longestSleep));
    // Once the boxes are connected, setting the hours runs keepWithinRange() with the old minutes
    // still in place. Going from 8 h 0 min to 30 min passes through 0 h 0 min, which is raised to
    // the shortest sleep; the minutes set next then give 0 h 30 min.
    HoursBox->setValue(int(std::chrono::duration_cast<std::chrono::hours>(kept).count()));
    MinutesBox->setValue(int((kept % 60).count()));
}

void SleepTimerDialog::setFadeSeconds(int seconds) { FadeBox->setValue(seconds); }

// Hours and minutes together stay from the shortest to the longest sleep.
void SleepTimerDialog::keepWithinRange()
{
    // Each box limits only its own number, so together they can leave the range. With a longest
    // sleep of 12 hours, 12 h 30 min is 750 minutes, clamped to 720, and the minutes go back to 0.
    // The call this change causes finds the delay in range and ends there.
    const std::chrono::minutes wanted = delay();
    if (wanted < velorin::shortestSleep || wanted > velorin::longestSleep)
        setDelay(wanted);
}

void SleepTimerDialog::showRemaining()
{
    const double seconds = double(remaining_().count()) / 1000.0;
    RemainingLabel->setText(tr("The running timer stops the sound in %1.").arg(velorin::clockText(seconds)));
}
