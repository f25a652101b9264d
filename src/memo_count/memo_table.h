// The table of counted parts, shared by every thread of the search. A count
// is a pure function of its key, so the table is only a cache: an entry may
// be lost or replaced at any time, but a reader never sees a torn one.
#pragma once

#include <atomic>
#include <cstdint>

// Five entries and a version that is odd while a writer changes them: a
// reader that finds the same even version before and after its read has
// read one writer's entry whole. An entry is 96 bits, the key's 55 and the
// value's 41 in `high` and the value's low 32 in `low`: five fit a cache
// line where three whole words did not, so a table holds more counts.
struct alignas(64) memo_bucket {
    std::atomic<std::uint32_t> version;
    std::atomic<std::uint32_t> low[5];
    std::atomic<std::uint64_t> high[5];
};

// Keys have at most this many bits; values that need more than the rest of
// an entry are not stored.
inline constexpr int MEMO_KEY_BITS = 55;
inline constexpr std::uint64_t MEMO_MOST_VALUE = (std::uint64_t{1} << (96 - MEMO_KEY_BITS)) - 1;

// Reserves the table, sized from the machine's memory; only what is used
// is ever touched. Called once before the search; later calls do nothing.
void prepare_memo_table();

// The bucket where `key` (never 0, below 2^MEMO_KEY_BITS) belongs.
memo_bucket* memo_bucket_of(std::uint64_t key);

// The value stored for `key`, if the bucket holds it.
bool memo_find(const memo_bucket* bucket, std::uint64_t key, std::uint64_t& value);

// Stores a value, replacing the smallest in the bucket; skipped while
// another thread writes the same bucket, and for a value above MEMO_MOST_VALUE.
void memo_store(memo_bucket* bucket, std::uint64_t key, std::uint64_t value);

// The table's size in bytes.
std::uint64_t memo_table_bytes();
