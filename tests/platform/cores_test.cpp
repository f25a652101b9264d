#include "platform/cores.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "search/scheduler.h"
#include "support/program_run.h"

// A process confined to some cores (taskset, a container's CPU set) starts
// no more search threads than it has cores.
TEST(Cores, FollowTheCoresTheProcessMayRunOn)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(usable_cores(), CPU_COUNT(&before));
    keep_to_one_core();
    EXPECT_EQ(usable_cores(), 1);
    EXPECT_EQ(search_threads(), 1);
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(usable_cores(), CPU_COUNT(&before));
}

// In a child that became `nobody` under RLIMIT_NPROC `limit`: the cores it
// would use as its exit status, 125 when it could not become that user.
static int cores_as_nobody(rlim_t limit, uid_t uid, gid_t gid)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit bound{limit, limit};
        if (setrlimit(RLIMIT_NPROC, &bound) != 0 || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(125);
        _exit(std::min(usable_cores(), 124));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Under ulimit -u each core used takes a searching and a counting thread:
// a user who may start few threads gets as many cores' worth as those keep
// busy, however many cores the machine has.
TEST(Cores, KeepToTheThreadsTheUserMayStart)
{
    if (geteuid() != 0) GTEST_SKIP() << "only root can become another user for RLIMIT_NPROC to bind";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int cores = std::min(CPU_COUNT(&allowed), 124);
    const int few = cores_as_nobody(8, nobody->pw_uid, nobody->pw_gid);
    if (few == 125) GTEST_SKIP() << "the child could not become nobody";
    EXPECT_GE(few, 1);
    EXPECT_LE(few, 3) << "8 threads, the program's own among them, keep 3 cores busy at most";
    rlimit hard{};
    ASSERT_EQ(getrlimit(RLIMIT_NPROC, &hard), 0);
    if (hard.rlim_max >= 10000) {
        EXPECT_EQ(cores_as_nobody(hard.rlim_max, nobody->pw_uid, nobody->pw_gid), cores)
            << "a limit that does not bind";
    }
    EXPECT_EQ(usable_cores(), cores) << "root is not held to the limit";
}
