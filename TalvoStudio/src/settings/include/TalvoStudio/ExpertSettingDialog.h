#pragma once

// "Add Expert Setting": one internal-setting path (group and name) and its value text. OK is
// enabled only for a value that the leaf takes as it is written and that lies in its range.

#include <QDialog>
#include <QString>

class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;

namespace TalvoQt {

namespace Ui {
struct ExpertSettingDialog {
    QGridLayout* gridLayout_2;
    QGridLayout* gridLayout;
    QLabel* label;
    QComboBox* pathComboBox;
    QLabel* label_2;
    QLineEdit* nameLineEdit;
    QLabel* label_3;
    QLineEdit* valueLineEdit;
    QDialogButtonBox* buttonBox;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};
} // namespace Ui

class ExpertSettingDialog : public QDialog {
public:
    explicit ExpertSettingDialog(QWidget* parent);
    ~ExpertSettingDialog() override;
    ExpertSettingDialog(const ExpertSettingDialog&) = delete;
    ExpertSettingDialog& operator=(const ExpertSettingDialog&) = delete;

    // Trimmed group, "/", trimmed name.
    QString fullPath() const;
    // Trimmed value text.
    QString value() const;
    void setPath(const QString& path);
    void setName(const QString& name);
    void setValue(const QString& value);

private:
    void updateOkButton();

    Ui::ExpertSettingDialog* ui;
};

} // namespace TalvoQt
