#include "SingleInstance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString socketPath() { return SingleInstance::folder() + QStringLiteral("/instance.socket"); }

} // namespace

QString SingleInstance::folder()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/TalvoStudio");
    return QDir::tempPath() + QStringLiteral("/TalvoStudio-%1").arg(getuid());
}

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
    delete server;
    if (lockFile >= 0)
        close(lockFile);
}

bool SingleInstance::acquire()
{
    const QByteArray dir = QFile::encodeName(folder());
    if (mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
        return true; // no folder to lock in: the rule cannot hold, the program still runs
    // A folder that another user made, or that others may enter, is not ours to trust.
    struct stat info {};
    if (lstat(dir.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()
        || (info.st_mode & 0077) != 0)
        return true;
    lockFile = open((dir + "/instance.lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFile < 0)
        return true;
    if (flock(lockFile, LOCK_EX | LOCK_NB) != 0) {
        close(lockFile);
        lockFile = -1;
        return false;
    }
    return true;
}

bool SingleInstance::handOver(const QString& message)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(2000))
        return false;
    socket.write(message.toUtf8() + '\n');
    socket.flush();
    const bool written = socket.waitForBytesWritten(2000) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return written;
}

void SingleInstance::listen(std::function<void(const QString&)> handler)
{
    if (lockFile < 0)
        return;
    received = std::move(handler);
    server = new QLocalServer;
    // The lock is held, so a socket left by a crashed holder is stale.
    QLocalServer::removeServer(socketPath());
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath()))
        return;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                    if (received)
                        received(line);
                }
            });
        }
    });
}
