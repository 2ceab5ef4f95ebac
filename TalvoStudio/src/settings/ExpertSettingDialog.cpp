/*
 * Lets the user enter one expert setting as path, name and value, and enables OK only while path
 * and name give an internal leaf and the value suits it. The Ui class builds the form, and the
 * dialog's constructor connects its fields to updateOkButton. That method reads the fields through
 * fullPath and value, the same methods that hand the entry to the caller, so what was checked is
 * what the caller gets.
 */
#include <TalvoStudio/ExpertSettingDialog.h>

#include "SettingsLeaves.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <exception>

namespace TalvoQt {

namespace Ui {

void ExpertSettingDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("ExpertSettingDialog"));
    dialog->resize(406, 151);
    gridLayout_2 = new QGridLayout(dialog);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout = new QGridLayout();
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    label = new QLabel(dialog);
    label->setObjectName(QStringLiteral("label"));
    gridLayout->addWidget(label, 0, 0);
    pathComboBox = new QComboBox(dialog);
    pathComboBox->setObjectName(QStringLiteral("pathComboBox"));
    // Editable, so a path outside the list can be typed, and setPath can show one; a fixed list
    // would ignore a text it does not hold.
    pathComboBox->setEditable(true);
    gridLayout->addWidget(pathComboBox, 0, 1);
    label_2 = new QLabel(dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    gridLayout->addWidget(label_2, 1, 0);
    nameLineEdit = new QLineEdit(dialog);
    nameLineEdit->setObjectName(QStringLiteral("nameLineEdit"));
    gridLayout->addWidget(nameLineEdit, 1, 1);
    label_3 = new QLabel(dialog);
    label_3->setObjectName(QStringLiteral("label_3"));
    gridLayout->addWidget(label_3, 2, 0);
    valueLineEdit = new QLineEdit(dialog);
    valueLineEdit->setObjectName(QStringLiteral("valueLineEdit"));
    gridLayout->addWidget(valueLineEdit, 2, 1);
    gridLayout_2->addLayout(gridLayout, 0, 0);
    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    gridLayout_2->addWidget(buttonBox, 1, 0);
    // A label's "&" shortcut needs a buddy to act on: with "&Path:" it moves the focus to the
    // combo box.
    label->setBuddy(pathComboBox);
    label_2->setBuddy(nameLineEdit);
    label_3->setBuddy(valueLineEdit);
    retranslateUi(dialog);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

void ExpertSettingDialog::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(QCoreApplication::translate("ExpertSettingDialog", "Add Expert Setting"));
    label->setText(QCoreApplication::translate("ExpertSettingDialog", "&Path:"));
    label_2->setText(QCoreApplication::translate("ExpertSettingDialog", "&Name:"));
    label_3->setText(QCoreApplication::translate("ExpertSettingDialog", "&Value:"));
}

} // namespace Ui

ExpertSettingDialog::ExpertSettingDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ExpertSettingDialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Filled before the signals are connected, so updateOkButton does not run for the list itself.
    // The first entry becomes the current path.
    ui->pathComboBox->addItems({QStringLiteral("Calibration"), QStringLiteral("Camera"), QStringLiteral("Global"),
        QStringLiteral("Lens"), QStringLiteral("Measurement"), QStringLiteral("Projector")});
    connect(ui->pathComboBox, &QComboBox::currentTextChanged, this, &ExpertSettingDialog::updateOkButton);
    connect(ui->nameLineEdit, &QLineEdit::textChanged, this, &ExpertSettingDialog::updateOkButton);
    connect(ui->valueLineEdit, &QLineEdit::textChanged, this, &ExpertSettingDialog::updateOkButton);
    // No signal has fired yet, so the starting state, a path with an empty name, has to be checked
    // here or OK would start enabled.
    updateOkButton();
}

// Only the struct of pointers is freed here; the widgets are children of the dialog and go with
// it.
ExpertSettingDialog::~ExpertSettingDialog() { delete ui; }

// Each half is trimmed before joining: "Camera " and " Gain" give "Camera/Gain", the form in which
// leaves are looked up.
QString ExpertSettingDialog::fullPath() const
{
    return ui->pathComboBox->currentText().trimmed() + QLatin1Char('/') + ui->nameLineEdit->text().trimmed();
}

QString ExpertSettingDialog::value() const { return ui->valueLineEdit->text().trimmed(); }

// Like setName and setValue, this raises the field's change signal when the text differs, so OK is
// checked again without a further call.
void ExpertSettingDialog::setPath(const QString& path) { ui->pathComboBox->setCurrentText(path); }

void ExpertSettingDialog::setName(const QString& name) { ui->nameLineEdit->setText(name); }

void ExpertSettingDialog::setValue(const QString& value) { ui->valueLineEdit->setText(value); }

void ExpertSettingDialog::updateOkButton()
{
    const std::string path = fullPath().toStdString();
    const std::string text = value().toStdString();
    bool acceptable = false;
    // An unknown path gives null and leaves `acceptable` false, so a setting the program does not
    // know cannot be confirmed.
    if (const Detail::LeafInfo* leaf = Detail::findLeaf(Detail::internalLeaves(), path)) {
        try {
            // The parser and the range, then the text's own form: the parsers read "true" as no
            // and "5abc" as 5, which would apply something else than what the table shows.
            leaf->checkValue(text);
            Detail::checkExactText(*leaf, text);
            acceptable = true;
        } catch (const std::exception&) {
            acceptable = false;
        }
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

} // namespace TalvoQt
