// What bounds a process's memory on Linux, read from /proc, /sys and the
// process's limits; apart from usable_memory() so that tests can point the
// files elsewhere and give their own readings.
#pragma once

#include <cstdint>
#include <string>

// A limit that is not set, or a reading that could not be made.
inline constexpr std::uint64_t NO_BOUND = UINT64_MAX;

// In bytes; a limit NO_BOUND, a use 0 when unknown.
struct memory_readings {
    std::uint64_t physical;       // the machine's memory
    std::uint64_t available;      // MemAvailable: what can be taken without swapping
    std::uint64_t cgroup_room;    // the tightest cgroup limit less what that cgroup uses
    std::uint64_t address_limit;  // RLIMIT_AS (a 32-bit process's address space at most)
    std::uint64_t address_used;   // VmSize: the address space mapped
    std::uint64_t data_limit;     // RLIMIT_DATA
    std::uint64_t data_used;      // VmData: private writable mappings
};

// The folder that stands for "/" when /proc and /sys files are read; "" for
// the real ones.
void set_system_files_root(const std::string& root);

memory_readings read_memory_readings();

// What a limit leaves beside a use: NO_BOUND without a limit, 0 past it.
std::uint64_t room_left(std::uint64_t limit, std::uint64_t used);

// The least room any of the readings leaves.
std::uint64_t usable_memory_from(const memory_readings& readings);

// Whether the process's own limits (RLIMIT_AS, RLIMIT_DATA) leave that room.
bool own_limit_binds(const memory_readings& readings);

// Whether a cgroup's limit leaves that room, and not the process's own limits.
bool container_limit_binds(const memory_readings& readings);
