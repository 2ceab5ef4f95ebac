/*
 * Runs the logger on a temporary folder and checks what comes out: encrypted files, console text,
 * rotation and refused settings. Most tests log inside a block, because destroying the logger
 * writes out what is still queued; only then are the files decrypted and split by a pattern into
 * their fields. The logger also takes two names in spdlog's registry, which is shared by the whole
 * process, so a failed construction must give both back or the next logger cannot be made.
 */
#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Logger.h>

#include "logging/DebuggerSink.h"

#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace Talvo;
using namespace Talvo::Log;
using Logging = Talvo::Configuration::Logging;

namespace {

// A decrypted record of the file: "[date time.ms] [letter] [thread] [source:line] text" + CR LF.
const std::regex filePattern(
    R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[([TDIWEC])\] \[(\d+)\] \[([^\]]*):(\d+)\] ([^\r\n]*)\r\n)");

// The fields as text, in the order of the pattern's groups, so numbers are compared as strings.
struct Record {
    std::string letter, thread, source, line, text;
};

std::vector<Record> parse(const std::vector<std::string>& decrypted)
{
    std::vector<Record> records;
    for (const auto& text : decrypted) {
        std::smatch match;
        // A text that does not match is reported and left out, so the result can be shorter than
        // the input. Callers check the size before they use an index.
        EXPECT_TRUE(std::regex_match(text, match, filePattern)) << text;
        if (!match.empty())
            records.push_back({match[1], match[2], match[3], match[4], match[5]});
    }
    return records;
}

class LoggerTest : public testing::Test {
protected:
    // Only names the folder. The logger creates it, and some tests rely on its absence before
    // that.
    LoggerTest() { config.set(Logging::File::Directory((dir.path() / "logs").string())); }

    // The one log file of the folder.
    fs::path logFile() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir.path() / "logs"))
            files.push_back(entry.path());
        // Does not stop the function, which must return a path; with no file at all the path is
        // empty.
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? fs::path() : files.front();
    }

    std::vector<Record> records() const { return parse(Testing::decryptLogFile(logFile())); }

    Testing::TemporaryFolder dir;
    Logging config;
};

TEST_F(LoggerTest, FileRecordsCarryLevelLetterThreadAndSource)
{
    // Two levels that do not exist yet, so the logger has to make both.
    config.set(Logging::File::Directory((dir.path() / "logs" / "deeper").string()));
    {
        Logger logger(config);
        // Indexed by the level: the levels run from 0 for Trace to 4 for Error.
        const char* letters = "TDIWE";
        for (int level = Log::Level::Trace; level <= Log::Level::Error; ++level)
            logger.addMessage(level, __FILE__, 100 + level, std::string("level ") + letters[level]);
        // Joined at once, so this record is queued after the five others and is found at index 5.
        // The braces show that the text is not treated as a format string.
        std::thread([&] { logger.addMessage(Log::Level::Info, "elsewhere.cpp", 7, "from {} another thread"); }).join();
        logger.flush();
    }
    const fs::path folder = dir.path() / "logs" / "deeper";
    // The mask leaves the nine permission bits: the folder is open to its owner only, and the file
    // below can be read and written by its owner only.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    // The name holds 13 digits and the id of this process.
    EXPECT_TRUE(std::regex_match(
        files[0].filename().string(), std::regex(R"(Talvo-\d{13}-)" + std::to_string(getpid()) + R"(\.log)")))
        << files[0];
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const auto found = parse(Testing::decryptLogFile(files[0]));
    // Five levels plus the record of the other thread.
    ASSERT_EQ(found.size(), 6u);
    for (int level = Log::Level::Trace; level <= Log::Level::Error; ++level) {
        EXPECT_EQ(found[level].letter, std::string(1, "TDIWE"[level]));
        EXPECT_EQ(found[level].thread, std::to_string(gettid()));
        // The compiler's path of this source file appears without the source root in front.
        EXPECT_EQ(found[level].source, "TalvoCommon/tests/logging/LoggerTest.cpp");
        EXPECT_EQ(found[level].line, std::to_string(100 + level));
        EXPECT_EQ(found[level].text, std::string("level ") + "TDIWE"[level]);
    }
    EXPECT_NE(found[5].thread, std::to_string(gettid()));
    EXPECT_EQ(found[5].source, "elsewhere.cpp");
    EXPECT_EQ(found[5].text, "from {} another thread");
}

TEST_F(LoggerTest, SourcePathsLoseOnlyTheSourceRoot)
{
    // The root already ends with a separator, since the relative path is joined directly and comes
    // back whole.
    const std::string inside = std::string(TALVO_SOURCE_ROOT) + "TalvoAPI/src/Camera.cpp";
    {
        Logger logger(config);
        logger.addMessage(Log::Level::Info, inside.c_str(), 1, "inside");
        logger.addMessage(Log::Level::Info, "/elsewhere/src/x.cpp", 2, "outside");
        logger.addMessage(Log::Level::Info, "", 3, "empty");
        // A null source path is accepted and recorded like an empty one.
        logger.addMessage(Log::Level::Info, nullptr, 4, "none");
    }
    const auto found = records();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].source, "TalvoAPI/src/Camera.cpp");
    EXPECT_EQ(found[1].source, "/elsewhere/src/x.cpp");
    EXPECT_EQ(found[2].source, "");
    EXPECT_EQ(found[3].source, "");
}

TEST_F(LoggerTest, ConsoleShowsInfoAndAboveOnlyAndNoFileIsMade)
{
    config.set(Logging::File::Enabled::no);
    config.set(Logging::Console::Enabled::yes);
    config.set(Logging::WindowsDebugger::Enabled::yes);
    // Capturing starts before the logger is made, so that its console output goes to the captured
    // stream.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        Logger logger(config);
        for (int level = Log::Level::Trace; level <= Log::Level::Error; ++level)
            logger.addMessage(level, __FILE__, __LINE__, "console " + std::to_string(level));
        logger.flush();
    }
    const std::string shown = testing::internal::GetCapturedStdout();
    const std::string debuggerOutput = testing::internal::GetCapturedStderr();
    // Without a debugger attached, the debugger output drops everything.
    if (!isDebuggerAttached()) {
        EXPECT_EQ(debuggerOutput, "");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "logs"));
    // Console lines carry no source and end in a plain line feed, unlike the file's records.
    const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[([IWE])\] \[\d+\] console (\d)\n)");
    std::vector<std::string> levels;
    // Joins the letter and the digit from the text, so "I2" means that level 2 was shown with the
    // letter I. Levels 0 and 1 must be missing.
    for (std::sregex_iterator it(shown.begin(), shown.end(), line), end; it != end; ++it)
        levels.push_back((*it)[1].str() + (*it)[2].str());
    EXPECT_EQ(levels, (std::vector<std::string>{"I2", "W3", "E4"})) << shown;
}

TEST_F(LoggerTest, LevelsOutsideTheTableThrowAfterTheOutputs)
{
    {
        Logger logger(config);
        // The first value past Error, one far above it and a negative one. Each call throws, yet
        // the outputs have been served by then, so the record of level 5 is still in the file.
        const struct {
            int level;
        } table[] = {{5}, {9}, {-1}};
        for (const auto& row : table) {
            try {
                logger.addMessage(row.level, __FILE__, __LINE__, "level " + std::to_string(row.level));
                ADD_FAILURE() << row.level;
            } catch (const std::out_of_range& e) {
                EXPECT_EQ(std::string(e.what()),
                    "Invalid value: spdlog::level::level_enum{ " + std::to_string(row.level) + " }");
            }
        }
    }
    // Only a level the logging library knows reaches the file.
    const auto decrypted = Testing::decryptLogFile(logFile());
    ASSERT_EQ(decrypted.size(), 1u);
    EXPECT_NE(decrypted[0].find("] [C] ["), std::string::npos) << decrypted[0];
    EXPECT_NE(decrypted[0].find("level 5"), std::string::npos);
}

TEST_F(LoggerTest, AbsurdFileSettingsAreRefusedByName)
{
    // The size limit comes from counting bytes in 64 bits with 1 MB as 1000000 bytes:
    // 18446744073709 MB is still below 2^64, one more MB is not. Each refused row has one bad
    // value, so the setting named in the text is certain.
    const struct {
        std::uint64_t maxFileSizeMB, rotationCount;
        const char* expected; // empty: accepted
    } table[] = {
        {1, 200000, ""},
        {18446744073709ull, 0, ""},
        {1, 200001, "Logging/File/RotationCount must be at most 200000, but is 200001"},
        {1, 18446744073709551615ull, "Logging/File/RotationCount must be at most 200000, but is 18446744073709551615"},
        {0, 2, "Logging/File/MaxFileSizeMB must be between 1 and 18446744073709, but is 0"},
        {18446744073710ull, 2,
            "Logging/File/MaxFileSizeMB must be between 1 and 18446744073709, but is 18446744073710"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.expected);
        config.set(Logging::File::MaxFileSizeMB(row.maxFileSizeMB));
        config.set(Logging::File::RotationCount(row.rotationCount));
        try {
            Logger logger(config);
            // Reached only when the logger was accepted; for a row that expects a refusal this
            // comparison fails.
            EXPECT_STREQ(row.expected, "");
        } catch (const RuntimeException& e) {
            EXPECT_STREQ(e.what(), row.expected);
        }
    }
    // The same values do not matter while the file is off.
    config.set(Logging::File::Enabled::no);
    // With the last row's size still set, the logger is accepted because no file is made.
    EXPECT_NO_THROW(Logger{config});
}

TEST_F(LoggerTest, AbsurdWriteIntervalsAreRefusedByNameAlsoWithoutTheFile)
{
    using std::chrono::milliseconds;
    // The lowest 64-bit value is written as a subtraction, because its positive part alone does
    // not fit the type. Negative and zero intervals are accepted here; the last accepted and the
    // first refused value stand next to each other.
    const struct {
        std::int64_t interval;
        const char* expected; // empty: accepted
    } table[] = {
        {-9223372036854775807LL - 1, ""},
        {0, ""},
        {31536000000LL, ""},
        {31536000001LL, "Logging/File/WriteInterval must be at most 31536000000, but is 31536000001"},
        {9223372036854775807LL, "Logging/File/WriteInterval must be at most 31536000000, but is 9223372036854775807"},
    };
    // The interval is checked even when the file is off, unlike the size and rotation settings.
    for (const bool fileEnabled : {true, false}) {
        config.set(Logging::File::Enabled(fileEnabled));
        for (const auto& row : table) {
            SCOPED_TRACE(row.interval);
            config.set(Logging::File::WriteInterval(milliseconds(row.interval)));
            try {
                Logger logger(config);
                // An accepted interval must also work: a record is logged and the flush has to
                // return, even at the extremes.
                logger.addMessage(Log::Level::Info, __FILE__, __LINE__, "written");
                logger.flush();
                EXPECT_STREQ(row.expected, "");
            } catch (const RuntimeException& e) {
                EXPECT_STREQ(e.what(), row.expected);
            }
        }
    }
}

TEST_F(LoggerTest, AFolderThatCannotBeMadeFailsAndLeavesNothingBehind)
{
    // A plain file takes the name of the log folder, so creating the folder fails.
    Testing::writeFile(dir.path() / "logs", "a file in the way");
    EXPECT_THROW(Logger{config}, fs::filesystem_error);
    // Neither name may stay registered after the failure, or the construction at the end would be
    // refused for a name in use.
    EXPECT_EQ(spdlog::get("encrypted_logger"), nullptr);
    EXPECT_EQ(spdlog::get("logger"), nullptr);
    fs::remove(dir.path() / "logs");
    EXPECT_NO_THROW(Logger{config});
}

TEST_F(LoggerTest, ANameInUseIsRefusedAndTheOtherNameIsNotKept)
{
    // Takes one of the logger's two names beforehand; its sink discards everything.
    auto intruder = std::make_shared<spdlog::logger>("logger", std::make_shared<spdlog::sinks::null_sink_mt>());
    spdlog::register_logger(intruder);
    try {
        Logger logger(config);
        ADD_FAILURE() << "accepted";
    } catch (const spdlog::spdlog_ex& e) {
        EXPECT_STREQ(e.what(), "logger with name 'logger' already exists");
    }
    EXPECT_EQ(spdlog::get("encrypted_logger"), nullptr);
    // Frees the name again, for the construction below and for later tests in this process.
    spdlog::drop("logger");
    EXPECT_NO_THROW(Logger{config});
}

TEST_F(LoggerTest, ThreeMegabytesRotateIntoExactlyThreeFiles)
{
    config.set(Logging::File::MaxFileSizeMB(1));
    // Two rotated files besides the current one hold at most 3 MB, so of the 3.3 MB written the
    // oldest records are lost.
    config.set(Logging::File::RotationCount(2));
    const std::string text(200, 'r');
    constexpr int count = 6500; // lines of about 510 bytes: 3.3 MB in all
    {
        Logger logger(config);
        for (int i = 0; i < count; ++i) {
            logger.addMessage(i % 5, __FILE__, __LINE__, std::to_string(i) + " " + text);
            if (i % 2000 == 1999)
                logger.flush(); // stays within the queue, so no record is dropped
        }
    }
    std::string base;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "logs")) {
        names.insert(entry.path().filename().string());
        // Rotated files end in ".1" or ".2", so only the current file has the extension ".log".
        if (entry.path().extension() == ".log")
            base = entry.path().filename().string();
    }
    ASSERT_EQ(names, (std::set<std::string>{base, base + ".1", base + ".2"}));
    // Oldest first, the three files hold the newest records without a gap.
    int expected = -1;
    for (const auto& name : {base + ".2", base + ".1", base}) {
        const fs::path file = dir.path() / "logs" / name;
        EXPECT_LE(fs::file_size(file), 1000000u) << name;
        if (name != base) {
            // A file is rotated only when the next line no longer fits. With lines of about 510
            // bytes, less than 1000 bytes stay unused.
            EXPECT_GT(fs::file_size(file), 999000u) << name;
        }
        for (const auto& record : parse(Testing::decryptLogFile(file))) {
            const int number = std::stoi(record.text);
            // The first record found sets the start, as its number depends on how much was rotated
            // away. After that each number must be one higher, across file borders too.
            EXPECT_TRUE(expected < 0 || number == expected) << number;
            expected = number + 1;
            EXPECT_EQ(record.text, std::to_string(number) + " " + text);
        }
    }
    // The last record has the number 6499, so the next expected one is 6500. No record may be
    // missing at the end.
    EXPECT_EQ(expected, count);
}

} // namespace
