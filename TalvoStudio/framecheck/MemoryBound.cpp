#include "MemoryBound.h"

#include "CheckerMessages.h"

#include <TalvoStudio/CheckerProtocol.h>

#include <hdf5.h>
#include <netcdf.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Talvo::FrameCheckChild {
namespace {

// What reading takes besides the files' own bytes: the libraries' tables, the compute threads,
// HDF5's caches. A sanitizer keeps freed memory aside for a while and shadows what is in use.
constexpr std::uint64_t memoryHeadroom = (CheckerProtocol::sanitized ? std::uint64_t(1) << 30 : std::uint64_t(256) << 20);
// Of the data a file holds, reading holds the compressed chunks, the data and a copy of the
// cloud on the compute device, and a rewrite its compressed chunks again.
constexpr std::uint64_t declaredDataFactor = 4;
// Beyond this no sum of sizes is told apart.
constexpr std::uint64_t most = std::uint64_t(1) << 62;

std::uint64_t add(std::uint64_t a, std::uint64_t b) { return std::min(most, std::min(most, a) + std::min(most, b)); }
std::uint64_t times(std::uint64_t a, std::uint64_t b) { return b != 0 && a > most / b ? most : a * b; }

// A text in a fixed buffer, for where nothing may be allocated; what does not fit is left off.
class FixedText {
public:
    FixedText(char* buffer, std::size_t capacity) : buffer(buffer), capacity(capacity) {}
    FixedText& operator<<(std::string_view text)
    {
        const std::size_t taken = std::min(text.size(), capacity - length);
        std::memcpy(buffer + length, text.data(), taken);
        length += taken;
        return *this;
    }
    // "12.5 MiB"; "41 KiB" below a mebibyte.
    FixedText& mebibytes(std::uint64_t bytes)
    {
        constexpr std::uint64_t mebibyte = std::uint64_t(1) << 20;
        if (bytes < mebibyte) {
            char digits[8];
            std::size_t count = 0;
            std::uint64_t kibibytes = (bytes + 512) / 1024;
            do {
                digits[count++] = char('0' + kibibytes % 10);
                kibibytes /= 10;
            } while (kibibytes != 0);
            std::reverse(digits, digits + count);
            return *this << std::string_view(digits, count) << " KiB";
        }
        std::uint64_t tenths = bytes / mebibyte * 10 + ((bytes % mebibyte) * 10 + mebibyte / 2) / mebibyte;
        char digits[24];
        std::size_t count = 0;
        digits[count++] = char('0' + tenths % 10);
        digits[count++] = '.';
        tenths /= 10;
        do {
            digits[count++] = char('0' + tenths % 10);
            tenths /= 10;
        } while (tenths != 0);
        std::reverse(digits, digits + count);
        return *this << std::string_view(digits, count) << " MiB";
    }
    std::size_t size() const { return length; }

private:
    char* buffer;
    std::size_t capacity;
    std::size_t length = 0;
};

// The refusal of the file read now, written before it is needed: where it is said, memory may be
// exhausted, the allocator may hold its lock, or a fault may be handled. Two buffers, so that the
// one published is never the one being written.
struct Refusal {
    char text[2][PATH_MAX + 512] = {};
    std::size_t length[2] = {};
    std::atomic<int> published{-1};
};
Refusal refusal;

// The limit of the process's data segment that the bound explains: what the process held when
// it began (its libraries' data, its heap) and the stacks of the threads that reading may start,
// which are mapped whole when they start.
struct DataLimit {
    std::uint64_t baseline = 0;
    std::uint64_t stacks = 0;
    rlim_t hard = RLIM_INFINITY;
    bool set = false;
};
DataLimit dataLimit;

// The bytes that RLIMIT_DATA counts for the process now, told without /proc (which may not be
// mounted): the smallest soft limit under which one more page can still be mapped, less that page.
// Called while the process has no other thread that could map memory meanwhile.
std::uint64_t dataInUse(rlim_t hard)
{
    const std::uint64_t page = std::uint64_t(::sysconf(_SC_PAGESIZE));
    const auto maps = [page, hard](std::uint64_t pages) {
        const rlimit trial{rlim_t(pages * page), hard};
        if (::setrlimit(RLIMIT_DATA, &trial) != 0)
            return true;
        void* mapped = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return false;
        ::munmap(mapped, page);
        return true;
    };
    std::uint64_t low = 1;
    std::uint64_t high = std::min<std::uint64_t>(hard == RLIM_INFINITY ? most : hard, std::uint64_t(1) << 48) / page;
    while (low < high) {
        const std::uint64_t middle = low + (high - low) / 2;
        if (maps(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return (low - 1) * page;
}

// The bytes that the stacks of the threads reading may start take: the compute threads, one a
// core, and a few of the libraries'.
std::uint64_t threadStacks()
{
    std::size_t stack = std::size_t(8) << 20;
    pthread_attr_t attributes;
    if (::pthread_getattr_default_np(&attributes) == 0) {
        std::size_t size = 0;
        if (::pthread_attr_getstacksize(&attributes, &size) == 0 && size > 0)
            stack = size;
        ::pthread_attr_destroy(&attributes);
    }
    const std::uint64_t threads = std::uint64_t(std::max(1L, ::sysconf(_SC_NPROCESSORS_CONF))) + 8;
    return threads * (stack + std::uint64_t(::sysconf(_SC_PAGESIZE)));
}

void startDataLimit()
{
    if constexpr (!CheckerProtocol::sanitized) {
        rlimit original{};
        if (::getrlimit(RLIMIT_DATA, &original) != 0)
            return;
        dataLimit.hard = original.rlim_max;
        dataLimit.baseline = dataInUse(original.rlim_max);
        dataLimit.stacks = threadStacks();
        dataLimit.set = true;
    }
}

// Only the soft limit follows the bound: it can be raised again up to the hard limit, which
// stays where it was.
void limitData(std::uint64_t allowed)
{
    if (!dataLimit.set)
        return;
    const std::uint64_t wanted = add(add(dataLimit.baseline, dataLimit.stacks), allowed);
    const rlimit limit{dataLimit.hard == RLIM_INFINITY ? rlim_t(wanted) : std::min(rlim_t(wanted), dataLimit.hard),
        dataLimit.hard};
    ::setrlimit(RLIMIT_DATA, &limit);
}

// netCDF clears a list whose allocation failed from address 0 on: that fault, right after an
// allocation failed on its thread, is the refusal of an allocation past the bound. Any other
// fault is the crash it is: the handler is reset, and the fault happens again.
void onFault(int, siginfo_t* info, void*)
{
    if (errno == ENOMEM && info->si_code == SEGV_MAPERR)
        MemoryBound::refuse();
}

std::uint64_t residentBytes()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof text);
    ::close(fd);
    // "<size> <resident> ...", in pages.
    std::uint64_t fields[2] = {};
    int field = 0;
    for (ssize_t i = 0; i < got && field < 2; ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            fields[field] = fields[field] * 10 + std::uint64_t(text[i] - '0');
        else if (text[i] == ' ')
            ++field;
        else
            return 0;
    }
    return field < 1 ? 0 : fields[1] * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// The bytes that the variables of `group` and its groups declare, at most 2^62.
std::uint64_t declaredBytes(int group)
{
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

// The bytes that a dataset's storage can hold, uncompressed: its extent, but no more than the
// chunks it has (or the contiguous storage), whatever lengths the file's dimensions claim.
std::uint64_t storedBytes(hid_t dataset)
{
    const hid_t space = H5Dget_space(dataset);
    const hid_t type = H5Dget_type(dataset);
    const hid_t creation = H5Dget_create_plist(dataset);
    std::uint64_t bytes = 0;
    if (space >= 0 && type >= 0 && creation >= 0) {
        const hssize_t points = H5Sget_simple_extent_npoints(space);
        const std::uint64_t element = H5Tget_size(type);
        const std::uint64_t extent = points > 0 ? times(std::uint64_t(points), element) : 0;
        std::uint64_t storage = H5Dget_storage_size(dataset);
        if (H5Pget_layout(creation) == H5D_CHUNKED) {
            hsize_t chunk[H5S_MAX_RANK] = {};
            const int rank = H5Pget_chunk(creation, H5S_MAX_RANK, chunk);
            hsize_t chunks = 0;
            if (rank > 0 && H5Dget_num_chunks(dataset, H5S_ALL, &chunks) >= 0) {
                std::uint64_t chunkBytes = element;
                for (int i = 0; i < rank; ++i)
                    chunkBytes = times(chunkBytes, chunk[i]);
                storage = times(chunkBytes, chunks);
            } else {
                storage = extent;
            }
        }
        bytes = std::min(extent, storage);
    }
    if (creation >= 0)
        H5Pclose(creation);
    if (type >= 0)
        H5Tclose(type);
    if (space >= 0)
        H5Sclose(space);
    return bytes;
}

herr_t addStored(hid_t object, const char* name, const H5O_info_t* info, void* total)
{
    if (info->type != H5O_TYPE_DATASET)
        return 0;
    if (const hid_t dataset = H5Dopen2(object, name, H5P_DEFAULT); dataset >= 0) {
        auto& sum = *static_cast<std::uint64_t*>(total);
        sum = add(sum, storedBytes(dataset));
        H5Dclose(dataset);
    }
    return 0;
}

// The bytes that the datasets of the HDF5 file at `path` can hold; nothing where it is no HDF5
// file (a netCDF classic file holds what it declares).
std::optional<std::uint64_t> storedBytes(const std::string& path)
{
    H5E_BEGIN_TRY
    {
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (file < 0)
            return std::nullopt;
        std::uint64_t total = 0;
        const herr_t visited = H5Ovisit2(file, H5_INDEX_NAME, H5_ITER_NATIVE, addStored, &total, H5O_INFO_BASIC);
        H5Fclose(file);
        if (visited >= 0)
            return total;
    }
    H5E_END_TRY;
    return std::nullopt;
}

} // namespace

std::uint64_t fileSize(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) ? std::uint64_t(status.st_size) : 0;
}

MemoryBound::MemoryBound() : baseline(residentBytes())
{
    startDataLimit();
    struct sigaction fault {};
    fault.sa_sigaction = onFault;
    fault.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset(&fault.sa_mask);
    ::sigaction(SIGSEGV, &fault, nullptr);
    allow(0, std::nullopt);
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

namespace {

// What the refusal says: the file read now, its size and the data it holds, once they are known.
struct Told {
    std::string current;
    std::uint64_t fileBytes = 0;
    std::optional<std::uint64_t> declaredBytes;
};
Told told;

void publishRefusal(std::uint64_t allowed)
{
    if (told.current.empty())
        return;
    const int next = refusal.published.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    FixedText text(refusal.text[next], sizeof refusal.text[next]);
    text << "Cannot read " << told.current << ": the file is damaged: "
         << (told.declaredBytes ? "reading" : "opening") << " it takes more than ";
    text.mebibytes(allowed) << " of memory, far more than its size (";
    text.mebibytes(told.fileBytes) << ")";
    if (told.declaredBytes) {
        text << " and the data it holds (";
        text.mebibytes(*told.declaredBytes) << ")";
    }
    text << " can need\n";
    refusal.length[next] = text.size();
    refusal.published.store(next, std::memory_order_release);
}

} // namespace

void MemoryBound::reading(const std::string& path)
{
    FrameCheckChild::reading(path);
    const std::lock_guard lock(mutex);
    told.current = path;
    publishRefusal(allowed);
}

void MemoryBound::allow(std::uint64_t files, std::optional<std::uint64_t> declared)
{
    const std::lock_guard lock(mutex);
    told.fileBytes = files;
    told.declaredBytes = declared;
    allowed = add(memoryHeadroom, times(declaredDataFactor, add(files, declared.value_or(0))));
    publishRefusal(allowed);
    limitData(allowed);
}

void MemoryBound::refuse() noexcept
{
    const int published = refusal.published.load(std::memory_order_acquire);
    if (published < 0) {
        static constexpr std::string_view early = "The frame checker ran out of memory before it read a file\n";
        say(early.data(), early.size());
        ::_exit(CheckerProtocol::noWatchExitCode);
    }
    say(refusal.text[published], refusal.length[published]);
    ::_exit(CheckerProtocol::refusedExitCode);
}

void MemoryBound::watch()
{
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopped; })) {
        const std::uint64_t resident = residentBytes();
        if (resident > baseline + allowed)
            refuse();
    }
}

void openWithin(MemoryBound& bound, const std::string& file, const std::vector<std::string>& others)
{
    std::uint64_t sizes = fileSize(file);
    bound.allowOpening(sizes);
    bound.reading(file);
    std::uint64_t declared = 0;
    int id = 0;
    const int opened = nc_open(file.c_str(), NC_NOWRITE, &id);
    if (opened == NC_ENOMEM)
        MemoryBound::refuse();
    if (opened == NC_NOERR) {
        declared = declaredBytes(id);
        nc_close(id);
        // The lengths a damaged file claims are no more than its chunks can hold.
        if (const std::optional<std::uint64_t> stored = storedBytes(file))
            declared = std::min(declared, *stored);
    }
    for (const std::string& other : others)
        sizes += fileSize(other);
    bound.allowReading(sizes, declared);
}

} // namespace Talvo::FrameCheckChild
