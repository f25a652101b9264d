/*
 * The tests here follow memory figures along one path: read_memory_readings gathers them,
 * usable_memory_from takes the least room among them, and own_limit_binds and
 * container_limit_binds tell which kind of limit set it. The gathering is tested on made-up system
 * files, the choice on readings written by hand, and both together under real limits set in forked
 * children. The root that the system files are read from is shared by the whole process, so a test
 * that changes it sets it again before it ends.
 */
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "memo_count/memo_table.h"
#include "platform/posix/memory_readings.h"
#include "support/program_run.h"

// Both units are 64 bits wide so that products such as 64 * GIB, which is 2^36, do not overflow an
// int.
static constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
static constexpr std::uint64_t GIB = std::uint64_t{1} << 30;

// A tree of /proc and /sys files under a fresh folder, read in place of the
// real ones.
static void use_system_files(const std::map<std::string, std::string>& files)
{
    // Each call takes a new folder, so a file that one case leaves out on purpose cannot be
    // answered by an earlier case's copy.
    const std::string root = make_temp_folder();
    for (const auto& [path, text] : files) {
        // The paths start with a slash, so they are joined as strings: the path operator / would
        // drop the root before an absolute path.
        std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
        // The temporary stream closes at the end of the statement, so the text is written out
        // before anything reads it.
        std::ofstream(root + path) << text;
    }
    set_system_files_root(root);
}

// The room is the limit less the use, with inactive file pages not counted as used. It stops at 0
// and is NO_BOUND where no limit can be read.
struct cgroup_case {
    const char* name;
    std::map<std::string, std::string> files;
    std::uint64_t room;  // the cgroup room expected
};

// These must stay above the table: strings in one source file are built in order, and the table's
// rows join onto them.
static const std::string V2 = "/sys/fs/cgroup", V1 = "/sys/fs/cgroup/memory";

// In the first row 4294967296 - 1073741824 leaves 3 GIB. The nested rows take the least over all
// levels: /a leaves 2 GIB - 1.5 GIB, less than the 3 GIB of /a/b/c. In the v1 row with inactive
// pages, total_inactive_file is the line that counts: 768 MiB used less 256 MiB leaves half of the
// 1 GIB limit free, while taking inactive_file would free a single byte. Version 1 shows a missing
// limit as a huge number, which must come out as NO_BOUND and not as a difference.
static const cgroup_case CGROUP_CASES[] = {
    {"v2 with a limit",
     {{"/proc/self/cgroup", "0::/user.slice/app.service\n"},
      {V2 + "/user.slice/app.service/memory.max", "4294967296\n"},
      {V2 + "/user.slice/app.service/memory.current", "1073741824\n"}},
     3 * GIB},
    {"v2 without a limit",
     {{"/proc/self/cgroup", "0::/app\n"}, {V2 + "/app/memory.max", "max\n"}, {V2 + "/app/memory.current", "5000\n"}},
     NO_BOUND},
    {"v1 with a limit",
     {{"/proc/self/cgroup", "5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n1:name=systemd:/docker/abc\n"},
      {V1 + "/docker/abc/memory.limit_in_bytes", "2147483648\n"},
      {V1 + "/docker/abc/memory.usage_in_bytes", "536870912\n"}},
     3 * GIB / 2},
    {"v1 without a limit",
     {{"/proc/self/cgroup", "4:memory:/docker/abc\n"},
      {V1 + "/docker/abc/memory.limit_in_bytes", "9223372036854771712\n"},
      {V1 + "/docker/abc/memory.usage_in_bytes", "536870912\n"}},
     NO_BOUND},
    // A parent's limit binds its children: the tightest room counts.
    {"nested, the parent tighter",
     {{"/proc/self/cgroup", "0::/a/b/c\n"},
      {V2 + "/a/memory.max", "2147483648\n"},
      {V2 + "/a/memory.current", "1610612736\n"},
      {V2 + "/a/b/memory.max", "max\n"},
      {V2 + "/a/b/c/memory.max", "4294967296\n"},
      {V2 + "/a/b/c/memory.current", "1073741824\n"}},
     GIB / 2},
    {"nested, the child tighter",
     {{"/proc/self/cgroup", "0::/a/b\n"},
      {V2 + "/a/memory.max", "8589934592\n"},
      {V2 + "/a/memory.current", "0\n"},
      {V2 + "/a/b/memory.max", "1073741824\n"},
      {V2 + "/a/b/memory.current", "268435456\n"}},
     3 * GIB / 4},
    // A container shown its own cgroup at the mount, under the host's path.
    {"the host's path, the container's cgroup at the mount",
     {{"/proc/self/cgroup", "0::/system.slice/docker-123.scope\n"},
      {V2 + "/memory.max", "536870912\n"},
      {V2 + "/memory.current", "268435456\n"}},
     256 * MIB},
    // File pages not used lately are taken back before the kernel ends a
    // process: they leave room.
    {"v1, part of the use inactive file pages",
     {{"/proc/self/cgroup", "4:memory:/k\n"},
      {V1 + "/k/memory.limit_in_bytes", "1073741824\n"},
      {V1 + "/k/memory.usage_in_bytes", "805306368\n"},
      {V1 + "/k/memory.stat", "cache 536870912\ninactive_file 1\ntotal_inactive_file 268435456\n"}},
     GIB / 2},
    {"v2, part of the use inactive file pages",
     {{"/proc/self/cgroup", "0::/k\n"},
      {V2 + "/k/memory.max", "1073741824\n"},
      {V2 + "/k/memory.current", "805306368\n"},
      {V2 + "/k/memory.stat", "anon 268435456\nactive_file 268435456\ninactive_file 268435456\n"}},
     GIB / 2},
    {"more used than the limit",
     {{"/proc/self/cgroup", "0::/x\n"}, {V2 + "/x/memory.max", "1000\n"}, {V2 + "/x/memory.current", "5000\n"}},
     0},
    {"a limit without its use", {{"/proc/self/cgroup", "0::/x\n"}, {V2 + "/x/memory.max", "1073741824\n"}}, GIB},
    {"v1 and v2 side by side",
     {{"/proc/self/cgroup", "4:memory:/m\n0::/u\n"},
      {V1 + "/m/memory.limit_in_bytes", "1073741824\n"},
      {V1 + "/m/memory.usage_in_bytes", "0\n"},
      {"/sys/fs/cgroup/unified/u/memory.max", "max\n"}},
     GIB},
    {"a cgroup whose files are missing", {{"/proc/self/cgroup", "0::/gone\n4:memory:/gone\n"}}, NO_BOUND},
    {"no /proc/self/cgroup", {}, NO_BOUND},
    {"an unreadable limit", {{"/proc/self/cgroup", "0::/x\n"}, {V2 + "/x/memory.max", "\n"}}, NO_BOUND},
};

TEST(UsableMemory, ReadsTheCgroupRoom)
{
    for (const cgroup_case& c : CGROUP_CASES) {
        SCOPED_TRACE(c.name);
        use_system_files(c.files);
        EXPECT_EQ(read_memory_readings().cgroup_room, c.room);
    }
    set_system_files_root("");
}

TEST(UsableMemory, ReadsMemAvailableAndTheProcessUse)
{
    // The neighbouring lines carry other numbers, so taking MemFree for MemAvailable or VmPeak for
    // VmSize fails. The kB of these files are 1024 bytes.
    use_system_files({{"/proc/meminfo",
                       "MemTotal:       16000000 kB\nMemFree:         1000 kB\n"
                       "MemAvailable:    2000000 kB\nBuffers:           10 kB\n"},
                      {"/proc/self/status",
                       "Name:\tknight7\nVmPeak:\t  300000 kB\nVmSize:\t  200000 kB\n"
                       "VmData:\t   50000 kB\nVmStk:\t     132 kB\n"}});
    memory_readings r = read_memory_readings();
    EXPECT_EQ(r.available, 2000000 * std::uint64_t{1024});
    EXPECT_EQ(r.address_used, 200000 * std::uint64_t{1024});
    EXPECT_EQ(r.data_used, 50000 * std::uint64_t{1024});
    // Without the files nothing is known, and nothing bounds.
    use_system_files({});
    // An unknown bound reads as NO_BOUND but an unknown use as 0, so a limit whose use is unknown
    // still counts in full.
    r = read_memory_readings();
    EXPECT_EQ(r.available, NO_BOUND);
    EXPECT_EQ(r.address_used, 0u);
    EXPECT_EQ(r.data_used, 0u);
    set_system_files_root("");
}

TEST(UsableMemory, IsTheLeastRoomOfAllReadings)
{
    // Here 60 GIB available is the least room, with 100 MiB of address space and 20 MiB of data in
    // use and no other limit. Most cases start from a copy of it and tighten one reading.
    const memory_readings loose{64 * GIB, 60 * GIB, NO_BOUND, NO_BOUND, 100 * MIB, NO_BOUND, 20 * MIB};
    struct room_case {
        const char* name;
        memory_readings readings;
        std::uint64_t usable;
        bool own_limit;  // the process's own limit sets it
        bool container;  // a cgroup's limit sets it
    };
    room_case cases[] = {
        {"physical memory alone", {64 * GIB, NO_BOUND, NO_BOUND, NO_BOUND, 0, NO_BOUND, 0}, 64 * GIB, false, false},
        {"MemAvailable", loose, 60 * GIB, false, false},
        {"a cgroup on a larger host", loose, 3 * GIB, false, true},
        {"RLIMIT_AS less the address space mapped", loose, GIB - 100 * MIB, true, false},
        {"RLIMIT_DATA less the data held", loose, 2 * GIB - 20 * MIB, true, false},
        {"RLIMIT_AS already passed", loose, 0, true, false},
        {"nothing known", {NO_BOUND, NO_BOUND, NO_BOUND, NO_BOUND, 0, NO_BOUND, 0}, NO_BOUND, false, false},
        {"RLIMIT_DATA looser than a cgroup", loose, 3 * GIB, false, true},
        {"a cgroup looser than MemAvailable", loose, 60 * GIB, false, false},
    };
    // The indices follow the order of the rows above, so a row put in between shifts them.
    cases[2].readings.cgroup_room = 3 * GIB;
    cases[3].readings.address_limit = GIB;
    cases[4].readings.data_limit = 2 * GIB;
    // With 50 MiB allowed and 100 MiB mapped, a plain unsigned subtraction would wrap to a huge
    // room; 0 is expected.
    cases[5].readings.address_limit = 50 * MIB;
    cases[7].readings.cgroup_room = 3 * GIB;
    // This leaves 4 GIB - 20 MiB, more than the cgroup's 3 GIB, so the process's own limit must
    // not be named as the one that binds.
    cases[7].readings.data_limit = 4 * GIB;
    // A cgroup limit exists here, but 62 GIB is above the 60 GIB available, so the container does
    // not set the result.
    cases[8].readings.cgroup_room = 62 * GIB;
    for (const room_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(usable_memory_from(c.readings), c.usable);
        EXPECT_EQ(own_limit_binds(c.readings), c.own_limit);
        EXPECT_EQ(container_limit_binds(c.readings), c.container);
    }
}

// The limits the process was given, in a child that sets them a gigabyte
// past what it holds (a sanitizer build holds terabytes of both).
TEST(UsableMemory, FollowsTheProcessLimits)
{
    // Limits hold for a whole process, so a child takes them and the test program keeps its own.
    // Its exit status tells which step failed.
    const pid_t pid = fork();
    if (pid == 0) {
        const memory_readings before = read_memory_readings();
        // Only the soft limit is lowered, and it is the one the readings must report.
        const rlimit as{static_cast<rlim_t>(before.address_used + GIB), RLIM_INFINITY};
        const rlimit data{static_cast<rlim_t>(before.data_used + GIB), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &as) != 0 || setrlimit(RLIMIT_DATA, &data) != 0) _exit(2);
        const memory_readings r = read_memory_readings();
        if (r.address_limit != before.address_used + GIB || r.data_limit != before.data_used + GIB) _exit(3);
        if (r.address_used < before.address_used || r.data_used == 0) _exit(4);
        const std::uint64_t usable = usable_memory_from(r);
        // The room may be smaller than either limit leaves, since physical memory or a cgroup can
        // be tighter, so this checks upper bounds and not equality.
        _exit(usable <= before.data_used + GIB - r.data_used && usable <= before.address_used + GIB - r.address_used
                  ? 0
                  : 5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The memo table sized before a limit came takes smaller halves until one
// fits in the address space left, and works there.
TEST(UsableMemory, MemoTableShrinksToTheAddressSpaceLeft)
{
    const pid_t pid = fork();
    if (pid == 0) {
        usable_memory();  // read before the limit, as at the program's start
        // The limit is set from the address space already mapped, which leaves about 48 MiB for
        // the table whatever the program itself takes.
        const rlimit as{static_cast<rlim_t>(read_memory_readings().address_used + 48 * MIB), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &as) != 0) _exit(2);
        prepare_memo_table();
        const std::uint64_t bytes = memo_table_bytes();
        // Halving from 256 MiB, for example, would pass 128 and 64 and could first fit at 32.
        if (bytes > 48 * MIB || bytes <= MIB) _exit(3);  // more than the fallback table
        memo_bucket* bucket = memo_bucket_of(12345);
        memo_store(bucket, 12345, 678);
        std::uint64_t value = 0;
        // The bucket is looked up again from the key, so the store and the find must agree on
        // where the key belongs in the smaller table.
        _exit(memo_find(memo_bucket_of(12345), 12345, value) && value == 678 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal, as by touching memory it does not have, fails here before its
    // exit status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
