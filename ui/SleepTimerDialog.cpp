#include "ui/SleepTimerDialog.h"

#include "playback/SleepTimer.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr int longestFadeSeconds = 600;
constexpr int usualDelayMinutes = 30;
constexpr int usualFadeSeconds = 30;

} // namespace

SleepTimerDialog::SleepTimerDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Sleep timer"));
    MinutesBox = new QSpinBox(this);
    MinutesBox->setRange(int(velorin::shortestSleep.count()), int(velorin::longestSleep.count()));
    MinutesBox->setSuffix(tr(" minutes"));
    MinutesBox->setValue(usualDelayMinutes);
    FadeBox = new QSpinBox(this);
    FadeBox->setRange(1, longestFadeSeconds);
    FadeBox->setSuffix(tr(" seconds"));
    FadeBox->setValue(usualFadeSeconds);

    auto* fields = new QFormLayout;
    fields->addRow(tr("Stop playing after:"), MinutesBox);
    fields->addRow(tr("Fade out over:"), FadeBox);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(buttons);
}

std::chrono::minutes SleepTimerDialog::delay() const { return std::chrono::minutes(MinutesBox->value()); }

double SleepTimerDialog::fadeSeconds() const { return FadeBox->value(); }

void SleepTimerDialog::setDelay(std::chrono::minutes delay) { MinutesBox->setValue(int(delay.count())); }

void SleepTimerDialog::setFadeSeconds(int seconds) { FadeBox->setValue(seconds); }
