#include "platform/word_wait.h"

#include <windows.h>

// The MinGW standard library has no wait on the word itself: it emulates
// one with a table of locks and condition variables that can lose a
// wake-up, and a search then sleeps for good. The system's own wait on an
// address has none of that.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

void sleep_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t value)
{
    WaitOnAddress(&word, &value, sizeof value, INFINITE);
}

void wake_one_sleeper(std::atomic<std::uint32_t>& word) { WakeByAddressSingle(&word); }
void wake_all_sleepers(std::atomic<std::uint32_t>& word) { WakeByAddressAll(&word); }
