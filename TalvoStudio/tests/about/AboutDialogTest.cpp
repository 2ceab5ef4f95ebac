// The About dialog lists the deliverables that carry a version record; the Legal Notice dialog
// lists every library the deliverables use, with its licence text.

#include <TalvoStudio/AboutDialog.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

namespace TalvoQt {
namespace {

// Widgets and the clipboard need a QApplication, so the suite makes one before its first test. The
// tests share it and its clipboard, so a test must not rely on what the clipboard held before.
class AboutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Never destroyed: once it is gone, the leak checker reports at exit a block kept by a
        // library of Qt's that went with it, and cannot name the library.
        static int argc = 1;
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // are static rather than locals of this function.
        static char name[] = "about-tests";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process; an existing one is used as it is.
        if (QApplication::instance() == nullptr)
            new QApplication(argc, argv);
    }
};

TEST_F(AboutTest, ListsOnlyComponentsWithAVersionRecord)
{
    // Of the four names one has no version record, one does not exist and one is empty, so a
    // single row is left although the good library comes third.
    const AboutDialog dialog("Talvo Studio", "Graphical user interface for the Talvo 3D Camera",
        {"libAboutFixtureWithoutRecord.so", "missing.so", "libAboutFixtureWithRecord.so", ""}, TALVO_PROGRAM_FOLDER,
        nullptr);
    const auto* table = dialog.findChild<QTableWidget*>("tableWidget");
    // Fatal on a mismatch, because item(0, 0) is null when the row does not exist and the next
    // lines would dereference it.
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 0)->text(), "libAboutFixtureWithRecord.so");
    EXPECT_EQ(table->item(0, 1)->text(), "About fixture");
    EXPECT_EQ(table->item(0, 2)->text(), TALVO_FILE_VERSION);
    EXPECT_EQ(table->item(0, 3)->text(), TALVO_PRODUCT_VERSION);
    // The copied line ends in a newline and also carries the comments field, which none of the
    // four cells checked above holds.
    const QString line = QStringLiteral("libAboutFixtureWithRecord.so: Description: About fixture FileVersion: ")
        + TALVO_FILE_VERSION + " ProductVersion: " + TALVO_PRODUCT_VERSION + " Comments: Test build\n";
    EXPECT_EQ(dialog.clipboardText(), line);

    dialog.findChild<QPushButton*>("copyToClipboardButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), line);
    EXPECT_NE(dialog.findChild<QLabel*>("appNameLabel")->text().indexOf("Talvo Studio"), -1);
}

TEST_F(AboutTest, EveryBuiltDeliverableIsListedWithTheRelease)
{
    // The build's own program folder: every deliverable of the list that this build made has
    // a row, the program itself and the viewer libraries among them.
    const QString folder = QStringLiteral(TALVO_BUILD_PROGRAM_FOLDER);
    const AboutDialog dialog("Talvo Studio", "", aboutComponents(), folder, nullptr);
    const auto* table = dialog.findChild<QTableWidget*>("tableWidget");
    QStringList listed;
    for (int row = 0; row < table->rowCount(); ++row) {
        listed << table->item(row, 0)->text();
        EXPECT_FALSE(table->item(row, 1)->text().isEmpty()) << row;
        EXPECT_EQ(table->item(row, 3)->text(), TALVO_PRODUCT_VERSION) << row;
    }
    // Components that do not resolve in the folder were not built here and are passed over, so a
    // partial build does not fail this loop.
    for (const std::string& component : aboutComponents()) {
        const QString name = QString::fromStdString(component);
        if (!resolveComponent(name, folder).isEmpty()) {
            EXPECT_TRUE(listed.contains(name)) << component << " was built but has no row";
        }
    }
    // These four are required without a condition. If nothing resolved at all, the loop above
    // would check nothing and pass.
    for (const char* name : {"TalvoStudio", "libTalvoAPI.so", "libTalvoVis3D.so", "libTalvoViewerLib.so"})
        EXPECT_TRUE(listed.contains(QString::fromLatin1(name))) << name;
}

TEST_F(AboutTest, ANarrowDialogWrapsDescriptionsOntoRowsTallEnough)
{
    // Wide enough, every text stands on one line (checked at the window's opening size by the
    // main window's tests). On a small screen the dialog opens within it, and there or narrowed
    // by the user a description wraps and its row grows, never cut.
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    // The widths and the wrapping expected below hold for this screen size only, so another screen
    // stops the test instead of giving misleading failures.
    ASSERT_EQ(screen->size(), QSize(800, 600)) << "the test needs an 800 x 600 screen";
    struct Case {
        const char* shown;
        int width; // 0: as it opens
        bool wraps;
    };
    for (const Case& c : {Case{"as it opens", 0, false}, Case{"narrowed to 520 pixels", 520, true}}) {
        SCOPED_TRACE(c.shown);
        AboutDialog dialog("Talvo Studio", "Graphical user interface for the Talvo 3D Camera", aboutComponents(),
            TALVO_BUILD_PROGRAM_FOLDER, nullptr);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Resized only after it is exposed, so the narrowed case also covers rows that must grow
        // in a dialog already laid out.
        if (c.width > 0)
            dialog.resize(c.width, dialog.height());
        const auto* table = dialog.findChild<QTableWidget*>("tableWidget");
        ASSERT_GT(table->rowCount(), 0);
        const QFontMetrics metrics(table->font());
        // The space an item view leaves free at both sides of a cell's text. With a style metric
        // of 2 it is 2 * (2 + 1) = 6, so a column of 300 pixels has 294 for the text.
        const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
        // A description's lines as its column's width wraps them.
        const auto lines = [&](int row) {
            // The height of 10000 is just ample room; the result is the rectangle the wrapped text
            // really takes, and its height tells how many lines there are.
            return metrics.boundingRect(
                QRect(0, 0, table->columnWidth(1) - margin, 10000), Qt::TextWordWrap, table->item(row, 1)->text());
        };
        // The rows follow the column through the event loop: a taller row can bring the scroll bar,
        // which narrows the column once more.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            // Polled while events are processed, until every row is tall enough or the wait times
            // out. Checking once straight after the resize could see the old row heights.
            for (int row = 0; row < table->rowCount(); ++row) {
                if (table->rowHeight(row) < lines(row).height())
                    return false;
            }
            return true;
        })) << "rows stay shorter than their descriptions";
        // frameGeometry() includes the window frame, so a title bar pushed off the screen fails as
        // well.
        EXPECT_TRUE(screen->availableGeometry().contains(dialog.frameGeometry()))
            << dialog.frameGeometry().width() << " x " << dialog.frameGeometry().height() << " at "
            << dialog.frameGeometry().x() << "," << dialog.frameGeometry().y();
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "a column lies behind the scroll bar";
        int wrapped = 0;
        for (int row = 0; row < table->rowCount(); ++row) {
            SCOPED_TRACE(table->item(row, 1)->text().toStdString());
            // metrics.height() is the height of one line, so anything taller has wrapped.
            if (lines(row).height() > metrics.height())
                ++wrapped;
            // Word wrap does not break inside a word, so a single word wider than the column would
            // show up here as text that is too wide.
            EXPECT_LE(lines(row).width(), table->columnWidth(1) - margin);
            EXPECT_GE(table->rowHeight(row), lines(row).height());
        }
        // Wrapping is demanded only of the narrowed dialog; at its opening size the descriptions
        // may wrap or not.
        if (c.wraps) {
            EXPECT_GT(wrapped, 0) << "no description wraps at " << table->columnWidth(1) << " pixels";
        }
        dialog.close();
    }
}

// Opened from the About dialog on a small screen, the Legal Notice lies within it with its
// buttons, and its licence texts wrap to its width.
TEST_F(AboutTest, LegalNoticeOpensWithinASmallScreen)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->size(), QSize(800, 600)) << "the test needs an 800 x 600 screen";
    AboutDialog about("Talvo Studio", "Graphical user interface for the Talvo 3D Camera", aboutComponents(),
        TALVO_BUILD_PROGRAM_FOLDER, nullptr);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    bool inspected = false;
    // Queued before the click, because click() does not return while the notice runs its modal
    // event loop. The callback fires inside that loop, when the notice is the active modal widget,
    // and the captured locals are still alive.
    QTimer::singleShot(0, &about, [&] {
        auto* notice = qobject_cast<LegalNoticeDialog*>(QApplication::activeModalWidget());
        if (notice == nullptr) {
            ADD_FAILURE() << "no Legal Notice";
            return;
        }
        // Closed whatever the checks find.
        struct CloseLater {
            QDialog* dialog;
            // Runs on each way out of the callback from here on, including the return that a
            // failed ASSERT makes. Without it the modal loop would go on and click() would never
            // return.
            ~CloseLater() { dialog->accept(); }
        } closeLater{notice};
        ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
        // Set only once the notice is on the screen, so the check after the click fails if the
        // callback never ran or gave up early.
        inspected = true;
        const QRect shown = notice->frameGeometry();
        EXPECT_TRUE(screen->availableGeometry().contains(shown))
            << shown.width() << " x " << shown.height() << " at " << shown.x() << "," << shown.y();
        for (const char* name : {"pushButtonOK", "pushButtonPrevious", "pushButtonNext"}) {
            auto* button = notice->findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr) << name;
            EXPECT_TRUE(button->isVisible()) << name;
            // Mapped to global coordinates, since a button's own position is relative to its
            // parent and could not be compared with the screen.
            const QRect place(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(screen->availableGeometry().contains(place)) << name;
        }
        auto* details = notice->findChild<QTextBrowser*>("detailsTextBrowser");
        ASSERT_NE(details, nullptr);
        EXPECT_FALSE(details->toPlainText().isEmpty());
        // A maximum of 0 means there is nothing to scroll sideways, so the lines fit the width of
        // the view.
        EXPECT_EQ(details->horizontalScrollBar()->maximum(), 0) << "a licence text runs beyond the view";
    });
    about.findChild<QPushButton*>("legalNoticeButton")->click();
    EXPECT_TRUE(inspected);
}

TEST_F(AboutTest, NoReadableComponentCopiesTheEmptyText)
{
    // Filled first so that copying an empty text can be told from a click that copies nothing: in
    // the second case "before" would remain.
    QApplication::clipboard()->setText("before", QClipboard::Clipboard);
    const AboutDialog dialog("Talvo Studio", "", {"missing.so"}, TALVO_PROGRAM_FOLDER, nullptr);
    EXPECT_EQ(dialog.findChild<QTableWidget*>("tableWidget")->rowCount(), 0);
    dialog.findChild<QPushButton*>("copyToClipboardButton")->click();
    EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), "");
}

TEST_F(AboutTest, ComponentsResolveAgainstTheProgramFolderThenItsLibFolder)
{
    const QString folder = TALVO_PROGRAM_FOLDER;
    // Covers the search in order: a file in the folder itself, one found only in its lib folder,
    // one found in neither, and a program folder that does not exist. The last two give an empty
    // string rather than a path that cannot be opened.
    EXPECT_EQ(resolveComponent("libAboutFixtureWithoutRecord.so", folder), folder + "/libAboutFixtureWithoutRecord.so");
    EXPECT_TRUE(resolveComponent("libAboutFixtureWithRecord.so", folder).endsWith("/lib/libAboutFixtureWithRecord.so"));
    EXPECT_EQ(resolveComponent("missing.so", folder), "");
    EXPECT_EQ(resolveComponent("libAboutFixtureWithRecord.so", "/nonexistent"), "");
}

TEST_F(AboutTest, ComponentsResolveInTheLibraryFolderOfTheInstallation)
{
    // Debian's layout: the program in bin/, the libraries in lib/x86_64-linux-gnu/.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(QDir(root.path()).mkpath("bin"));
    ASSERT_TRUE(QDir(root.path()).mkpath("lib/x86_64-linux-gnu"));
    const QString library = root.filePath("lib/x86_64-linux-gnu/libAboutFixtureWithRecord.so");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TALVO_PROGRAM_FOLDER "/../lib/libAboutFixtureWithRecord.so"), library));
    const QString program = root.filePath("bin");
    // This folder is not created in the temporary tree, so the library can only be found through
    // the library folder passed before it.
    const QString dotNet = "../lib/x86_64-linux-gnu/cli/talvo";
    EXPECT_EQ(resolveComponent("libAboutFixtureWithRecord.so", program, "../lib/x86_64-linux-gnu", dotNet), library);
    // The same call with the parent folder finds nothing, though the file lies one level below it:
    // subfolders are not searched.
    EXPECT_EQ(resolveComponent("libAboutFixtureWithRecord.so", program, "../lib", dotNet), "");
}

TEST_F(AboutTest, AnInstalledTreeListsTheDotNetNativeLibraries)
{
#if !TALVO_DOTNET_BUILT
    GTEST_SKIP() << "this build has no .NET bindings";
#endif
    // The .NET assemblies and their native libraries where the installation puts them, and the
    // programs' folder of that installation.
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // Runs the real install step for the DotNet component alone, into a temporary prefix, so the
    // test follows the install rules instead of a copy of their paths.
    install.start(QStringLiteral(TALVO_CMAKE_COMMAND),
        {"--install", TALVO_BUILD_FOLDER, "--prefix", prefix.path(), "--component", "DotNet"});
    ASSERT_TRUE(install.waitForFinished(120000));
    // The exit code counts only after a normal exit, so both are checked. With the channels
    // merged, the message on failure holds the error output too.
    ASSERT_TRUE(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0)
        << install.readAll().toStdString();
    ASSERT_TRUE(QDir(prefix.path()).mkpath("bin"));

    const AboutDialog dialog("Talvo Studio", "", aboutComponents(), prefix.filePath("bin"), nullptr);
    const auto* table = dialog.findChild<QTableWidget*>("tableWidget");
    // Keyed by file name, so the order of the rows does not matter. value() gives an empty string
    // for a name that is absent, and a missing row then fails the comparison.
    QMap<QString, QString> listed;
    for (int row = 0; row < table->rowCount(); ++row)
        listed[table->item(row, 0)->text()] = table->item(row, 1)->text();
    EXPECT_EQ(listed.value("libTalvoNETNative.so"), "Talvo .NET bindings, native part");
    EXPECT_EQ(listed.value("libTalvoVis3DNETNative.so"), "Talvo .NET point-cloud viewer, native part");
}

TEST_F(AboutTest, EveryLibraryHasItsLicenceTextIncludingWhatTheDeliverablesLink)
{
    QStringList names;
    for (const ThirdPartyLibrary& library : thirdPartyLibraries()) {
        SCOPED_TRACE(library.name.toStdString());
        names << library.name;
        const QString text = readResourceText(library.resource);
        EXPECT_FALSE(text.startsWith("Resource not found: "));
        // A lower bound that catches an empty or nearly empty text; the wording itself is not
        // checked.
        EXPECT_GT(text.size(), 200);
    }
    // The comparison includes the order, so a library added to thirdPartyLibraries() must be added
    // here at the same place.
    EXPECT_EQ(names,
        (QStringList{"Qt", "OpenCV", "Boost", "Qwt", "NetCDF", "Botan", "HIDAPI", "yaml-cpp", "pugixml", "spdlog",
            "fmt", "HDF5"}));
    // Pins the message for a missing resource, on which the startsWith() check in the loop
    // depends.
    EXPECT_EQ(readResourceText(":/text/resources/none.txt"), "Resource not found: :/text/resources/none.txt");
}

TEST_F(AboutTest, LegalNoticePagesThroughTheLibraries)
{
    LegalNoticeDialog dialog(nullptr);
    dialog.addLibrary("Qt", "Qt <b>licence</b>");
    dialog.addLibrary("fmt", "first");
    // The same name twice, with different texts, to fix what the dialog does with a duplicate.
    dialog.addLibrary("fmt", "second");
    auto* list = dialog.findChild<QListWidget*>("thirdPartyListWidget");
    auto* previous = dialog.findChild<QPushButton*>("pushButtonPrevious");
    auto* next = dialog.findChild<QPushButton*>("pushButtonNext");
    auto* details = dialog.findChild<QTextBrowser*>("detailsTextBrowser");
    dialog.show();
    EXPECT_EQ(list->currentRow(), 0);
    // Shown as it is, never as markup.
    EXPECT_EQ(details->toPlainText(), "Qt <b>licence</b>");
    EXPECT_FALSE(previous->isEnabled());
    EXPECT_TRUE(next->isEnabled());
    ASSERT_EQ(list->count(), 3);

    // Moves to row 1, which was added with "first", yet "second" is expected: the list keeps both
    // fmt rows, but the later text stands for the name.
    next->click();
    EXPECT_EQ(details->toPlainText(), "second");
    next->click();
    EXPECT_EQ(list->currentRow(), 2);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_TRUE(previous->isEnabled());
    // Two steps back, from row 2 over row 1 to row 0.
    previous->click();
    previous->click();
    EXPECT_EQ(list->currentRow(), 0);
    dialog.close();
}

} // namespace
} // namespace TalvoQt
