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

// The lock file in the folder, open and locked; -1 when another instance holds the lock.
// Throws, with the reason, when the folder is not the user's own or the file cannot be made.
int lockIn(const QString& folder, bool& held)
{
    const QByteArray path = QFile::encodeName(folder);
    // Only the last folder is made (the home's state folders before, see acquire): the base is
    // the system's, and a missing one is a refusal.
    ::mkdir(path.constData(), 0700);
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

// The folders of the home that hold the lock's folder, made where they are missing.
const char* const homeState[] = {"/.local", "/.local/state", "/.local/state/TalvoStudio"};

QString homeLockFolder(const SingleInstancePlaces& places)
{
    return places.home + QLatin1String(homeState[2]) + QLatin1Char('/') + places.machine;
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
    else
        for (const char* folder : homeState)
            ::mkdir(QFile::encodeName(places.home + QLatin1String(folder)).constData(), 0700);
    for (const QString& candidate : candidateFolders(places)) {
        try {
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
