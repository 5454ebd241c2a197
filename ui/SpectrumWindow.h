#pragma once

#include "analysis/Analysis.h"
#include "noise/NoiseGenerator.h"
#include "noise/NoiseSettings.h"

#include <QDialog>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace velorin {

// Paints one analysis with drawSpectrum, at whatever size it is given.
class SpectrumView : public QWidget {
    Q_OBJECT
public:
    explicit SpectrumView(QWidget* parent = nullptr);
    void setAnalysis(const Analysis& analysis, const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Analysis> analysis_;
    QString title_;
};

// The spectrum of the current settings' period before anything is saved,
// or of a WAV file the user opens.
class SpectrumWindow : public QDialog {
    Q_OBJECT
public:
    explicit SpectrumWindow(QWidget* owner = nullptr);

    // What is shown, if anything.
    const std::optional<Analysis>& analysis() const { return analysis_; }
    void showPeriod(const NoisePeriod& period, const QString& title);
    // Returns false, and says why in the window, when the file cannot be measured.
    bool showFile(const QString& path);

public slots:
    // Makes the settings' first period and shows its spectrum.
    void showSettings(const velorin::NoiseSettings& settings);
    void chooseFile();

private:
    void display(Analysis analysis, const QString& title);

    SpectrumView* view_;
    QLabel* status_;
    QPushButton* openButton_;
    std::optional<Analysis> analysis_;
};

} // namespace velorin
