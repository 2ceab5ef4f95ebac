// The check at start-up: the dialog opens by itself only for a newer version that the user has
// not chosen to ignore, and nothing else ever reaches the user.

#include "UpdateTestSupport.h"

#include <TalvoCommon/Version.h>

#include <QApplication>
#include <QSettings>
#include <QTimer>
#include <QWidget>

namespace TalvoQt::Testing {
namespace {

struct AutomaticCase {
    const char* name;
    Route route;
    // The stored "Updater/ignoreVersion", when there is one.
    const char* ignored;
    bool opens;
};

void PrintTo(const AutomaticCase& c, std::ostream* os) { *os << c.name; }

class AutomaticCheckTest : public UpdateTest, public ::testing::WithParamInterface<AutomaticCase> {};

TEST_P(AutomaticCheckTest, OpensTheDialogOnlyForANewerVersionNotIgnored)
{
    const AutomaticCase& c = GetParam();
    UpdateTestServer server;
    server.setRoute("/latest_version", c.route);
    server.setRoute("/latest_checksum", {200, sha1Hex("installer")});
    if (*c.ignored)
        QSettings().setValue("Updater/ignoreVersion", c.ignored);

    QWidget mainWindow;
    int opened = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<UpdaterWidget*>(QApplication::activeModalWidget())) {
            EXPECT_EQ(dialog->parentWidget(), &mainWindow);
            ++opened;
            dialog->done(0);
        }
    });
    poll.start();
    startAutomaticUpdateCheck(&mainWindow, services(server));
    const auto downloaders = mainWindow.findChildren<FileDownloader*>();
    ASSERT_EQ(downloaders.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return downloaders[0]->isFinished(); }));
    poll.stop();

    EXPECT_EQ(opened, c.opens ? 1 : 0);
    EXPECT_TRUE(takeApplicationExceptions().empty());
    EXPECT_EQ(server.requests().value(0), "/latest_version");
    if (!c.opens) {
        EXPECT_EQ(server.requests().size(), 1);
    }
    // The downloader stays with the main window.
    EXPECT_EQ(downloaders[0]->parent(), &mainWindow);
}

INSTANTIATE_TEST_SUITE_P(Versions, AutomaticCheckTest,
    ::testing::Values(AutomaticCase{"Newer", {200, "1.0.2"}, "", true},
        AutomaticCase{"NewerAboveTheIgnoredOne", {200, "1.0.3"}, "1.0.2", true},
        AutomaticCase{"NewerButIgnored", {200, "1.0.2"}, "1.0.2", false},
        AutomaticCase{"NewerBelowTheIgnoredOne", {200, "1.0.2"}, "1.0.5", false},
        AutomaticCase{"Same", {200, QByteArray::fromStdString(Talvo::Version::libraryVersion())}, "", false},
        AutomaticCase{"Older", {200, "1.0.0"}, "", false}, AutomaticCase{"Malformed", {200, "abc"}, "", false},
        // A stored choice that is no version counts as none.
        AutomaticCase{"MalformedIgnoredVersion", {200, "1.0.2"}, "not a version", true},
        // What the dialog refuses opens no dialog: dropped, the bytes would join into 1.0.2.
        AutomaticCase{"LineEndInside", {200, "1.\n0.2"}, "", false},
        AutomaticCase{"ByteOrderMark",
            {200,
                "\xEF\xBB\xBF"
                "1.0.2"},
            "", false},
        AutomaticCase{"NewerWithLineEnd", {200, "1.0.2\r\n"}, "", true},
        AutomaticCase{"NotFound", {404, "1.0.2"}, "", false},
        AutomaticCase{"Redirect", {302, "1.0.2", {{"Location", "/elsewhere"}}}, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace TalvoQt::Testing
