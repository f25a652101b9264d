// Sleeping until a 32-bit word changes, and waking those who sleep on it:
// the wake points of the search's threads.
#pragma once

#include <atomic>
#include <cstdint>

// Returns once `word` may no longer hold `value`; it may also return early,
// so the caller looks again.
void sleep_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t value);

void wake_one_sleeper(std::atomic<std::uint32_t>& word);
void wake_all_sleepers(std::atomic<std::uint32_t>& word);
