#pragma once

#include "DeviceLock.h"

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Talvo::Projector::Testing {

// Holds a controller's lock in a child process until destroyed.
//
// The child of a process with threads (a controller's reader, say) may only make plain system
// calls: a lock another thread held at the fork, the allocator's among them, stays held in the
// child for ever. So every text it needs is made before the fork.
//
// As another user (uid >= 0, the process must be root) the child takes the lock every way a
// user outside the device's group could: a read-only flock on the device and on the lock file
// in the folder, which it creates there when the folder lets it. Otherwise it takes the lock
// as DeviceLock does.
class LockInOtherProcess {
public:
    LockInOtherProcess(const std::filesystem::path& directory, const std::string& devicePath, int uid = -1)
    {
        const std::string target = DeviceLock::lockTarget(directory, devicePath).string();
        const std::string lockFile = DeviceLock::lockFile(directory, devicePath).string();
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            char answer = 'n';
            if (uid < 0) {
                const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT, 0660);
                answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            } else if (::setgroups(0, nullptr) == 0 && ::setgid(gid_t(uid)) == 0 && ::setuid(uid_t(uid)) == 0) {
                answer = 'u';
                for (const char* file : {devicePath.c_str(), lockFile.c_str()}) {
                    int fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_CREAT, 0644);
                    if (fd < 0)
                        fd = ::open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
                        answer = 'y';
                }
            }
            char ignored = 0;
            if (::write(ready[1], &answer, 1) == 1)
                static_cast<void>(::read(release[0], &ignored, 1));
            ::_exit(0);
        }
        char answer = 0;
        if (child > 0 && ::read(ready[0], &answer, 1) == 1) {
            holding = answer == 'y';
            ran = answer != 'n';
        }
    }

    ~LockInOtherProcess()
    {
        if (child > 0) {
            static_cast<void>(::write(release[1], "x", 1));
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        for (int fd : {ready[0], ready[1], release[0], release[1]})
            if (fd >= 0)
                ::close(fd);
    }

    LockInOtherProcess(const LockInOtherProcess&) = delete;
    LockInOtherProcess& operator=(const LockInOtherProcess&) = delete;

    // Whether the child holds a lock on the device's lock target or lock file.
    bool holds() const { return holding; }
    // As another user: whether the child became that user and made its attempts.
    bool becameTheUser() const { return ran; }

private:
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    pid_t child = -1;
    bool holding = false;
    bool ran = false;
};

} // namespace Talvo::Projector::Testing
