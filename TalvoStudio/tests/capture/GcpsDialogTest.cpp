/*
 * Drives a GcpsDialog with simulated mouse and key events and checks its list, its controls and
 * the capture requests it emits. The fixture's build() writes the stored iris list if there is
 * one, then makes the settings store, then the dialog, whose two services return the fixture's
 * `settings` and `camera`. What the dialog emits collects in `requests`, `irisApplied` and
 * `stops`, and the tests compare these after their clicks. A test sets `settings` and `camera`
 * before build(), and one that builds in a loop resets the dialog and then the store after each
 * round.
 */
#include "StudioTestSupport.h"

#include <TalvoStudio/AppSettings.h>
#include <TalvoStudio/GcpsDialog.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QListView>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>

#include <boost/numeric/conversion/cast.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using Talvo::CameraStatus;
using Talvo::FrameSpec;
using List = std::vector<std::uint64_t>;

// `connected` follows `available`, while `live` is independent, so a camera that is live but not
// available can be made too; EnablingFromCameraStatus has such a row.
CameraStatus status(bool available, bool live)
{
    CameraStatus result;
    result.available = available;
    result.connected = available;
    result.live = live;
    return result;
}

// Holds the dialog and all it needs for one test. `store` is declared before `dialog`, so the
// dialog is destroyed first and never outlives the store.
class GcpsDialogTest : public TalvoQt::Testing::StoreTest {
protected:
    // Numbers such as "0.4" are typed with a decimal point, which a spin box under a locale with a
    // decimal comma would not take. Widgets pick up the default locale when they are made, so this
    // comes before build().
    GcpsDialogTest() { QLocale::setDefault(QLocale(QLocale::English)); }

    // The dialog over a controller that reports `camera` and `settings`, with the stored list
    // (nothing stored when empty).
    void build(const std::string& storedList = {})
    {
        // The list is one line of numbers separated by spaces under the key GUI/HDRIris. It has to
        // be in the file before the store below is made.
        if (!storedList.empty())
            writeStoreFile("[GUI]\nHDRIris=" + storedList + "\n");
        store = std::make_unique<TalvoQt::AppSettings>(nullptr);
        // The lambdas read the fixture's members at each call, so the dialog sees their values of
        // that moment and not those at construction.
        dialog = std::make_unique<GcpsDialog>(
            GcpsDialogServices{[this] { return settings; }, [this] { return camera; }}, nullptr);
        // Connected before the slot call and show() below, so signals from those steps are
        // recorded as well; anything emitted in the constructor is not.
        QObject::connect(dialog.get(), &GcpsDialog::measurementTriggered, [this](FrameSpec spec) { requests.push_back(spec); });
        QObject::connect(dialog.get(), &GcpsDialog::stopLiveMeasure, [this] { ++stops; });
        QObject::connect(dialog.get(), &GcpsDialog::irisValueChanged, [this](int value) { irisApplied.push_back(value); });
        // Brings the buttons into the state for `camera`. A test that changes the status later
        // calls this slot again itself.
        dialog->slotEnableMeasurementControlsFromState(camera);
        dialog->show();
        // Focus, key events and row rectangles need a window that is really on screen. A failed
        // ASSERT leaves build() alone, not the test that called it, and compiles only in a
        // function returning void.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    template <class Widget> Widget* child(const char* name) const
    {
        // Looks for both the object name and the widget type, so a right name on another type
        // gives null as well. The failure names the child; ASSERT cannot be used in a function
        // that returns a value.
        auto* widget = dialog->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    QListView* list() const { return child<QListView>("irisListView"); }

    // What the list view shows, top to bottom.
    List shownList() const
    {
        List values;
        // Read through the model's display data, so this is what the user sees and not the
        // dialog's own copy of the list.
        const QAbstractItemModel* model = list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            values.push_back(model->data(model->index(row, 0)).toULongLong());
        return values;
    }
    // Gives -1 when no row is current.
    int currentRow() const { return list()->currentIndex().row(); }

    void click(const char* name) const { QTest::mouseClick(button(name), Qt::LeftButton); }
    void clickRow(int row) const
    {
        // An item view takes its mouse events on the viewport, and visualRect() is in the
        // viewport's coordinates, so the click goes there and not to the list view itself.
        const QRect rect = list()->visualRect(list()->model()->index(row, 0));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Types the value into a spin box as a user does (Enter would press the default button).
    static void type(QAbstractSpinBox* box, const QString& text)
    {
        // Selecting everything makes the first key replace the old text; without it the digits
        // would be inserted into the number already there. With keyboard tracking on, Qt's
        // default, a value such as 30 passes through 3 on its way.
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    }
    void typeIris(int value) const { type(child<QSpinBox>("irisSpinBox"), QString::number(value)); }

    Talvo::Settings settings;
    CameraStatus camera = status(true, false);
    std::unique_ptr<TalvoQt::AppSettings> store;
    std::unique_ptr<GcpsDialog> dialog;
    std::vector<FrameSpec> requests;
    std::vector<int> irisApplied;
    int stops = 0;
};

// The single entry comes from the current iris. One value is too few for HDR and may not be
// deleted, and Add is off because the spin box shows a value already listed.
TEST_F(GcpsDialogTest, WithoutStoredListHoldsTheCurrentIrisAndHdrIsOff)
{
    settings.set(Talvo::Settings::Iris(30));
    build();
    EXPECT_EQ(shownList(), List{30});
    EXPECT_EQ(currentRow(), 0);
    EXPECT_EQ(child<QSpinBox>("irisSpinBox")->value(), 30);
    EXPECT_FALSE(button("measureHDRButton")->isEnabled());
    EXPECT_FALSE(button("irisAddButton")->isEnabled());
    EXPECT_FALSE(button("irisDeleteButton")->isEnabled());
    EXPECT_TRUE(button("measureButton")->isEnabled());
    EXPECT_TRUE(irisApplied.empty()) << "loading ran a handler";
}

// Loading sorts but does not remove repeats: "80 20 20" becomes 20, 20, 80, and the HDR request
// carries both 20s. Only adding by hand refuses a listed value.
TEST_F(GcpsDialogTest, StoredListLoadsSortedAsStored)
{
    build("80 20 20");
    EXPECT_EQ(shownList(), (List{20, 20, 80}));
    click("measureHDRButton");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].irisHDRValues, (List{20, 20, 80}));
}

// The list buttons, clicked as a user does: from a stored list, select a row and type an iris
// value, then press one button.
TEST_F(GcpsDialogTest, ListOperations)
{
    struct Case {
        const char* name;
        std::string stored;
        int selectedRow;
        // -1 means that nothing is typed, so the spin box keeps the value of the clicked row.
        int typedIris;
        const char* button;
        List expected;
        int expectedRow;
    };
    // After a delete the current row number stays if it still exists: without row 1 of 20 30 40,
    // 40 moves up into row 1. Without row 2 only rows 0 and 1 are left, so the current row falls
    // back to 1. Clear keeps one entry, the 33 in the spin box.
    const Case cases[] = {
        {"add between", "20 40", 0, 30, "irisAddButton", {20, 30, 40}, 1},
        {"add in front", "20 40", 1, 10, "irisAddButton", {10, 20, 40}, 0},
        {"add at the end", "20 40", 0, 72, "irisAddButton", {20, 40, 72}, 2},
        {"delete keeps the row", "20 30 40", 1, -1, "irisDeleteButton", {20, 40}, 1},
        {"delete of the last row", "20 30 40", 2, -1, "irisDeleteButton", {20, 30}, 1},
        {"clear leaves the typed value", "20 30 40", 1, 33, "irisClearButton", {33}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.stored);
        clickRow(c.selectedRow);
        ASSERT_EQ(currentRow(), c.selectedRow);
        // Typing comes after the click on the row, because a newly current row puts its value into
        // the spin box and would overwrite the typed one.
        if (c.typedIris >= 0)
            typeIris(c.typedIris);
        // A disabled button ignores clicks; checked here, that shows as its own failure and not as
        // a wrong list.
        ASSERT_TRUE(button(c.button)->isEnabled());
        click(c.button);
        EXPECT_EQ(shownList(), c.expected);
        EXPECT_EQ(currentRow(), c.expectedRow);
        // The spin box follows the current row after each operation, so it shows the new row's
        // value even after a delete.
        EXPECT_EQ(child<QSpinBox>("irisSpinBox")->value(), int(c.expected[std::size_t(c.expectedRow)]));
        EXPECT_EQ(dialog->irisCount(), c.expected.size());
        // The dialog goes before the store: build() assigns the new store first and would
        // otherwise destroy the old one under a living dialog.
        dialog.reset();
        store.reset();
    }
}

TEST_F(GcpsDialogTest, ListStaysFreeOfRepeatsAndNeverEmpty)
{
    build("20 40");
    typeIris(40);
    EXPECT_FALSE(button("irisAddButton")->isEnabled()) << "the typed value is listed";
    typeIris(41);
    EXPECT_TRUE(button("irisAddButton")->isEnabled());

    clickRow(0);
    click("irisDeleteButton");
    EXPECT_EQ(shownList(), List{40});
    EXPECT_FALSE(button("irisDeleteButton")->isEnabled());
    EXPECT_FALSE(button("measureHDRButton")->isEnabled());
    // Calls the slot by name, past the disabled button, so the slot's own guard for the last value
    // is tested too.
    QMetaObject::invokeMethod(dialog.get(), "slotDeleteIrisValue");
    EXPECT_EQ(shownList(), List{40}) << "the last value stays";
}

// Which capture buttons the camera status allows, for short and long lists.
TEST_F(GcpsDialogTest, EnablingFromCameraStatus)
{
    struct Case {
        bool available, live;
        std::string stored;
        bool grab, hdr, liveButton, stop;
    };
    // Grab and Live need an available camera that is not live, HDR needs more than one value
    // besides, and Stop needs a camera that is both available and live.
    const Case cases[] = {
        {false, false, "20", false, false, false, false},
        {false, false, "20 40", false, false, false, false},
        {true, false, "20", true, false, true, false},
        {true, false, "20 40", true, true, true, false},
        {true, true, "20 40", false, false, false, true},
        {false, true, "20 40", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "available " << c.available << " live " << c.live << " list " << c.stored);
        // Set before build(), which hands this status to the dialog.
        camera = status(c.available, c.live);
        build(c.stored);
        EXPECT_EQ(button("measureButton")->isEnabled(), c.grab);
        EXPECT_EQ(button("measureHDRButton")->isEnabled(), c.hdr);
        EXPECT_EQ(button("measureLiveButton")->isEnabled(), c.liveButton);
        EXPECT_EQ(button("measureStopButton")->isEnabled(), c.stop);
        // Editing the list keeps HDR off while the camera cannot take it.
        typeIris(55);
        // 55 is in none of the stored lists, so at least two values are listed afterwards and the
        // camera alone decides about HDR: "20" becomes 20 55, which turns HDR on for an idle
        // camera.
        click("irisAddButton");
        EXPECT_EQ(button("measureHDRButton")->isEnabled(), c.available && !c.live);
        dialog.reset();
        store.reset();
    }
}

TEST_F(GcpsDialogTest, RequestsOfTheFourOperations)
{
    build("20 40");
    type(child<QSpinBox>("exposureTimeSpinBox"), QStringLiteral("20000"));
    type(child<QDoubleSpinBox>("minLEDBox"), QStringLiteral("0.4"));
    // Makes 40 the current iris, which the grab and live requests below carry.
    clickRow(1);
    QTest::mouseClick(child<QCheckBox>("checkBoxAlwaysUseMax"), Qt::LeftButton);
    ASSERT_TRUE(child<QCheckBox>("checkBoxAlwaysUseMax")->isChecked());

    click("measureButton");
    click("measureHDRButton");
    click("measureLiveButton");
    ASSERT_EQ(requests.size(), 3u);
    const FrameSpec& grab = requests[0];
    EXPECT_FALSE(grab.raw);
    EXPECT_FALSE(grab.live);
    EXPECT_TRUE(grab.useMaxBrightness);
    EXPECT_FLOAT_EQ(grab.brightness, 1.0f) << "the brightness range's maximum";
    EXPECT_EQ(grab.exposureTime, 20000);
    EXPECT_EQ(grab.iris, 40u);
    EXPECT_TRUE(grab.irisHDRValues.empty());

    // The maximum-brightness box counts for the single grab only: HDR keeps the typed 0.4 where
    // the grab above has 1.0.
    const FrameSpec& hdr = requests[1];
    EXPECT_FLOAT_EQ(hdr.brightness, 0.4f);
    EXPECT_EQ(hdr.irisHDRValues, (List{20, 40}));
    EXPECT_FALSE(hdr.live);

    // A live request carries both the current iris and the whole list.
    const FrameSpec& live = requests[2];
    EXPECT_TRUE(live.live);
    EXPECT_EQ(live.iris, 40u);
    EXPECT_EQ(live.irisHDRValues, (List{20, 40}));

    // Stop is enabled only for a live camera, so the status is passed to the slot directly; the
    // fixture's `camera` stays as it was.
    dialog->slotEnableMeasurementControlsFromState(status(true, true));
    click("measureStopButton");
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(requests.size(), 3u);
}

// Control held makes every request raw; each press (auto-repeat too) adds " Raw" to Grab, the
// release takes the text back to its first word.
TEST_F(GcpsDialogTest, ControlKeyMakesRawRequests)
{
    build("20 40");
    QPushButton* grab = button("measureButton");
    for (int press = 0; press < 3; ++press)
        QTest::keyPress(dialog.get(), Qt::Key_Control);
    EXPECT_EQ(grab->text(), QStringLiteral("&Grab Raw Raw Raw"));
    for (const char* name : {"measureButton", "measureHDRButton", "measureLiveButton"}) {
        // Cleared for each button, so the one request counted below is from this click.
        requests.clear();
        click(name);
        ASSERT_EQ(requests.size(), 1u) << name;
        EXPECT_TRUE(requests[0].raw) << name;
    }
    QTest::keyRelease(dialog.get(), Qt::Key_Control);
    EXPECT_EQ(grab->text(), QStringLiteral("&Grab"));
    requests.clear();
    click("measureButton");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].raw);

    // Other keys leave the mode alone.
    QTest::keyClick(dialog.get(), Qt::Key_Shift);
    EXPECT_EQ(grab->text(), QStringLiteral("&Grab"));
}

// A release that goes to another window never reaches the dialog: hiding it or losing the
// keyboard ends the raw mode, so later captures from the tool bar are not silently raw.
TEST_F(GcpsDialogTest, RawModeEndsWhenTheDialogLosesTheKeyboard)
{
    for (const bool hide : {true, false}) {
        SCOPED_TRACE(hide ? "hidden" : "deactivated");
        build("20 40");
        QTest::keyPress(dialog.get(), Qt::Key_Control);
        ASSERT_EQ(button("measureButton")->text(), QStringLiteral("&Grab Raw"));
        if (hide) {
            dialog->hide();
        } else {
            // The user goes over to the main window, for example to its tool bar.
            QWidget other;
            // The window exists only inside this branch, so the deactivation itself has to end the
            // raw mode before the check of the request.
            other.show();
            QApplication::setActiveWindow(&other);
            ASSERT_FALSE(dialog->isActiveWindow());
        }
        requests.clear();
        // Called directly and not by a click, since a hidden dialog cannot be clicked; it still
        // emits a request.
        dialog->grab();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_FALSE(requests[0].raw);
        EXPECT_EQ(button("measureButton")->text(), QStringLiteral("&Grab"));
        dialog.reset();
        store.reset();
    }
}

// The LED slider (0 to 200) and the brightness spin box over its range (0 to 1).
TEST_F(GcpsDialogTest, LedSliderAndSpinBoxMapping)
{
    build();
    auto* slider = child<QSlider>("ledCurrentSlider");
    auto* box = child<QDoubleSpinBox>("minLEDBox");
    EXPECT_EQ(slider->minimum(), 0);
    EXPECT_EQ(slider->maximum(), 200);
    EXPECT_EQ(slider->value(), 200);

    struct SliderCase {
        Qt::Key start;
        // Each PageUp adds 10 of the slider's 200 steps: three from Home give 30, and 30 / 200 is
        // 0.15.
        int pageUps;
        double brightness;
    };
    // pageStep 10: Home then ten PageUp is 100.
    for (const SliderCase& c : {SliderCase{Qt::Key_Home, 10, 0.5}, SliderCase{Qt::Key_Home, 0, 0.0},
                                SliderCase{Qt::Key_End, 0, 1.0}, SliderCase{Qt::Key_Home, 3, 0.15}}) {
        slider->setFocus();
        QTest::keyClick(slider, c.start);
        for (int i = 0; i < c.pageUps; ++i)
            QTest::keyClick(slider, Qt::Key_PageUp);
        EXPECT_DOUBLE_EQ(box->value(), c.brightness) << "slider " << slider->value();
    }

    struct BoxCase {
        const char* typed;
        int slider;
    };
    // The slider takes the brightness times 200, cut off and not rounded: 0.333 gives 66.6 and so
    // 66, 0.999 gives 199.8 and so 199, and 0.004 gives 0.8 and so 0. Only a full 1 reaches 200.
    for (const BoxCase& c : {BoxCase{"0.333", 66}, BoxCase{"0.5", 100}, BoxCase{"0.999", 199}, BoxCase{"1", 200},
                             BoxCase{"0", 0}, BoxCase{"0.004", 0}}) {
        type(box, QString::fromLatin1(c.typed));
        EXPECT_EQ(slider->value(), c.slider) << c.typed;
    }
}

TEST_F(GcpsDialogTest, SlidersAndSpinBoxesFollowEachOther)
{
    build();
    auto* exposureSlider = child<QSlider>("exposureTimeSlider");
    auto* exposureBox = child<QSpinBox>("exposureTimeSpinBox");
    EXPECT_EQ(exposureBox->minimum(), 8333);
    EXPECT_EQ(exposureBox->maximum(), 100000);
    exposureSlider->setValue(50000);
    EXPECT_EQ(exposureBox->value(), 50000);
    type(exposureBox, QStringLiteral("12345"));
    EXPECT_EQ(exposureSlider->value(), 12345);

    auto* irisSlider = child<QSlider>("irisSlider");
    // Leaves only what the End key causes. Slider and spin box set each other, yet the change must
    // be reported once and not once for each of them.
    irisApplied.clear();
    irisSlider->setFocus();
    QTest::keyClick(irisSlider, Qt::Key_End);
    EXPECT_EQ(child<QSpinBox>("irisSpinBox")->value(), 72);
    EXPECT_EQ(irisApplied, std::vector<int>{72}) << "one iris change reaches the camera";
    typeIris(5);
    EXPECT_EQ(irisSlider->value(), 5);
    EXPECT_EQ(irisApplied.back(), 5);
}

TEST_F(GcpsDialogTest, SaveStoresListAndSettingsWhichTheNextLoadBringsBack)
{
    // Stored out of order on purpose: the list saved below is sorted, with the added 30 between
    // the two.
    build("40 20");
    typeIris(30);
    click("irisAddButton");
    type(child<QSpinBox>("exposureTimeSpinBox"), QStringLiteral("15000"));
    type(child<QDoubleSpinBox>("minLEDBox"), QStringLiteral("0.25"));
    QTest::mouseClick(child<QCheckBox>("checkBoxAlwaysUseMax"), Qt::LeftButton);
    click("saveButton");
    // Writes out pending changes before the stored values are read back.
    store->sync();
    EXPECT_EQ(store->unsignedListValue("GUI/HDRIris"), (List{20, 30, 40}));
    EXPECT_TRUE(store->boolValue("GUI/MaxLEDForSingle", false));
    // A fresh object, filled from the store alone, so the values below come from what was saved
    // and not from the dialog.
    Talvo::Settings saved;
    store->loadSettings(saved);
    EXPECT_EQ(saved.iris().value(), 30u);
    EXPECT_EQ(saved.exposureTime().value().count(), 15000);
    EXPECT_DOUBLE_EQ(saved.brightness().value(), 0.25);

    // Unsaved edits, then the controller reports changed settings: the saved list returns.
    click("irisClearButton");
    ASSERT_EQ(shownList(), List{30});
    // Toggles the box off again, so finding it checked after the reload proves that the stored
    // value came back.
    QTest::mouseClick(child<QCheckBox>("checkBoxAlwaysUseMax"), Qt::LeftButton);
    dialog->loadSettings(saved);
    EXPECT_EQ(shownList(), (List{20, 30, 40}));
    EXPECT_EQ(child<QSpinBox>("irisSpinBox")->value(), 30);
    EXPECT_TRUE(child<QCheckBox>("checkBoxAlwaysUseMax")->isChecked());
}

TEST_F(GcpsDialogTest, SetDefaultResetsTheControlsAndStoresNothing)
{
    build("20 40");
    type(child<QSpinBox>("exposureTimeSpinBox"), QStringLiteral("30000"));
    type(child<QDoubleSpinBox>("minLEDBox"), QStringLiteral("0.3"));
    QTest::mouseClick(child<QCheckBox>("checkBoxAlwaysUseMax"), Qt::LeftButton);
    click("setDefaultButton");
    // 22 is in neither the stored list nor the typed values, so it can only come from the reset,
    // which also shrinks the list to that one value.
    EXPECT_EQ(shownList(), List{22});
    EXPECT_EQ(child<QSpinBox>("irisSpinBox")->value(), 22);
    EXPECT_EQ(child<QSlider>("irisSlider")->value(), 22);
    EXPECT_EQ(child<QSpinBox>("exposureTimeSpinBox")->value(), 8333);
    EXPECT_EQ(child<QSlider>("exposureTimeSlider")->value(), 8333);
    EXPECT_DOUBLE_EQ(child<QDoubleSpinBox>("minLEDBox")->value(), 1.0);
    EXPECT_EQ(child<QSlider>("ledCurrentSlider")->value(), 200);
    EXPECT_FALSE(child<QCheckBox>("checkBoxAlwaysUseMax")->isChecked());
    // Flushes whatever the reset might have written, so the old list found below shows that it
    // stored nothing.
    store->sync();
    EXPECT_EQ(store->unsignedListValue("GUI/HDRIris"), (List{20, 40}));
}

TEST_F(GcpsDialogTest, NegativeIrisIsRefusedOnSave)
{
    build();
    // The spin box never goes below the range's minimum; a negative value is a programming
    // error that the conversion refuses.
    auto* box = child<QSpinBox>("irisSpinBox");
    // setValue() clamps to the range, so the minimum has to go down before -1 can get in.
    box->setMinimum(-5);
    box->setValue(-1);
    // A direct connection runs the slot inside this call, so its exception arrives here; a queued
    // one would run later in the event loop, outside the check.
    EXPECT_THROW(QMetaObject::invokeMethod(dialog.get(), "slotSave", Qt::DirectConnection), boost::numeric::negative_overflow);
}

} // namespace
