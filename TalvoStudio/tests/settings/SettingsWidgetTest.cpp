/*
 * Checks the widget that shows camera settings and the settings of the current frame as trees on
 * two tabs. Passing in new settings gives the matching view a new model and brings its tab to the
 * front. The apply button sends out the frame settings through a signal, but starts disabled.
 */
#include <TalvoStudio/SettingsWidget.h>

#include <gtest/gtest.h>

#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <optional>

namespace TalvoQt {
namespace {

using Talvo::Settings;

QString firstValue(QTreeView* view)
{
    // Reads the value row below the first top-level row, which is the blue balance; the tests tell
    // settings apart by it.
    const QAbstractItemModel* model = view->model();
    return model->index(0, 1, model->index(0, 0)).data().toString();
}

TEST(SettingsWidget, EachNewSettingsValueReplacesItsTabAndShowsIt)
{
    SettingsWidget widget(nullptr);
    auto* tabs = widget.findChild<QTabWidget*>("tabWidget");
    auto* camera = widget.findChild<QTreeView*>("treeViewCamera");
    auto* frame = widget.findChild<QTreeView*>("treeViewMeasurement");
    ASSERT_TRUE(tabs && camera && frame);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "&Camera");
    EXPECT_EQ(tabs->tabText(1), "Current &Frame");
    EXPECT_EQ(camera->model(), nullptr);

    Settings frameSettings;
    frameSettings.set(Settings::BlueBalance(2.0));
    widget.setFrameSettings(frameSettings);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(firstValue(frame), "2.000000");
    // Row 6 is the last of the seven top-level rows.
    EXPECT_TRUE(frame->isExpanded(frame->model()->index(6, 0)));

    widget.setCameraSettings(Settings());
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(firstValue(camera), "1.081000");

    // The old model is gone and the view holds the new one.
    QPointer<QAbstractItemModel> old = camera->model();
    Settings next;
    next.set(Settings::BlueBalance(3.0));
    widget.setCameraSettings(next);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(firstValue(camera), "3.000000");
}

TEST(SettingsWidget, ApplyIsDisabledAndWhenEnabledHandsOnTheFrameSettings)
{
    SettingsWidget widget(nullptr);
    auto* apply = widget.findChild<QPushButton*>("applyButton");
    ASSERT_NE(apply, nullptr);
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(apply->text(), "&Apply");

    std::optional<Settings> applied;
    QObject::connect(&widget, &SettingsWidget::settingsApplied, [&](Settings s) { applied = std::move(s); });
    Settings frameSettings;
    frameSettings.set(Settings::Iris(10));
    widget.setFrameSettings(frameSettings);
    // Set last and different from the frame settings, so the final comparison shows that the
    // frame's are sent, not the latest ones.
    widget.setCameraSettings(Settings());
    // A disabled button ignores the click. Both sets of settings are present by now, and the
    // button is still disabled.
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_FALSE(applied);

    // The test enables the button itself to reach the signal behind it.
    apply->setEnabled(true);
    QTest::mouseClick(apply, Qt::LeftButton);
    ASSERT_TRUE(applied);
    EXPECT_EQ(*applied, frameSettings);
}

} // namespace
} // namespace TalvoQt
