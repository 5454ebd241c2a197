#pragma once

#include "analysis/Analysis.h"
#include "noise/NoiseGenerator.h"
#include "noise/NoiseSettings.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace velorin {

// Paints one analysis with drawSpectrum, at whatever size it is given.
class SpectrumView : public QWidget {
    Q_OBJECT
public:
    explicit SpectrumView(QWidget* parent = nullptr);
    void setAnalysis(const Analysis& analysis, const QString& title);
    void clear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Analysis> analysis_;
    QString title_;
};

// What the window shows: an analysis with its title and footer, or why
// there is none.
struct SpectrumShown {
    std::optional<Analysis> analysis;
    QString title;
    QString footer;
};

// The spectrum of the current settings' period before anything is saved,
// or of a WAV file the user opens. Both are made and measured on a worker
// thread, so that the window, and the sound playing, go on meanwhile.
class SpectrumWindow : public QDialog {
    Q_OBJECT
public:
    explicit SpectrumWindow(QWidget* owner = nullptr);
    ~SpectrumWindow() override;

    // What is shown, if anything.
    const std::optional<Analysis>& analysis() const { return analysis_; }
    bool measuring() const;
    // The most samples a preview makes, over all channels (mostPreviewSamples).
    void setMostPreviewSamples(std::int64_t samples) { mostPreviewSamples_ = samples; }
    // Measures the file; says why in the window when it cannot be measured.
    void showFile(const QString& path);

public slots:
    // Makes the settings' first period and shows its spectrum.
    void showSettings(const velorin::NoiseSettings& settings);
    void chooseFile();

signals:
    // A measurement has been shown, or why there is none.
    void shown();

private:
    using Measurement = std::function<SpectrumShown()>;
    // One measurement at a time: the latest one asked for runs next.
    void measure(Measurement measurement, const QString& note);
    void onMeasured();
    void display(const SpectrumShown& result);

    SpectrumView* view_;
    QLabel* status_;
    QProgressBar* working_;
    QPushButton* openButton_;
    std::optional<Analysis> analysis_;
    QFutureWatcher<SpectrumShown> measuring_;
    std::optional<Measurement> waiting_;
    // Asked for and not yet shown: a finished worker's result may still be
    // on its way to the window's thread.
    bool unshown_ = false;
    std::int64_t mostPreviewSamples_;
};

// The spectrum of the settings' first period, or of a shorter one of the
// same settings, named in the footer, where the period would take more
// memory than a preview may.
SpectrumShown measureSettings(const NoiseSettings& settings, std::int64_t mostSamples);
SpectrumShown measureFile(const QString& path);

} // namespace velorin
