#include <TalvoStudio/CopyFolder.h>

#include <TalvoStudio/StudioLog.h>

#include <TalvoCommon/InternalExceptions.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Talvo {

namespace {

constexpr char namePrefix[] = "talvo-frame-copy-";
// Held by the program that made the folder; made under another name and renamed into place once
// locked, so that a folder whose lock file is there and free was left by a program that ended.
constexpr char lockName[] = "owner.lock";
constexpr char newLockName[] = "owner.lock.new";

// The folders the termination handler removes. A slot is written only while its state is
// `writing`, and read by the handler only once it took the slot from `published`: the handler
// takes no lock and allocates nothing.
enum SlotState : int { freeSlot, writing, published, taken };
struct Slot {
    std::atomic<int> state{freeSlot};
    int descriptor = -1;
    char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
Slot slots[16];

int publish(int descriptor, const QByteArray& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < int(std::size(slots)); ++i) {
        int expected = freeSlot;
        if (!slots[i].state.compare_exchange_strong(expected, writing))
            continue;
        slots[i].descriptor = descriptor;
        std::memcpy(slots[i].path, path.constData(), std::size_t(path.size()) + 1);
        slots[i].state.store(published);
        return i;
    }
    // Not covered on termination; a later start removes it.
    return -1;
}

// False when the termination handler took the slot: the folder is its to remove.
bool withdraw(int slot)
{
    int expected = published;
    return slot < 0 || slots[slot].state.compare_exchange_strong(expected, freeSlot);
}

bool isDotOrDotDot(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes the files of the open folder; a copy folder holds no folders. Async-signal-safe, for
// the termination handler. True once a pass found nothing left.
bool emptyFolder(int folder)
{
    alignas(struct dirent64) char buffer[2048];
    for (int pass = 0; pass < 4; ++pass) {
        if (::lseek(folder, 0, SEEK_SET) != 0)
            return false;
        bool found = false;
        bool removed = false;
        for (;;) {
            const ssize_t got = ::getdents64(folder, buffer, sizeof buffer);
            if (got < 0)
                return false;
            if (got == 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                if (isDotOrDotDot(entry->d_name))
                    continue;
                found = true;
                removed = ::unlinkat(folder, entry->d_name, 0) == 0 || removed;
            }
        }
        if (!found)
            return true;
        if (!removed)
            return false;
    }
    return false;
}

// Empties and removes the folder; async-signal-safe. A checker that still writes may add a file
// between the two: it is tried again for a moment.
void removeFolder(int folder, const char* path)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        emptyFolder(folder);
        if (::rmdir(path) == 0 || errno != ENOTEMPTY)
            return;
        const timespec pause{0, 20 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

std::string lastError() { return std::strerror(errno); }

QString mebibytes(std::int64_t bytes)
{
    return QStringLiteral("%1 MiB").arg(QString::number(double(bytes) / double(1 << 20), 'f', 1));
}

// The folder made in `place` (itself made first when `create` is set), locked; no descriptor,
// and `why` set, when the place cannot hold it.
struct Made {
    QString path;
    int descriptor = -1;
    int lock = -1;
};
Made makeIn(const QString& place, bool create, std::int64_t needed, std::string& why)
{
    const std::string local = QFile::encodeName(place).toStdString();
    std::error_code failed;
    if (create)
        std::filesystem::create_directories(local, failed);
    if (failed) {
        why = "cannot be made (" + failed.message() + ")";
        return {};
    }
    struct statvfs space {};
    if (::statvfs(local.c_str(), &space) != 0) {
        why = "cannot be examined (" + lastError() + ")";
        return {};
    }
    const std::int64_t available = std::int64_t(space.f_bavail) * std::int64_t(space.f_frsize);
    if (available < needed) {
        why = "has " + mebibytes(available).toStdString() + " free";
        return {};
    }
    // Made with the owner's rights alone, so no one else puts another file in the copy's place.
    std::string name = local + "/" + namePrefix + "XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {
        why = "cannot hold the copy's folder (" + lastError() + ")";
        return {};
    }
    Made made{QFile::decodeName(name.c_str()), -1, -1};
    made.descriptor = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (made.descriptor >= 0)
        made.lock = ::openat(made.descriptor, newLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (made.lock < 0 || ::flock(made.lock, LOCK_EX | LOCK_NB) != 0
        || ::renameat(made.descriptor, newLockName, made.descriptor, lockName) != 0) {
        why = "cannot hold the copy's folder (" + lastError() + ")";
        // What was made of it goes again.
        if (made.descriptor >= 0) {
            emptyFolder(made.descriptor);
            ::close(made.descriptor);
        }
        if (made.lock >= 0)
            ::close(made.lock);
        ::rmdir(name.c_str());
        return {};
    }
    return made;
}

// Removes the copy folder `name` in the open place when the program that made it ended.
void removeIfLeftOver(int place, const char* name, const QString& shown)
{
    struct stat seen {};
    if (::fstatat(place, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != ::getuid())
        return;
    const int folder = ::openat(place, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    struct stat opened {};
    const int owner = ::fstat(folder, &opened) == 0 && opened.st_dev == seen.st_dev && opened.st_ino == seen.st_ino
            && opened.st_uid == ::getuid()
        ? ::openat(folder, lockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
        : -1;
    // No lock file: a folder being made, or none of ours.
    if (owner >= 0 && ::fstat(owner, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::getuid()
        && ::flock(owner, LOCK_EX | LOCK_NB) == 0) {
        emptyFolder(folder);
        if (::unlinkat(place, name, AT_REMOVEDIR) == 0)
            StudioLog::logInfo("Removed the copy folder " + QFile::encodeName(shown).toStdString()
                + " that a program which was ended left");
    }
    if (owner >= 0)
        ::close(owner);
    ::close(folder);
}

// The actions of the termination signals before ours.
constexpr int terminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction previousActions[std::size(terminationSignals)];

void removeCopiesThenGoOn(int signal, siginfo_t* info, void* context)
{
    const int saved = errno;
    for (Slot& slot : slots) {
        int expected = published;
        if (slot.state.compare_exchange_strong(expected, taken))
            removeFolder(slot.descriptor, slot.path);
    }
    errno = saved;
    for (std::size_t i = 0; i < std::size(terminationSignals); ++i) {
        if (terminationSignals[i] != signal)
            continue;
        const struct sigaction& previous = previousActions[i];
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
        if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
            previous.sa_handler(signal);
            return;
        }
    }
    // The default action: the process ends by the signal, as its sender expects.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
}

bool isOurs(const struct sigaction& action)
{
    return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == &removeCopiesThenGoOn;
}

} // namespace

CopyFolder::CopyFolder(const std::string& shown, std::int64_t bytes, int files)
{
    const std::int64_t needed = room(bytes, files);
    std::string refused;
    const QStringList tried = places();
    for (const QString& place : tried) {
        std::string why;
        // The temporary folder is the system's; the program's cache folder is made when needed.
        Made made = makeIn(place, place != tried.front(), needed, why);
        if (made.descriptor >= 0) {
            folder = made.path;
            descriptor = made.descriptor;
            lock = made.lock;
            slot = publish(descriptor, QFile::encodeName(folder));
            return;
        }
        refused += "; " + QFile::encodeName(place).toStdString() + " " + why;
    }
    throw RuntimeException(
        "Cannot copy " + shown + " for its check: the copy needs " + mebibytes(needed).toStdString() + refused);
}

CopyFolder::~CopyFolder()
{
    // Taken by the termination handler, which removes it while the process ends.
    if (!withdraw(slot))
        return;
    removeFolder(descriptor, QFile::encodeName(folder).constData());
    ::close(descriptor);
    // Released once the folder is gone: a start meanwhile finds its lock held.
    ::close(lock);
}

std::int64_t CopyFolder::room(std::int64_t bytes, int files)
{
    // The checker removes the copy once it read it and then writes the frame anew, mostly with
    // the chunks it read, else compressed anew, which may come out somewhat larger than a file
    // compressed harder; and the file system's own blocks for the folder, and what others write
    // meanwhile. A recording's copy stays until its rewrite is written: then both are there at once.
    return std::int64_t(files) * (bytes + bytes / 4) + (std::int64_t(1) << 20);
}

QStringList CopyFolder::places()
{
    QStringList found{QDir::tempPath()};
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!cache.isEmpty() && QDir::cleanPath(cache) != found.front())
        found << QDir::cleanPath(cache);
    return found;
}

void CopyFolder::removeLeftOver()
{
    for (const QString& place : places()) {
        const int opened = ::open(QFile::encodeName(place).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened < 0)
            continue;
        DIR* listing = ::fdopendir(opened);
        if (listing == nullptr) {
            ::close(opened);
            continue;
        }
        const int descriptor = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strncmp(entry->d_name, namePrefix, sizeof namePrefix - 1) == 0)
                removeIfLeftOver(
                    descriptor, entry->d_name, place + QLatin1Char('/') + QFile::decodeName(entry->d_name));
        }
        ::closedir(listing);
    }
}

CopiesRemovedOnTermination::CopiesRemovedOnTermination()
{
    struct sigaction ours {};
    ours.sa_sigaction = &removeCopiesThenGoOn;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&ours.sa_mask);
    for (const int signal : terminationSignals)
        sigaddset(&ours.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(terminationSignals); ++i) {
        struct sigaction previous {};
        if (::sigaction(terminationSignals[i], nullptr, &previous) != 0 || isOurs(previous)
            || (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN))
            continue;
        // Stored before the handler can run.
        previousActions[i] = previous;
        installed[i] = ::sigaction(terminationSignals[i], &ours, nullptr) == 0;
    }
}

CopiesRemovedOnTermination::~CopiesRemovedOnTermination()
{
    for (std::size_t i = 0; i < std::size(terminationSignals); ++i) {
        if (!installed[i])
            continue;
        struct sigaction current {};
        // One put there after ours stays.
        if (::sigaction(terminationSignals[i], nullptr, &current) == 0 && isOurs(current))
            ::sigaction(terminationSignals[i], &previousActions[i], nullptr);
    }
}

} // namespace Talvo
