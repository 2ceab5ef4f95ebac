/*
 * Follows encrypted log files and hands each line, decrypted, to a callback together with its
 * path. Adding a file reads what it already holds on the caller's thread; after that a worker
 * polls every followed file about once per millisecond. The list of files is shared between the
 * two under one mutex, which is also held while callbacks run. A file that is removed, or still
 * followed at destruction, gets a last read that also delivers an unfinished line.
 */
#include <TalvoCommon/LogTail.h>

#include <TalvoCommon/ConfigurationFile.h>
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/LogEncryption.h>

#include "logging/ErrorReport.h"

#include <TalvoCommon/BoostFormat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Talvo {

struct LogTail::Entry {
    explicit Entry(const std::string& path) : path(path), stream(path, std::ios::in) {}

    std::string path;
    std::ifstream stream;
    // Compared with the size on disk to notice that the file was emptied. After reading "abc", a
    // line feed and "de" it is 6, with "de" held in pending.
    std::uint64_t offset = 0; // bytes read so far, the held text included
    std::string pending; // the start of a line whose line feed has not arrived yet
};

namespace {

const Base64Encoding base64;

std::string refusal(const char* message)
{
    return (boost::format(message) % Filesystem::quoted(Filesystem::getConfigFile())).str();
}

} // namespace

LogTail::LogTail(const std::vector<std::string>& paths, Callback callback) : callback(std::move(callback))
{
    const auto& cipher = Encryption::getDefaultSymmetricCipher();
    // Needed before addFiles, which already decrypts and delivers the lines present in the files.
    decryptor = std::make_unique<LogDecryptor>(cipher, Encryption::getHardcodedSymmetricKey(cipher));

    const auto file = loadConfiguration().logging().file();
    const std::uint64_t rotationCount = file.rotationCount().value();
    if (rotationCount != 0)
        throw ArgumentInvalidException(refusal("Can only tail log files when log rotation is disabled. Edit %1% and "
                                               "restart Talvo applicatons to enable this feature"),
            "rotationCount", rotationCount);
    // A negative interval disables the timed flush just as 0 does.
    const std::chrono::milliseconds writeInterval = file.writeInterval().value();
    // Without a timed flush, lines could stay in the writer's buffer for an unbounded time and not
    // show up here.
    if (writeInterval.count() <= 0)
        throw ArgumentInvalidException(refusal("Can only tail log files when write interval is set. Edit %1% and "
                                               "restart Talvo applicatons to enable this feature"),
            "writeInterval", writeInterval);

    addFiles(paths);
    // Started last, so that the worker finds the decryptor and the first files in place. A refusal
    // above leaves no thread behind.
    worker = std::async(std::launch::async, [this] { run(); });
}

LogTail::LogTail(const std::string& file, Callback callback)
    : LogTail(std::vector<std::string>{file}, std::move(callback))
{
}

LogTail::LogTail(Callback callback) : LogTail(std::vector<std::string>{}, std::move(callback)) {}

LogTail::~LogTail()
{
    // The worker checks this once per round, so the wait lasts until its current pass and sleep
    // are over. From then on the files are used by this thread alone and need no lock.
    stopping = true;
    if (worker.valid())
        worker.wait();
    Log::Detail::ErrorReport errors("LogTail");
    for (auto& entry : files) {
        try {
            finish(*entry);
        } catch (const std::exception& e) {
            errors.report(Talvo::toString(e));
        } catch (...) {
            errors.report("a log callback failed with an exception of unknown type");
        }
    }
}

void LogTail::addFile(const std::string& path)
{
    const std::lock_guard lock(mutex);
    addLocked(path);
}

void LogTail::addFiles(const std::vector<std::string>& paths)
{
    const std::lock_guard lock(mutex);
    for (const auto& path : paths)
        addLocked(path);
}

void LogTail::addLocked(const std::string& path)
{
    // Paths are compared as text, so two spellings of one file count as two files. Adding a
    // followed path again delivers nothing twice.
    for (const auto& entry : files)
        if (entry->path == path)
            return;
    // A folder opens as a stream that never yields a line.
    std::error_code error;
    auto entry = std::make_unique<Entry>(path);
    if (!entry->stream.is_open() || std::filesystem::is_directory(path, error))
        throw IOException("Failed to open '" + path + "'");
    // The first pass comes before the file joins the list: if it throws, the file is not followed.
    readPass(*entry);
    files.push_back(std::move(entry));
}

void LogTail::removeFile(const std::string& path)
{
    const std::lock_guard lock(mutex);
    finishLocked([&](const Entry& entry) { return entry.path == path; });
}

// Expects the caller to hold the mutex. The ending entries leave the list before any callback
// runs, so a callback that throws cannot leave emptied pointers in it for the worker to follow.
void LogTail::finishLocked(const std::function<bool(const Entry&)>& ending)
{
    std::vector<std::unique_ptr<Entry>> ended;
    for (auto& entry : files)
        if (ending(*entry))
            ended.push_back(std::move(entry));
    std::erase(files, nullptr);
    for (auto& entry : ended)
        finish(*entry);
}

void LogTail::finish(Entry& entry)
{
    // The file is done with: what is still there is delivered, a last line without its line
    // feed included.
    readPass(entry);
    if (!entry.pending.empty()) {
        // Taken out before delivery, so the text is no longer pending if the callback throws.
        const std::string line = std::move(entry.pending);
        entry.pending.clear();
        deliver(entry.path, line);
    }
}

void LogTail::removeFiles(const std::vector<std::string>& paths)
{
    for (const auto& path : paths)
        removeFile(path);
}

void LogTail::setFile(const std::string& path) { setFiles({path}); }

void LogTail::setFiles(const std::vector<std::string>& paths)
{
    const std::lock_guard lock(mutex);
    // Going from a and b to b and c, this finishes a, leaves b at its position, and the loop below
    // reads c from its start.
    finishLocked([&](const Entry& entry) { return std::find(paths.begin(), paths.end(), entry.path) == paths.end(); });
    for (const auto& path : paths)
        addLocked(path);
}

void LogTail::clear()
{
    const std::lock_guard lock(mutex);
    finishLocked([](const Entry&) { return true; });
}

void LogTail::readPass(Entry& entry)
{
    // The writer empties its file when it would pass its size limit: start again from the top.
    std::error_code error;
    const auto size = std::filesystem::file_size(entry.path, error);
    // With 500 bytes read and a size of 120, the text read before is gone, and so is the rest of
    // any held line. When the size cannot be read, the pass goes on from the old position.
    if (!error && size < entry.offset) {
        entry.stream.clear();
        entry.stream.seekg(0);
        entry.offset = 0;
        entry.pending.clear();
    }

    // Reaching the end of the file sets the stream's end and fail flags, and getline would read
    // nothing more while they stand.
    struct ClearState {
        std::ifstream& stream;
        // The next pass goes on from the same position, also when a callback threw.
        ~ClearState() { stream.clear(); }
    } clearState{entry.stream};

    std::string text;
    while (std::getline(entry.stream, text)) {
        entry.offset += text.size();
        // The end of the file, not a line feed, stopped getline. If "de" is held and "f" with a
        // line feed arrives later, the next pass delivers "def".
        if (entry.stream.eof()) {
            // No line feed yet: the writer is in the middle of this line.
            entry.pending += text;
            break;
        }
        // Counts the line feed, which getline removes from the text.
        entry.offset += 1;
        std::string line = std::move(entry.pending) + text;
        entry.pending.clear();
        deliver(entry.path, line);
    }
}

void LogTail::deliver(const std::string& path, const std::string& line)
{
    try {
        callback(path, decryptor->decrypt(line, base64));
    } catch (...) {
        callback(path, "Failed to decrypt line: " + line);
    }
}

void LogTail::run()
{
    Log::Detail::ErrorReport errors("LogTail");
    while (!stopping) {
        {
            // Held for one round over all files and released before the sleep, which is when other
            // threads get to change the list.
            const std::lock_guard lock(mutex);
            for (const auto& entry : files) {
                // A callback that throws must not end the following.
                try {
                    readPass(*entry);
                } catch (const std::exception& e) {
                    errors.report(Talvo::toString(e));
                } catch (...) {
                    errors.report("a log callback failed with an exception of unknown type");
                }
            }
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
    }
}

} // namespace Talvo
