#pragma once

// What the update tests share: a local HTTPS update service on 127.0.0.1 with certificates made
// for this test run, one offscreen application that records the exceptions reaching it (as the
// program's application object shows them), a private temporary folder and settings store per
// test, and injected services that record what would leave the program.

#include <TalvoStudio/Updater.h>
#include <TalvoTesting/ScopedEnvironment.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslSocket>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace TalvoQt::Testing {

// One answer of the test service.
struct Route {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Without a length the body ends when the connection closes (the size is not known).
    bool contentLength = true;
    // Reads the request and never answers.
    bool stall = false;
    // Sends the headers and the first half of the body, the rest on releaseHeld().
    bool hold = false;
};

// Which certificate the service shows.
enum class Identity {
    Trusted,   // for 127.0.0.1, issued by the test CA
    OtherHost, // for another host name only, issued by the test CA
    Untrusted, // for 127.0.0.1, issued by a CA nobody trusts
};

// The test CA, which the client trusts and nothing else.
const QSslCertificate& testCa();

// HTTP/1.1 over TLS on 127.0.0.1, one request per connection; unknown paths get 404.
class UpdateTestServer : public QTcpServer {
public:
    explicit UpdateTestServer(Identity identity = Identity::Trusted);
    ~UpdateTestServer() override;

    void setRoute(const QString& path, Route route);
    // Sends the rest of every held answer.
    void releaseHeld();
    // Whether an answer is held.
    bool holding() const { return !held.empty(); }
    // "https://127.0.0.1:<port>"
    QString baseAddress() const;
    // The request paths in the order they arrived.
    QStringList requests() const { return requestPaths; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate certificate;
    QSslKey key;
    QHash<QString, Route> routes;
    QStringList requestPaths;
    std::vector<std::pair<QPointer<QSslSocket>, QByteArray>> held;
};

// The 40 lowercase hexadecimal digits of the SHA-1 digest of `data`.
QByteArray sha1Hex(const QByteArray& data);

// Waits (running the event loop) until `done` holds; false after a generous bound.
bool waitUntil(const std::function<bool()>& done);

// The texts of the exceptions that reached the application's event handler since the last call.
std::vector<std::string> takeApplicationExceptions();

class UpdateTest : public ::testing::Test {
protected:
    UpdateTest();
    ~UpdateTest() override;

    // Services that record the hand-over, the quit and the question instead of acting.
    UpdateServices services(const UpdateTestServer& server);

    Talvo::Testing::TemporaryFolder folder;
    // The answer to the close question.
    bool answer = true;
    int questions = 0;
    int quits = 0;
    // The paths handed to the desktop's handler, and each file's content at that moment.
    std::vector<QString> handedOver;
    std::vector<QByteArray> handedOverContent;
    // Set to make the handler fail.
    bool handlerFails = false;

private:
    Talvo::Testing::ScopedEnvironment temporary;
};

} // namespace TalvoQt::Testing
