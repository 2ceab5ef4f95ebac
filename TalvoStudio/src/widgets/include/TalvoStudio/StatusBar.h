#pragma once

#include <TalvoStudio/CameraStatus.h>

#include <QStatusBar>
#include <QString>

class QLabel;

namespace Ui {

// The main window's status bar: whether a camera is usable, its general temperature (the
// component temperatures that have a reading in the tool tip) and short temporary messages.
class StatusBar : public QStatusBar {
    Q_OBJECT

public:
    explicit StatusBar(QWidget* parent = nullptr);

    QLabel* temperatureLabel() const { return temperature; }
    QLabel* connectionLabel() const { return connection; }
    QLabel* connectionIconLabel() const { return connectionIcon; }

public Q_SLOTS:
    void slotSetStatus(const Talvo::CameraStatus& status);
    // Shown for 3 seconds.
    void slotSetTemporaryStatus(const QString& message);

private:
    void setConnectionState(bool connected);
    void setTemperature(float value, bool shown);
    void setTemperatureToolTip(const Talvo::CameraStatus& status);

    QLabel* temperature;
    QLabel* connection;
    QLabel* connectionIcon;
};

} // namespace Ui
