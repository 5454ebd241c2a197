// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "acoustics/RoomAcoustics.h"
#include "correction/Correction.h"
#include "measure/TransferFunction.h"
#include "noise/NoiseSettings.h"

#include <QFutureWatcher>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace velorin {

// What the Measure dialog makes of the response it measured: how the room
// rings (acoustics/), the correction filters fitted to it (correction/)
// with their files, and noise shaped by its inverse. The figures are
// computed off the window's thread, one study at a time, the latest
// response next; the view only shows and saves them.
class RoomCorrectionView : public QWidget {
    Q_OBJECT
public:
    explicit RoomCorrectionView(QWidget* parent = nullptr);
    ~RoomCorrectionView() override;

    // The sound the window saves now, which the shaped noise is made of.
    using CurrentSound = std::function<NoiseSettings()>;
    void setCurrentSound(CurrentSound sound) { currentSound_ = std::move(sound); }

    // A response measured at `sampleRate` and one period of its impulse
    // response; the room's figures come anew only with a new impulse. Only
    // while the view is shown, so that the live spectrum alone costs no
    // more than before; the latest response waits for it otherwise.
    void study(std::shared_ptr<const std::vector<double>> impulse, std::vector<ResponsePoint> response, int sampleRate);
    bool studying() const { return watcher_.isRunning(); }
    // What the fields ask of the fit.
    CorrectionRequest request() const;
    const AcousticsOrProblem& room() const { return room_; }
    const CorrectionOrProblem& correction() const { return correction_; }

    // Each returns what went wrong, empty on success.
    QString exportApo(const QString& path) const;
    QString exportBiquads(const QString& path) const;
    QString exportFir(const QString& path) const;
    QString exportPlot(const QString& path) const;
    // The current sound, shaped by the inverse of the response within the
    // band, lifting at most the largest boost, saved as a WAV file.
    QString makeShapedNoise(const QString& path);

signals:
    // Every study shown.
    void studied();
    void statusChanged(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Input {
        std::shared_ptr<const std::vector<double>> impulse;
        std::vector<ResponsePoint> response;
        int sampleRate = 0;
    };
    struct Study {
        std::shared_ptr<const std::vector<double>> impulse;
        std::optional<AcousticsOrProblem> room;
        std::optional<AveragedResponse> averaged;
        CorrectionOrProblem correction;
    };
    static Study run(const Input& input, std::shared_ptr<const std::vector<double>> roomImpulse,
                     CorrectionRequest request);
    void startStudy();
    void onStudyFinished();
    void showRoom();
    void showCorrection();
    void enableWhatApplies();
    QString exportWith(const std::function<std::string(const Correction&)>& save) const;
    void onExportClicked(const QString& title, const QString& name, const QString& filter,
                         QString (RoomCorrectionView::*save)(const QString&) const);
    void onShapedNoiseClicked();

    QTableWidget* roomTable_;
    QWidget* plot_;
    QLabel* summary_;
    QSpinBox* filtersBox_;
    QDoubleSpinBox* maxBoostBox_;
    QSpinBox* lowBox_;
    QSpinBox* highBox_;
    QPushButton* apoButton_;
    QPushButton* biquadsButton_;
    QPushButton* firButton_;
    QPushButton* plotButton_;
    QPushButton* shapedButton_;

    CurrentSound currentSound_;
    std::optional<Input> latest_;
    // Whether the latest response has not been studied yet.
    bool unstudied_ = false;
    bool again_ = false;
    QFutureWatcher<Study> watcher_;
    std::shared_ptr<const std::vector<double>> roomImpulse_;
    AcousticsOrProblem room_;
    // The response as the fit took it, which the shaped noise inverts.
    std::optional<AveragedResponse> averaged_;
    CorrectionOrProblem correction_;
};

} // namespace velorin
