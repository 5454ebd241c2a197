#pragma once

#include <QDialog>

#include <chrono>

class QSpinBox;

// Sound > Sleep timer...: after how long playback stops (15 minutes to 12
// hours) and how long its fade-out lasts.
class SleepTimerDialog : public QDialog {
    Q_OBJECT
public:
    explicit SleepTimerDialog(QWidget* parent = nullptr);

    std::chrono::minutes delay() const;
    double fadeSeconds() const;
    void setDelay(std::chrono::minutes delay);
    void setFadeSeconds(int seconds);

    QSpinBox* MinutesBox;
    QSpinBox* FadeBox;
};
