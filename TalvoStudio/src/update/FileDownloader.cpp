/*
 * Runs one HTTPS GET whose outcome is settled in finish(). The constructor starts the request, and
 * the header and body checks stop a refused transfer through fail(), whose abort makes the reply
 * emit finished and so runs finish() before fail() returns. finish() settles data or error, drops
 * the reply and queues downloaded(). The first reason stored in error is the one kept, and data
 * stays absent when there is one.
 */
#include <TalvoStudio/Updater.h>

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

namespace TalvoQt {

FileDownloader::FileDownloader(const QUrl& address, QObject* parent, DownloadLimits limits)
    : QObject(parent), manager(new QNetworkAccessManager(this)), limits(limits)
{
    // The address is the program's own, but a wrong one must never fetch code in the clear.
    if (address.scheme() != QLatin1String("https") || address.host().isEmpty()) {
        fail(QStringLiteral("Refused to download from '%1': not an https address").arg(address.toString()));
        // With no reply there is nothing to abort, so finish() is called directly. Its signal is
        // queued, so a caller that connects right after construction still gets it.
        finish();
        return;
    }
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(static_cast<int>(limits.transferTimeout.count()));
    QSslConfiguration tls = request.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    reply = manager->get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, &FileDownloader::checkHeaders);
    connect(reply, &QNetworkReply::readyRead, this, &FileDownloader::readBody);
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (!ended)
            Q_EMIT progress(received, total);
    });
    connect(reply, &QNetworkReply::sslErrors, this, [this](const QList<QSslError>& errors) {
        // Never ignored: the reply fails; the reasons make its error text.
        for (const QSslError& e : errors)
            tlsErrors << e.errorString();
    });
    connect(reply, &QNetworkReply::finished, this, &FileDownloader::finish);
}

FileDownloader::~FileDownloader()
{
    // abort() emits finished at once; without the disconnect, finish() would run on an object that
    // is being destroyed.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
    }
}

std::optional<QByteArray>& FileDownloader::downloadedData() { return data; }

QString FileDownloader::errorText() const { return error; }

void FileDownloader::checkHeaders()
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        fail(QStringLiteral("The server answered with HTTP status %1").arg(status.toInt()));
        return;
    }
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // A length equal to the limit passes: with 1024 allowed, 1025 is refused. A reply may give no
    // length, so readBody() counts the bytes as well.
    if (known && length > limits.maxBytes)
        fail(QStringLiteral("The resource has %1 bytes, more than the %2 allowed").arg(length).arg(limits.maxBytes));
}

void FileDownloader::readBody()
{
    if (ended)
        return;
    body += reply->readAll();
    // During a transfer, fail() has cleared body and set reply to null when it returns, so neither
    // may be used after it.
    if (body.size() > limits.maxBytes)
        fail(QStringLiteral("The resource is larger than the %1 bytes allowed").arg(limits.maxBytes));
}

void FileDownloader::fail(const QString& reason)
{
    if (error.isEmpty())
        error = reason;
    // Aborting finishes the reply at once, which ends the transfer without data.
    if (reply && !ended)
        reply->abort();
}

void FileDownloader::finish()
{
    if (ended)
        return;
    if (reply && error.isEmpty()) {
        // Takes bytes still buffered in the reply. A body over the limit sets error here, which
        // the empty branch below keeps.
        readBody();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!error.isEmpty()) {
        } else if (reply->error() == QNetworkReply::OperationCanceledError) {
            // Only the transfer time-out cancels a reply that this object did not abort.
            error = QStringLiteral("No data arrived for %1 ms").arg(limits.transferTimeout.count());
        } else if (reply->error() != QNetworkReply::NoError) {
            error = reply->errorString();
            if (!tlsErrors.isEmpty())
                error += QStringLiteral(": ") + tlsErrors.join(QStringLiteral("; "));
        } else if (status.toInt() != 200) {
            error = QStringLiteral("The server answered with HTTP status %1").arg(status.toInt());
        }
    }
    ended = true;
    // Status 200 without a body is a success: data then holds an empty array, which differs from
    // absent.
    if (error.isEmpty())
        data = std::move(body);
    body.clear();
    if (reply) {
        reply->disconnect(this);
        // finish() can run inside a signal of this reply, so the deletion waits for the event
        // loop.
        reply->deleteLater();
        reply = nullptr;
    }
    // The handlers may throw; they run from an event of their own, not inside the network code.
    QMetaObject::invokeMethod(
        this,
        [this] {
            reported = true;
            Q_EMIT downloaded();
        },
        Qt::QueuedConnection);
}

} // namespace TalvoQt
