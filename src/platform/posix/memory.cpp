#include "platform/memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "platform/posix/memory_readings.h"

// A function's own, so that it is ready for a count's budget set before main.
static std::string& files_root()
{
    static std::string root;
    return root;
}

void set_system_files_root(const std::string& root) { files_root() = root; }

// The whole file, "" when it cannot be read.
static std::string read_text(const std::string& path)
{
    std::ifstream in(files_root() + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A cgroup limit or use: false when the file is missing; "max" (v2) and
// values near 2^63 (v1) mean no limit.
static bool read_cgroup_value(const std::string& path, std::uint64_t& value)
{
    const std::string text = read_text(path);
    if (text.empty()) return false;
    if (text.compare(0, 3, "max") == 0) {
        value = NO_BOUND;
        return true;
    }
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) return false;
    if (value >= std::uint64_t{1} << 62) value = NO_BOUND;
    return true;
}

std::uint64_t room_left(std::uint64_t limit, std::uint64_t used)
{
    if (limit == NO_BOUND) return NO_BOUND;
    return limit > used ? limit - used : 0;
}

// A "name value" line of a cgroup's memory.stat; 0 when there is none.
static std::uint64_t stat_value(const std::string& path, const char* name)
{
    std::istringstream lines(read_text(path));
    std::string line;
    const std::string key = std::string(name) + " ";
    while (std::getline(lines, line))
        if (line.compare(0, key.size(), key) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    return 0;
}

// The tightest room of the cgroup at `path` under `base` and of each cgroup
// above it: a parent's limit holds for its children too. Levels that are not
// there are passed over, as when a container sees its own cgroup at `base`
// under the host's path. File pages not used lately (`inactive_file` of
// memory.stat: the results file written, files other processes read) count
// in the use, but the kernel takes them back before it ends a process.
static std::uint64_t cgroup_room_from(const std::string& base, std::string path, const char* limit_file,
                                      const char* usage_file, const char* inactive_name)
{
    std::uint64_t room = NO_BOUND;
    for (;;) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        const std::string folder = base + path + "/";
        std::uint64_t limit = NO_BOUND, used = 0;
        if (read_cgroup_value(folder + limit_file, limit) && limit != NO_BOUND) {
            if (!read_cgroup_value(folder + usage_file, used) || used == NO_BOUND) used = 0;
            used -= std::min(used, stat_value(folder + "memory.stat", inactive_name));
            room = std::min(room, room_left(limit, used));
        }
        if (path.empty()) return room;
        const std::size_t cut = path.rfind('/');
        path.erase(cut == std::string::npos ? 0 : cut);
    }
}

static bool lists_memory(const std::string& controllers)
{
    std::istringstream list(controllers);
    std::string name;
    while (std::getline(list, name, ','))
        if (name == "memory") return true;
    return false;
}

// Each line of /proc/self/cgroup is "id:controllers:path"; v2's has id 0 and
// no controllers, v1's memory hierarchy names "memory".
static std::uint64_t cgroup_room()
{
    std::istringstream lines(read_text("/proc/self/cgroup"));
    std::string line;
    std::uint64_t room = NO_BOUND;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty()) {
            room = std::min(room,
                            cgroup_room_from("/sys/fs/cgroup", path, "memory.max", "memory.current", "inactive_file"));
            room = std::min(room, cgroup_room_from("/sys/fs/cgroup/unified", path, "memory.max", "memory.current",
                                                   "inactive_file"));
        } else if (lists_memory(controllers)) {
            room = std::min(room, cgroup_room_from("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes",
                                                   "memory.usage_in_bytes", "total_inactive_file"));
        }
    }
    return room;
}

// A "Name:   123 kB" line of /proc/meminfo or /proc/self/status, in bytes;
// `missing` when there is none.
static std::uint64_t kib_line(const std::string& text, const char* name, std::uint64_t missing)
{
    std::istringstream lines(text);
    std::string line;
    const std::string key = std::string(name) + ":";
    while (std::getline(lines, line))
        if (line.compare(0, key.size(), key) == 0) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    return missing;
}

static std::uint64_t soft_limit(int resource)
{
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return NO_BOUND;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

static std::uint64_t physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return NO_BOUND;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

memory_readings read_memory_readings()
{
    memory_readings r{};
    r.physical = physical_memory();
    r.available = NO_BOUND;
    r.cgroup_room = NO_BOUND;
    r.address_limit = soft_limit(RLIMIT_AS);
    // A 32-bit process has 3 GiB of address space under most kernels.
    if (sizeof(void*) == 4) r.address_limit = std::min(r.address_limit, std::uint64_t{3} << 30);
    r.data_limit = soft_limit(RLIMIT_DATA);
    try {
        const std::string status = read_text("/proc/self/status");
        r.available = kib_line(read_text("/proc/meminfo"), "MemAvailable", NO_BOUND);
        r.cgroup_room = cgroup_room();
        r.address_used = kib_line(status, "VmSize", 0);
        r.data_used = kib_line(status, "VmData", 0);
    } catch (const std::bad_alloc&) {
        // Not even room to read what bounds the memory: none is left.
        r.available = 0;
    }
    return r;
}

std::uint64_t usable_memory_from(const memory_readings& r)
{
    return std::min({r.physical, r.available, r.cgroup_room, room_left(r.address_limit, r.address_used),
                     room_left(r.data_limit, r.data_used)});
}

std::uint64_t usable_memory_now() { return usable_memory_from(read_memory_readings()); }

bool own_limit_binds(const memory_readings& r)
{
    const std::uint64_t own =
        std::min(room_left(r.address_limit, r.address_used), room_left(r.data_limit, r.data_used));
    return own != NO_BOUND && own <= std::min({r.physical, r.available, r.cgroup_room});
}

bool container_limit_binds(const memory_readings& r)
{
    return r.cgroup_room != NO_BOUND && !own_limit_binds(r) && r.cgroup_room <= std::min(r.physical, r.available);
}

std::uint64_t usable_memory()
{
    static const std::uint64_t usable = usable_memory_from(read_memory_readings());
    return usable;
}

bool usable_memory_is_refused_past()
{
    static const bool refused = own_limit_binds(read_memory_readings());
    return refused;
}

bool usable_memory_is_container_limit()
{
    static const bool container = container_limit_binds(read_memory_readings());
    return container;
}

void* reserve_table_memory(std::size_t bytes)
{
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    // Anonymous pages read as zero and are only backed once written.
    void* block =
        mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(std::uintptr_t{HUGE_PAGE} - 1);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(aligned);
}

void ask_for_huge_pages(void* block, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{1} << 21;
    if (bytes < 4 * HUGE_PAGE) return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

void* block_take(std::size_t bytes)
{
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    ask_for_huge_pages(block, bytes);
    return block;
}

void block_give(void* block, std::size_t bytes)
{
    if (block) munmap(block, bytes);
}
