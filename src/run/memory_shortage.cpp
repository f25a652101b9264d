#include "run/memory_shortage.h"

#include <cstdio>

#include "frontier_count/frontier_count.h"

bool count_ran_short_of_memory() { return frontier_count_short_of_memory.load(); }

// With one more digit when `finer`.
static std::string form_bytes(std::uint64_t bytes, bool finer)
{
    constexpr std::uint64_t KIB = 1024, MIB = KIB * 1024, GIB = MIB * 1024;
    char text[32];
    const double value = static_cast<double>(bytes);
    if (bytes >= GIB) std::snprintf(text, sizeof text, finer ? "%.2f GiB" : "%.1f GiB", value / GIB);
    else if (bytes >= MIB) std::snprintf(text, sizeof text, finer ? "%.1f MiB" : "%.0f MiB", value / MIB);
    else if (bytes >= KIB) std::snprintf(text, sizeof text, finer ? "%.1f KiB" : "%.0f KiB", value / KIB);
    else std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

std::string form_bytes(std::uint64_t bytes) { return form_bytes(bytes, false); }

std::string shortage_figures(std::uint64_t needed, std::uint64_t available)
{
    // Figures that differ by less than the last digit shown get one more.
    for (const bool finer : {false, true})
        if (needed > available && form_bytes(needed, finer) != form_bytes(available, finer))
            return form_bytes(needed, finer) + " needed, " + form_bytes(available, finer) + " available";
    // Refused within the room the readings show: the system keeps more back
    // than they tell (address space that thread stacks and the allocator's
    // arenas hold, say), and the figures say just that.
    if (needed == 0) return "refused by the system with " + form_bytes(available) + " seemingly available";
    return form_bytes(needed) + " refused by the system with " + form_bytes(available) + " seemingly available";
}

void report_memory_shortage()
{
    std::fprintf(stderr, "knight7: not enough memory for the count (%s)\n",
                 shortage_figures(frontier_count_needed_bytes.load(), frontier_count_available_bytes.load()).c_str());
}
