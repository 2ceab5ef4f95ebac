/*
 * Checks a log sink that encrypts each record into one line of text and rotates the file before a
 * line would take it past the size limit. The tests write straight to the sink, then decrypt the
 * files on disk and compare names, sizes and records with what was written. The current file has
 * the plain name; older ones end in .1, .2 and so on, the highest number being the oldest.
 * Expected sizes depend on the formatter set in makeSink.
 */
#include "logging/RotatingEncryptedFileSink.h"

#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <spdlog/common.h>
#include <spdlog/pattern_formatter.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace Talvo;
using namespace Talvo::Log;

namespace {

// The pattern gives the bare text with "\r\n" after it, so two bytes are added to each record
// before it is encrypted.
std::shared_ptr<RotatingEncryptedFileSinkMt> makeSink(
    const fs::path& file, std::uint64_t maxSize, std::uint64_t rotations)
{
    auto sink = createEncryptedFileSink(file, maxSize, rotations);
    sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\r\n"));
    return sink;
}

// Calls the sink without a logger between, so its exceptions reach the test.
void write(RotatingEncryptedFileSinkMt& sink, const std::string& text)
{
    const spdlog::details::log_msg msg("test", spdlog::level::info, text);
    sink.log(msg);
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(RotatingEncryptedFileSink, KeepsTheNewestFilesEachWithinTheLimit)
{
    // A line of a 60-byte record is 4 * ceil((16 + 64) / 3) + 1 = 109 bytes; 9 fit in 1000.
    const struct {
        std::uint64_t rotations;
        int records;
    } table[] = {{0, 25}, {1, 25}, {3, 25}, {3, 12}};
    for (const auto& row : table) {
        SCOPED_TRACE(std::to_string(row.rotations) + " rotations, " + std::to_string(row.records) + " records");
        const Testing::TemporaryFolder dir;
        const fs::path file = dir.path() / "Talvo-1-2.log";
        std::vector<std::string> records;
        {
            auto sink = makeSink(file, 1000, row.rotations);
            for (int i = 0; i < row.records; ++i) {
                // 11 + 47 characters and the two of the line end make 60 bytes; counting from 1000
                // keeps the length constant.
                records.push_back("record " + std::to_string(1000 + i) + std::string(47, '.'));
                write(*sink, records.back());
            }
            sink->flush();
        }
        // The division rounds up: 25 records need 33 / 9 = 3 files, 12 need 20 / 9 = 2. With one
        // rotation, 2 of the 3 files are left.
        const int files = std::min<int>(static_cast<int>(row.rotations) + 1, (row.records + 8) / 9);
        std::set<std::string> expectedNames{"Talvo-1-2.log"};
        for (int i = 1; i < files; ++i)
            expectedNames.insert("Talvo-1-2.log." + std::to_string(i));
        EXPECT_EQ(namesIn(dir.path()), expectedNames);

        // Oldest first, the kept files hold the last records without a gap.
        std::vector<std::string> kept;
        for (int i = files - 1; i >= 0; --i) {
            const fs::path name = i == 0 ? file : fs::path(file.string() + "." + std::to_string(i));
            EXPECT_LE(fs::file_size(name), 1000u);
            for (const auto& record : Testing::decryptLogFile(name))
                kept.push_back(record);
        }
        ASSERT_FALSE(kept.empty());
        // With one rotation, 25 records leave 9 + 7 = 16, so the first kept one has index 9.
        const std::size_t first = records.size() - kept.size();
        for (std::size_t i = 0; i < kept.size(); ++i)
            EXPECT_EQ(kept[i], records[first + i] + "\r\n");
    }
}

TEST(RotatingEncryptedFileSink, ARecordLongerThanTheLimitIsWrittenAfterARotation)
{
    const Testing::TemporaryFolder dir;
    const fs::path file = dir.path() / "big.log";
    auto sink = makeSink(file, 200, 1);
    write(*sink, "small");
    // 502 bytes become a line of 705, more than a file of 200 may hold: the sink rotates "small"
    // away and still writes the line whole.
    write(*sink, std::string(500, 'x'));
    sink->flush();
    EXPECT_EQ(Testing::decryptLogFile(file.string() + ".1"), std::vector<std::string>{"small\r\n"});
    EXPECT_EQ(Testing::decryptLogFile(file), std::vector<std::string>{std::string(500, 'x') + "\r\n"});
}

TEST(RotatingEncryptedFileSink, AFailedRotationLosesNoLine)
{
    const Testing::TemporaryFolder dir;
    const fs::path file = dir.path() / "stuck.log";
    // A folder with content where the rotated file must go cannot be removed.
    fs::create_directories(file.string() + ".1/inside");
    // Three lines of 109 bytes fit in 350; the fourth would rotate.
    auto sink = makeSink(file, 350, 1);
    std::vector<std::string> expected;
    for (int i = 0; i < 5; ++i) {
        // 46 characters and the line end are 48 bytes; padding adds a full 16 more, which gives
        // the 64 of a 109-byte line. Four lines would make 436.
        expected.push_back("line " + std::to_string(i) + std::string(40, '-'));
        // The later writes throw and still have to store their line, as expected holds all five.
        if (i < 3) {
            write(*sink, expected.back());
            continue;
        }
        try {
            write(*sink, expected.back());
            ADD_FAILURE() << "rotation did not fail";
        } catch (const spdlog::spdlog_ex& e) {
            EXPECT_EQ(std::string(e.what()).rfind("rotating_file_sink: failed removing " + file.string() + ".1", 0), 0u)
                << e.what();
        }
    }
    sink->flush();
    std::vector<std::string> records;
    for (const auto& record : Testing::decryptLogFile(file))
        records.push_back(record.substr(0, record.size() - 2));
    EXPECT_EQ(records, expected);
}

TEST(RotatingEncryptedFileSink, FileIsPrivateAndLinesAreBase64OfVectorAndCipherText)
{
    const Testing::TemporaryFolder dir;
    const fs::path file = dir.path() / "private.log";
    auto sink = makeSink(file, 1000000, 2);
    write(*sink, "");
    write(*sink, "0123456789abcdef");
    sink->flush();
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    const auto lines = Testing::readLines(file);
    ASSERT_EQ(lines.size(), 2u);
    // The line end alone is 2 bytes, padded to 16: (16 + 16 + 2) / 3 = 11 groups, 44 characters.
    // The second record has 18 bytes, padded to 32, and gives 64.
    EXPECT_EQ(lines[0].size(), 4u * ((16 + 16 + 2) / 3));
    EXPECT_EQ(lines[1].size(), 4u * ((16 + 32 + 2) / 3));
    // The "\r\n" of a record lies inside the cipher text, so no carriage return may show in the
    // file.
    EXPECT_EQ(Testing::readFile(file).find('\r'), std::string::npos);
}

} // namespace
