// Each measurement in a child process of its own, so that none inherits
// another's memory or tables: `work` runs there and returns its result, a
// plain struct with a `peak_kib` member that is set to the child's peak
// resident memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

template <typename Result, typename Work>
Result in_child_process(Work work)
{
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        Result result = work();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        result.peak_kib = usage.ru_maxrss;
        (void)!write(channel[1], &result, sizeof result);
        _exit(0);
    }
    close(channel[1]);
    Result result{};
    (void)!read(channel[0], &result, sizeof result);
    close(channel[0]);
    waitpid(pid, nullptr, 0);
    return result;
}
