#include "platform/cores.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

static int affinity_cores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? static_cast<int>(machine) : 1;
}

// The threads of the process whose /proc entry is `pid`, when its real user
// is `uid`; 0 otherwise.
static long threads_of_user(const char* pid, uid_t uid)
{
    char path[320];
    std::snprintf(path, sizeof path, "/proc/%s/status", pid);
    std::FILE* status = std::fopen(path, "r");
    if (!status) return 0;
    char line[256];
    long threads = 0;
    bool ours = false;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "Uid:", 4) == 0) ours = std::strtoul(line + 4, nullptr, 10) == uid;
        if (std::strncmp(line, "Threads:", 8) == 0) threads = std::strtol(line + 8, nullptr, 10);
    }
    std::fclose(status);
    return ours ? threads : 0;
}

// How many more threads the user may start (ulimit -u counts every process
// and thread of the real user); -1 when nothing bounds it. Root is not held
// to the limit.
static long read_threads_left(const rlimit& limit)
{
    if (limit.rlim_cur == RLIM_INFINITY || geteuid() == 0) return -1;
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    const uid_t uid = getuid();
    long used = 0;
    while (const dirent* entry = readdir(proc))
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') used += threads_of_user(entry->d_name, uid);
    closedir(proc);
    const auto most = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    return std::max(0L, most - used);
}

// Read once for the user and the limit, at the start before the search's
// threads take their share; again only where either has changed.
static long threads_left()
{
    static long left = -1;
    static uid_t read_for_user = 0;
    static rlim_t read_for_limit = RLIM_INFINITY;
    static bool read = false;
    static std::mutex reading;
    const std::lock_guard hold(reading);
    rlimit limit{};
    if (getrlimit(RLIMIT_NPROC, &limit) != 0) return -1;
    if (!read || read_for_user != getuid() || read_for_limit != limit.rlim_cur) {
        left = read_threads_left(limit);
        read_for_user = getuid();
        read_for_limit = limit.rlim_cur;
        read = true;
    }
    return left;
}

// Each core used takes a search worker and, during a large count, a
// counting thread; the status line and the walker take one each.
int usable_cores()
{
    const int cores = affinity_cores();
    const long left = threads_left();
    if (left < 0) return cores;
    return static_cast<int>(std::clamp<long>((left - 1) / 2, 1, cores));
}
