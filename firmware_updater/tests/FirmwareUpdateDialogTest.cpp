/*
 * Drives the whole program through its dialog: a callback inside the event loop clicks the form's
 * buttons, and the test then compares the exit code, the recorded message boxes and the simulated
 * controller's state. The update runs on a worker thread, so a test has to wait for that thread
 * and deliver its queued reports before it looks at the final page. Each callback ends by closing
 * or rejecting the dialog, which lets the event loop return.
 */
#include "FirmwareUpdateDialog.h"
#include "UpdaterFixture.h"
#include "UpdaterMain.h"
#include "ui_FirmwareUpdateDialog.h"

#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>

namespace {

using namespace Talvo::Testing;

// The program with its dialog under the offscreen platform; each test drives the dialog from
// inside the event loop.
class DialogFlow : public UpdaterRun {
protected:
    void SetUp() override
    {
        UpdaterRun::SetUp();
        writeFile(imagePath(), firmwareImage(0x30000, "TALVO 0.9.22"));
    }

    // Passing -f keeps the run away from the default firmware name in the program folder.
    int run(std::function<void(TalvoQt::FirmwareUpdateDialog&)> drive)
    {
        return UpdaterRun::run({"-f", imagePath().string()}, std::move(drive));
    }

    // Lets the worker end and its queued reports reach the dialog.
    static void finishUpdate(TalvoQt::FirmwareUpdateDialog& dialog)
    {
        // A failed ASSERT leaves just this helper; the calling test goes on with its own checks.
        ASSERT_TRUE(dialog.worker().wait(60000));
        // The reports wait in the queue of the dialog's thread, which is busy with the test's
        // callback. Without this call the form would still show the progress page.
        QCoreApplication::sendPostedEvents(&dialog);
    }

    static QWidget* page(TalvoQt::FirmwareUpdateDialog& dialog) { return dialog.form().stackedWidget->currentWidget(); }
};

TEST_F(DialogFlow, ConnectStartFinishAndUpdateAnotherCamera)
{
    const int code = run([](TalvoQt::FirmwareUpdateDialog& dialog) {
        auto& form = dialog.form();
        EXPECT_EQ(dialog.windowTitle(), "Update Talvo Firmware");
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
        EXPECT_EQ(page(dialog), form.startPage);
        EXPECT_TRUE(form.startMessageTextBrowser->toPlainText().contains("update the camera firmware to version"));

        form.connectButton->click();
        EXPECT_EQ(page(dialog), form.progressPage);
        EXPECT_TRUE(form.startButton->isEnabled());
        EXPECT_TRUE(
            form.statusTextBrowser->toPlainText().contains("Connected to a Talvo camera with serial number SN-1."));

        form.startButton->click();
        finishUpdate(dialog);
        EXPECT_EQ(page(dialog), form.finishedPage);
        EXPECT_EQ(form.progressBar->maximum(), 500);
        EXPECT_EQ(form.progressBar->value(), 500);
        EXPECT_EQ(form.statusTextBrowser->toPlainText(), "Firmware was flashed successfully");
        EXPECT_TRUE(form.startButton->isEnabled());
        // Null means that no override cursor is left set after the update.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);

        form.updateAnotherCameraButton->click();
        EXPECT_EQ(page(dialog), form.startPage);
        dialog.close();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(presenter.boxes.empty()) << presenter.boxes.join("\n").toStdString();
    EXPECT_EQ(controller().state().firmwareTag, "TALVO 0.9.22");
}

TEST_F(DialogFlow, ClosedWithoutUpdatingEndsWithZero)
{
    // Emits the button box's signal directly, as its reject button would. The count of zero shows
    // that opening and closing the dialog sends nothing to the controller.
    EXPECT_EQ(run([](TalvoQt::FirmwareUpdateDialog& dialog) { dialog.form().buttonBox->rejected(); }), 0);
    EXPECT_EQ(controller().reportCount(), 0u);
}

TEST_F(DialogFlow, FailedUpdateShowsTheErrorThenTheStartPage)
{
    std::filesystem::remove(imagePath());
    QString pageAtBox;
    const int code = run([&](TalvoQt::FirmwareUpdateDialog& dialog) {
        // Notes the page at the moment the box opens, because the dialog has moved on to the start
        // page by the time the callback can look.
        presenter.onBox = [&](const QString&) { pageAtBox = page(dialog)->objectName(); };
        dialog.form().connectButton->click();
        dialog.form().startButton->click();
        finishUpdate(dialog);
        EXPECT_EQ(page(dialog), dialog.form().startPage);
        dialog.close();
    });
    EXPECT_EQ(code, -1);
    EXPECT_EQ(presenter.boxes, QStringList{"critical|Error|LCR4500_FIRMWARE_FILE_NOT_FOUND"});
    EXPECT_EQ(pageAtBox, "progressPage");
}

TEST_F(DialogFlow, CameraCountOtherThanOneIsExplained)
{
    struct Case {
        std::vector<std::string> cameras;
        QString box;
    };
    const Case cases[] = {
        {{}, "information|No camera found|Please connect a Talvo camera"},
        {{"A", "B"}, "information|More than one camera found|Please make sure only one Talvo camera is connected."},
    };
    for (const Case& c : cases) {
        attachCameras(c.cameras);
        presenter.boxes.clear();
        // A wrong number of cameras is explained in a box but is no error: the start page stays
        // and the exit code is 0.
        EXPECT_EQ(run([](TalvoQt::FirmwareUpdateDialog& dialog) {
            dialog.form().connectButton->click();
            EXPECT_EQ(page(dialog), dialog.form().startPage);
            dialog.close();
        }),
            0);
        EXPECT_EQ(presenter.boxes, QStringList{c.box});
    }
}

// Closing while the controller is being flashed: "No" keeps the update going; "Yes" closes the
// window but waits for the flash to end, and the result still decides the exit code.
TEST_F(DialogFlow, CloseDuringUpdateAsksAndWaitsForTheFlash)
{
    // The worker sets sleeping when it reaches its pause, and the test sets released to let it go
    // on; the mutex guards both flags.
    std::mutex mutex;
    std::condition_variable changed;
    bool sleeping = false;
    bool released = false;
    time.onSleep = [&](std::chrono::milliseconds duration) {
        // Holds the worker at a 5000 ms pause and lets other waits pass. Once released is set,
        // later pauses of that length pass at once, since the condition already holds.
        if (duration.count() != 5000)
            return;
        std::unique_lock lock(mutex);
        sleeping = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    };
    bool stillRunning = false;
    const int code = run([&](TalvoQt::FirmwareUpdateDialog& dialog) {
        dialog.form().connectButton->click();
        dialog.form().startButton->click();
        {
            std::unique_lock lock(mutex);
            // The window is closed only after the worker is known to be paused, so the update
            // cannot end before the question is asked.
            changed.wait(lock, [&] { return sleeping; });
        }
        presenter.answer = [] { return false; };
        dialog.close();
        EXPECT_TRUE(dialog.isVisible());
        stillRunning = dialog.worker().isRunning();

        // Answering Yes also frees the worker. The close waits for the flash to end, so without
        // this the test would hang.
        presenter.answer = [&] {
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
            return true;
        };
        // Leaves through the button box this time, after close() above, so both ways out are shown
        // to ask.
        dialog.form().buttonBox->rejected();
        EXPECT_FALSE(dialog.worker().isRunning());
    });
    EXPECT_TRUE(stillRunning);
    EXPECT_EQ(code, 0);
    const QString question
        = "question|Warning|You should not close this application until the firmware update is finished! Are you sure?";
    // One question for each attempt and no error box, although the window was closed before the
    // result came.
    EXPECT_EQ(presenter.boxes, (QStringList{question, question}));
    EXPECT_EQ(controller().state().firmwareTag, "TALVO 0.9.22");
}

} // namespace
