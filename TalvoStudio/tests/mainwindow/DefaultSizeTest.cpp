// The main window at the size it opens with on a 1920 x 1080 screen (1258 x 720, where no
// window manager maximises it): every control of the tool bars and of both image views is on
// screen, none in a tool bar's overflow menu, and the About dialog shows every text of its table
// whole. Pictures of both go to the test's temporary folder for a look.

#include "MainWindowTestSupport.h"

#include <TalvoStudio/AboutDialog.h>
#include <TalvoStudio/ImageViewer.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <iostream>

namespace Talvo::MainWindowTesting {
namespace {

const QSize defaultSize(1258, 720);

// Where the pictures go: kept after the test, for a look.
QString pictureFolder()
{
    const QString folder = QString::fromStdString(::testing::TempDir()) + QStringLiteral("talvo-default-size");
    QDir().mkpath(folder);
    return folder;
}

void savePicture(QWidget& widget, const char* name)
{
    const QString path = pictureFolder() + "/" + name;
    EXPECT_TRUE(widget.grab().save(path, "PNG")) << path.toStdString();
    std::cout << "Picture: " << path.toStdString() << "\n";
}

// Every widget and action button of the tool bar is shown inside the tool bar, and the button of
// its overflow menu is not.
void expectAllShown(QToolBar& toolBar)
{
    SCOPED_TRACE(toolBar.objectName().toStdString());
    ASSERT_TRUE(toolBar.isVisible());
    for (QToolButton* extension : toolBar.findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
        EXPECT_FALSE(extension->isVisible()) << "the overflow button is shown";
    int checked = 0;
    for (QAction* action : toolBar.actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        QWidget* shown = toolBar.widgetForAction(action);
        ASSERT_NE(shown, nullptr) << action->text().toStdString();
        const QString name = shown->objectName().isEmpty() ? action->text() : shown->objectName();
        EXPECT_TRUE(shown->isVisible()) << name.toStdString() << " is in the overflow menu";
        const QRect inside(shown->mapTo(&toolBar, QPoint(0, 0)), shown->size());
        EXPECT_TRUE(toolBar.rect().contains(inside))
            << name.toStdString() << " lies outside the tool bar, at " << inside.x() << "," << inside.y() << " "
            << inside.width() << " x " << inside.height() << " of " << toolBar.width() << " x " << toolBar.height();
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

class DefaultSize : public MainWindowTest {};

TEST_F(DefaultSize, EveryControlOfTheWindowAndEveryTextOfAboutIsShown)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->size(), QSize(1920, 1080)) << "the test needs a 1920 x 1080 screen";

    connectReplayCamera();
    ASSERT_FALSE(HasFatalFailure());
    // The depth view's range and colour-map controls come with the first depth image.
    grab();
    ASSERT_FALSE(HasFatalFailure());
    takeBoxes();
    std::cout << "Window opened at " << window->width() << " x " << window->height() << "\n";
    window->resize(defaultSize);
    ASSERT_TRUE(waitFor([&] { return window->size() == defaultSize; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();

    auto* toolBar = window->findChild<QToolBar*>(QStringLiteral("ToolBar"));
    ASSERT_NE(toolBar, nullptr);
    expectAllShown(*toolBar);
    for (const char* name : {"CameraImageWidget", "DepthImageWidget"}) {
        SCOPED_TRACE(name);
        ImageViewer* view = imageView(name);
        ASSERT_NE(view, nullptr);
        expectAllShown(*view->findChild<QToolBar*>(QStringLiteral("toolBar")));
    }
    ImageViewer* depth = imageView("DepthImageWidget");
    auto* depthBar = depth->findChild<QToolBar*>(QStringLiteral("toolBarDepth"));
    ASSERT_NE(depthBar, nullptr);
    expectAllShown(*depthBar);
    for (QWidget* control : std::initializer_list<QWidget*>{depth->findChild<QComboBox*>("colorMapBox"),
             depth->findChild<QPushButton*>("resetButton"), depth->findChild<QCheckBox*>("keepBox"),
             depth->findChild<QDoubleSpinBox*>("minimumBox"), depth->findChild<QDoubleSpinBox*>("maximumBox")}) {
        ASSERT_NE(control, nullptr);
        EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
        EXPECT_EQ(control->parentWidget(), depthBar) << control->objectName().toStdString();
    }
    // The legend's labels stand apart at the height the depth view has here.
    ColorMapLegend* legend = depth->legendWidget();
    ASSERT_TRUE(legend->isVisible());
    const std::vector<ColorMapLegend::LegendLabel> labels
        = ColorMapLegend::labels(legend->height(), legend->fontMetrics().height());
    for (std::size_t i = 1; i < labels.size(); ++i)
        EXPECT_GE(labels[i].baseline - labels[i - 1].baseline, legend->fontMetrics().height()) << i;
    savePicture(*window, "main-window.png");

    // The About dialog as Help > About shows it, over the window.
    bool inspected = false;
    QTimer::singleShot(0, window.get(), [&] {
        auto* about = qobject_cast<TalvoQt::AboutDialog*>(QApplication::activeModalWidget());
        if (about == nullptr) {
            ADD_FAILURE() << "no About dialog";
            return;
        }
        // Closed whatever the checks find.
        struct CloseLater {
            QDialog* dialog;
            ~CloseLater() { dialog->reject(); }
        } closeLater{about};
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        inspected = true;
        auto* table = about->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
        ASSERT_NE(table, nullptr);
        ASSERT_GE(table->rowCount(), 4) << "the build's deliverables are listed";
        EXPECT_TRUE(screen->availableGeometry().contains(about->frameGeometry()));
        // All columns within the table, none behind a horizontal scroll bar.
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
        const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
        const QFontMetrics metrics(table->font());
        for (int row = 0; row < table->rowCount(); ++row) {
            for (int column = 0; column < table->columnCount(); ++column) {
                const QString text = table->item(row, column)->text();
                SCOPED_TRACE(text.toStdString());
                // On one line: wide enough, never cut or wrapped.
                EXPECT_LE(metrics.horizontalAdvance(text) + margin, table->columnWidth(column))
                    << "column " << column;
            }
        }
        savePicture(*about, "about.png");
    });
    action("&About...")->trigger();
    EXPECT_TRUE(inspected);
}

} // namespace
} // namespace Talvo::MainWindowTesting
