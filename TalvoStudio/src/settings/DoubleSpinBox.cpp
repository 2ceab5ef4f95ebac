/*
 * Spin box that formats, reads and checks numbers with a decimal point, whatever the system's
 * locale.
 */
#include <TalvoStudio/DoubleSpinBox.h>

#include <QDoubleValidator>
#include <QLocale>

namespace TalvoQt::Ui {

DoubleSpinBox::DoubleSpinBox(QWidget* parent, int decimals) : QDoubleSpinBox(parent), decimalCount(decimals)
{
    setDecimals(decimals);
}

QString DoubleSpinBox::textFromValue(double value) const { return QString::number(value, 'f', decimalCount); }

double DoubleSpinBox::valueFromText(const QString& text) const { return text.trimmed().toDouble(); }

QValidator::State DoubleSpinBox::validate(QString& text, int&) const
{
    QDoubleValidator validator(minimum(), maximum(), decimalCount);
    validator.setNotation(QDoubleValidator::StandardNotation);
    validator.setLocale(QLocale::c());
    int position = 0;
    QString trimmed = text.trimmed();
    return validator.validate(trimmed, position);
}

} // namespace TalvoQt::Ui
