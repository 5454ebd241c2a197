#pragma once

#include <QDialog>
#include <QTimer>

#include <chrono>
#include <functional>

class QLabel;
class QPushButton;
class QSpinBox;

// Sound > Sleep timer...: after how long playback stops (15 minutes to 12
// hours, in hours and minutes or one of the usual choices) and how long its
// fade-out lasts. While a timer runs, the dialog counts down what is left
// and offers to cancel it.
class SleepTimerDialog : public QDialog {
    Q_OBJECT
public:
    // What is left of a running timer, or nothing when none runs.
    using Remaining = std::function<std::chrono::milliseconds()>;
    // done() with this result: the running timer is to be cancelled.
    static constexpr int CancelTimer = 2;

    explicit SleepTimerDialog(QWidget* parent = nullptr, Remaining remaining = {});

    std::chrono::minutes delay() const;
    double fadeSeconds() const;
    void setDelay(std::chrono::minutes delay);
    void setFadeSeconds(int seconds);

    QSpinBox* HoursBox;
    QSpinBox* MinutesBox;
    QSpinBox* FadeBox;
    QLabel* RemainingLabel;
    QPushButton* CancelTimerButton;

private:
    void keepWithinRange();
    void showRemaining();

    Remaining remaining_;
    QTimer ticks_;
};
