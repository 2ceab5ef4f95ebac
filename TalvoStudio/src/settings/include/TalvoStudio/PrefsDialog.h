#pragma once

// The "Preferences" dialog: filters, pattern mode, calibration file, colour balance, product
// revision, log threshold and the expert settings. Apply builds a complete Settings value and
// emits it; the dialog itself changes only the camera API's log level and "GUI/LogThreshold".

#include <TalvoCommon/Log.h>
#include <TalvoCommon/Settings.h>

#include <QDialog>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeView;

namespace TalvoQt {

class ExpertSettingsTableModel;

namespace Ui {

class DoubleSpinBox;

struct PrefsDialog {
    QTabWidget* tabWidget;
    QWidget* tabSettings;
    QLabel* labelMinContrast;
    QLineEdit* minContrastEdit;
    QGroupBox* groupBoxMaskDisconnected;
    QCheckBox* maskDisconnectedBox;
    QLabel* labelDisconnectedThreshold;
    QLineEdit* disconnectedThresholdEdit;
    QGroupBox* filterGroupBox;
    QCheckBox* maskSaturatedBox;
    QCheckBox* reflectionFilterBox;
    QGroupBox* groupBoxCalibrationFile;
    QLineEdit* calibFileEdit;
    QPushButton* calibFileButton;
    QGroupBox* modeBox;
    QRadioButton* normalCodeButton;
    QRadioButton* errorCorrectingCodeButton;
    QRadioButton* BidirectionalPatternsBox;
    QWidget* tabCamera;
    QLabel* labelRedBalance;
    QDoubleSpinBox* colorBalanceRedSpinBox;
    QLabel* labelBlueBalance;
    QDoubleSpinBox* colorBalanceBlueSpinBox;
    QWidget* tabGlobal;
    QLabel* labelProductRevision;
    QComboBox* talvoVersionBox;
    QLabel* labelLogThreshold;
    QComboBox* logThresholdComboBox;
    QWidget* tabExpert;
    QTreeView* treeViewExpert;
    QPushButton* pushButtonAddExpertSetting;
    QPushButton* pushButtonEditExpertSetting;
    QPushButton* pushButtonDeleteExpertSetting;
    QPushButton* pushButtonClearExpertSettings;
    QDialogButtonBox* buttonBox;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

} // namespace Ui

// What the dialog needs of the program: the controller's current settings and the camera API's
// log level (Application::getImpl().getLogLevel and setLogLevel).
struct PrefsDialogServices {
    std::function<Talvo::Settings()> settings;
    std::function<Talvo::Log::Severity()> logLevel;
    std::function<void(Talvo::Log::Severity)> setLogLevel;
};

class PrefsDialog : public QDialog {
    Q_OBJECT

public:
    PrefsDialog(PrefsDialogServices services, QWidget* parent);
    ~PrefsDialog() override;
    PrefsDialog(const PrefsDialog&) = delete;
    PrefsDialog& operator=(const PrefsDialog&) = delete;

signals:
    void preferencesApplied(Talvo::Settings settings);

public slots:
    // Refills every control from the controller's settings and shows the dialog, not modal.
    void show();
    void slotBrowseForCalibrationFile();
    void slotApply();
    void slotOk();
    void slotRestoreDefaults();
    void slotHandleExpertSettingSelectionChanged();
    void slotAddExpertSetting();
    void slotEditExpertSetting();
    void slotDeleteExpertSetting();
    void slotClearExpertSettings();

private:
    void showSettings(const Talvo::Settings& settings, bool withExpert);
    void fillLogThresholdBox(QComboBox* box, bool debugMessages, Talvo::Log::Severity current);
    void fillProductRevisionBox();
    Talvo::Settings collectSettings() const;
    void apply();
    void updateExpertButtons();
    void setCalibrationFileVisible(bool visible);
    void mirrorExpertSetting(const QString& key, const QString& value);

    PrefsDialogServices services;
    Ui::PrefsDialog* ui;
    Ui::DoubleSpinBox* redBalanceBox;
    Ui::DoubleSpinBox* blueBalanceBox;
    ExpertSettingsTableModel* expertTable;
    std::vector<std::string> pendingResets;
};

} // namespace TalvoQt
