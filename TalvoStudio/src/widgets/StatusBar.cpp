/*
 * Shows the camera's state in three permanent labels: temperature, connection text and icon. A new
 * status arrives through slotSetStatus(), whose setters replace the old content completely, so
 * nothing of an earlier status stays behind. The constructor uses two of the same setters for the
 * starting state, once the icons are registered. Temporary messages use QStatusBar's own message
 * area and leave the permanent labels visible.
 */
#include <TalvoStudio/StatusBar.h>

#include <TalvoStudio/StudioResources.h>

#include <QChar>
#include <QLabel>
#include <QLocale>
#include <QPixmap>

namespace Ui {

namespace {

// Degree sign and C, built from code points so that no source encoding can change them.
const QString celsius = QString(QChar(0x00B0)) + QChar(0x0043);

// Fixed notation with one decimal and a decimal point, whatever the user's locale.
QString degrees(float value) { return QString::number(double(value), 'f', 1) + celsius; }

} // namespace

StatusBar::StatusBar(QWidget* parent)
    : QStatusBar(parent), temperature(new QLabel(this)), connection(new QLabel(this)), connectionIcon(new QLabel(this))
{
    // Has to come before setConnectionState(), which loads a pixmap from ":/icons/"; without the
    // registered resource the pixmap would be null and the icon label empty.
    TalvoQt::initStudioResources();
    connection->setTextFormat(Qt::RichText);
    addPermanentWidget(temperature);
    addPermanentWidget(connection);
    addPermanentWidget(connectionIcon);
    setTemperature(0.0f, false);
    setConnectionState(false);
}

void StatusBar::slotSetStatus(const Talvo::CameraStatus& status)
{
    setConnectionState(status.available);
    setTemperature(status.generalTemperature, status.available);
    setTemperatureToolTip(status);
}

void StatusBar::slotSetTemporaryStatus(const QString& message) { showMessage(message, 3000); }

void StatusBar::setConnectionState(bool connected)
{
    if (connected) {
        connection->setText("<font color='green'>[Connected]</font>");
        connectionIcon->setPixmap(QPixmap(":/icons/camera_green.png"));
    } else {
        connection->setText("<font color='red'>[NO CONNECTION]</font>");
        connectionIcon->setPixmap(QPixmap(":/icons/camera_red.png"));
    }
}

void StatusBar::setTemperature(float value, bool shown)
{
    temperature->setText(shown ? "Temperature: " + degrees(value) : QString());
}

void StatusBar::setTemperatureToolTip(const Talvo::CameraStatus& status)
{
    const std::pair<const char*, float> components[] = {
        {"LED: ", status.ledTemperature},
        {"Lens: ", status.lensTemperature},
        {"PCB: ", status.pcbTemperature},
        {"DMD: ", status.dmdTemperature},
    };
    QString text;
    for (const auto& [prefix, value] : components) {
        // A component without a reading leaves no gap: with only LED at 41.5 and PCB at 38 the
        // text is "LED: 41.5°C, PCB: 38.0°C".
        if (!Talvo::CameraStatus::hasReading(value))
            continue;
        if (!text.isEmpty())
            text += ", ";
        text += prefix + degrees(value);
    }
    setToolTip(text);
}

} // namespace Ui
