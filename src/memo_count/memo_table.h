// The table of counted parts, shared by every thread of the search. A count
// is a pure function of its key, so the table is only a cache: an entry may
// be lost or replaced at any time, but a reader never sees a torn one.
#pragma once

#include <atomic>
#include <cstdint>

// Three entries and a version that is odd while a writer changes them: a
// reader that finds the same even version before and after its read has
// read one writer's entry whole.
struct alignas(64) memo_bucket {
    std::atomic<std::uint32_t> version;
    std::atomic<std::uint64_t> key[3];
    std::atomic<std::uint64_t> value[3];
};

// Reserves the table, sized from the machine's memory; only what is used
// is ever touched. Called once before the search; later calls do nothing.
void prepare_memo_table();

// The bucket where `key` (never 0) belongs.
memo_bucket* memo_bucket_of(std::uint64_t key);

// The value stored for `key`, if the bucket holds it.
bool memo_find(const memo_bucket* bucket, std::uint64_t key, std::uint64_t& value);

// Stores a value, replacing the smallest in the bucket; skipped while
// another thread writes the same bucket.
void memo_store(memo_bucket* bucket, std::uint64_t key, std::uint64_t value);

// The table's size in bytes.
std::uint64_t memo_table_bytes();
