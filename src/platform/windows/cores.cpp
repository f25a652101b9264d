/*
 * Counts the processors that the process's affinity mask allows, else the machine's, and never
 * gives less than 1.
 */
#include "platform/cores.h"

#include <windows.h>

#include <bitset>
#include <thread>

int usable_cores()
{
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<int>(std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count());
    const unsigned machine = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when it cannot tell.
    return machine > 0 ? static_cast<int>(machine) : 1;
}
