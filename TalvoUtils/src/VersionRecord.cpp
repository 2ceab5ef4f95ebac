// The version record of a deliverable, read from its ELF file on disk: the file is never
// loaded, so reading a plug-in's record starts no SDK and runs no constructor.
//
// Layout of the ".talvo_version" section (written by cmake/TalvoVersionRecord.cmake):
//   "TalvoVersionRecord" NUL "1" NUL, then pairs of name NUL value NUL, up to an empty name
//   or the end of the section.

#include <TalvoUtils/TalvoUtils.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace Talvo::Utils {

namespace {

constexpr std::string_view sectionName = ".talvo_version";
constexpr std::string_view magic = "TalvoVersionRecord";
constexpr std::string_view format = "1";
// Far above any real record; a larger section is foreign.
constexpr std::uint64_t maxRecordBytes = 64 * 1024;
constexpr std::uint64_t maxSections = 65535;

// Owns a read-only descriptor and closes it at the end of its scope; a copy would close the same
// descriptor twice, hence no copying. A failed open is kept as a negative fd and shows up as an
// empty regularSize, so ask for the size before reading.
class File {
public:
    explicit File(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File()
    {
        if (fd >= 0)
            ::close(fd);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The size of a regular file, or nothing.
    std::optional<std::uint64_t> regularSize() const
    {
        // Asking the open descriptor rather than the path ties the size to the very file that is
        // read. A directory can be opened read-only too; S_ISREG turns it away.
        struct stat status {};
        if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
            return std::nullopt;
        return static_cast<std::uint64_t>(status.st_size);
    }

    // Exactly `count` bytes at `offset`, or false.
    bool readAt(std::uint64_t offset, void* target, std::uint64_t count) const
    {
        auto* out = static_cast<char*>(target);
        // pread may deliver less than asked, so the loop continues behind what has arrived. Zero
        // means the end of the file, for instance when it shrank after its size was taken, and
        // counts as a failure.
        while (count > 0) {
            const ssize_t got = ::pread(fd, out, count, static_cast<off_t>(offset));
            if (got <= 0)
                return false;
            out += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd;
};

// Whether [offset, offset + count) lies inside a file of `size` bytes, without overflow.
bool inside(std::uint64_t offset, std::uint64_t count, std::uint64_t size)
{
    return offset <= size && count <= size - offset;
}

// Returns the raw bytes of the record's section for either ELF class, whose structures share their
// field names. The way leads from the header to the section table, from there to the name table,
// and then to the first section with the right name. Each offset and size taken from the file is
// checked against the file's size before memory is reserved or bytes are read for it.
template <class Ehdr, class Shdr> std::optional<std::string> findRecordSection(const File& file, std::uint64_t size)
{
    Ehdr header{};
    if (!inside(0, sizeof header, size) || !file.readAt(0, &header, sizeof header))
        return std::nullopt;
    // The table is read straight into an array of Shdr, so the entry size must match exactly. The
    // name table's index is used on that array below and must lie inside it.
    if (header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 || header.e_shnum > maxSections
        || header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    const std::uint64_t tableBytes = std::uint64_t{header.e_shnum} * sizeof(Shdr);
    if (!inside(header.e_shoff, tableBytes, size))
        return std::nullopt;
    std::vector<Shdr> sections(header.e_shnum);
    if (!file.readAt(header.e_shoff, sections.data(), tableBytes))
        return std::nullopt;

    const Shdr& names = sections[header.e_shstrndx];
    // The factor allows a name table of up to 16 * 64 KiB = 1 MiB, which bounds the allocation
    // below.
    if (names.sh_type != SHT_STRTAB || !inside(names.sh_offset, names.sh_size, size)
        || names.sh_size > maxRecordBytes * 16)
        return std::nullopt;
    std::string nameTable(names.sh_size, '\0');
    if (!file.readAt(names.sh_offset, nameTable.data(), names.sh_size))
        return std::nullopt;

    for (const Shdr& section : sections) {
        if (section.sh_name >= nameTable.size())
            continue;
        const char* name = nameTable.data() + section.sh_name;
        const std::size_t room = nameTable.size() - section.sh_name;
        // strnlen equals room when no NUL follows within the table; such a name is unterminated
        // and skipped.
        if (::strnlen(name, room) == room || std::string_view(name) != sectionName)
            continue;
        // The first section of this name decides: if it is unusable, the search ends. A SHT_NOBITS
        // section has no bytes in the file to read.
        if (section.sh_type == SHT_NOBITS || section.sh_size > maxRecordBytes
            || !inside(section.sh_offset, section.sh_size, size))
            return std::nullopt;
        std::string bytes(section.sh_size, '\0');
        if (!file.readAt(section.sh_offset, bytes.data(), section.sh_size))
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

// The name/value pairs of a record, or nothing when the bytes are no record.
std::optional<std::vector<std::pair<std::string_view, std::string_view>>> parseRecord(std::string_view block)
{
    // The fields, and so the returned pairs, are views into the block and must not outlive its
    // bytes.
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < block.size()) {
        const std::size_t end = block.find('\0', start);
        if (end == std::string_view::npos)
            break; // an unterminated tail is not a field
        fields.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 2 || fields[0] != magic || fields[1] != format)
        return std::nullopt;
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    // Fields 0 and 1 are the mark and the format. A last name without a value is dropped, an empty
    // name ends the record, and an empty value is kept.
    for (std::size_t i = 2; i + 1 < fields.size(); i += 2) {
        if (fields[i].empty())
            break;
        pairs.emplace_back(fields[i], fields[i + 1]);
    }
    return pairs;
}

// "1.0.1.3607" into four words; missing or unreadable parts stay 0.
std::array<std::uint16_t, 4> parseNumbers(std::string_view text)
{
    std::array<std::uint16_t, 4> numbers{};
    // "2.3" gives 2, 3, 0, 0. "1.x.5.70000" gives 1, 0, 5, 0, because x is no number and 70000
    // does not fit 16 bits. A fifth part is ignored.
    for (std::uint16_t& number : numbers) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        std::uint16_t value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        // from_chars stops at the first character it cannot use, so "12a" would pass as 12 without
        // the check of the end.
        if (error == std::errc() && end == part.data() + part.size())
            number = value;
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return numbers;
}

} // namespace

std::string versionInfoString(const std::string& block, const std::string& name)
{
    // The result is empty for a block that is no record, for an absent name and for an empty value
    // alike. With duplicate names the first pair wins.
    const auto pairs = parseRecord(block);
    if (!pairs)
        return {};
    for (const auto& [key, value] : *pairs)
        if (key == name)
            return std::string(value);
    return {};
}

bool readFileVersionInfo(const std::string& path, FileVersionInfo& info) noexcept
{
    // The function is noexcept, so whatever is thrown below, such as a failed allocation, becomes
    // false.
    try {
        const File file(path);
        const std::optional<std::uint64_t> size = file.regularSize();
        unsigned char ident[EI_NIDENT] = {};
        if (!size || !inside(0, EI_NIDENT, *size) || !file.readAt(0, ident, EI_NIDENT))
            return false;
        // The structures are copied from the file without swapping bytes, so only little-endian
        // files are accepted.
        if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB)
            return false;
        // Stays empty for a class byte that is neither 32-bit nor 64-bit, which is refused below.
        std::optional<std::string> block;
        if (ident[EI_CLASS] == ELFCLASS64)
            block = findRecordSection<Elf64_Ehdr, Elf64_Shdr>(file, *size);
        else if (ident[EI_CLASS] == ELFCLASS32)
            block = findRecordSection<Elf32_Ehdr, Elf32_Shdr>(file, *size);
        // Checked here because versionInfoString cannot tell a foreign block from a record with
        // empty values.
        if (!block || !parseRecord(*block))
            return false;

        // Filled apart and moved at the end, so that info keeps its old content whenever false is
        // returned.
        FileVersionInfo read;
        read.fileVersionNumbers = parseNumbers(versionInfoString(*block, "FileVersionNumbers"));
        read.productVersionNumbers = parseNumbers(versionInfoString(*block, "ProductVersionNumbers"));
        read.fileDescription = versionInfoString(*block, "FileDescription");
        read.comments = versionInfoString(*block, "Comments");
        read.fileVersion = versionInfoString(*block, "FileVersion");
        read.productVersion = versionInfoString(*block, "ProductVersion");
        info = std::move(read);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace Talvo::Utils
