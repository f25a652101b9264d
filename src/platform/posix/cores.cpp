/*
 * Counts the cores this process may run on, else the machine's, and never gives less than 1.
 */
#include "platform/cores.h"

#include <sched.h>

#include <thread>

int usable_cores()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
    const unsigned machine = std::thread::hardware_concurrency();
    return machine > 0 ? static_cast<int>(machine) : 1;
}
