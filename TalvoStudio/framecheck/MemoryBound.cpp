#include "MemoryBound.h"

#include "CheckerMessages.h"

#include <TalvoStudio/CheckerProtocol.h>

#include <netcdf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo::FrameCheckChild {
namespace {

// Far above what reading any frame takes. A damaged dimension id makes netCDF clear memory by the
// gigabyte; bounded, the allocation fails at once instead of taking the machine's memory before
// the time limit ends the child. (A sanitizer's shadow memory needs the address space unbounded.)
constexpr rlim_t addressSpaceLimit = rlim_t(8) << 30;

// What reading takes besides the files' own bytes: the libraries' tables, the compute threads,
// HDF5's caches. A sanitizer keeps freed memory aside for a while and shadows what is in use.
constexpr std::uint64_t memoryHeadroom = (CheckerProtocol::sanitized ? std::uint64_t(1) << 30 : std::uint64_t(256) << 20);
// Of the data a file declares, reading holds the compressed chunks, the data and a copy of the
// cloud on the compute device, and a rewrite its compressed chunks again.
constexpr std::uint64_t declaredDataFactor = 4;

std::string mebibytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / double(1 << 20));
    return text;
}

std::uint64_t residentBytes()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    unsigned long long size = 0;
    unsigned long long resident = 0;
    if (got <= 0 || std::sscanf(text, "%llu %llu", &size, &resident) != 2)
        return 0;
    return std::uint64_t(resident) * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// The bytes that the variables of `group` and its groups declare, at most 2^62.
std::uint64_t declaredBytes(int group)
{
    static constexpr std::uint64_t most = std::uint64_t(1) << 62;
    const auto add = [](std::uint64_t a, std::uint64_t b) { return std::min(most, a + std::min(most, b)); };
    const auto times = [](std::uint64_t a, std::uint64_t b) { return b != 0 && a > most / b ? most : a * b; };
    std::uint64_t total = 0;
    int count = 0;
    if (nc_inq_varids(group, &count, nullptr) == NC_NOERR && count > 0) {
        std::vector<int> variables(static_cast<std::size_t>(count));
        nc_inq_varids(group, &count, variables.data());
        for (const int variable : variables) {
            nc_type type = NC_NAT;
            int rank = 0;
            if (nc_inq_var(group, variable, nullptr, &type, &rank, nullptr, nullptr) != NC_NOERR || rank < 0
                || rank > NC_MAX_VAR_DIMS)
                continue;
            std::vector<int> dimensions(static_cast<std::size_t>(rank));
            std::size_t size = 0;
            if (nc_inq_vardimid(group, variable, dimensions.data()) != NC_NOERR
                || nc_inq_type(group, type, nullptr, &size) != NC_NOERR)
                continue;
            std::uint64_t bytes = size;
            for (const int dimension : dimensions) {
                std::size_t length = 0;
                if (nc_inq_dimlen(group, dimension, &length) == NC_NOERR)
                    bytes = times(bytes, length);
            }
            total = add(total, bytes);
        }
    }
    if (nc_inq_grps(group, &count, nullptr) == NC_NOERR && count > 0) {
        std::vector<int> groups(static_cast<std::size_t>(count));
        nc_inq_grps(group, &count, groups.data());
        for (const int child : groups)
            total = add(total, declaredBytes(child));
    }
    return total;
}

} // namespace

std::uint64_t fileSize(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? std::uint64_t(status.st_size) : 0;
}

MemoryBound::MemoryBound() : baseline(residentBytes())
{
    watcher = std::thread([this] { watch(); });
}

MemoryBound::~MemoryBound()
{
    {
        const std::lock_guard lock(mutex);
        stopped = true;
    }
    wake.notify_all();
    watcher.join();
}

void MemoryBound::reading(const std::string& path)
{
    FrameCheckChild::reading(path);
    const std::lock_guard lock(mutex);
    current = path;
}

void MemoryBound::allow(std::uint64_t files, std::optional<std::uint64_t> declared)
{
    const std::lock_guard lock(mutex);
    fileBytes = files;
    declaredBytes = declared;
    allowed = memoryHeadroom + declaredDataFactor * (files + declared.value_or(0));
}

void MemoryBound::watch()
{
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopped; })) {
        const std::uint64_t resident = residentBytes();
        if (allowed == 0 || resident <= baseline + allowed)
            continue;
        const std::string taken
            = mebibytes(resident - baseline) + " of memory, far more than its size (" + mebibytes(fileBytes) + ")";
        say("Cannot read " + current + ": the file is damaged: "
            + (declaredBytes ? "reading it takes more than " + taken + " and the data it declares ("
                        + mebibytes(*declaredBytes) + ") can need\n"
                             : "opening it takes more than " + taken + " can need\n"));
        ::_exit(CheckerProtocol::refusedExitCode);
    }
}

void openWithin(MemoryBound& bound, const std::string& file, const std::vector<std::string>& others)
{
    std::uint64_t sizes = fileSize(file);
    bound.allowOpening(sizes);
    bound.reading(file);
    std::uint64_t declared = 0;
    int id = 0;
    if (nc_open(file.c_str(), NC_NOWRITE, &id) == NC_NOERR) {
        declared = declaredBytes(id);
        nc_close(id);
    }
    for (const std::string& other : others)
        sizes += fileSize(other);
    bound.allowReading(sizes, declared);
}


void limitAddressSpace()
{
    if constexpr (!CheckerProtocol::sanitized) {
        const rlimit addressSpace{addressSpaceLimit, addressSpaceLimit};
        ::setrlimit(RLIMIT_AS, &addressSpace);
    }
}

} // namespace Talvo::FrameCheckChild
