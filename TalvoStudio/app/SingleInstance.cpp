#include "SingleInstance.h"

#include <TalvoCommon/InternalExceptions.h>

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QStringList>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// An open descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int release() { return std::exchange(fd, -1); }
};

std::string lastError() { return std::strerror(errno); }

// Makes the folders of `folder` below `base` that are missing, closed to others. The base is the
// system's or the home, never made: a missing one is a refusal. Throws, naming the folder and
// why, where one cannot be made.
void makeFolders(const QString& base, const QString& folder, const char* baseName)
{
    const QString below = folder.mid(base.size());
    QString made = base;
    for (const QString& name : below.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        made += QLatin1Char('/') + name;
        const QByteArray path = QFile::encodeName(made);
        if (::mkdir(path.constData(), 0700) == 0)
            continue;
        const int error = errno;
        struct stat info {};
        if (error == ENOENT && made.size() == base.size() + 1 + name.size())
            throw Talvo::RuntimeException(
                std::string(baseName) + " " + QFile::encodeName(base).toStdString() + " does not exist");
        if (error != EEXIST)
            throw Talvo::RuntimeException(
                "the folder " + path.toStdString() + " cannot be made (" + std::strerror(error) + ")");
        // The lock's own folder is examined where it is opened.
        if (made.size() < folder.size() && (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)))
            throw Talvo::RuntimeException(path.toStdString() + " is not a folder");
    }
}

// The lock file in the folder, open and locked; -1 when another instance holds the lock.
// Throws, with the reason, when the folder is not the user's own or the file cannot be made.
int lockIn(const QString& folder, bool& held)
{
    const QByteArray path = QFile::encodeName(folder);
    // Opened without following a link, then checked on the open folder itself, so that what is
    // checked is what is used.
    Descriptor dir(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0)
        throw Talvo::RuntimeException("not a folder that can be opened (" + lastError() + ")");
    struct stat info {};
    if (::fstat(dir.fd, &info) != 0)
        throw Talvo::RuntimeException("cannot be examined (" + lastError() + ")");
    if (info.st_uid != ::getuid())
        throw Talvo::RuntimeException("belongs to user id " + std::to_string(info.st_uid) + ", not to this user");
    // The user's own folder, left open to others by mistake: closed again.
    if ((info.st_mode & 0077) != 0 && ::fchmod(dir.fd, 0700) != 0)
        throw Talvo::RuntimeException("is open to other users and cannot be closed (" + lastError() + ")");
    Descriptor file(::openat(dir.fd, "instance.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.fd < 0)
        throw Talvo::RuntimeException("the lock file cannot be made (" + lastError() + ")");
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
        throw Talvo::RuntimeException("the lock file is not the user's own file");
    if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            throw Talvo::RuntimeException("the lock cannot be taken (" + lastError() + ")");
        held = true;
        return -1;
    }
    held = false;
    return file.release();
}

QString homeLockFolder(const SingleInstancePlaces& places)
{
    return places.home + QStringLiteral("/.local/state/TalvoStudio/") + places.machine;
}

} // namespace

QString passwordDatabaseHome()
{
    std::vector<char> buffer(4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return error == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/'
            ? QFile::decodeName(found->pw_dir)
            : QString();
    }
}

QString machineName()
{
    QFile file(QStringLiteral("/etc/machine-id"));
    const QByteArray id = file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray();
    // The id itself is to stay private (machine-id(5)): a hash of it keyed for this use alone.
    if (!id.isEmpty())
        return QString::fromLatin1(
            QMessageAuthenticationCode::hash("TalvoStudio single instance", id, QCryptographicHash::Sha256)
                .toHex()
                .left(32));
    utsname host{};
    QByteArray name = ::uname(&host) == 0 ? QByteArray(host.nodename) : QByteArray();
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    return name.isEmpty() ? QStringLiteral("this-machine") : QString::fromLatin1(name);
}

QStringList SingleInstance::candidateFolders(const Places& places)
{
    const uid_t user = ::getuid();
    const QString id = QString::number(user);
    QStringList folders;
    // Looked at without following a link: a runtime folder that is not the user's own is not used.
    const QString runtime = places.runtimeBase + QLatin1Char('/') + id;
    struct stat info {};
    if (::lstat(QFile::encodeName(runtime).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user
        && (info.st_mode & 0077) == 0)
        folders << runtime + QStringLiteral("/TalvoStudio");
    if (!places.home.isEmpty())
        folders << homeLockFolder(places);
    folders << places.temporaryBase + QStringLiteral("/TalvoStudio-") + id;
    return folders;
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release()
{
    for (const int file : lockFiles)
        ::close(file);
    lockFiles.clear();
    lockFolders.clear();
    lockFolder.clear();
}

bool SingleInstance::acquire()
{
    release();
    std::string refused;
    if (places.home.isEmpty())
        refused += "\nthe home folder: the password database names none for user id " + std::to_string(::getuid());
    const QString home = places.home.isEmpty() ? QString() : homeLockFolder(places);
    for (const QString& candidate : candidateFolders(places)) {
        try {
            // The home's state folders are made too; the runtime and temporary lock folders are
            // the only ones made in theirs.
            if (candidate == home)
                makeFolders(places.home, candidate, "the home folder");
            else
                makeFolders(candidate.left(candidate.lastIndexOf(QLatin1Char('/'))), candidate, "the folder");
            bool held = false;
            const int file = lockIn(candidate, held);
            if (held) {
                release();
                return false;
            }
            lockFiles.push_back(file);
            lockFolders << candidate;
        } catch (const std::exception& e) {
            refused += "\n" + QFile::encodeName(candidate).toStdString() + ": " + e.what();
        }
    }
    if (lockFiles.empty())
        throw Talvo::RuntimeException(
            "No folder of this user can hold the lock that keeps Talvo Studio to one instance:" + refused);
    lockFolder = lockFolders.first();
    return true;
}
