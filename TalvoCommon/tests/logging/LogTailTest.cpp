/*
 * Follows encrypted log files while they grow and checks which records reach a callback, in which
 * order and on which thread. Lines already in a file are delivered by the call that adds it; later
 * ones come from the follower's own thread, so collected data is guarded by a mutex and waits have
 * a time limit. The fixture points LOCALAPPDATA at a temporary folder whose configuration allows
 * following, and encrypts lines with the hardcoded default key, which the follower uses without
 * being given one. What a callback refers to must be declared before the follower, so that it
 * outlives it.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/GlobalLogger.h>
#include <TalvoCommon/InternalExceptions.h>
#include <TalvoCommon/LogEncryption.h>
#include <TalvoCommon/LogTail.h>

#include "LogTestSupport.h"

#include <TalvoTesting/ExpectThrow.h>
#include <TalvoTesting/ScopedEnvironment.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace Talvo;

namespace {

// One call of the callback, with the thread that made it, so that tests can tell the caller from
// the follower.
struct Delivery {
    std::string file;
    std::string line;
    std::thread::id thread;
};

// Collects what the follower delivers; waits, bounded, for a number of deliveries.
class Collector {
public:
    LogTail::Callback callback()
    {
        // The returned function refers to this collector, which therefore has to outlive every
        // follower that holds it. The lock is released before the notification, so a woken waiter
        // need not wait for it again.
        return [this](const std::string& file, const std::string& line) {
            {
                const std::lock_guard lock(mutex);
                deliveries.push_back({file, line, std::this_thread::get_id()});
            }
            changed.notify_all();
        };
    }

    // Returns a copy of everything delivered so far, also when the ten seconds run out with fewer
    // deliveries; the caller has to check the result. The count covers all files together, marker
    // lines included.
    std::vector<Delivery> waitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return deliveries.size() >= count; });
        return deliveries;
    }

    // The lines delivered from one file.
    std::vector<std::string> linesOf(const std::string& file)
    {
        const std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (const auto& delivery : deliveries)
            if (delivery.file == file)
                result.push_back(delivery.line);
        return result;
    }

    std::vector<std::string> lines()
    {
        const std::lock_guard lock(mutex);
        std::vector<std::string> result;
        for (const auto& delivery : deliveries)
            result.push_back(delivery.line);
        return result;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;
};

class LogTailTest : public testing::Test {
protected:
    // By the time this body runs the members exist, so the environment already points at the
    // folder. The values 0 and 100 are ones the follower accepts: no rotation and a positive write
    // interval.
    LogTailTest()
    {
        fs::create_directories(home.path() / "TalvoLabs");
        writeConfig("0", "100");
    }

    void writeConfig(const std::string& rotationCount, const std::string& writeInterval)
    {
        Testing::writeFile(configFile(),
            "Configuration:\n  Logging:\n    Console:\n    WindowsDebugger:\n    File:\n"
            "      RotationCount: "
                + rotationCount + "\n      WriteInterval: " + writeInterval + "\n");
    }

    fs::path configFile() const { return home.path() / "TalvoLabs" / "Config.yml"; }

    // The record's own CR LF is encrypted with it; the line feed added here ends the line in the
    // file.
    std::string line(const std::string& record) const { return encryptor.encrypt(record, Base64Encoding()) + "\n"; }

    // Returns once the follower's thread made two whole passes over its files: a pass marker
    // file is followed, and each pass appends to it and waits for the line.
    void waitForTwoPasses(LogTail& tail)
    {
        // The marker's existence stands for its being followed. Call this with one follower per
        // test, and do not drop the marker from that follower between calls, or the waits run into
        // their time limit.
        const fs::path marker = home.path() / "marker.log";
        if (!fs::exists(marker)) {
            Testing::writeFile(marker, "");
            tail.addFile(marker.string());
        }
        for (int pass = 0; pass < 2; ++pass) {
            // Counted before the append, so that a line delivered right after it is not taken for
            // an old one.
            const std::size_t seen = collector.linesOf(marker.string()).size();
            Testing::appendFile(marker, line("pass\r\n"));
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Any delivery can end the inner wait, from another file too, so the marker's own
            // count is checked again each time.
            while (collector.linesOf(marker.string()).size() == seen && std::chrono::steady_clock::now() < deadline)
                collector.waitFor(collector.lines().size() + 1);
        }
    }

    // The order of these members matters: the environment override takes its value from the
    // folder, so the folder has to be constructed first and destroyed last.
    Testing::TemporaryFolder home;
    Testing::ScopedEnvironment localAppData{"LOCALAPPDATA", home.path().string()};
    const LogEncryptor encryptor{Encryption::getDefaultSymmetricCipher(),
        Encryption::getHardcodedSymmetricKey(Encryption::getDefaultSymmetricCipher())};
    Collector collector;
};

TEST_F(LogTailTest, RefusesToFollowRotatedOrUnflushedLogs)
{
    // The expected texts name the configuration file in quotes, so they depend on the temporary
    // folder of this run.
    const std::string quoted = "\"" + configFile().string() + "\"";
    const struct {
        const char* rotationCount; // null: no configuration file
        const char* writeInterval;
        std::string expected;
    } table[] = {
        {nullptr, nullptr,
            "Can only tail log files when log rotation is disabled. Edit " + quoted
                + " and restart Talvo applicatons to enable this feature. Invalid parameter: rotationCount: 2"},
        {"3", "100",
            "Can only tail log files when log rotation is disabled. Edit " + quoted
                + " and restart Talvo applicatons to enable this feature. Invalid parameter: rotationCount: 3"},
        {"0", "0",
            "Can only tail log files when write interval is set. Edit " + quoted
                + " and restart Talvo applicatons to enable this feature. Invalid parameter: writeInterval: 0 "
                  "milliseconds"},
        {"0", "-5",
            "Can only tail log files when write interval is set. Edit " + quoted
                + " and restart Talvo applicatons to enable this feature. Invalid parameter: writeInterval: -5 "
                  "milliseconds"},
    };
    // The configuration is changed before each follower is made, and its values show up in the
    // refusal. Without a file the rotation count is reported as 2. The rows about the write
    // interval use rotation count 0, because otherwise the rotation refusal would come instead.
    for (const auto& row : table) {
        if (row.rotationCount)
            writeConfig(row.rotationCount, row.writeInterval);
        else
            fs::remove(configFile());
        try {
            LogTail tail(collector.callback());
            ADD_FAILURE() << "started";
        } catch (const ArgumentInvalidException& e) {
            EXPECT_EQ(std::string(e.what()), row.expected);
        }
    }
}

TEST_F(LogTailTest, PresentLinesOnTheCallerLaterLinesOnTheFollower)
{
    const fs::path file = home.path() / "a.log";
    Testing::writeFile(file, line("one\r\n") + line("two\r\n") + line("three\r\n"));
    LogTail tail(collector.callback());
    tail.addFile(file.string());
    // Adding a file that is already followed must not deliver its lines a second time.
    tail.addFile(file.string());
    // Read without waiting: the present lines must have arrived by the time addFile returns.
    const auto present = collector.lines();
    EXPECT_EQ(present, (std::vector<std::string>{"one\r\n", "two\r\n", "three\r\n"}));
    for (const auto& delivery : collector.waitFor(3)) {
        EXPECT_EQ(delivery.thread, std::this_thread::get_id());
        EXPECT_EQ(delivery.file, file.string());
    }

    Testing::appendFile(file, line("four\r\n"));
    const auto all = collector.waitFor(4);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[3].line, "four\r\n");
    EXPECT_NE(all[3].thread, std::this_thread::get_id());
}

TEST_F(LogTailTest, ALineThatDoesNotDecryptIsReportedAndFollowingGoesOn)
{
    const fs::path file = home.path() / "bad.log";
    const std::string foreign = LogEncryptor(Encryption::getDefaultSymmetricCipher(),
        Encryption::generateSymmetricKey(Encryption::getDefaultSymmetricCipher()))
                                    .encrypt("foreign key\r\n", Base64Encoding());
    // Each line in the file gives one delivery at its own place in the order. A line that cannot
    // be decrypted arrives as a failure text followed by the raw line without its line feed.
    Testing::writeFile(file, "not base64 at all\n" + foreign + "\n" + line("good\r\n"));
    LogTail tail(file.string(), collector.callback());
    Testing::appendFile(file, "*\n" + line("still good\r\n"));
    // Three deliveries come from the constructor and two from the follower's thread after the
    // append.
    EXPECT_EQ(collector.waitFor(5).size(), 5u);
    EXPECT_EQ(collector.lines(),
        (std::vector<std::string>{"Failed to decrypt line: not base64 at all", "Failed to decrypt line: " + foreign,
            "good\r\n", "Failed to decrypt line: *", "still good\r\n"}));
}

TEST_F(LogTailTest, ACallbackThatThrowsDoesNotEndTheFollowing)
{
    const fs::path file = home.path() / "throwing.log";
    Testing::writeFile(file, "");
    // Set by the test and counted down on the follower's thread, hence atomic. It is declared
    // before the follower because the callback refers to it.
    std::atomic<int> throwsLeft{0};
    LogTail tail(file.string(), [&](const std::string& name, const std::string& text) {
        // Throws before anything is collected, so a delivery that fails this way leaves no trace
        // in the collector.
        if (throwsLeft > 0) {
            --throwsLeft;
            throw std::runtime_error("callback failed");
        }
        collector.callback()(name, text);
    });
    testing::internal::CaptureStderr();
    // Once: the record comes again as a failure. Twice: the pass gives up on it and goes on.
    throwsLeft = 1;
    const std::string once = line("once\r\n");
    Testing::appendFile(file, once);
    collector.waitFor(1);
    // One throw for the record and one for the failure text that follows it, so nothing of this
    // line is collected.
    throwsLeft = 2;
    Testing::appendFile(file, line("twice\r\n"));
    // With nothing to collect, the collector cannot be waited on; the countdown reaching zero
    // shows that both calls were made. Only then is the next line written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (throwsLeft > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Testing::appendFile(file, line("after\r\n"));
    // Two deliveries in all: the failure text of the first line and the line after the lost one.
    collector.waitFor(2);
    const std::string reported = testing::internal::GetCapturedStderr();
    // The failure text carries the encrypted line without its line feed, hence the last character
    // is cut off.
    EXPECT_EQ(collector.lines(),
        (std::vector<std::string>{"Failed to decrypt line: " + once.substr(0, once.size() - 1), "after\r\n"}));
    EXPECT_NE(reported.find("callback failed"), std::string::npos) << reported;
}

TEST_F(LogTailTest, AHalfWrittenLineWaitsForItsLineFeed)
{
    const fs::path file = home.path() / "half.log";
    Testing::writeFile(file, "");
    LogTail tail(file.string(), collector.callback());
    // 22 bytes of record are padded to 32, and with the vector make 48 bytes, or 64 characters and
    // a line feed. The first 20 characters are thus a true fragment without a line end.
    const std::string whole = line("written in two parts\r\n");
    Testing::appendFile(file, whole.substr(0, 20));
    // The follower passes over the half line.
    waitForTwoPasses(tail);
    EXPECT_EQ(collector.linesOf(file.string()), std::vector<std::string>{});
    Testing::appendFile(file, whole.substr(20) + line("next\r\n"));
    // Counts across files: two marker lines from the passes and the two lines of this file.
    collector.waitFor(4);
    EXPECT_EQ(collector.linesOf(file.string()), (std::vector<std::string>{"written in two parts\r\n", "next\r\n"}));
}

TEST_F(LogTailTest, AnEmptiedFileIsReadAgainFromItsStart)
{
    const fs::path file = home.path() / "emptied.log";
    Testing::writeFile(file, line("old 1\r\n") + line("old 2\r\n") + line("old 3\r\n"));
    LogTail tail(file.string(), collector.callback());
    // The new content is shorter than what was already read: a line here takes 45 bytes, so 135
    // bytes are replaced by 90.
    Testing::writeFile(file, line("new 1\r\n") + line("new 2\r\n"));
    collector.waitFor(5);
    EXPECT_EQ(
        collector.lines(), (std::vector<std::string>{"old 1\r\n", "old 2\r\n", "old 3\r\n", "new 1\r\n", "new 2\r\n"}));
}

TEST_F(LogTailTest, FileSetChanges)
{
    const fs::path a = home.path() / "a.log", b = home.path() / "b.log", c = home.path() / "c.log";
    Testing::writeFile(a, line("a1\r\n"));
    Testing::writeFile(b, line("b1\r\n"));
    Testing::writeFile(c, line("c1\r\n"));
    // Both files are read during construction, in the order of the list.
    LogTail tail({a.string(), b.string()}, collector.callback());
    // Removing a file that is not followed is accepted and changes nothing.
    tail.removeFile((home.path() / "not-followed.log").string());
    // Drops the first file, keeps the second without delivering its line again, and adds the
    // third, whose present line arrives during the call.
    tail.setFiles({b.string(), c.string()});
    EXPECT_EQ(collector.lines(), (std::vector<std::string>{"a1\r\n", "b1\r\n", "c1\r\n"}));

    Testing::appendFile(a, line("a2\r\n"));
    Testing::appendFile(b, line("b2\r\n"));
    // Three present lines plus the one appended to the file that is still followed; the line
    // appended to the dropped file must not count.
    collector.waitFor(4);
    tail.clear();
    Testing::appendFile(c, line("c2\r\n"));
    // The marker is added after the clear, so the follower is working again while the third file
    // grows unfollowed. This gives a wrong delivery time to show up.
    waitForTwoPasses(tail);
    EXPECT_EQ(collector.linesOf(c.string()), (std::vector<std::string>{"c1\r\n"}));
    EXPECT_EQ(collector.linesOf(b.string()), (std::vector<std::string>{"b1\r\n", "b2\r\n"}));
    EXPECT_EQ(collector.linesOf(a.string()), (std::vector<std::string>{"a1\r\n"}));

    // Neither a missing file nor a folder can be followed.
    for (const fs::path& path : {home.path() / "missing.log", home.path()}) {
        Testing::expectThrowWithText<IOException>(
            [&] { tail.addFile(path.string()); }, "Failed to open '" + path.string() + "'");
        // The constructor that takes a path fails with the same text as addFile.
        Testing::expectThrowWithText<IOException>(
            [&] { LogTail other(path.string(), collector.callback()); }, "Failed to open '" + path.string() + "'");
    }
}

// A last line without its line feed is delivered once the file is no longer followed, on
// whichever way the following ends.
TEST_F(LogTailTest, AFinishedFileDeliversItsLastLineWithoutLineFeed)
{
    // Each row ends the following in its own way. The function gets the owning pointer by
    // reference, so that the last row can destroy the follower.
    const struct {
        const char* name;
        std::function<void(std::unique_ptr<LogTail>&, const std::string&)> end;
    } table[] = {
        {"removeFile", [](auto& tail, const std::string& path) { tail->removeFile(path); }},
        {"removeFiles", [](auto& tail, const std::string& path) { tail->removeFiles({path}); }},
        {"setFiles", [](auto& tail, const std::string&) { tail->setFiles({}); }},
        {"clear", [](auto& tail, const std::string&) { tail->clear(); }},
        {"destroyed", [](auto& tail, const std::string&) { tail.reset(); }},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const fs::path file = home.path() / (std::string(row.name) + ".log");
        const std::string last = encryptor.encrypt("last\r\n", Base64Encoding());
        // One whole line and the first 10 characters of the next; the other characters come after
        // the start and no line feed ever does.
        Testing::writeFile(file, line("whole\r\n") + last.substr(0, 10));
        // A fresh collector for each row, declared before the follower, which may still deliver
        // while it is destroyed.
        Collector lines;
        auto tail = std::make_unique<LogTail>(file.string(), lines.callback());
        // Appended after the follower started: the end reads the file once more.
        Testing::appendFile(file, last.substr(10));
        row.end(tail, file.string());
        // Checked without waiting: the last line has to be delivered before the ending call
        // returns.
        EXPECT_EQ(lines.lines(), (std::vector<std::string>{"whole\r\n", "last\r\n"}));
    }
}

// A live log of the application's logger, written in blocks that cut lines anywhere and
// emptied when it reaches its limit: every record arrives once, in order. The writer destroys
// what the follower has not read when it empties the file, so each burst is followed up
// before the next, and the burst before the emptying ends just where the file is full.
TEST_F(LogTailTest, FollowsALiveLogAcrossBlocksAndEmptying)
{
    using Logging = Configuration::Logging;
    Logging config;
    // Rotation off, a limit of 1 MB and a very short write interval make the logger empty its
    // single file when full and write in many small blocks.
    config.set(Logging::File::Directory((home.path() / "live").string()));
    config.set(Logging::File::RotationCount(0));
    config.set(Logging::File::MaxFileSizeMB(1));
    config.set(Logging::File::WriteInterval(std::chrono::milliseconds(2)));
    config.set(Logging::CrashHandler::no);
    Log::GlobalLogger owner(config);
    fs::path file;
    for (const auto& entry : fs::directory_iterator(home.path() / "live"))
        file = entry.path();

    std::mutex mutex;
    std::vector<int> numbers;
    LogTail tail(file.string(), [&](const std::string&, const std::string& record) {
        // The searched text is 9 characters long, so the number starts at the match plus 9, and
        // stoi stops at the space behind it. A failed decryption is stored as -1, which breaks the
        // sequence checked at the end; other records are ignored.
        const auto at = record.find("] record ");
        const std::lock_guard lock(mutex);
        if (at != std::string::npos)
            numbers.push_back(std::stoi(record.substr(at + 9)));
        else if (record.find("Failed to decrypt") != std::string::npos)
            numbers.push_back(-1);
    });
    // Gives up after five seconds, so a lost record fails the test instead of blocking it.
    const auto followedUpTo = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            {
                const std::lock_guard lock(mutex);
                if (numbers.size() >= count)
                    return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };

    // Records of one length (about 500 bytes as a line): 4000 of them make 2 MB.
    const std::string padding(260, 'p');
    constexpr int total = 4000;
    int logged = 0;
    // Zero until the first burst has been measured. That burst of 100 lines takes about 50 kB, far
    // below the limit, so the growth of the file gives the true length of a line.
    std::uintmax_t lineSize = 0;
    int emptyings = 0;
    while (logged < total) {
        int burst = std::min(100, total - logged);
        const auto size = fs::file_size(file);
        if (lineSize != 0) {
            // The number of whole lines that still fit. With 500-byte lines and 960000 bytes used,
            // (1000000 - 960000) / 500 = 80, so the burst shrinks from 100 to 80 and fills the
            // file. The next round finds 0: its first record empties the file, and the burst keeps
            // its size of up to 100.
            const auto fitting = static_cast<int>((1000000 - size) / lineSize);
            if (fitting == 0)
                ++emptyings; // with this burst's first record
            else if (fitting < burst)
                burst = fitting;
        }
        for (int i = 0; i < burst; ++i) {
            char number[16];
            // The number is padded to five digits so that all records have one length, on which
            // the calculation of fitting lines rests.
            std::snprintf(number, sizeof number, "%05d", logged++);
            Log::GlobalLogger::get().addMessage(
                Log::Level::Info, __FILE__, __LINE__, std::string("record ") + number + " " + padding);
        }
        // The file size is read below and at the next round, so the queued records have to be in
        // the file first.
        Log::GlobalLogger::get().flush();
        if (lineSize == 0)
            lineSize = (fs::file_size(file) - size) / static_cast<std::uintmax_t>(burst);
        // The next burst may empty the file, so all records so far must have been followed by now.
        ASSERT_TRUE(followedUpTo(static_cast<std::size_t>(logged))) << logged;
    }
    // Without an emptying the test would not have covered the case it is about.
    EXPECT_GE(emptyings, 1);
    EXPECT_LT(fs::file_size(file), 1000000u);
    // Declared after the follower and so released before the follower is destroyed, also when an
    // assertion returns early. Its destructor may still call the callback, which takes this mutex.
    const std::lock_guard lock(mutex);
    ASSERT_EQ(numbers.size(), static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i)
        ASSERT_EQ(numbers[i], i);
}

} // namespace
