#pragma once

#include "DeviceLock.h"

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Talvo::Projector::Testing {

// Holds a controller's lock in a child process until destroyed.
//
// The child of a process with threads (a controller's reader, say) may only make plain system
// calls: a lock another thread held at the fork, the allocator's among them, stays held in the
// child for ever. So it takes the flock on the file that DeviceLock uses itself.
class LockInOtherProcess {
public:
    LockInOtherProcess(const std::filesystem::path& directory, const std::string& devicePath)
    {
        const std::string file = DeviceLock::lockFile(directory, devicePath).string();
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_CREAT, 0644);
            char answer = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            char ignored = 0;
            if (::write(ready[1], &answer, 1) == 1)
                static_cast<void>(::read(release[0], &ignored, 1));
            ::_exit(0);
        }
        char answer = 0;
        holding = child > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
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

    bool holds() const { return holding; }

private:
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    pid_t child = -1;
    bool holding = false;
};

} // namespace Talvo::Projector::Testing
