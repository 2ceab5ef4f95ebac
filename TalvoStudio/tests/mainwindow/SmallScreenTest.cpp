// The main window on an 800 x 600 screen: it opens within the screen with its status bar, and
// stays within it once a window manager maximises it there, every widget of the bar whole.

#include "MainWindowTestSupport.h"

#include <TalvoStudio/CameraStatus.h>
#include <TalvoStudio/StatusBar.h>

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QSizeGrip>

namespace Talvo::MainWindowTesting {
namespace {

class SmallScreen : public MainWindowTest {
protected:
    // No recording is made here: the scene is not rendered.
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
};

TEST_F(SmallScreen, TheWindowAndItsStatusBarFitTheScreen)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->size(), QSize(800, 600)) << "the test needs an 800 x 600 screen";
    window->show();
    bool opened = false;
    ASSERT_TRUE(waitFor([&] {
        for (const Box& box : takeBoxes())
            opened = opened || box.title == "No camera connected";
        return opened;
    })) << "no \"No camera connected\" box";
    // The status bar as it is while a camera's work runs: every widget of it shown, with its text.
    auto* bar = window->findChild<Ui::StatusBar*>();
    ASSERT_NE(bar, nullptr);
    CameraStatus status;
    status.available = true;
    status.connected = true;
    status.generalTemperature = 25.0f;
    bar->slotSetStatus(status);
    auto* progress = bar->findChild<QProgressBar*>();
    ASSERT_NE(progress, nullptr);
    progress->setVisible(true);
    bar->showMessage("Grabbing image 1 until 11 from image set in NetCDF file");
    const QRect available = screen->availableGeometry();
    for (const bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "as it opens");
        if (maximised)
            window->setGeometry(available);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(available.contains(frame))
            << frame.width() << " x " << frame.height() << " at " << frame.x() << "," << frame.y();
        if (maximised) {
            EXPECT_EQ(window->size(), available.size());
        }
        ASSERT_TRUE(bar->isVisible());
        EXPECT_TRUE(available.contains(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size())))
            << "the status bar lies beyond the screen";
        int shown = 0;
        for (const QWidget* widget : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!widget->isVisible() || qobject_cast<const QSizeGrip*>(widget) != nullptr)
                continue;
            const auto* label = qobject_cast<const QLabel*>(widget);
            SCOPED_TRACE(label != nullptr ? label->text().toStdString() : widget->metaObject()->className());
            EXPECT_TRUE(bar->rect().contains(widget->geometry()));
            EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << "it is cut";
            ++shown;
        }
        EXPECT_EQ(shown, 4) << "three labels and the progress bar";
    }
}

} // namespace
} // namespace Talvo::MainWindowTesting
