// The updater dialog against the local service: what it offers for each published version,
// the published digest, and the download that reaches the desktop's handler only when the
// digest matched on the saved file itself.

#include "UpdateTestSupport.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Version.h>
#include <TalvoTesting/CapturingLogger.h>
#include <TalvoTesting/ExpectThrow.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>

#include <sys/stat.h>

namespace TalvoQt::Testing {
namespace {

// Drives the updater dialog through its own widgets against a local service whose replies each
// test scripts. A test first publishes a version, a digest and an installer, then builds the
// dialog so that it checks by itself, waits for its downloaders to end, and presses the buttons.
// The outcome is read in two places: the page, title, label and button of the dialog, and the
// records of the test support, which hold the files handed over, the questions asked, the quits
// and the exceptions that reached the application. Routes and switches such as answer have to be
// set before the step that uses them, since the dialog acts on a reply as soon as it arrives.
constexpr int busyPage = 1;
// These constants are indexes into stateStack, as page() returns them, so they have to follow the
// order of its pages.
constexpr int offerPage = 2;
constexpr int installPage = 3;

// The published digest, the served body and the size limit of the rejected cases are all derived
// from this one value of 22 + 100000 = 100022 bytes, so they stay in step when it changes.
const QByteArray installer = QByteArray("MZ installer of 1.0.2 ") + QByteArray(100000, 'i');

// Searches the whole tree of children, so it serves the check and the installer's transfer alike.
// An owner without downloaders counts as ended, so a wait on this means something only once the
// transfers have been created.
bool allTransfersEnded(const QObject& owner)
{
    const auto downloaders = owner.findChildren<FileDownloader*>();
    return std::all_of(downloaders.begin(), downloaders.end(), [](auto* d) { return d->isFinished(); });
}

// The lookups here go by object name. A renamed widget gives null, which the callers dereference
// at once, so the names in the form and in these tests must change together.
int page(const UpdaterWidget& dialog) { return dialog.findChild<QStackedWidget*>("stateStack")->currentIndex(); }

// A const dialog still yields a button that can be clicked, because findChild() hands out
// non-const children.
QPushButton* button(const UpdaterWidget& dialog, const char* name) { return dialog.findChild<QPushButton*>(name); }

QString latestLabel(const UpdaterWidget& dialog) { return dialog.findChild<QLabel*>("labelLastVersion")->text(); }

QCheckBox* ignoreBox(const UpdaterWidget& dialog) { return dialog.findChild<QCheckBox*>("ignoreLatestVersion"); }

// The service publishing version 1.0.2 with its installer and digest.
void publish(UpdateTestServer& server, const QByteArray& checksum = sha1Hex(installer) + "\n")
{
    // Version and digest end with a line feed here, and the tests expect the dialog to read 1.0.2
    // without it.
    server.setRoute("/latest_version", {200, "1.0.2\n"});
    server.setRoute("/latest_checksum", {200, checksum});
    // The path holds the version, so a test that downloads any other version has to set a route
    // for that name.
    server.setRoute("/TalvoSetup_1.0.2.exe", {200, installer});
}

// Splits a run into two steps that must come in this order: checked() ends with the dialog's
// verdict on the version, and download() needs the button which that verdict enables.
class UpdaterDialogTest : public UpdateTest {
protected:
    // Runs the check of a new dialog to its end.
    std::unique_ptr<UpdaterWidget> checked(UpdateTestServer& server)
    {
        // With true the dialog starts its check by itself. StateSlotShowsItsPage passes false and
        // needs no service.
        auto dialog = std::make_unique<UpdaterWidget>(nullptr, true, services(server));
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
        // do not compile in a method that returns one. After a time-out the caller goes on and its
        // own checks fail.
        EXPECT_TRUE(waitUntil([&] { return allTransfersEnded(*dialog); }));
        return dialog;
    }

    // Presses "Download and Install" and waits for the installer's transfer to end.
    void download(UpdaterWidget& dialog)
    {
        // A failed ASSERT leaves just this method; the calling test runs on.
        ASSERT_TRUE(button(dialog, "buttonUpdate")->isEnabled());
        button(dialog, "buttonUpdate")->click();
        // Callers read questions, quits and handedOver right after this wait, so they count on the
        // dialog having dealt with the reply by the time its downloader reports isFinished().
        ASSERT_TRUE(waitUntil([&] { return allTransfersEnded(dialog); }));
    }
};

// One reply of the version route and what the dialog must show for it. The strings are borrowed
// and must outlive the test: literals do, and so does the static release used by the case Same.
struct VersionCase {
    const char* name;
    Route route;
    bool offered;
    const char* title;
    const char* label;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the namespace of VersionCase. Without it a failure would show the raw bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }

// The release this build installs, as the libraries report it.
const std::string release = Talvo::Version::libraryVersion();

class PublishedVersionTest : public UpdaterDialogTest, public ::testing::WithParamInterface<VersionCase> {};

// A readable version is compared for equality with release, not for order: 1.0.0 is offered just
// as 1.0.2 is. The cases therefore count on release being neither of the two. A transfer that
// fails shows "unknown", offers nothing and raises no exception.
TEST_P(PublishedVersionTest, OffersEveryOtherVersion)
{
    const VersionCase& c = GetParam();
    UpdateTestServer server;
    publish(server);
    // Replaces the route publish() has just set, so the digest and the installer stay available
    // while the version reply fails.
    server.setRoute("/latest_version", c.route);
    const auto dialog = checked(server);

    EXPECT_TRUE(takeApplicationExceptions().empty());
    EXPECT_EQ(page(*dialog), offerPage);
    EXPECT_EQ(button(*dialog, "buttonUpdate")->isEnabled(), c.offered);
    EXPECT_EQ(dialog->windowTitle(), c.title);
    EXPECT_EQ(latestLabel(*dialog), c.label);
    // Sorted, because the order in which the two requests arrive is open. The exact list also
    // shows that the case Redirect does not ask for /elsewhere and that no installer is fetched
    // before the button is pressed.
    QStringList requests = server.requests();
    requests.sort();
    EXPECT_EQ(requests, (QStringList{"/latest_checksum", "/latest_version"}));
}

// The bodies of NotFound, Redirect and TooLarge all begin with 1.0.2, so a dialog that read them
// despite the status or the length would show 1.0.2 instead of "unknown". TooLarge is 5 + 2000 =
// 2005 bytes long, and trimming its spaces would leave a good version.
INSTANTIATE_TEST_SUITE_P(Versions, PublishedVersionTest,
    ::testing::Values(VersionCase{"Newer", {200, "1.0.2"}, true, "New update available", "1.0.2"},
        VersionCase{"NewerWithLineEnd", {200, "1.0.2\r\n"}, true, "New update available", "1.0.2"},
        VersionCase{"Older", {200, "1.0.0"}, true, "New update available", "1.0.0"},
        VersionCase{"Same", {200, QByteArray::fromStdString(release)}, false, "Updater", release.c_str()},
        VersionCase{"NotFound", {404, "1.0.2"}, false, "Updater", "unknown"},
        VersionCase{"Redirect", {302, "1.0.2", {{"Location", "/elsewhere"}}}, false, "Updater", "unknown"},
        VersionCase{"TooLarge", {200, "1.0.2" + QByteArray(2000, ' ')}, false, "Updater", "unknown"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each text arrives in a successful reply, so it is the content that is refused. The refusal is an
// exception that reaches the application, and the label keeps "unknown".
TEST_F(UpdaterDialogTest, VersionTextThatIsNoSafeVersionIsRefusedBeforeItNamesAFile)
{
    const char* const unsafe = "The published version may hold only letters, digits, '.', '+' and '-'";
    // Dropped, these bytes would join the rest into another version ("1.\n0.2" became 1.0.2).
    const char* const control
        = "The published version holds a control character, a byte-order mark or a byte outside printable ASCII";
    // "abc" consists of permitted letters and is refused as no version, hence the other message.
    // The length 6 keeps the NUL byte, at which QByteArray would otherwise stop. The first
    // byte-order mark stands in a literal of its own, because \xBF would take the following 1 as a
    // further hexadecimal digit. A line end is accepted behind the version, as NewerWithLineEnd
    // shows, but not in front of it.
    for (const auto& [text, error] : {std::pair<QByteArray, const char*>{"abc", "Invalid parameter: str"},
             {"1.0.2-a/../../x", unsafe}, {"1.0.2 <b>x</b>", unsafe}, {"1.0.2-a%20b", unsafe}, {"1.\n0.2", control},
             {QByteArray("1.0\x01.2"), control}, {QByteArray("1.0.2\0", 6), control},
             {"\xEF\xBB\xBF"
              "1.0.2",
                 control},
             {"1.0\xEF\xBB\xBF.2\n", control}, {"1.0.2\t\n", control}, {"\r\n1.0.2", control}}) {
        SCOPED_TRACE(text.toStdString());
        UpdateTestServer server;
        publish(server);
        server.setRoute("/latest_version", {200, text});
        const auto dialog = checked(server);

        const auto exceptions = takeApplicationExceptions();
        ASSERT_EQ(exceptions.size(), 1u);
        EXPECT_NE(exceptions[0].find(error), std::string::npos) << exceptions[0];
        // A refused text leaves the dialog on the busy page, whereas a failed transfer ends on the
        // offer page.
        EXPECT_EQ(page(*dialog), busyPage);
        EXPECT_EQ(latestLabel(*dialog), "unknown");
        // Plain text, so that markup such as <b> in a version would be shown as typed and not
        // rendered, which QLabel's automatic format could do.
        EXPECT_EQ(dialog->findChild<QLabel*>("labelLastVersion")->textFormat(), Qt::PlainText);
    }
}

// The whole good path: check, download, comparison of the digest, question, handover, quit. The
// support answers the question with yes unless a test sets answer to false.
TEST_F(UpdaterDialogTest, VerifiedInstallerIsHandedToTheDesktopAndTheProgramQuits)
{
    UpdateTestServer server;
    publish(server);
    auto dialog = checked(server);
    download(*dialog);

    EXPECT_TRUE(takeApplicationExceptions().empty());
    ASSERT_EQ(handedOver.size(), 1u);
    EXPECT_EQ(handedOver[0], dialog->installerPath());
    EXPECT_EQ(QFileInfo(handedOver[0]).fileName(), "TalvoSetup_1.0.2.exe");
    EXPECT_EQ(handedOverContent[0], installer);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(page(*dialog), installPage);
    // The installer is asked for only after both texts have arrived, and nothing else.
    QStringList requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    // takeLast() checks the last request and also removes it, which leaves the two texts whose
    // order is open.
    EXPECT_EQ(requests.takeLast(), "/TalvoSetup_1.0.2.exe");
    requests.sort();
    EXPECT_EQ(requests, (QStringList{"/latest_checksum", "/latest_version"}));

    // A private folder of its own under the temporary folder; the file only for this user.
    const QFileInfo folderInfo(QFileInfo(handedOver[0]).absolutePath());
    // absolutePath() of the folder gives its parent. Both sides are made canonical because the
    // temporary folder may be reached through a symbolic link, and then the plain strings would
    // differ.
    EXPECT_EQ(QDir(folderInfo.absolutePath()).canonicalPath(),
        QDir(QString::fromStdString(folder.path().string())).canonicalPath());
    struct stat status {};
    ASSERT_EQ(::stat(folderInfo.absoluteFilePath().toLocal8Bit().constData(), &status), 0);
    // The mode also holds the file type, so it is masked before the comparison. The folder must
    // have exactly 0700. For the file below, just the bits of group and others are tested, so 0600
    // and 0700 both pass.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(handedOver[0].toLocal8Bit().constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0077, 0u);

    // The handed-over installer outlives the dialog: the handler may open it later.
    const QString path = handedOver[0];
    dialog.reset();
    EXPECT_TRUE(QFile::exists(path));
}

// Holds the installer's reply back, so that the transfer stays open while the test sends progress
// reports of its own to the dialog.
TEST_F(UpdaterDialogTest, BarShowsTruncatedPercentOrBusyWhileTheSizeIsUnknown)
{
    UpdateTestServer server;
    publish(server);
    Route held{200, installer};
    held.hold = true;
    server.setRoute("/TalvoSetup_1.0.2.exe", held);
    const auto dialog = checked(server);
    // The check's downloaders may still be children of the dialog. The new transfer is found as
    // the child that was not there before the click.
    const auto before = dialog->findChildren<FileDownloader*>();
    button(*dialog, "buttonUpdate")->click();
    FileDownloader* transfer = nullptr;
    for (FileDownloader* d : dialog->findChildren<FileDownloader*>())
        if (!before.contains(d))
            transfer = d;
    ASSERT_NE(transfer, nullptr);
    // Goes on once the request has reached the service, so the reports below do not mix with the
    // start of the transfer.
    ASSERT_TRUE(waitUntil([&] { return server.holding(); }));
    EXPECT_EQ(page(*dialog), busyPage);

    // Qt spaces its own reports out in time, so the reports are made here, in a known order.
    const auto* bar = dialog->findChild<QProgressBar*>("indicatorChecking");
    // One report and the bar it must lead to. A maximum of 0 together with a minimum of 0 is how
    // QProgressBar shows a busy bar.
    struct Report {
        qlonglong received;
        qlonglong total;
        int maximum;
        int value;
    };
    // Percentages are cut, not rounded: 2 of 3 is 66.7 and shows 66, and 999 of 1000 shows 99, so
    // 100 means complete. A total of -1 or 0 is an unknown size and must not be divided by.
    // 3000000000 of 4000000000 needs more than 32 bits. The last report shows that the bar goes
    // back to busy after known sizes.
    for (const Report& r : {Report{0, -1, 0, 0}, Report{5000, -1, 0, 0}, Report{10, 0, 0, 0}, Report{1, 3, 100, 33},
             Report{2, 3, 100, 66}, Report{999, 1000, 100, 99}, Report{1000, 1000, 100, 100},
             Report{3000000000LL, 4000000000LL, 100, 75}, Report{7, -1, 0, 0}}) {
        SCOPED_TRACE(std::to_string(r.received) + " of " + std::to_string(r.total));
        // The bar is read straight after the signal, so the dialog has to handle it before Q_EMIT
        // returns.
        Q_EMIT transfer->progress(r.received, r.total);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), r.maximum);
        EXPECT_EQ(bar->value(), r.value);
    }

    server.releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return transfer->isFinished(); }));
    ASSERT_EQ(handedOverContent.size(), 1u);
    EXPECT_EQ(handedOverContent[0], installer);
}

// No length is announced here, so the digest of the saved file is what decides whether the
// installer is handed over.
TEST_F(UpdaterDialogTest, InstallerOfUnknownLengthIsAccepted)
{
    UpdateTestServer server;
    publish(server);
    server.setRoute("/TalvoSetup_1.0.2.exe", {200, installer, {}, false});
    const auto dialog = checked(server);
    download(*dialog);
    ASSERT_EQ(handedOverContent.size(), 1u);
    EXPECT_EQ(handedOverContent[0], installer);
}

// One publication that ends in a refusal after the button is pressed. The version is good in each
// case, since otherwise there would be no offer to press.
struct RejectedCase {
    const char* name;
    // Well formed in each case, with 40 hexadecimal digits: a malformed digest is refused before
    // the fetch and has a test of its own.
    QByteArray checksum;
    Route installerRoute;
    const char* error;
    // Whether an (empty) file was left at the installer's path.
    bool emptyFileLeft;
};

void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

// Both messages are compared whole, so a change of wording in the dialog has to be made here too.
const char* const checksumError = "The checksum of the downloaded installer does not match the expected one.";
const char* const downloadError = "Failed to download new installer";

std::vector<RejectedCase> rejectedCases()
{
    const QByteArray good = sha1Hex(installer) + "\n";
    const QByteArray other = sha1Hex("another installer");
    Route stall;
    stall.stall = true;
    // The uppercase digest must fail as a mismatch and not as malformed, so capital digits count
    // as hexadecimal. The oversized installer begins with the right bytes and is 1048576 bytes
    // longer than the limit. The first two cases arrive in full and fail on the digest; the others
    // fail in the transfer.
    return {
        {"WrongDigest", other, {200, installer}, checksumError, true},
        {"UppercaseWrongDigest", other.toUpper(), {200, installer}, checksumError, true},
        {"InstallerNotFound", good, {404, installer}, downloadError, false},
        {"InstallerRedirected", good, {302, installer, {{"Location", "/TalvoSetup_1.0.3.exe"}}}, downloadError, false},
        {"InstallerTooLarge", good, {200, installer + QByteArray(1 << 20, 'x')}, downloadError, false},
        {"InstallerStalls", good, stall, downloadError, false},
    };
}

class RejectedInstallerTest : public UpdaterDialogTest, public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedInstallerTest, NeverReachesTheHandlerAndStaysOnOffer)
{
    const RejectedCase& c = GetParam();
    UpdateTestServer server;
    publish(server, c.checksum);
    server.setRoute("/TalvoSetup_1.0.2.exe", c.installerRoute);
    // The limits have to be in place before the dialog is built, which is why this test does not
    // use checked(). The size limit equals the installer's size: the cases with a wrong digest
    // still arrive whole, so a file that exactly fills the limit is allowed.
    UpdateServices limited = services(server);
    // A short time-out only where the service stalls, so that a busy machine never trips it.
    limited.installerLimits
        = DownloadLimits{installer.size(), std::chrono::milliseconds(c.installerRoute.stall ? 300 : 30000)};
    UpdaterWidget dialog(nullptr, true, limited);
    ASSERT_TRUE(waitUntil([&] { return allTransfersEnded(dialog); }));
    download(dialog);

    const auto exceptions = takeApplicationExceptions();
    ASSERT_EQ(exceptions.size(), 1u);
    EXPECT_EQ(exceptions[0], c.error);
    EXPECT_TRUE(handedOver.empty());
    EXPECT_EQ(quits, 0);
    // The offer stays open after a failure, so the user can press the button again.
    EXPECT_EQ(page(dialog), offerPage);
    EXPECT_TRUE(button(dialog, "buttonUpdate")->isEnabled());
    EXPECT_EQ(dialog.windowTitle(), "New update available");
    if (c.emptyFileLeft) {
        // QFileInfo gives size 0 for a missing file too, so isFile() is needed to tell an emptied
        // file from none.
        EXPECT_EQ(QFileInfo(dialog.installerPath()).size(), 0);
        EXPECT_TRUE(QFileInfo(dialog.installerPath()).isFile());
    }
}

// The name of a case becomes part of the test's name, so it must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Installers, RejectedInstallerTest, ::testing::ValuesIn(rejectedCases()),
    [](const auto& info) { return std::string(info.param.name); });

// A checksum reply that does not begin with 40 hexadecimal digits can verify no installer: the
// download is refused at once with a message that says so, and the installer is never fetched.
TEST_F(UpdaterDialogTest, MalformedDigestRefusesTheDownloadAndSaysWhy)
{
    const QByteArray good = sha1Hex(installer);
    const char* const malformed
        = "The published checksum of the installer is malformed: it must begin with 40 hexadecimal digits";
    // Each digest breaks the rule in another way: 39 digits, 39 digits filled up to 40 bytes by a
    // line feed, 38 digits that would still decode to 19 whole bytes, nothing, a wrong first
    // character, and a space in the middle of 40 characters.
    for (const QByteArray& digest : {good.left(39), good.left(39) + "\n", good.left(38), QByteArray(),
             "g" + good.mid(1), good.left(20) + " " + good.mid(21)}) {
        SCOPED_TRACE(digest.toStdString());
        UpdateTestServer server;
        publish(server, digest);
        UpdaterWidget dialog(nullptr, true, services(server));
        ASSERT_TRUE(waitUntil([&] { return allTransfersEnded(dialog); }));
        // The check itself accepts any digest text; the complaint comes with the download.
        EXPECT_TRUE(takeApplicationExceptions().empty());

        // From the event loop, as the button's click arrives: through the application's handler.
        QMetaObject::invokeMethod(&dialog, &UpdaterWidget::slotDownloadUpdate, Qt::QueuedConnection);
        // Runs the queued call now. No wait is needed, because the refusal comes before any
        // transfer is started.
        QCoreApplication::processEvents();
        const auto exceptions = takeApplicationExceptions();
        ASSERT_EQ(exceptions.size(), 1u);
        // rfind() with position 0 tests the beginning, so the message may go on after this text.
        EXPECT_EQ(exceptions[0].rfind(malformed, 0), 0u) << exceptions[0];
        EXPECT_EQ(page(dialog), offerPage);
        EXPECT_TRUE(button(dialog, "buttonUpdate")->isEnabled());
        EXPECT_FALSE(server.requests().contains("/TalvoSetup_1.0.2.exe"));
        EXPECT_TRUE(dialog.installerPath().isEmpty());
        EXPECT_TRUE(handedOver.empty());
    }
}

TEST_F(UpdaterDialogTest, DownloadPressedBeforeTheDigestArrivedIsRejected)
{
    UpdateTestServer server;
    publish(server);
    Route stall;
    stall.stall = true;
    server.setRoute("/latest_checksum", stall);
    UpdaterWidget dialog(nullptr, true, services(server));
    // Waits for the button and not for the transfers: the digest stalls, so allTransfersEnded()
    // would hold the test up. The offer needs the version alone.
    ASSERT_TRUE(waitUntil([&] { return button(dialog, "buttonUpdate")->isEnabled(); }));
    button(dialog, "buttonUpdate")->click();
    std::vector<std::string> exceptions;
    // Taking the exceptions also removes them, so the poll keeps what it took in the outer
    // variable for the checks below.
    ASSERT_TRUE(waitUntil([&] {
        exceptions = takeApplicationExceptions();
        return !exceptions.empty();
    }));
    EXPECT_EQ(exceptions[0], checksumError);
    EXPECT_TRUE(handedOver.empty());
}

TEST_F(UpdaterDialogTest, AnsweringNoKeepsTheInstallPageAndInstallAsksAgain)
{
    UpdateTestServer server;
    publish(server);
    const auto dialog = checked(server);
    // Set before the download, because the question is asked as soon as the installer has been
    // verified.
    answer = false;
    download(*dialog);
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(page(*dialog), installPage);
    EXPECT_TRUE(handedOver.empty());
    EXPECT_EQ(quits, 0);

    answer = true;
    button(*dialog, "buttonInstall")->click();
    EXPECT_EQ(questions, 2);
    ASSERT_EQ(handedOverContent.size(), 1u);
    EXPECT_EQ(handedOverContent[0], installer);
    EXPECT_EQ(quits, 1);
}

// The digest is compared again when the user agrees, not just when the transfer ends. An empty
// replacement stands for a file that is gone.
TEST_F(UpdaterDialogTest, InstallerChangedOnDiskAfterTheDownloadIsNotHandedOver)
{
    for (const QByteArray& replacement : {QByteArray("tampered"), QByteArray()}) {
        SCOPED_TRACE(replacement.size());
        UpdateTestServer server;
        publish(server);
        const auto dialog = checked(server);
        // Reset in each round, since the round before ended with true.
        answer = false;
        download(*dialog);
        ASSERT_TRUE(QFile::exists(dialog->installerPath()));

        // Between the download and the answer, the file is replaced.
        QFile::remove(dialog->installerPath());
        if (!replacement.isEmpty()) {
            // The inner block closes the file, so the new content is on disk before the slot reads
            // it.
            QFile file(dialog->installerPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(replacement);
        }
        answer = true;
        // Called directly and not through a click, so the exception comes back to the test instead
        // of going to the application's handler.
        const auto chain = Talvo::Testing::thrownChain<Talvo::RuntimeException>([&] { dialog->slotInstallUpdate(); });
        ASSERT_FALSE(chain.empty());
        // A missing file fails when it is opened for reading, a changed one when its digest is
        // compared.
        EXPECT_NE(chain[0].find(replacement.isEmpty() ? "for reading" : "does not match"), std::string::npos)
            << chain[0];
        EXPECT_TRUE(handedOver.empty());
        EXPECT_EQ(quits, 0);
    }
}

TEST_F(UpdaterDialogTest, HandlerFailureReachesTheUserAndTheProgramGoesOn)
{
    UpdateTestServer server;
    publish(server);
    const auto dialog = checked(server);
    handlerFails = true;
    download(*dialog);
    const auto exceptions = takeApplicationExceptions();
    ASSERT_EQ(exceptions.size(), 1u);
    // The message begins with the path, and the cause follows on a new line.
    EXPECT_EQ(exceptions[0].rfind("failed to run " + dialog->installerPath().toStdString() + ":\n", 0), 0u)
        << exceptions[0];
    EXPECT_EQ(quits, 0);
    // The install page stays, so the user can try again without another download.
    EXPECT_EQ(page(*dialog), installPage);
}

// The stored version works as a threshold: the box is checked when it is at or above the published
// one. With 1.0.3 published, 1.0.5 checks the box and 1.0.1 does not.
TEST_F(UpdaterDialogTest, IgnoreBoxShowsTheStoredChoiceAndOnlyTheUserChangesIt)
{
    UpdateTestServer server;
    publish(server);
    server.setRoute("/latest_version", {200, "1.0.3"});
    QSettings().setValue("Updater/ignoreVersion", "1.0.5");
    {
        const auto dialog = checked(server);
        EXPECT_TRUE(ignoreBox(*dialog)->isEnabled());
        EXPECT_TRUE(ignoreBox(*dialog)->isChecked());
        // Showing the choice keeps the larger ignored version.
        EXPECT_EQ(QSettings().value("Updater/ignoreVersion").toString(), "1.0.5");

        // Clearing the box removes the key. Checking it again stores the published 1.0.3, not the
        // earlier 1.0.5.
        ignoreBox(*dialog)->click();
        EXPECT_FALSE(QSettings().contains("Updater/ignoreVersion"));
        ignoreBox(*dialog)->click();
        EXPECT_EQ(QSettings().value("Updater/ignoreVersion").toString(), "1.0.3");
    }
    // The first dialog is gone by now, so a fresh one reads this value.
    QSettings().setValue("Updater/ignoreVersion", "1.0.1");
    const auto dialog = checked(server);
    EXPECT_FALSE(ignoreBox(*dialog)->isChecked());
    EXPECT_EQ(QSettings().value("Updater/ignoreVersion").toString(), "1.0.1");
}

// A stored choice that is no version (a hand-edited or half-written store) counts as none, with a
// warning, and the check goes on.
TEST_F(UpdaterDialogTest, CorruptedIgnoredVersionCountsAsNone)
{
    UpdateTestServer server;
    publish(server);
    for (const char* stored : {"not a version", "1.0", "1..3", ""}) {
        SCOPED_TRACE(stored);
        QSettings().setValue("Updater/ignoreVersion", stored);
        // Must exist before the dialog, which reads the stored value and warns about it during the
        // check.
        Talvo::Testing::CapturingLogger log;
        const auto dialog = checked(server);
        EXPECT_TRUE(takeApplicationExceptions().empty());
        EXPECT_TRUE(button(*dialog, "buttonUpdate")->isEnabled());
        EXPECT_TRUE(ignoreBox(*dialog)->isEnabled());
        EXPECT_FALSE(ignoreBox(*dialog)->isChecked());
        std::vector<std::string> warnings;
        // Other records may be in the log, so just the warnings about stored values are counted.
        for (const auto& record : log.records())
            if (record.level == Talvo::Log::Level::Warning && record.message.starts_with("The stored "))
                warnings.push_back(record.message);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind("The stored Updater/ignoreVersion '", 0), 0u) << warnings[0];
        EXPECT_NE(warnings[0].find("' is not a version and is ignored: "), std::string::npos) << warnings[0];
        // The store keeps what it holds until the user chooses.
        EXPECT_EQ(QSettings().value("Updater/ignoreVersion").toString(), stored);
        // A click replaces the unreadable value with the published version, so the store is
        // repaired by the user's own choice.
        ignoreBox(*dialog)->click();
        EXPECT_EQ(QSettings().value("Updater/ignoreVersion").toString(), "1.0.2");
    }
}

// Built without a check, so each change seen here comes from slotUpdateState().
TEST_F(UpdaterDialogTest, StateSlotShowsItsPage)
{
    UpdaterWidget dialog(nullptr, false, {});
    EXPECT_EQ(page(dialog), offerPage);
    EXPECT_FALSE(button(dialog, "buttonUpdate")->isEnabled());
    EXPECT_EQ(dialog.windowTitle(), "Updater");
    EXPECT_EQ(dialog.findChild<QLabel*>("labelCurVersion")->text(), QString::fromStdString(release));
    EXPECT_FALSE(ignoreBox(dialog)->isEnabled());
    struct Step {
        UpdaterWidget::UIState state;
        int page;
        const char* title;
        bool offered;
    };
    // The order counts: Busy and ReadyToInstall change the page alone and keep the title and the
    // button that UpdateAvailable set, while NoUpdate resets both.
    for (const Step step : {Step{UpdaterWidget::UpdateAvailable, offerPage, "New update available", true},
             Step{UpdaterWidget::Busy, busyPage, "New update available", true},
             Step{UpdaterWidget::ReadyToInstall, installPage, "New update available", true},
             Step{UpdaterWidget::NoUpdate, offerPage, "Updater", false}}) {
        dialog.slotUpdateState(step.state);
        EXPECT_EQ(page(dialog), step.page);
        EXPECT_EQ(dialog.windowTitle(), step.title);
        EXPECT_EQ(button(dialog, "buttonUpdate")->isEnabled(), step.offered);
    }
}

} // namespace
} // namespace TalvoQt::Testing
