/*
 * Reads version records from a real module, from files that have none and from damaged copies of
 * the module, then looks up values in blocks written by hand. The damaged copies are made in
 * memory, each with one change to the original, and written to a temporary folder because
 * readFileVersionInfo takes a path.
 */
#include <TalvoUtils/TalvoUtils.h>

#include <TalvoTesting/FileContents.h>
#include <TalvoTesting/TemporaryFolder.h>

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace Talvo::Utils {
namespace {

using Testing::readFile;
using Testing::writeFile;
TEST(VersionRecord, ReadsTheRecordOfAModuleFromItsFile)
{
    FileVersionInfo info;
    ASSERT_TRUE(readFileVersionInfo(TALVO_WITH_RECORD, info));
    // Quotes and backslashes must come through the writing and reading of the record unchanged.
    EXPECT_EQ(info.fileDescription, "A module \"quoted\" \\ with a record");
    EXPECT_EQ(info.comments, "");
    EXPECT_EQ(info.fileVersion, TALVO_FILE_VERSION);
    EXPECT_EQ(info.productVersion, TALVO_PRODUCT_VERSION);
    EXPECT_EQ(info.fileVersionNumbers, (std::array<std::uint16_t, 4>{TALVO_FILE_VERSION_NUMBERS}));
    EXPECT_EQ(info.productVersionNumbers, (std::array<std::uint16_t, 4>{TALVO_FILE_VERSION_NUMBERS}));
}

TEST(VersionRecord, FilesWithoutARecordGiveFalseAndLeaveTheRecord)
{
    Testing::TemporaryFolder folder;
    writeFile(folder.file("text.so"), "not an ELF file at all");
    writeFile(folder.file("empty.so"), "");
    // Each path fails at another step: the missing file cannot be opened, the folder is no regular
    // file, the empty file is shorter than the identification, and the text, with 22 characters
    // longer than those 16 bytes, lacks the ELF mark.
    for (const std::string& path : {std::string(TALVO_WITHOUT_RECORD), folder.file("text.so"), folder.file("empty.so"),
             folder.file("missing.so"), folder.path().string()}) {
        FileVersionInfo info;
        // A value set beforehand shows whether a failed read touched the caller's record.
        info.fileDescription = "kept";
        EXPECT_FALSE(readFileVersionInfo(path, info)) << path;
        EXPECT_EQ(info.fileDescription, "kept") << path;
    }
}

// A copy of the module with one change: nothing is read out of bounds and no record is found.
TEST(VersionRecord, TruncatedAndMalformedFilesAreReadWithinTheirBounds)
{
    const std::string original = readFile(TALVO_WITH_RECORD);
    // Makes sure that the copy of the header below stays inside the string.
    ASSERT_GT(original.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    std::memcpy(&header, original.data(), sizeof header);
    // The length is given because the text contains a NUL: 18 letters, the NUL and "1" make 20.
    // The literal is split since "\01" would be read as a single octal escape.
    const std::size_t recordAt = original.find(std::string("TalvoVersionRecord\0"
                                                           "1",
        20));
    ASSERT_NE(recordAt, std::string::npos);

    // Changes a copy of the header in a copy of the file, so the rows do not affect each other.
    const auto patchHeader = [&](const std::function<void(Elf64_Ehdr&)>& change) {
        Elf64_Ehdr patched = header;
        change(patched);
        std::string bytes = original;
        std::memcpy(bytes.data(), &patched, sizeof patched);
        return bytes;
    };
    // Locates a section header by the original's table offset, so it fits only bytes whose table
    // has not moved. The callers go through memcpy, as the address in a string need not be aligned
    // for the type.
    const auto sectionHeader = [&](std::string& bytes, std::size_t index) -> Elf64_Shdr* {
        return reinterpret_cast<Elf64_Shdr*>(bytes.data() + header.e_shoff + index * sizeof(Elf64_Shdr));
    };
    // Changes all section headers, the name table's included, so a row may already be refused at
    // the name table, before the record's section is looked for.
    const auto patchEverySection = [&](const std::function<void(Elf64_Shdr&)>& change) {
        std::string bytes = original;
        for (std::size_t i = 0; i < header.e_shnum; ++i) {
            Elf64_Shdr section;
            std::memcpy(&section, sectionHeader(bytes, i), sizeof section);
            change(section);
            std::memcpy(sectionHeader(bytes, i), &section, sizeof section);
        }
        return bytes;
    };

    // Offsets close to the largest 64-bit value would wrap around if a size were added to them;
    // they show that the bounds check subtracts instead. 0xfff0 sections of 64 bytes need 4193280
    // bytes behind the table's offset, so that row relies on a smaller module. An index equal to
    // e_shnum is the first one out of range.
    const struct {
        std::string what;
        std::string bytes;
    } table[] = {
        {"only the identification", original.substr(0, EI_NIDENT)},
        {"only the header", original.substr(0, sizeof(Elf64_Ehdr))},
        {"cut inside the section table", original.substr(0, header.e_shoff + sizeof(Elf64_Shdr))},
        {"cut before the record", original.substr(0, recordAt)},
        {"big-endian", patchHeader([](Elf64_Ehdr& h) { h.e_ident[EI_DATA] = ELFDATA2MSB; })},
        {"unknown class", patchHeader([](Elf64_Ehdr& h) { h.e_ident[EI_CLASS] = 7; })},
        {"section table beyond the end", patchHeader([](Elf64_Ehdr& h) { h.e_shoff = ~Elf64_Off{0} - 8; })},
        {"more sections than the file holds", patchHeader([](Elf64_Ehdr& h) { h.e_shnum = 0xfff0; })},
        {"name table index out of range", patchHeader([](Elf64_Ehdr& h) { h.e_shstrndx = h.e_shnum; })},
        {"odd section header size", patchHeader([](Elf64_Ehdr& h) { h.e_shentsize = 12; })},
        {"names beyond the name table", patchEverySection([](Elf64_Shdr& s) { s.sh_name = 0x7fffffff; })},
        {"sections beyond the end", patchEverySection([](Elf64_Shdr& s) { s.sh_offset = ~Elf64_Off{0} - 2; })},
        {"huge sections", patchEverySection([](Elf64_Shdr& s) { s.sh_size = ~Elf64_Xword{0}; })},
        {"record without its mark",
            [&] {
                std::string bytes = original;
                // The section is still found by its name; only the first letter of the mark is
                // wrong, so parsing has to refuse it.
                bytes[recordAt] = 'X';
                return bytes;
            }()},
    };
    Testing::TemporaryFolder folder;
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        writeFile(folder.file("module.so"), row.bytes);
        FileVersionInfo info;
        EXPECT_FALSE(readFileVersionInfo(folder.file("module.so"), info));
    }
}

// versionInfoString works on bytes alone, so no ELF file is needed here.
TEST(VersionRecord, ValuesOfABlockByName)
{
    const std::string block("TalvoVersionRecord\0"
                            "1\0"
                            "FileVersion\0"
                            "2.3\0"
                            "Comments\0"
                            "\0"
                            "Tail",
        44);
    EXPECT_EQ(versionInfoString(block, "FileVersion"), "2.3");
    EXPECT_EQ(versionInfoString(block, "Comments"), "");
    EXPECT_EQ(versionInfoString(block, "Tail"), "");
    EXPECT_EQ(versionInfoString(block, "ProductVersion"), "");
    // The block holds the name asked for, but its first field is not the mark, so nothing may be
    // returned from it.
    EXPECT_EQ(versionInfoString(std::string("Other\0"
                                            "1\0"
                                            "FileVersion\0"
                                            "2.3\0",
                                    22),
                  "FileVersion"),
        "");
}

} // namespace
} // namespace Talvo::Utils
