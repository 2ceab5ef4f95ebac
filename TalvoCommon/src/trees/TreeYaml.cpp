#include "TreeYaml.h"

#include <TalvoCommon/Exception.h>
#include <TalvoCommon/Filesystem.h>
#include <TalvoCommon/TreeFile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo::TypedTree {

namespace {

[[noreturn]] void throwWriteFailure(const std::string& fileName, int error)
{
    throw IOException(
        "Could not write file: " + Filesystem::quoted(fileName) + ": " + std::system_category().message(error));
}

// Closes the descriptor and removes the temporary file unless the rename took it over.
class TemporaryFile {
public:
    TemporaryFile(std::filesystem::path path, int descriptor) : path(std::move(path)), descriptor(descriptor) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
        if (!renamed)
            ::unlink(path.c_str());
    }

    int fd() const { return descriptor; }
    const std::filesystem::path& name() const { return path; }

    // 0 or the errno of the failed close.
    int close()
    {
        const int result = ::close(descriptor);
        descriptor = -1;
        return result == 0 ? 0 : errno;
    }

    void markRenamed() { renamed = true; }

private:
    std::filesystem::path path;
    int descriptor;
    bool renamed = false;
};

int writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return 0;
}

// The file that the name stands for: the final target of a symbolic link, so that saving
// through a link keeps the link.
std::filesystem::path resolveTarget(const std::string& fileName)
{
    std::filesystem::path target(fileName);
    std::error_code error;
    if (std::filesystem::is_symlink(target, error)) {
        auto resolved = std::filesystem::weakly_canonical(target, error);
        if (!error)
            return resolved;
    }
    return target;
}

// The entry whose reading failed last on this thread (noteRefusedEntry).
struct RefusedEntry {
    const char* path = nullptr;
    ExpectedValue (*expected)() = nullptr;
};
thread_local RefusedEntry refusedEntry;

// An entry's value as messages show it: a scalar in quotes, long ones shortened.
std::string describe(const YAML::Node& node)
{
    if (node.IsSequence())
        return "a list";
    if (node.IsMap())
        return "a group of entries";
    if (!node.IsScalar())
        return "empty";
    constexpr std::size_t longest = 60;
    const std::string& text = node.Scalar();
    return "\"" + (text.size() > longest ? text.substr(0, longest - 3) + "..." : text) + "\"";
}

// What is wrong with the entries of `document`, whose reading refused with `e` after it marked
// `refused`; empty where the document shows nothing of that.
std::string entryCause(const YAML::Node& document, const std::string& what, const std::string& root,
    const RefusedEntry& refused, const std::exception& e)
{
    const YAML::Node top = document.IsMap() ? document[root] : YAML::Node(YAML::NodeType::Undefined);
    if (!top.IsDefined() || !top.IsMap()) {
        const std::string expected = "it is not a file of " + what
            + " of this program: such a file holds its entries below an entry \"" + root;
        if (!top.IsDefined())
            return expected + "\", and this one has none";
        return expected + "\", and in this one \"" + root + "\" is " + describe(top);
    }
    if (refused.path == nullptr)
        return {};
    // Down the refused entry's path, to the first entry that is not what the tree holds there.
    // Nodes are moved on by reset: assigning one would write into the document.
    std::string path = root;
    YAML::Node node(top);
    const std::string_view names(refused.path);
    for (std::size_t begin = 0; begin < names.size();) {
        const std::size_t end = std::min(names.find('/', begin), names.size());
        const std::string name(names.substr(begin, end - begin));
        begin = end + 1;
        path += "/" + name;
        const YAML::Node child = static_cast<const YAML::Node&>(node)[name];
        const std::string entry = "the entry \"" + path + "\"";
        if (end < names.size() || refused.expected == nullptr) {
            if (!child.IsDefined())
                return entry + " is missing";
            if (!child.IsMap())
                return entry + " is " + describe(child) + ", not a group of entries";
            node.reset(child);
            continue;
        }
        if (!child.IsDefined())
            break;
        const ExpectedValue expected = refused.expected();
        if (expected.number && child.IsScalar() && dynamic_cast<const std::out_of_range*>(&e))
            return entry + " is " + describe(child) + ", beyond the range of " + expected.text;
        return entry + " is " + describe(child) + ", not " + expected.text;
    }
    return {};
}

// What is wrong with the text of a file that a tree's reading refused with `e`.
std::string refusalCause(const std::string& text, const std::string& what, const std::string& root,
    const RefusedEntry& refused, const std::exception& e)
{
    if (const auto* parse = dynamic_cast<const YAML::ParserException*>(&e))
        return "the text is not valid YAML: line " + std::to_string(parse->mark.line + 1) + ", column "
            + std::to_string(parse->mark.column + 1) + ": " + parse->msg;
    if (text.empty())
        return "the file is empty";
    try {
        if (std::string cause = entryCause(YAML::Load(text), what, root, refused, e); !cause.empty())
            return cause;
    } catch (const std::exception&) {
        // Told below in the words of the refusal itself.
    }
    if (const auto* yaml = dynamic_cast<const YAML::Exception*>(&e))
        return "the text is not that of " + what + " (" + yaml->msg + ")";
    return std::string("a value in it does not read (") + e.what() + ")";
}

} // namespace

void noteRefusedEntry(const char* path, ExpectedValue (*expected)()) noexcept
{
    if (refusedEntry.path == nullptr)
        refusedEntry = RefusedEntry{path, expected};
}

void requireGroup(const YAML::Node& entry, const char* name)
{
    // IsMap throws InvalidNode itself for an entry that is missing.
    if (entry.IsMap())
        return;
    if (entry.IsScalar())
        throw YAML::BadSubscript(entry.Mark(), std::string(name));
    throw YAML::InvalidNode(name);
}

void readFile(const std::string& path, const std::string& what, const std::string& root,
    const std::function<void(const std::string&)>& read)
{
    const std::string failure = "Cannot load " + what + " from " + path + ": ";
    // One open file, read whole: what is refused is what was read. Not blocking, so that a pipe
    // without a writer is refused instead of waited for.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw IOException(failure + Filesystem::fileProblem(path, errno));
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* open) { ::close(*open); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw IOException(failure + Filesystem::fileProblem(path, errno));
    // A pipe or a device could give no end or no text at all.
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        throw IOException(failure + "it is not a regular file");
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw IOException(failure + Filesystem::fileProblem(path, errno));
        if (count == 0)
            break;
        text.append(buffer, std::size_t(count));
    }
    refusedEntry = {};
    try {
        read(text);
    } catch (const std::exception& e) {
        const RefusedEntry refused = std::exchange(refusedEntry, {});
        // The cause in words says all that the reading's own refusal would add below it.
        throw IOException(failure + refusalCause(text, what, root, refused, e));
    }
}

std::string emitYaml(const YAML::Node& document)
{
    std::ostringstream stream;
    stream << document;
    return stream.str();
}

std::string readFileText(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A device or a pipe is written in place: a rename would replace it by a regular file.
void writeInPlace(const std::string& fileName, const std::filesystem::path& target, const std::string& text)
{
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        throwWriteFailure(fileName, errno);
    const int error = writeAll(fd, text);
    const int closeError = ::close(fd) == 0 ? 0 : errno;
    if (error || closeError)
        throwWriteFailure(fileName, error ? error : closeError);
}

void writeFileAtomically(const std::string& fileName, const std::string& text)
{
    static std::atomic<unsigned> sequence{0};
    const std::filesystem::path target = resolveTarget(fileName);

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode)) {
        writeInPlace(fileName, target, text);
        return;
    }

    int fd = -1;
    std::filesystem::path temporaryName;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporaryName = target;
        temporaryName += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(sequence++);
        // Created with the usual mode for new files (0666 less the umask).
        fd = ::open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100))
            throwWriteFailure(fileName, errno);
    }
    TemporaryFile temporary(temporaryName, fd);

    // A file that exists keeps its permissions.
    if (exists && S_ISREG(existing.st_mode))
        ::fchmod(temporary.fd(), existing.st_mode & 07777);

    if (int error = writeAll(temporary.fd(), text))
        throwWriteFailure(fileName, error);
    if (::fsync(temporary.fd()) != 0)
        throwWriteFailure(fileName, errno);
    if (int error = temporary.close())
        throwWriteFailure(fileName, error);
    if (::rename(temporary.name().c_str(), target.c_str()) != 0)
        throwWriteFailure(fileName, errno);
    temporary.markRenamed();
}

} // namespace Talvo::TypedTree
