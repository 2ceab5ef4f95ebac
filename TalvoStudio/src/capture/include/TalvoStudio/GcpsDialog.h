#pragma once

#include <TalvoStudio/CameraStatus.h>
#include <TalvoStudio/CaptureRequest.h>

#include <TalvoCommon/Settings.h>

#include <QDialog>

#include <cstdint>
#include <functional>

class IrisListViewModel;

namespace Ui {
class GcpsDialog;
}

// What the dialog reads of the camera controller: a copy of its settings and its current status.
struct GcpsDialogServices {
    std::function<Talvo::Settings()> settings;
    std::function<Talvo::CameraStatus()> status;
};

// The non-modal dialog "Capture": exposure time, lens iris and LED brightness, the iris list of
// an HDR capture, and the Grab, HDR, Live and Stop requests. While the Control key is held every
// request is a raw capture.
class GcpsDialog : public QDialog {
    Q_OBJECT

public:
    GcpsDialog(GcpsDialogServices services, QWidget* parent);
    ~GcpsDialog() override;
    GcpsDialog(const GcpsDialog&) = delete;
    GcpsDialog& operator=(const GcpsDialog&) = delete;

    void grab();
    void grabHDR();
    void startLive();
    void stopLive();

    // Number of values in the HDR iris list.
    std::uint64_t irisCount() const;
    // Fills the controls from the settings and replaces the HDR list with the stored one.
    void loadSettings(Talvo::Settings settings);
    // While the controller's work runs, Grab, HDR, Live and Stop are disabled, so that no press
    // queues camera work behind work that is not done.
    void setWorkRunning(bool running);

Q_SIGNALS:
    void irisCountChanged();
    void measurementTriggered(Talvo::FrameSpec spec);
    void stopLiveMeasure();
    void irisValueChanged(int value);

public Q_SLOTS:
    void slotEnableMeasurementControlsFromState(Talvo::CameraStatus status);

private Q_SLOTS:
    void slotAddIrisValue();
    void slotDeleteIrisValue();
    void slotClearIrisValues();
    void slotHandleIrisValueChanged(int value);
    void slotHandleIrisValuesReset();
    void slotHandleIrisIndexChanged();
    void slotSetDefault();
    void slotSave();
    void slotHandleLEDSliderChanged(int value);
    void slotHandleLEDSpinBoxChanged(double value);
    void slotHandleExposureTimeSliderChanged(int value);
    void slotHandleExposureTimeSpinBoxChanged(int value);
    void slotHandleIrisSliderChanged(int value);
    void slotHandleIrisSpinBoxChanged(int value);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // A Control key released while another window has the keyboard never reaches the dialog:
    // losing the keyboard or hiding ends the raw mode as a release would.
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Talvo::FrameSpec frameSpec() const;
    void updateIrisButtons();
    void insertIrisValue(std::uint64_t value);
    void endRawMode();

    GcpsDialogServices services;
    Ui::GcpsDialog* ui;
    IrisListViewModel* model;
    bool raw = false;
    bool workRunning = false;
};
