/*
 * Runs a small HTTPS service inside the test process and prepares the client side to talk to it.
 * The certificates are made once and shared: the environment installs the test CA as the client's
 * trust list, and each server picks a leaf certificate from the same set. Server, client and test
 * share one event loop, so nothing moves until a test runs it, usually through waitUntil(). The
 * fixture separates the tests by giving each its own folder and settings path, emptying the
 * exception list and deleting leftover objects at the end.
 */
#include "UpdateTestSupport.h"

#include <TalvoCommon/Exception.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkProxy>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

#include <botan/auto_rng.h>
#include <botan/ec_group.h>
#include <botan/ecdsa.h>
#include <botan/pkcs8.h>
#include <botan/x509_ca.h>
#include <botan/x509self.h>

#include <chrono>

namespace TalvoQt::Testing {

namespace {

// Filled by notify() and emptied by takeApplicationExceptions(); it has no lock.
std::vector<std::string> applicationExceptions;

// Shows an exception that escapes an event handler, as the program's application object does,
// and keeps the event loop running.
class RecordingApplication : public QApplication {
public:
    using QApplication::QApplication;

    // Qt does not support exceptions passing through its event loop, so they are caught here,
    // around the delivery of each event. The false tells Qt that the event was not handled.
    bool notify(QObject* receiver, QEvent* event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            applicationExceptions.push_back(Talvo::toString(e));
        }
        return false;
    }
};

// The private keys of the two CAs are not kept, because all signing is finished when identities()
// returns.
struct Identities {
    QSslCertificate ca;
    QSslCertificate trusted;
    QSslKey trustedKey;
    QSslCertificate otherHost;
    QSslKey otherHostKey;
    QSslCertificate untrusted;
    QSslKey untrustedKey;
};

// PEM text carries the key from Botan to Qt. The algorithm named here must match the key type, or
// Qt returns a null key.
QSslKey toQt(const Botan::Private_Key& key)
{
    return QSslKey(QByteArray::fromStdString(Botan::PKCS8::PEM_encode(key)), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
}

QSslCertificate toQt(const Botan::X509_Certificate& certificate)
{
    return QSslCertificate(QByteArray::fromStdString(certificate.PEM_encode()), QSsl::Pem);
}

// Elliptic-curve keys: made in milliseconds, also under the sanitizers.
const Identities& identities()
{
    // Built on the first call and kept for the process, so the CA that the client trusts is the
    // one that signed the servers' certificates.
    static const Identities made = [] {
        Botan::AutoSeeded_RNG rng;
        const Botan::EC_Group group("secp256r1");
        const auto now = std::chrono::system_clock::now();
        // Starts an hour back, so that a small difference in clock or rounding cannot make a
        // certificate "not yet valid".
        const Botan::X509_Time from(now - std::chrono::hours(1));
        const Botan::X509_Time until(now + std::chrono::hours(24));

        auto makeCa = [&](const std::string& name, Botan::ECDSA_PrivateKey& key) {
            Botan::X509_Cert_Options options(name + "/DE/Talvo Labs/Tests");
            options.CA_key();
            options.start = from;
            options.end = until;
            return Botan::X509::create_self_signed_cert(options, key, "SHA-256", rng);
        };
        auto issue = [&](const Botan::X509_Certificate& caCertificate, const Botan::ECDSA_PrivateKey& caKey,
                         const Botan::ECDSA_PrivateKey& key, const std::string& commonName, const std::string& ip,
                         const std::string& dns) {
            Botan::X509_Cert_Options options(commonName + "/DE/Talvo Labs/Tests");
            // These become the subject alternative names, against which the client checks the host
            // it asked for. An empty string adds none.
            options.ip = ip;
            options.dns = dns;
            options.add_ex_constraint("PKIX.ServerAuth");
            const Botan::PKCS10_Request request = Botan::X509::create_cert_req(options, key, "SHA-256", rng);
            const Botan::X509_CA authority(caCertificate, caKey, "SHA-256", rng);
            return authority.sign_request(request, rng, from, until);
        };

        Botan::ECDSA_PrivateKey caKey(rng, group);
        const Botan::X509_Certificate ca = makeCa("Talvo Test CA", caKey);
        // Made just like the test CA but left out of the result, so no client configuration can
        // include it.
        Botan::ECDSA_PrivateKey strangerKey(rng, group);
        const Botan::X509_Certificate stranger = makeCa("Unknown CA", strangerKey);

        Botan::ECDSA_PrivateKey trustedKey(rng, group);
        Botan::ECDSA_PrivateKey otherHostKey(rng, group);
        Botan::ECDSA_PrivateKey untrustedKey(rng, group);
        Identities result;
        result.ca = toQt(ca);
        result.trusted = toQt(issue(ca, caKey, trustedKey, "127.0.0.1", "127.0.0.1", ""));
        result.trustedKey = toQt(trustedKey);
        // The issuer is the trusted one and only the name differs, so this identity fails on the
        // host name alone.
        result.otherHost = toQt(issue(ca, caKey, otherHostKey, "update.invalid", "", "update.invalid"));
        result.otherHostKey = toQt(otherHostKey);
        // The address is right and only the issuer differs, so this one fails on the chain alone.
        result.untrusted = toQt(issue(stranger, strangerKey, untrustedKey, "127.0.0.1", "127.0.0.1", ""));
        result.untrustedKey = toQt(untrustedKey);
        return result;
    }();
    return made;
}

class UpdateEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Must come before the application is constructed, which is when Qt picks its platform
        // plugin.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // Never destroyed: the offscreen platform leaves its screen behind when the
        // application goes, which the leak checker would report on every run.
        if (application == nullptr)
            application = new RecordingApplication(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Talvo Labs"));
        QCoreApplication::setApplicationName(QStringLiteral("Talvo Studio"));
        // Requests go straight to the loopback server even on a machine that has a proxy
        // configured.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // The client trusts the test CA and no other.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates({identities().ca});
        // Connections take the default configuration when they are created, so this has to run
        // before a test opens one.
        QSslConfiguration::setDefaultConfiguration(tls);
    }

private:
    int argc = 1;
    char name[16] = "update-tests";
    char* argv[2] = {name, nullptr};
    QApplication* application = nullptr;
};

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the object.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new UpdateEnvironment);

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

const QSslCertificate& testCa() { return identities().ca; }

UpdateTestServer::UpdateTestServer(Identity identity)
{
    const Identities& all = identities();
    switch (identity) {
    case Identity::Trusted:
        certificate = all.trusted;
        key = all.trustedKey;
        break;
    case Identity::OtherHost:
        certificate = all.otherHost;
        key = all.otherHostKey;
        break;
    case Identity::Untrusted:
        certificate = all.untrusted;
        key = all.untrustedKey;
        break;
    }
    // Qt reports unreadable PEM only as a null object; without this check the failure would
    // surface later as a puzzling handshake error.
    if (certificate.isNull() || key.isNull())
        throw std::runtime_error("the test certificate or key did not load");
    // Port 0 lets the system choose a free port, so test processes can run side by side;
    // baseAddress() reads the chosen one.
    if (!listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the test server cannot listen: " + errorString().toStdString());
}

UpdateTestServer::~UpdateTestServer() { close(); }

// A second route for the same path replaces the first. The route is looked up when a request
// arrives, so it may be set after construction.
void UpdateTestServer::setRoute(const QString& path, Route route) { routes.insert(path, std::move(route)); }

void UpdateTestServer::releaseHeld()
{
    // The pointer is null when the client has gone and its socket was deleted; that answer is
    // dropped.
    for (auto& [socket, rest] : held)
        if (socket) {
            socket->write(rest);
            socket->disconnectFromHost();
        }
    held.clear();
}

QString UpdateTestServer::baseAddress() const { return QStringLiteral("https://127.0.0.1:%1").arg(serverPort()); }

void UpdateTestServer::incomingConnection(qintptr descriptor)
{
    // Overriding this hook puts a TLS socket in place of the plain one that QTcpServer would
    // create. The server is its parent, so it goes with the server at the latest.
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(key);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // A request may arrive in several pieces, so the bytes are gathered in a buffer that lives as
    // long as the connected handler.
    auto request = std::make_shared<QByteArray>();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, request] {
        *request += socket->readAll();
        // An empty line ends the request headers; until it has arrived, the handler waits for more
        // data.
        const int end = request->indexOf("\r\n\r\n");
        if (end < 0 || request->isEmpty())
            return;
        // "GET /latest_version HTTP/1.1" splits into three parts, and the second is the path.
        const QList<QByteArray> line = request->left(request->indexOf("\r\n")).split(' ');
        request->clear();
        const QString path = line.size() >= 2 ? QString::fromLatin1(line[1]) : QString();
        // Recorded before the route is looked up, so unknown and stalled paths count as requests
        // too.
        requestPaths << path;
        const Route route = routes.value(path, Route{404, "no such resource", {}, true, false});
        // The socket stays open and silent, which leaves it to the client to end the transfer.
        if (route.stall)
            return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + " " + reason(route.status) + "\r\n";
        for (const auto& [name, value] : route.headers)
            response += name + ": " + value + "\r\n";
        if (route.contentLength)
            response += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        response += "Connection: close\r\n\r\n";
        if (route.hold) {
            // The division rounds down: a body of 5 bytes sends 2 now and holds 3. The
            // Content-Length above still states all 5.
            const int half = route.body.size() / 2;
            socket->write(response + route.body.left(half));
            held.emplace_back(socket, route.body.mid(half));
            return;
        }
        socket->write(response + route.body);
        // Closes only after the pending bytes are written, which also marks the end of a body sent
        // without a length.
        socket->disconnectFromHost();
    });
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // Comes last, because the handshake needs the certificate and key set above.
    socket->startServerEncryption();
}

QByteArray sha1Hex(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex(); }

bool waitUntil(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }

std::vector<std::string> takeApplicationExceptions()
{
    std::vector<std::string> taken;
    // The swap empties the shared list, so each exception is handed out once.
    taken.swap(applicationExceptions);
    return taken;
}

UpdateTest::UpdateTest() : temporary("TMPDIR", folder.path().string())
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder.file("config")));
    // Drops what an earlier test left behind, so that it is not blamed on this one.
    takeApplicationExceptions();
}

UpdateTest::~UpdateTest()
{
    // Replies and sockets that were cut off go before the next test.
    QCoreApplication::processEvents();
    // processEvents() does not carry out deferred deletions outside a running event loop, so they
    // are sent explicitly, after the events that may have requested them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The callbacks hold a pointer to the fixture and must not be called after it is gone. They read
// handlerFails and answer when called, so a test may change either after this returns.
UpdateServices UpdateTest::services(const UpdateTestServer& server)
{
    UpdateServices result;
    result.baseAddress = server.baseAddress();
    result.runFile = [this](const QString& path) {
        // Throws before anything is recorded, so a failed hand-over leaves both lists unchanged.
        if (handlerFails)
            throw Talvo::RuntimeException("failed to run " + path.toStdString() + ":\nno handler");
        handedOver.push_back(path);
        QFile file(path);
        // Read at once, since the file may be changed or removed later. An unreadable file adds an
        // empty entry, which keeps the two lists the same length.
        handedOverContent.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    };
    result.quit = [this] { ++quits; };
    result.confirm = [this](QWidget*, const QString& question) {
        EXPECT_EQ(question, "The application needs to close to proceed. Continue?");
        ++questions;
        return answer;
    };
    return result;
}

} // namespace TalvoQt::Testing
