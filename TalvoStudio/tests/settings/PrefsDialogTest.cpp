/*
 * Drives the preferences dialog through its real widgets, found by object name, and checks what
 * reaches the controller, the log level and the stored settings. The fixture stands in for the
 * controller: the dialog reads settings and level through callbacks into fixture members, and a
 * slot writes applied settings back and records them. A test therefore prepares `controller`,
 * `level` or `store` first, then calls build() and show(), edits, and presses a button. Modal
 * dialogs block the click that opens them, so their answers are queued beforehand. A derived
 * fixture adds an active window for the tests that depend on keyboard focus.
 */
#include "StudioTestSupport.h"

#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/ExpertSettingDialog.h>
#include <TalvoStudio/PrefsDialog.h>

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/InternalExceptions.h>

#include <TalvoTesting/ExpectThrow.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QValidator>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TalvoQt {
namespace {

using Talvo::Settings;
using Talvo::Log::Severity;

class PrefsDialogTest : public Testing::StoreTest {
public:
    // The controller takes what the dialog applies, as the program's controller does.
    void build()
    {
        // The callbacks read the members when they are called, so a test can change `controller`
        // after build() and see it at the next show().
        PrefsDialogServices services{
            [this] { return controller; }, [this] { return level; }, [this](Severity severity) { level = severity; }};
        // A second build() in one test replaces the dialog and destroys the former one with its
        // connections.
        dialog = std::make_unique<PrefsDialog>(std::move(services), nullptr);
        // Without a context object the slot runs directly inside the emit, so `applied` is filled
        // by the time click() or slotApply() returns. Slots that a test connects later run after
        // this one.
        QObject::connect(dialog.get(), &PrefsDialog::preferencesApplied, [this](Settings settings) {
            controller = settings;
            applied.push_back(std::move(settings));
        });
    }

    template <class Widget> Widget* child(const char* name) const
    {
        // The search covers nested children too. A missing name is recorded as a failure that
        // shows the name, and the null pointer is still returned.
        auto* widget = dialog->findChild<Widget*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QPushButton* button(QDialogButtonBox::StandardButton which) const
    {
        return child<QDialogButtonBox>("buttonBox")->button(which);
    }

    QStringList comboItems(const char* name) const
    {
        QStringList items;
        auto* box = child<QComboBox>(name);
        for (int i = 0; i < box->count(); ++i)
            items.append(box->itemText(i));
        return items;
    }

    // Selects the expert row with that path.
    void selectExpertRow(const QString& path) const
    {
        auto* view = child<QTreeView>("treeViewExpert");
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            if (index.data().toString() == path)
                view->setCurrentIndex(index);
        }
        // Without a matching row the view keeps its former current index, which this reports.
        // ASSERT leaves this helper, not the test that called it.
        ASSERT_EQ(view->currentIndex().data().toString(), path);
    }

    // Runs `fill` on the expert-setting dialog once it runs modally.
    static void whenExpertDialogOpens(std::function<void(ExpertSettingDialog&)> fill)
    {
        // Call this before the click that opens the dialog: exec() blocks that click, and the zero
        // timer fires inside the event loop that exec() runs. `fill` has to close the dialog, or
        // the click never returns.
        QTimer::singleShot(0, [fill = std::move(fill)] {
            auto* modal = dynamic_cast<ExpertSettingDialog*>(QApplication::activeModalWidget());
            if (modal == nullptr) {
                ADD_FAILURE() << "no expert-setting dialog";
                return;
            }
            fill(*modal);
        });
    }

    static void setRevision(Settings& settings, const char* revision)
    {
        settings.set("Global/ProductRevision", revision);
    }

    AppSettings store{qApp};
    Settings controller;
    Severity level = Severity::Info;
    std::vector<Settings> applied;
    // Declared last and so destroyed first, while the members its callbacks and slots refer to
    // still exist.
    std::unique_ptr<PrefsDialog> dialog;
};

TEST_F(PrefsDialogTest, ExpertSettingAddedAndAppliedIsTheOnlyInternalKeyStored)
{
    build();
    // Adds the storing step behind the fixture's slot, so that the settings file can be examined
    // after Apply.
    QObject::connect(dialog.get(), &PrefsDialog::preferencesApplied,
        [](const Settings& settings) { AppSettings::instance()->saveSettings(settings); });
    dialog->show();
    whenExpertDialogOpens([](ExpertSettingDialog& expert) {
        auto* group = expert.findChild<QComboBox*>("pathComboBox");
        // The box is editable; selecting its text first makes the typed group replace what is
        // there instead of being added to it.
        group->lineEdit()->selectAll();
        QTest::keyClicks(group->lineEdit(), "Camera");
        QTest::keyClicks(expert.findChild<QLineEdit*>("nameLineEdit"), "Driver");
        auto* value = expert.findChild<QLineEdit*>("valueLineEdit");
        QTest::keyClicks(value, "NetCDF");
        // Return in the value field finishes the modal dialog, which lets the click on the add
        // button return.
        QTest::keyClick(value, Qt::Key_Return);
    });
    child<QPushButton>("pushButtonAddExpertSetting")->click();
    button(QDialogButtonBox::Apply)->click();

    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].getString("Camera/Driver"), "NetCDF");
    // The slash of the path is stored as a backslash, doubled here by C++ escaping. Leaves that
    // still have their defaults are not written, so the list has one entry.
    EXPECT_EQ(section("Internal"), QStringList{"Camera\\Driver=NetCDF"});
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(PrefsDialogTest, EachControlWritesItsSetting)
{
    struct Case {
        const char* name;
        std::function<void(PrefsDialogTest&)> edit;
        const char* path;
        const char* expected;
    };
    // Each edit moves a setting away from its default, so an unconnected control would be noticed:
    // a click turns the saturated mask from yes to no, but the reflection filter from no to yes.
    // The calibration file and revision controls are hidden at the default revision, yet setText
    // and setCurrentText still work on them.
    const std::vector<Case> cases{
        {"bidirectional", [](PrefsDialogTest& t) { t.child<QRadioButton>("BidirectionalPatternsBox")->click(); },
            "Bidirectional", "yes"},
        {"mask disconnected", [](PrefsDialogTest& t) { t.child<QCheckBox>("maskDisconnectedBox")->click(); },
            "Filters/Outlier/Enabled", "no"},
        {"mask saturated", [](PrefsDialogTest& t) { t.child<QCheckBox>("maskSaturatedBox")->click(); },
            "Filters/Saturated/Enabled", "no"},
        {"reflection", [](PrefsDialogTest& t) { t.child<QCheckBox>("reflectionFilterBox")->click(); },
            "Filters/Reflection/Enabled", "yes"},
        {"disconnected threshold",
            [](PrefsDialogTest& t) { t.child<QLineEdit>("disconnectedThresholdEdit")->setText("7.5"); },
            "Filters/Outlier/Threshold", "7.500000"},
        {"calibration file",
            [](PrefsDialogTest& t) { t.child<QLineEdit>("calibFileEdit")->setText("/calib/unit.yml"); },
            "Measurement/CalibrationFile", "/calib/unit.yml"},
        {"revision", [](PrefsDialogTest& t) { t.child<QComboBox>("talvoVersionBox")->setCurrentText("Rev2"); },
            "Global/ProductRevision", "Rev2"},
        {"red balance", [](PrefsDialogTest& t) { t.child<QDoubleSpinBox>("colorBalanceRedSpinBox")->setValue(2.5); },
            "RedBalance", "2.500000"},
        {"blue balance", [](PrefsDialogTest& t) { t.child<QDoubleSpinBox>("colorBalanceBlueSpinBox")->setValue(0.5); },
            "BlueBalance", "0.500000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's slot wrote the previous case's result into `controller`, so without this
        // reset the changes would pile up from case to case.
        controller = Settings();
        applied.clear();
        build();
        dialog->show();
        c.edit(*this);
        button(QDialogButtonBox::Apply)->click();
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].getString(c.path), c.expected);
    }
}

TEST_F(PrefsDialogTest, MinimumContrastIsReadAsASinglePrecisionNumber)
{
    build();
    dialog->show();
    // The two thresholds have the same default but different display precision, two decimals here
    // and three below.
    EXPECT_EQ(child<QLineEdit>("minContrastEdit")->text(), "5.00");
    EXPECT_EQ(child<QLineEdit>("disconnectedThresholdEdit")->text(), "5.000");
    child<QLineEdit>("minContrastEdit")->setText("0.1");
    button(QDialogButtonBox::Apply)->click();
    ASSERT_EQ(applied.size(), 1u);
    // The text goes through float: 0.1f widened to double is about 0.1000000015, not 0.1. The
    // number is compared because the six-decimal text would be "0.100000" for both.
    EXPECT_EQ(applied[0].filters().contrast().threshold().value(), static_cast<double>(0.1f));
}

TEST_F(PrefsDialogTest, CalibrationFileAndRevisionControlsMirrorTheirExpertRows)
{
    build();
    dialog->show();
    auto* view = child<QTreeView>("treeViewExpert");
    // At the defaults the expert table is empty, so the single row counted below was made by this
    // edit.
    child<QLineEdit>("calibFileEdit")->setText("/calib/a.yml");
    ASSERT_EQ(view->model()->rowCount(), 1);
    EXPECT_EQ(view->model()->index(0, 1).data().toString(), "/calib/a.yml");

    // Queued for the click on the edit button further down. Anything that ran the event loop
    // before that click would fire the timer with no dialog open.
    whenExpertDialogOpens([](ExpertSettingDialog& expert) {
        EXPECT_EQ(expert.fullPath(), "Global/ProductRevision");
        EXPECT_EQ(expert.value(), "Rev2");
        expert.setValue("Rev1");
        expert.accept();
    });
    child<QComboBox>("talvoVersionBox")->setCurrentText("Rev2");
    selectExpertRow("Global/ProductRevision");
    child<QPushButton>("pushButtonEditExpertSetting")->click();
    // The mirroring also works backwards: the row edited to "Rev1" changes the box that had
    // created it with "Rev2".
    EXPECT_EQ(child<QComboBox>("talvoVersionBox")->currentText(), "Rev1");
}

TEST_F(PrefsDialogTest, BrowseStartsAtTheControllersCalibrationFileAndTakesTheChosenOne)
{
    const std::string chosen = folder.file("unit.yml");
    // The file is created so that the dialog has a real file to select.
    std::ofstream(chosen) << "calibration: {}\n";
    controller.set("Measurement/CalibrationFile", folder.file("old.yml"));
    // The calibration controls are shown only for revisions before Rev3.
    setRevision(controller, "Rev2");
    build();
    dialog->show();
    const auto answer = [](bool accept, const std::string& file, QString* startFolder) {
        // Everything is captured by copy, because the timer fires after this lambda has returned.
        // The string behind `startFolder` belongs to the test and has to live until then.
        QTimer::singleShot(0, [=] {
            auto* files = dynamic_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (files == nullptr) {
                ADD_FAILURE() << "no file dialog";
                return;
            }
            EXPECT_EQ(files->windowTitle(), "Load calibration file");
            EXPECT_TRUE(files->nameFilters().contains("Calibration fil (*.yml)"));
            *startFolder = files->directory().absolutePath();
            if (accept) {
                files->selectFile(QString::fromStdString(file));
                // QFileDialog makes accept() protected, but it is public in QDialog. The call is
                // virtual, so the file dialog's own version still runs.
                static_cast<QDialog*>(files)->accept();
            } else {
                files->reject();
            }
        });
    };
    QString startFolder;
    // First round, cancelled: the dialog opened in the folder of the configured file, and the
    // field keeps "old.yml".
    answer(false, "", &startFolder);
    child<QPushButton>("calibFileButton")->click();
    EXPECT_EQ(startFolder, QString::fromStdString(folder.path().string()));
    EXPECT_EQ(child<QLineEdit>("calibFileEdit")->text(), QString::fromStdString(folder.file("old.yml")));

    answer(true, chosen, &startFolder);
    child<QPushButton>("calibFileButton")->click();
    EXPECT_EQ(child<QLineEdit>("calibFileEdit")->text(), QString::fromStdString(chosen));
}

TEST_F(PrefsDialogTest, DeletedExpertRowIsResetAndClearedRowsAreNot)
{
    controller.set("Lens/MaxIris", "50");
    controller.set("Camera/Driver", "NetCDF");
    build();
    dialog->show();
    EXPECT_FALSE(child<QPushButton>("pushButtonDeleteExpertSetting")->isEnabled());
    // Both changed settings have a row; this one is picked by path, so the test does not depend on
    // the row order.
    selectExpertRow("Lens/MaxIris");
    EXPECT_TRUE(child<QPushButton>("pushButtonDeleteExpertSetting")->isEnabled());
    child<QPushButton>("pushButtonDeleteExpertSetting")->click();
    button(QDialogButtonBox::Apply)->click();
    ASSERT_EQ(applied.size(), 1u);
    // Deleting a row marks its key for a reset, so Apply sends the default 72 instead of the
    // controller's 50.
    EXPECT_EQ(applied[0].getString("Lens/MaxIris"), "72");
    EXPECT_EQ(applied[0].getString("Camera/Driver"), "NetCDF");

    // Clearing just empties the table. No key is marked for a reset, so the driver keeps "NetCDF"
    // through the next Apply.
    child<QPushButton>("pushButtonClearExpertSettings")->click();
    EXPECT_EQ(child<QTreeView>("treeViewExpert")->model()->rowCount(), 0);
    button(QDialogButtonBox::Apply)->click();
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1].getString("Camera/Driver"), "NetCDF");
}

TEST_F(PrefsDialogTest, NumberFieldThatIsNoNumberIsRefusedAndKeepsPendingResets)
{
    controller.set("Lens/MaxIris", "50");
    build();
    dialog->show();
    selectExpertRow("Lens/MaxIris");
    child<QPushButton>("pushButtonDeleteExpertSetting")->click();
    child<QLineEdit>("minContrastEdit")->setText("");
    // The slot is called directly, so the exception reaches the check without passing through the
    // button's click handling.
    Talvo::Testing::expectThrowWithText<Talvo::ArgumentInvalidException>(
        [&] { dialog->slotApply(); }, "The text is not a number. Invalid parameter: Minimum Contrast: ");
    EXPECT_TRUE(applied.empty());

    child<QLineEdit>("minContrastEdit")->setText("4");
    dialog->slotApply();
    ASSERT_EQ(applied.size(), 1u);
    // The deletion made before the failed attempt still counts: 50 became 72, although that Apply
    // stopped with an exception.
    EXPECT_EQ(applied[0].getString("Lens/MaxIris"), "72");
    EXPECT_EQ(applied[0].getString("Filters/Contrast/Threshold"), "4.000000");
}

TEST_F(PrefsDialogTest, CalibrationFileAndRevisionAreShownOnlyBeforeRev3)
{
    // isHidden() looks at the widget's own flag. isVisible() would also be false for a control on
    // a tab that is not in front.
    const auto shown = [this] {
        return !child<QGroupBox>("groupBoxCalibrationFile")->isHidden()
            && !child<QLabel>("labelProductRevision")->isHidden() && !child<QComboBox>("talvoVersionBox")->isHidden();
    };
    // Not simply the negation of `shown`: with one of the three controls out of step, both lambdas
    // return false and the test fails either way.
    const auto hidden = [this] {
        return child<QGroupBox>("groupBoxCalibrationFile")->isHidden()
            && child<QLabel>("labelProductRevision")->isHidden() && child<QComboBox>("talvoVersionBox")->isHidden();
    };
    build();
    dialog->show();
    EXPECT_TRUE(hidden());
    EXPECT_TRUE(child<QRadioButton>("errorCorrectingCodeButton")->isHidden());

    setRevision(controller, "Rev2");
    // Showing the dialog while it is already open reads the controller again.
    dialog->show();
    EXPECT_TRUE(shown());

    // Restore Defaults shows the defaults (Rev3), unless Control is held.
    QTest::mouseClick(button(QDialogButtonBox::RestoreDefaults), Qt::LeftButton);
    EXPECT_TRUE(hidden());
    // This click starts from the hidden state, so the next check proves that holding Control
    // brings the controls back, not merely that it leaves them alone.
    QTest::mouseClick(button(QDialogButtonBox::RestoreDefaults), Qt::LeftButton, Qt::ControlModifier);
    EXPECT_TRUE(shown());
}

TEST_F(PrefsDialogTest, RestoreDefaultsAppliesNothingUntilApply)
{
    controller.set(Settings::Filters::Contrast::Threshold(9.0));
    setRevision(controller, "Rev2");
    build();
    dialog->show();
    EXPECT_EQ(child<QLineEdit>("minContrastEdit")->text(), "9.00");
    button(QDialogButtonBox::RestoreDefaults)->click();
    EXPECT_EQ(child<QLineEdit>("minContrastEdit")->text(), "5.00");
    // The fields changed, but the controller has not been told.
    EXPECT_TRUE(applied.empty());
    button(QDialogButtonBox::Apply)->click();
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].getString("Filters/Contrast/Threshold"), "5.000000");
    // The revision is restored together with the visible fields, from Rev2 to Rev3.
    EXPECT_EQ(applied[0].getString("Global/ProductRevision"), "Rev3");
}

TEST_F(PrefsDialogTest, CancelAppliesNothingAndTheNextShowStartsAgain)
{
    build();
    dialog->show();
    child<QLineEdit>("minContrastEdit")->setText("9");
    child<QCheckBox>("reflectionFilterBox")->click();
    button(QDialogButtonBox::Cancel)->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(applied.empty());
    // The edits never reached the controller, so loading from it again discards both the text and
    // the check mark.
    dialog->show();
    EXPECT_EQ(child<QLineEdit>("minContrastEdit")->text(), "5.00");
    EXPECT_FALSE(child<QCheckBox>("reflectionFilterBox")->isChecked());
}

TEST_F(PrefsDialogTest, LogThresholdOffersDebugLevelsOnlyWithDebugMessages)
{
    // The stored threshold is used if the box offers it. "Debug" is not offered at first, so the
    // current level, Info, is selected; once debug messages are on, the same stored text wins
    // although `level` is still Info.
    store.setStringValue("GUI/LogThreshold", "Debug");
    build();
    dialog->show();
    EXPECT_EQ(comboItems("logThresholdComboBox"), (QStringList{"Error", "Warning", "Info"}));
    EXPECT_EQ(child<QComboBox>("logThresholdComboBox")->currentText(), "Info");

    controller.set("Global/DebugMessages", "yes");
    dialog->show();
    EXPECT_EQ(comboItems("logThresholdComboBox"), (QStringList{"Error", "Warning", "Info", "Debug", "Trace"}));
    EXPECT_EQ(child<QComboBox>("logThresholdComboBox")->currentText(), "Debug");
}

TEST_F(PrefsDialogTest, ApplySetsAndStoresTheChosenLogLevel)
{
    build();
    dialog->show();
    child<QComboBox>("logThresholdComboBox")->setCurrentText("Warning");
    button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(level, Severity::Warning);
    EXPECT_EQ(store.stringValue("GUI/LogThreshold", ""), "Warning");
}

// The controller refuses settings it cannot use (a recording that cannot be replayed) by
// throwing, after a check that runs the event loop. Nothing of that Apply is kept, the entries
// stay for the next try, and no second Apply starts meanwhile.
TEST_F(PrefsDialogTest, ApplyThatTheControllerRefusesKeepsTheLogLevelAndTheEntries)
{
    build();
    bool refuse = true;
    bool applyEnabledMeanwhile = true;
    // Runs after the fixture's slot, which has then already recorded the settings in `applied`;
    // this test therefore does not count them. The exception passes through the emit back to
    // slotApply().
    QObject::connect(dialog.get(), &PrefsDialog::preferencesApplied, [&](const Settings&) {
        applyEnabledMeanwhile = button(QDialogButtonBox::Apply)->isEnabled();
        if (refuse)
            throw Talvo::RuntimeException("The recording cannot be replayed");
    });
    dialog->show();
    child<QComboBox>("logThresholdComboBox")->setCurrentText("Warning");
    child<QLineEdit>("minContrastEdit")->setText("4");
    Talvo::Testing::expectThrowWithText<Talvo::RuntimeException>(
        [&] { dialog->slotApply(); }, "The recording cannot be replayed");
    EXPECT_FALSE(applyEnabledMeanwhile);
    EXPECT_TRUE(button(QDialogButtonBox::Apply)->isEnabled());
    // The level and its stored text change only after the signal has returned normally, so a
    // refusal leaves both as they were.
    EXPECT_EQ(level, Severity::Info);
    EXPECT_EQ(store.stringValue("GUI/LogThreshold", ""), "");
    EXPECT_EQ(child<QComboBox>("logThresholdComboBox")->currentText(), "Warning");
    // The typed "4" shows that the field was not loaded again; a loaded value would read "4.00".
    EXPECT_EQ(child<QLineEdit>("minContrastEdit")->text(), "4");

    refuse = false;
    dialog->slotApply();
    EXPECT_EQ(level, Severity::Warning);
    EXPECT_EQ(store.stringValue("GUI/LogThreshold", ""), "Warning");
}

TEST_F(PrefsDialogTest, LogLevelThatIsNotOfferedIsKeptByApply)
{
    // Without the level in the box, Apply would lower it to Error unasked.
    level = Severity::Trace;
    build();
    dialog->show();
    // Only the current level is added: Debug stays out although it lies between Info and Trace.
    EXPECT_EQ(comboItems("logThresholdComboBox"), (QStringList{"Error", "Warning", "Info", "Trace"}));
    button(QDialogButtonBox::Apply)->click();
    EXPECT_EQ(level, Severity::Trace);
    EXPECT_EQ(store.stringValue("GUI/LogThreshold", ""), "Trace");
}

TEST_F(PrefsDialogTest, NumbersDoNotFollowTheLocale)
{
    const QLocale previous;
    // Widgets take the default locale when they are constructed, so it is German just during
    // build() and is put back at once for the tests that follow. A dialog that followed it would
    // show "1,709".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    build();
    QLocale::setDefault(previous);
    dialog->show();
    EXPECT_EQ(child<QDoubleSpinBox>("colorBalanceRedSpinBox")->text(), "1.709");
    QString typed = "0.1";
    // validate() takes both arguments by reference, so they have to be variables; 3 is the cursor
    // position behind "0.1".
    int position = 3;
    EXPECT_EQ(child<QLineEdit>("minContrastEdit")->validator()->validate(typed, position), QValidator::Acceptable);
    button(QDialogButtonBox::Apply)->click();
    ASSERT_EQ(applied.size(), 1u);
    // The untouched spin box is applied in single precision, as the contrast threshold is.
    EXPECT_EQ(applied[0].redBalance().value(), static_cast<double>(1.709f));
}

class PrefsDialogKeyboardTest : public PrefsDialogTest {
protected:
    void SetUp() override
    {
        // Makes the calibration controls visible, which puts them into the tab order.
        setRevision(controller, "Rev2");
        build();
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        // Key events and focusWidget() depend on an active window. If this fails, the test body is
        // skipped.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }
};

TEST_F(PrefsDialogKeyboardTest, TabFollowsTheSettingsTabInReadingOrder)
{
    const std::vector<const char*> order{"minContrastEdit", "maskDisconnectedBox", "disconnectedThresholdEdit",
        "maskSaturatedBox", "reflectionFilterBox", "calibFileEdit", "calibFileButton", "normalCodeButton"};
    child<QLineEdit>("minContrastEdit")->setFocus();
    for (const char* name : order) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        // The focus is checked before Tab is pressed, so the Tab in the last round leaves
        // "normalCodeButton" and has to land in the button box.
        EXPECT_EQ(QApplication::focusWidget()->objectName(), name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(QApplication::focusWidget()->parentWidget(), child<QDialogButtonBox>("buttonBox"));
}

TEST_F(PrefsDialogKeyboardTest, EnterAppliesAndCloses)
{
    auto* edit = child<QLineEdit>("minContrastEdit");
    edit->setFocus();
    // Without the selection the typed text would be added to the "5.00" already there.
    edit->selectAll();
    QTest::keyClicks(edit, "6.5");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].getString("Filters/Contrast/Threshold"), "6.500000");
    // Return applies once and closes the dialog, where the Apply button leaves it open.
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(PrefsDialogKeyboardTest, EscapeCancels)
{
    auto* edit = child<QLineEdit>("minContrastEdit");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "6.5");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_TRUE(applied.empty());
    EXPECT_FALSE(dialog->isVisible());
}

} // namespace
} // namespace TalvoQt
