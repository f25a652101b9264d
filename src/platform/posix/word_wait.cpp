#include "platform/word_wait.h"

// The standard library waits on the word itself here (a futex on Linux).
void sleep_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t value) { word.wait(value); }
void wake_one_sleeper(std::atomic<std::uint32_t>& word) { word.notify_one(); }
void wake_all_sleepers(std::atomic<std::uint32_t>& word) { word.notify_all(); }
