#pragma once

// A double spin box whose text does not depend on the locale: fixed-point text with its
// number of decimals, "." as the decimal point.

#include <QDoubleSpinBox>

namespace TalvoQt::Ui {

class DoubleSpinBox : public QDoubleSpinBox {
public:
    explicit DoubleSpinBox(QWidget* parent, int decimals = 3);

    QString textFromValue(double value) const override;
    double valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& position) const override;

private:
    int decimalCount;
};

} // namespace TalvoQt::Ui
