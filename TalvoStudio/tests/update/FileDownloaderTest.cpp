// One transfer from the update service: only a 200 answer over a verified TLS connection,
// within the size and time limits, gives data.

#include "UpdateTestSupport.h"

#include <QSignalSpy>

namespace TalvoQt::Testing {
namespace {

struct TransferCase {
    const char* name;
    Identity identity;
    Route route;
    qint64 maxBytes;
    bool givesData = false;
    // A piece of the failure's text, when there is none.
    const char* error = "";
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

const QByteArray body = "1.0.2\n";

// The size cases lie on both sides of the limit: 1024 bytes pass, 1025 fail on the announced
// length, and 5000 without a length can only be noticed while the body arrives. The empty braces
// in some routes stand for no headers, so that the false after them reaches contentLength.
std::vector<TransferCase> transferCases()
{
    return {
        {"Ok", Identity::Trusted, {200, body}, 1024, true},
        {"OkAtTheSizeLimit", Identity::Trusted, {200, QByteArray(1024, 'x')}, 1024, true},
        {"OkWithoutLength", Identity::Trusted, {200, body, {}, false}, 1024, true},
        {"NotFound", Identity::Trusted, {404, "missing"}, 1024, false, "404"},
        {"RedirectNotFollowed", Identity::Trusted, {302, body, {{"Location", "https://127.0.0.1:1/elsewhere"}}}, 1024,
            false, "302"},
        {"LengthAboveLimit", Identity::Trusted, {200, QByteArray(1025, 'x')}, 1024, false, "1025 bytes"},
        {"BodyAboveLimitWithoutLength", Identity::Trusted, {200, QByteArray(5000, 'x'), {}, false}, 1024, false,
            "larger than"},
        {"UntrustedCertificate", Identity::Untrusted, {200, body}, 1024, false, "issuer certificate"},
        {"CertificateForAnotherHost", Identity::OtherHost, {200, body}, 1024, false, "host name did not match"},
    };
}

class TransferTest : public UpdateTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferTest, GivesDataOnlyForAVerifiedCompleteAnswer)
{
    const TransferCase& c = GetParam();
    UpdateTestServer server(c.identity);
    server.setRoute("/latest_version", c.route);
    // Declared after the server and without a parent, so the downloader is destroyed while the
    // server still exists.
    FileDownloader downloader(QUrl(server.baseAddress() + "/latest_version"), nullptr,
        DownloadLimits{c.maxBytes, std::chrono::milliseconds(20000)});
    // The spy attaches after construction, so the count of 1 below also requires that the signal
    // is not emitted from the constructor. Failures must emit it once too.
    QSignalSpy downloaded(&downloader, &FileDownloader::downloaded);
    ASSERT_TRUE(waitUntil([&] { return downloader.isFinished(); }));

    EXPECT_EQ(downloaded.count(), 1);
    // Stops the test on a mismatch, since the next branch dereferences the optional.
    ASSERT_EQ(downloader.downloadedData().has_value(), c.givesData) << downloader.errorText().toStdString();
    if (c.givesData) {
        EXPECT_EQ(*downloader.downloadedData(), c.route.body);
        EXPECT_TRUE(downloader.errorText().isEmpty());
    } else {
        // contains() holds for an empty piece of text, so the presence of a message is checked on
        // its own.
        EXPECT_FALSE(downloader.errorText().isEmpty());
        EXPECT_TRUE(downloader.errorText().contains(c.error)) << downloader.errorText().toStdString();
    }
    // A redirect is never followed: the one request is all the server sees.
    EXPECT_LE(server.requests().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Routes, TransferTest, ::testing::ValuesIn(transferCases()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, TransferThatStallsEndsWithoutDataAfterTheTimeOut)
{
    UpdateTestServer server;
    // Only the stall flag matters here; the default status and body are never sent.
    Route stall;
    stall.stall = true;
    server.setRoute("/latest_version", stall);
    FileDownloader downloader(
        QUrl(server.baseAddress() + "/latest_version"), nullptr, DownloadLimits{1024, std::chrono::milliseconds(300)});
    // The transfer's own limit is 300 ms and waitUntil() gives up after 20 s, so a time-out that
    // never fires fails here and does not hang the run.
    ASSERT_TRUE(waitUntil([&] { return downloader.isFinished(); }));
    EXPECT_FALSE(downloader.downloadedData().has_value());
    EXPECT_TRUE(downloader.errorText().contains("No data arrived")) << downloader.errorText().toStdString();
    // On a loaded machine the time-out may end the transfer before the handshake completes, so the
    // server sees the request at most once.
    EXPECT_LE(server.requests().size(), 1);
}

TEST_F(UpdateTest, AddressThatIsNotHttpsIsRefusedWithoutARequest)
{
    UpdateTestServer server;
    QString address = server.baseAddress();
    // Only the scheme changes; host and port remain those of the running server, so the refusal
    // cannot come from a wrong address.
    address.replace("https://", "http://");
    FileDownloader downloader(QUrl(address + "/latest_version"), nullptr, textDownloadLimits());
    ASSERT_TRUE(waitUntil([&] { return downloader.isFinished(); }));
    EXPECT_FALSE(downloader.downloadedData().has_value());
    EXPECT_TRUE(downloader.errorText().contains("not an https address"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateTest, ProgressIsForwarded)
{
    UpdateTestServer server;
    const QByteArray installer(200000, 'i');
    server.setRoute("/TalvoSetup_1.0.2.exe", {200, installer});
    FileDownloader downloader(QUrl(server.baseAddress() + "/TalvoSetup_1.0.2.exe"), nullptr, installerDownloadLimits());
    QSignalSpy progress(&downloader, &FileDownloader::progress);
    ASSERT_TRUE(waitUntil([&] { return downloader.isFinished(); }));
    ASSERT_TRUE(downloader.downloadedData().has_value());
    // Guards last(), which needs a non-empty list. How many reports arrive depends on how the data
    // is split up, so only the final one is compared.
    ASSERT_GE(progress.count(), 1);
    // The route sends a Content-Length by default, so the full size can be known: both numbers end
    // at 200000.
    EXPECT_EQ(progress.last().at(0).toLongLong(), installer.size());
    EXPECT_EQ(progress.last().at(1).toLongLong(), installer.size());
}

} // namespace
} // namespace TalvoQt::Testing
