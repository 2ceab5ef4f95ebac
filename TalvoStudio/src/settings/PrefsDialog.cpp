/*
 * Builds the preferences dialog, fills it from the current settings and turns the edited widgets
 * back into a settings object. showSettings writes the widgets, collectSettings reads them over a
 * fresh copy from services, and apply sends the result out through preferencesApplied. The
 * calibration file and product revision appear both as widgets and as expert rows: their change
 * signals write the table, and settingAdded writes the widgets back with signals blocked. Deleted
 * expert rows wait in pendingResets until an apply succeeds. Expert rows are written after the
 * widgets, so they win over a widget with the same path.
 */
#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/DoubleSpinBox.h>
#include <TalvoStudio/ExpertSettingDialog.h>
#include <TalvoStudio/ExpertSettings.h>
#include <TalvoStudio/ExpertSettingsTableModel.h>
#include <TalvoStudio/PrefsDialog.h>

#include <TalvoCommon/InternalExceptions.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include <utility>

namespace TalvoQt {

namespace {

// These two paths have a widget of their own as well as a possible expert row; the same strings
// key the table and select the widget in mirrorExpertSetting.
const QString calibrationFilePath = QString::fromUtf8(Talvo::SettingsInternal::Measurement::CalibrationFile::path);
const QString productRevisionPath = QString::fromUtf8(Talvo::SettingsInternal::Global::ProductRevision::path);

QString text(const char* source) { return QCoreApplication::translate("prefsDialog", source); }

// The text as a single-precision number. An empty or partial text ("", "-", "1e") is refused
// rather than applied as 0, which would switch a filter off without a word.
float numberFrom(const QString& input, const QLabel* label)
{
    bool ok = false;
    // QString::toFloat reads the C locale whatever the user's is: " 2.5 " gives 2.5 after
    // trimming, while "2,5" is refused, as is a number too large for a float.
    const float number = input.trimmed().toFloat(&ok);
    if (!ok) {
        QString name = label->text();
        // The label doubles as the field name in the message, without its mnemonic and colon:
        // "Mi&nimum Contrast:" becomes "Minimum Contrast".
        name.remove(QLatin1Char('&'));
        name.remove(QLatin1Char(':'));
        throw Talvo::ArgumentInvalidException("The text is not a number", name.toStdString(), input.toStdString());
    }
    return number;
}

// Filters typing by the same decimal point numberFrom expects. Unfinished input such as "-" can
// still stand in the field, so numberFrom has to check again. The parent owns the validator.
QDoubleValidator* decimalValidator(QObject* parent)
{
    auto* validator = new QDoubleValidator(parent);
    validator->setNotation(QDoubleValidator::StandardNotation);
    validator->setLocale(QLocale::c());
    return validator;
}

} // namespace

namespace Ui {

// Creates widgets and layouts without their texts, which retranslateUi supplies. The widgets
// belong to Qt's parent tree, with dialog at its root once the tabs are added.
void PrefsDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("prefsDialog"));
    dialog->resize(590, 376);
    auto* outer = new QVBoxLayout(dialog);
    tabWidget = new QTabWidget(dialog);
    tabWidget->setObjectName(QStringLiteral("tabWidget"));
    outer->addWidget(tabWidget);

    // Settings: the widgets are created in reading order, which is also the tab order.
    tabSettings = new QWidget();
    tabSettings->setObjectName(QStringLiteral("tabSettings"));
    auto* settingsLayout = new QGridLayout(tabSettings);
    auto* contrastRow = new QHBoxLayout();
    labelMinContrast = new QLabel(tabSettings);
    minContrastEdit = new QLineEdit(tabSettings);
    minContrastEdit->setObjectName(QStringLiteral("minContrastEdit"));
    minContrastEdit->setMinimumWidth(40);
    minContrastEdit->setMaximumWidth(60);
    contrastRow->addWidget(labelMinContrast);
    contrastRow->addWidget(minContrastEdit);
    contrastRow->addStretch();
    settingsLayout->addLayout(contrastRow, 0, 0);

    groupBoxMaskDisconnected = new QGroupBox(tabSettings);
    auto* disconnectedLayout = new QHBoxLayout(groupBoxMaskDisconnected);
    maskDisconnectedBox = new QCheckBox(groupBoxMaskDisconnected);
    maskDisconnectedBox->setObjectName(QStringLiteral("maskDisconnectedBox"));
    labelDisconnectedThreshold = new QLabel(groupBoxMaskDisconnected);
    disconnectedThresholdEdit = new QLineEdit(groupBoxMaskDisconnected);
    disconnectedThresholdEdit->setObjectName(QStringLiteral("disconnectedThresholdEdit"));
    disconnectedThresholdEdit->setMaximumWidth(60);
    disconnectedLayout->addWidget(maskDisconnectedBox);
    disconnectedLayout->addWidget(labelDisconnectedThreshold);
    disconnectedLayout->addWidget(disconnectedThresholdEdit);
    disconnectedLayout->addStretch();
    settingsLayout->addWidget(groupBoxMaskDisconnected, 1, 0);

    filterGroupBox = new QGroupBox(tabSettings);
    filterGroupBox->setObjectName(QStringLiteral("filterGroupBox"));
    auto* filterLayout = new QVBoxLayout(filterGroupBox);
    maskSaturatedBox = new QCheckBox(filterGroupBox);
    maskSaturatedBox->setObjectName(QStringLiteral("maskSaturatedBox"));
    reflectionFilterBox = new QCheckBox(filterGroupBox);
    reflectionFilterBox->setObjectName(QStringLiteral("reflectionFilterBox"));
    filterLayout->addWidget(maskSaturatedBox);
    filterLayout->addWidget(reflectionFilterBox);
    settingsLayout->addWidget(filterGroupBox, 2, 0);

    groupBoxCalibrationFile = new QGroupBox(tabSettings);
    groupBoxCalibrationFile->setObjectName(QStringLiteral("groupBoxCalibrationFile"));
    auto* calibrationLayout = new QHBoxLayout(groupBoxCalibrationFile);
    calibFileEdit = new QLineEdit(groupBoxCalibrationFile);
    calibFileEdit->setObjectName(QStringLiteral("calibFileEdit"));
    calibFileButton = new QPushButton(groupBoxCalibrationFile);
    calibFileButton->setObjectName(QStringLiteral("calibFileButton"));
    calibrationLayout->addWidget(calibFileEdit);
    calibrationLayout->addWidget(calibFileButton);
    settingsLayout->addWidget(groupBoxCalibrationFile, 3, 0);

    modeBox = new QGroupBox(tabSettings);
    modeBox->setObjectName(QStringLiteral("modeBox"));
    auto* modeLayout = new QVBoxLayout(modeBox);
    normalCodeButton = new QRadioButton(modeBox);
    normalCodeButton->setObjectName(QStringLiteral("normalCodeButton"));
    errorCorrectingCodeButton = new QRadioButton(modeBox);
    errorCorrectingCodeButton->setObjectName(QStringLiteral("errorCorrectingCodeButton"));
    BidirectionalPatternsBox = new QRadioButton(modeBox);
    BidirectionalPatternsBox->setObjectName(QStringLiteral("BidirectionalPatternsBox"));
    modeLayout->addWidget(normalCodeButton);
    modeLayout->addWidget(errorCorrectingCodeButton);
    modeLayout->addWidget(BidirectionalPatternsBox);
    settingsLayout->addWidget(modeBox, 0, 1, 4, 1);
    // Row 4 is empty and takes the spare height, which keeps the rows above together at the top.
    settingsLayout->setRowStretch(4, 1);
    tabWidget->addTab(tabSettings, QString());

    tabCamera = new QWidget();
    tabCamera->setObjectName(QStringLiteral("tabCamera"));
    auto* cameraLayout = new QFormLayout(tabCamera);
    labelRedBalance = new QLabel(tabCamera);
    colorBalanceRedSpinBox = new QDoubleSpinBox(tabCamera);
    colorBalanceRedSpinBox->setObjectName(QStringLiteral("colorBalanceRedSpinBox"));
    cameraLayout->addRow(labelRedBalance, colorBalanceRedSpinBox);
    labelBlueBalance = new QLabel(tabCamera);
    colorBalanceBlueSpinBox = new QDoubleSpinBox(tabCamera);
    colorBalanceBlueSpinBox->setObjectName(QStringLiteral("colorBalanceBlueSpinBox"));
    cameraLayout->addRow(labelBlueBalance, colorBalanceBlueSpinBox);
    tabWidget->addTab(tabCamera, QString());

    tabGlobal = new QWidget();
    tabGlobal->setObjectName(QStringLiteral("tabGlobal"));
    auto* globalLayout = new QFormLayout(tabGlobal);
    labelProductRevision = new QLabel(tabGlobal);
    labelProductRevision->setObjectName(QStringLiteral("labelProductRevision"));
    talvoVersionBox = new QComboBox(tabGlobal);
    talvoVersionBox->setObjectName(QStringLiteral("talvoVersionBox"));
    globalLayout->addRow(labelProductRevision, talvoVersionBox);
    labelLogThreshold = new QLabel(tabGlobal);
    labelLogThreshold->setObjectName(QStringLiteral("labelLogThreshold"));
    logThresholdComboBox = new QComboBox(tabGlobal);
    logThresholdComboBox->setObjectName(QStringLiteral("logThresholdComboBox"));
    globalLayout->addRow(labelLogThreshold, logThresholdComboBox);
    tabWidget->addTab(tabGlobal, QString());

    tabExpert = new QWidget();
    tabExpert->setObjectName(QStringLiteral("tabExpert"));
    auto* expertLayout = new QHBoxLayout(tabExpert);
    treeViewExpert = new QTreeView(tabExpert);
    treeViewExpert->setObjectName(QStringLiteral("treeViewExpert"));
    treeViewExpert->setSelectionBehavior(QAbstractItemView::SelectRows);
    treeViewExpert->setSelectionMode(QAbstractItemView::SingleSelection);
    treeViewExpert->setRootIsDecorated(false);
    treeViewExpert->setItemsExpandable(false);
    treeViewExpert->setAllColumnsShowFocus(true);
    treeViewExpert->setAlternatingRowColors(true);
    expertLayout->addWidget(treeViewExpert);
    auto* expertButtons = new QVBoxLayout();
    pushButtonAddExpertSetting = new QPushButton(tabExpert);
    pushButtonAddExpertSetting->setObjectName(QStringLiteral("pushButtonAddExpertSetting"));
    pushButtonEditExpertSetting = new QPushButton(tabExpert);
    pushButtonEditExpertSetting->setObjectName(QStringLiteral("pushButtonEditExpertSetting"));
    pushButtonDeleteExpertSetting = new QPushButton(tabExpert);
    pushButtonDeleteExpertSetting->setObjectName(QStringLiteral("pushButtonDeleteExpertSetting"));
    pushButtonClearExpertSettings = new QPushButton(tabExpert);
    pushButtonClearExpertSettings->setObjectName(QStringLiteral("pushButtonClearExpertSettings"));
    expertButtons->addWidget(pushButtonAddExpertSetting);
    expertButtons->addWidget(pushButtonEditExpertSetting);
    expertButtons->addWidget(pushButtonDeleteExpertSetting);
    expertButtons->addStretch();
    expertButtons->addWidget(pushButtonClearExpertSettings);
    expertLayout->addLayout(expertButtons);
    tabWidget->addTab(tabExpert, QString());

    buttonBox = new QDialogButtonBox(dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    // The constructor fetches Apply, Ok and RestoreDefaults with button(), which returns null for
    // a button not listed here.
    buttonBox->setStandardButtons(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply | QDialogButtonBox::RestoreDefaults);
    outer->addWidget(buttonBox);

    // Labels do not take the focus themselves, so their mnemonic goes to the buddy: Alt+H from
    // "T&hreshold:" reaches the disconnected threshold field.
    labelMinContrast->setBuddy(minContrastEdit);
    labelDisconnectedThreshold->setBuddy(disconnectedThresholdEdit);
    labelProductRevision->setBuddy(talvoVersionBox);
    labelLogThreshold->setBuddy(logThresholdComboBox);
    // Needs the widgets and tabs in place, since it looks the tabs up with indexOf.
    retranslateUi(dialog);
    tabWidget->setCurrentIndex(0);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

void PrefsDialog::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(text("Preferences"));
    labelMinContrast->setText(text("Mi&nimum Contrast:"));
    groupBoxMaskDisconnected->setTitle(text("Mask &Disconnected"));
    maskDisconnectedBox->setText(text("&Enable"));
    labelDisconnectedThreshold->setText(text("T&hreshold:"));
    filterGroupBox->setTitle(text("&Filters"));
    maskSaturatedBox->setText(text("Mask Off &Saturated Pixels"));
    reflectionFilterBox->setText(text("&Reflection Filter"));
    groupBoxCalibrationFile->setTitle(text("&Calibration File"));
    calibFileButton->setText(text("Bro&wse..."));
    modeBox->setTitle(text("M&ode"));
    normalCodeButton->setText(text("&Normal"));
    errorCorrectingCodeButton->setText(text("&Error Correcting"));
    BidirectionalPatternsBox->setText(text("&Bi-directional"));
    labelRedBalance->setText(text("Re&d Color Balance:"));
    labelBlueBalance->setText(text("Bl&ue Color Balance:"));
    labelProductRevision->setText(text("Product &Revision:"));
    labelLogThreshold->setText(text("&Log Threshold:"));
    pushButtonAddExpertSetting->setText(text("&Add..."));
    pushButtonEditExpertSetting->setText(text("&Edit..."));
    pushButtonDeleteExpertSetting->setText(text("&Delete"));
    pushButtonClearExpertSettings->setText(text("&Clear"));
    tabWidget->setTabText(tabWidget->indexOf(tabSettings), text("Se&ttings"));
    tabWidget->setTabText(tabWidget->indexOf(tabCamera), text("C&amera"));
    tabWidget->setTabText(tabWidget->indexOf(tabGlobal), text("&Global"));
    tabWidget->setTabText(tabWidget->indexOf(tabExpert), text("&Expert"));
}

} // namespace Ui

// The order matters: the form first, then the table and its view, then the signal connections, and
// last the first fill, which already runs through those connections.
PrefsDialog::PrefsDialog(PrefsDialogServices dialogServices, QWidget* parent)
    : QDialog(parent), services(std::move(dialogServices)), ui(new Ui::PrefsDialog)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // The balance boxes replace the form's, whose text would follow the locale.
    const auto replaceSpinBox = [this](QDoubleSpinBox*& formBox, QLabel* label) {
        // formBox is a reference to the pointer in ui, so the assignment further down makes ui
        // point at the new box. Parent and name have to be read before the old box is deleted.
        auto* box = new Ui::DoubleSpinBox(formBox->parentWidget(), 3);
        box->setObjectName(formBox->objectName());
        box->setMinimum(0.0);
        box->setSingleStep(0.1);
        // replaceWidget hands back the old layout item, which the caller owns; the old spin box is
        // not deleted with it and needs its own delete.
        delete formBox->parentWidget()->layout()->replaceWidget(formBox, box);
        delete formBox;
        formBox = box;
        // setupUi gives the balance labels no buddy, since the box it creates does not last; this
        // is where the mnemonic in "Re&d" gets its target.
        label->setBuddy(box);
        return box;
    };
    redBalanceBox = replaceSpinBox(ui->colorBalanceRedSpinBox, ui->labelRedBalance);
    blueBalanceBox = replaceSpinBox(ui->colorBalanceBlueSpinBox, ui->labelBlueBalance);
    // The blue box was created after the red one, so the tab order stays red, blue.

    ui->minContrastEdit->setValidator(decimalValidator(this));
    ui->disconnectedThresholdEdit->setValidator(decimalValidator(this));

    expertTable = new ExpertSettingsTableModel(this);
    // setModel creates the selection model used below, so it comes first. The view also connects
    // to modelReset here, ahead of the dialog, and has dropped its current row by the time
    // updateExpertButtons looks.
    ui->treeViewExpert->setModel(expertTable);
    ui->treeViewExpert->setHeader(new QHeaderView(Qt::Horizontal, ui->treeViewExpert));

    connect(ui->treeViewExpert->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
        &PrefsDialog::slotHandleExpertSettingSelectionChanged);
    // A reset drops the current row without a signal of the selection model.
    connect(expertTable, &QAbstractItemModel::modelReset, this, &PrefsDialog::updateExpertButtons);
    connect(ui->pushButtonAddExpertSetting, &QPushButton::clicked, this, &PrefsDialog::slotAddExpertSetting);
    connect(ui->pushButtonEditExpertSetting, &QPushButton::clicked, this, &PrefsDialog::slotEditExpertSetting);
    connect(ui->pushButtonDeleteExpertSetting, &QPushButton::clicked, this, &PrefsDialog::slotDeleteExpertSetting);
    connect(ui->pushButtonClearExpertSettings, &QPushButton::clicked, this, &PrefsDialog::slotClearExpertSettings);
    connect(ui->calibFileButton, &QPushButton::clicked, this, &PrefsDialog::slotBrowseForCalibrationFile);
    connect(ui->buttonBox->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &PrefsDialog::slotApply);
    connect(ui->buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this, &PrefsDialog::slotOk);
    connect(ui->buttonBox->button(QDialogButtonBox::RestoreDefaults), &QPushButton::clicked, this,
        &PrefsDialog::slotRestoreDefaults);
    // An edit of the path becomes an expert row at once, so the table and the field agree. This
    // also fires when showSettings changes the text.
    connect(ui->calibFileEdit, &QLineEdit::textChanged, this,
        [this](const QString& path) { expertTable->addSetting(calibrationFilePath, path); });
    connect(ui->talvoVersionBox, &QComboBox::currentTextChanged, this,
        [this](const QString& revision) { expertTable->addSetting(productRevisionPath, revision); });
    connect(expertTable, &ExpertSettingsTableModel::settingAdded, this, &PrefsDialog::mirrorExpertSetting);

    updateExpertButtons();
    showSettings(services.settings(), true);
    // Hidden but kept: showSettings still checks it for the error-correcting pattern, which leaves
    // neither visible mode marked.
    ui->errorCorrectingCodeButton->hide();
}

// Frees only the holder of the pointers; the widgets are children of the dialog and go with it.
PrefsDialog::~PrefsDialog() { delete ui; }

// Refills first, so edits left from an earlier cancelled session are gone. QWidget::show is not
// virtual: exec(), setVisible() or a call through a base pointer opens the dialog without this
// refill.
void PrefsDialog::show()
{
    showSettings(services.settings(), true);
    QDialog::show();
}

void PrefsDialog::slotBrowseForCalibrationFile()
{
    const std::string current
        = services.settings().getString(Talvo::SettingsInternal::Measurement::CalibrationFile::path);
    const QString start = current.empty() ? QDir::currentPath() : QString::fromStdString(current);
    const QString chosen
        = QFileDialog::getOpenFileName(this, tr("Load calibration file"), start, tr("Calibration fil (*.yml);;"));
    // An empty result means the user cancelled, and the old path stays. Otherwise setText also
    // puts a changed path into the expert table through textChanged; nothing is applied yet.
    if (!chosen.isEmpty())
        ui->calibFileEdit->setText(chosen);
}

void PrefsDialog::slotApply()
{
    apply();
    // Shows what services hold after the apply. When apply throws, this is not reached and the
    // entered texts stay for correction.
    showSettings(services.settings(), true);
}

void PrefsDialog::slotOk()
{
    apply();
    close();
}

void PrefsDialog::slotRestoreDefaults()
{
    // Only the dialog changes until an apply. With withExpert false the table is not reloaded, but
    // the calibration and revision widgets still write their rows when their text changes. The log
    // level comes from services and the store, so it is not reset.
    showSettings(Talvo::Settings(), false);
    // Has to follow showSettings, which sets the visibility from the default revision and could
    // undo this. Holding Ctrl reveals the calibration file and revision controls in any case.
    if (QApplication::keyboardModifiers() & Qt::ControlModifier)
        setCalibrationFileVisible(true);
}

void PrefsDialog::slotHandleExpertSettingSelectionChanged() { updateExpertButtons(); }

void PrefsDialog::slotAddExpertSetting()
{
    ExpertSettingDialog dialog(this);
    if (dialog.exec() == QDialog::Accepted) {
        expertTable->addSetting(dialog.fullPath(), dialog.value());
        ui->treeViewExpert->resizeColumnToContents(0);
        ui->treeViewExpert->resizeColumnToContents(1);
    }
}

void PrefsDialog::slotEditExpertSetting()
{
    const QModelIndex current = ui->treeViewExpert->currentIndex();
    if (!current.isValid())
        return;
    // The last part of the key is the name and the rest its path: "A/B/C" gives path "A/B" and
    // name "C".
    QStringList parts = expertTable->keyAt(current).split(QLatin1Char('/'));
    const QString name = parts.isEmpty() ? QString() : parts.takeLast();
    ExpertSettingDialog dialog(this);
    dialog.setPath(parts.join(QLatin1Char('/')));
    dialog.setName(name);
    dialog.setValue(expertTable->valueAt(current));
    if (dialog.exec() == QDialog::Accepted)
        expertTable->addSetting(dialog.fullPath(), dialog.value());
}

void PrefsDialog::slotDeleteExpertSetting()
{
    const QModelIndex current = ui->treeViewExpert->currentIndex();
    if (!current.isValid())
        return;
    // Recorded before the row goes, since the index then no longer names it. Removing the row
    // alone would change nothing: collectSettings starts from the applied settings, which still
    // hold the value.
    pendingResets.push_back(expertTable->keyAt(current).toStdString());
    expertTable->removeSetting(current);
}

void PrefsDialog::slotClearExpertSettings() { expertTable->clear(); }

// Fills the widgets from settings. withExpert also reloads the expert rows and forgets pending
// deletions, so it is passed true for the applied settings and false for defaults that are only
// proposed.
void PrefsDialog::showSettings(const Talvo::Settings& settings, bool withExpert)
{
    const Talvo::SettingsInternal& internal = settings.getSettingsInternal();
    fillLogThresholdBox(ui->logThresholdComboBox, internal.global().debugMessages().value(), services.logLevel());
    // Adding the first item makes it current and fires currentTextChanged, so the table briefly
    // gets a row for a revision nobody chose. The setCurrentText further down corrects it, and
    // with withExpert setSettings replaces the rows altogether.
    fillProductRevisionBox();
    setCalibrationFileVisible(Talvo::isPreRev3(internal.global().productRevision()));

    const auto& filters = settings.filters();
    ui->calibFileEdit->setText(QString::fromStdString(internal.measurement().calibrationFile().value()));
    // Fixed notation with a decimal point, as numberFrom reads it back. collectSettings takes the
    // text, so the digits shown are the ones applied: with the three decimals of the outlier
    // threshold, 0.0256 comes back as 0.026.
    ui->minContrastEdit->setText(QString::number(filters.contrast().threshold().value(), 'f', 2));
    ui->maskDisconnectedBox->setChecked(filters.outlier().isEnabled().value());
    ui->maskSaturatedBox->setChecked(filters.saturated().isEnabled().value());
    ui->disconnectedThresholdEdit->setText(QString::number(filters.outlier().threshold().value(), 'f', 3));
    // The error-correcting pattern is looked at first, so it wins when bidirectional is set too.
    if (internal.measurement().advancedPattern()
        == Talvo::SettingsInternal::Measurement::AdvancedPattern::errorCorrecting)
        ui->errorCorrectingCodeButton->setChecked(true);
    else if (settings.bidirectional().value())
        ui->BidirectionalPatternsBox->setChecked(true);
    else
        ui->normalCodeButton->setChecked(true);
    ui->reflectionFilterBox->setChecked(filters.reflection().isEnabled().value());
    redBalanceBox->setValue(settings.redBalance().value());
    blueBalanceBox->setValue(settings.blueBalance().value());

    // A level saved in the application settings overrides the one services report, but only if the
    // box offers it: otherwise findText gives -1 and the selection stays.
    if (const AppSettings* store = AppSettings::instance()) {
        const int stored = ui->logThresholdComboBox->findText(store->stringValue("GUI/LogThreshold", QString()));
        if (stored >= 0)
            ui->logThresholdComboBox->setCurrentIndex(stored);
    }
    ui->talvoVersionBox->setCurrentText(QString::fromStdString(internal.global().productRevision().toString()));

    if (withExpert) {
        // Comes last because filling the widgets above can add rows through their signals;
        // setSettings replaces them with just the values that differ from the defaults.
        expertTable->setSettings(Talvo::changedExpertSettings(settings));
        ui->treeViewExpert->resizeColumnToContents(0);
        ui->treeViewExpert->resizeColumnToContents(1);
        pendingResets.clear();
    }
}

// Fills the box with the levels on offer and selects current. With debugMessages off and current
// at Debug the list is Error, Warning, Info, Debug.
void PrefsDialog::fillLogThresholdBox(QComboBox* box, bool debugMessages, Talvo::Log::Severity current)
{
    using Talvo::Log::Severity;
    std::vector<Severity> offered{Severity::Error, Severity::Warning, Severity::Info};
    if (debugMessages) {
        offered.push_back(Severity::Debug);
        offered.push_back(Severity::Trace);
    }
    // A level that is not offered would leave the box on Error, and the next Apply would
    // lower the level without the user choosing it.
    if (std::find(offered.begin(), offered.end(), current) == offered.end())
        offered.push_back(current);
    box->clear();
    // The number travels as item data, which is how apply gets the severity back without parsing
    // the shown name.
    for (const Severity severity : offered)
        box->addItem(QString::fromStdString(Talvo::Log::toString(severity)), static_cast<int>(severity));
    box->setCurrentText(QString::fromStdString(Talvo::Log::toString(current)));
}

void PrefsDialog::fillProductRevisionBox()
{
    ui->talvoVersionBox->clear();
    for (const auto& revision : Talvo::SettingsInternal::Global::ProductRevision().range())
        ui->talvoVersionBox->addItem(QString::fromStdString(revision.toString()));
}

Talvo::Settings PrefsDialog::collectSettings() const
{
    using Talvo::Settings;
    using Talvo::SettingsInternal;
    // Works on a copy of the applied settings, so values with no widget here keep what they have.
    // numberFrom can throw part-way, and then the half-filled copy is simply dropped.
    Settings settings = services.settings();
    settings.getSettingsInternal().set(
        SettingsInternal::Measurement::CalibrationFile(ui->calibFileEdit->text().toStdString()));
    settings.set(Settings::Filters::Contrast::Threshold(numberFrom(ui->minContrastEdit->text(), ui->labelMinContrast)));
    settings.set(Settings::Filters::Outlier::Enabled(ui->maskDisconnectedBox->isChecked()));
    settings.set(Settings::Filters::Saturated::Enabled(ui->maskSaturatedBox->isChecked()));
    settings.set(Settings::Filters::Outlier::Threshold(
        numberFrom(ui->disconnectedThresholdEdit->text(), ui->labelDisconnectedThreshold)));
    settings.set(Settings::Bidirectional(ui->BidirectionalPatternsBox->isChecked()));
    settings.set(Settings::Filters::Reflection::Enabled(ui->reflectionFilterBox->isChecked()));
    settings.set(Settings::RedBalance(numberFrom(redBalanceBox->text(), ui->labelRedBalance)));
    settings.set(Settings::BlueBalance(numberFrom(blueBalanceBox->text(), ui->labelBlueBalance)));
    settings.set(productRevisionPath.toStdString(), ui->talvoVersionBox->currentText().toStdString());
    // Follows the widgets so that expert rows overwrite the calibration file and revision when
    // they hold them. Settings outside the internal leaves are not reached by this call.
    Talvo::setExpertSettings(settings, expertTable->settings());
    return settings;
}

// Field texts are read and the log level is checked before the signal goes out, so a wrong entry
// there reaches no receiver. An exception passes on to the caller.
void PrefsDialog::apply()
{
    Talvo::Settings settings = collectSettings();
    // Has to follow collectSettings: deleting a row does not clear the calibration or revision
    // widget, so their old values have just been written again.
    if (!pendingResets.empty())
        Talvo::resetExpertSettings(settings, pendingResets);
    const QVariant severity = ui->logThresholdComboBox->currentData();
    if (!severity.isValid()) {
        throw Talvo::ArgumentInvalidException(
            "Invalid log level", "severity", ui->logThresholdComboBox->currentText().toStdString());
    }
    {
        // A recording named here is read in the checker first, the event loop running meanwhile:
        // no second Apply starts inside this one.
        struct Held {
            QWidget* buttons;
            // Runs also when a receiver throws, so the buttons do not stay disabled.
            ~Held() { buttons->setEnabled(true); }
        } held{ui->buttonBox};
        ui->buttonBox->setEnabled(false);
        emit preferencesApplied(settings);
    }
    // Only now: a refusal above keeps the deletions for the next try, and the log level as it was.
    services.setLogLevel(static_cast<Talvo::Log::Severity>(severity.toInt()));
    if (AppSettings* store = AppSettings::instance())
        store->setStringValue("GUI/LogThreshold", ui->logThresholdComboBox->currentText());
    // slotOk does not refill the dialog afterwards, so the list has to be emptied here.
    pendingResets.clear();
}

// Asks the view instead of keeping a flag, so it serves both the selection signal and the model
// reset, after which the two buttons wait for a new current row.
void PrefsDialog::updateExpertButtons()
{
    const bool hasRow = ui->treeViewExpert->currentIndex().isValid();
    ui->pushButtonEditExpertSetting->setEnabled(hasRow);
    ui->pushButtonDeleteExpertSetting->setEnabled(hasRow);
}

// The calibration file and the revision show or hide together. Hiding changes no value:
// collectSettings reads the widgets either way.
void PrefsDialog::setCalibrationFileVisible(bool visible)
{
    ui->groupBoxCalibrationFile->setVisible(visible);
    ui->labelProductRevision->setVisible(visible);
    ui->talvoVersionBox->setVisible(visible);
}

// Copies a row just added into the widget for the same path; other paths are ignored.
void PrefsDialog::mirrorExpertSetting(const QString& key, const QString& value)
{
    if (key == productRevisionPath) {
        // Unblocked, a changed text would call addSetting once more for the row being reported,
        // with another model reset.
        const QSignalBlocker blocker(ui->talvoVersionBox);
        ui->talvoVersionBox->setCurrentText(value);
    } else if (key == calibrationFilePath) {
        const QSignalBlocker blocker(ui->calibFileEdit);
        ui->calibFileEdit->setText(value);
    }
}

} // namespace TalvoQt
