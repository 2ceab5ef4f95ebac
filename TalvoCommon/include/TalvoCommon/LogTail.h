#pragma once

#include <TalvoCommon/Export.h>
#include <TalvoCommon/Traits.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Talvo {

class LogDecryptor;

// Follows encrypted log files while they grow: every line already in a file and every line
// appended later is decrypted and handed to the callback with the file's path as given.
// Works only when the library configuration keeps the log in one file (RotationCount 0)
// that is flushed regularly (WriteInterval above 0); refuses to start otherwise.
//
// The callback runs on the caller's thread for the lines a file holds when it is added, and
// on the follower's own thread for later lines; never on two threads at once. It must not
// call this object. A line still being written is delivered once its line feed arrives, or
// when the file is no longer followed (removed, or the follower destroyed), on the thread that
// ended the following; a file that was emptied is read again from its start.
class TALVO_COMMON_API LogTail : Traits::NoMoveNoCopy {
public:
    using Callback = std::function<void(const std::string& file, const std::string& line)>;

    LogTail(const std::vector<std::string>& files, Callback callback);
    LogTail(const std::string& file, Callback callback);
    explicit LogTail(Callback callback);
    ~LogTail();

    // IOException "Failed to open '<path>'" when the file cannot be opened or is a folder; a
    // path already followed is left as it is.
    void addFile(const std::string& path);
    void addFiles(const std::vector<std::string>& paths);
    // A path that is not followed is ignored.
    void removeFile(const std::string& path);
    void removeFiles(const std::vector<std::string>& paths);
    // Follows exactly these files; those already followed keep their position.
    void setFile(const std::string& path);
    void setFiles(const std::vector<std::string>& paths);
    void clear();

private:
    struct Entry;

    void addLocked(const std::string& path);
    // Takes the entries `ending` selects out of the list and delivers what they still hold.
    void finishLocked(const std::function<bool(const Entry&)>& ending);
    void finish(Entry& entry);
    void readPass(Entry& entry);
    void deliver(const std::string& path, const std::string& line);
    void run();

    std::vector<std::unique_ptr<Entry>> files;
    std::atomic<bool> stopping{false};
    std::future<void> worker;
    Callback callback;
    std::unique_ptr<LogDecryptor> decryptor;
    std::mutex mutex;
};

} // namespace Talvo
