// What the parts of one count share: the plan, its memory, its layers (as
// chunks of packed records) and its tasks, which take part of a layer through
// a few steps on one thread, in tables of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "frontier_count/frontier_memory.h"
#include "frontier_count/frontier_order.h"
#include "frontier_count/frontier_record.h"

// A stored record with its count: 12 bytes while counts are small, 16 when
// they may pass 32 bits.
struct narrow_entry {
    std::uint32_t key_low, key_high, count;
};
struct wide_entry {
    std::uint64_t key, count;
};

// Records of one layer, packed, as one task made them.
struct chunk {
    void* block = nullptr;
    std::size_t bytes = 0;
    std::size_t size = 0;
    bool wide = false;
    std::uint64_t most_count = 0;
};

// Records `begin` .. `end` of a chunk.
struct chunk_range {
    chunk* of;
    std::size_t begin, end;
};

template <class T>
using counted_vector = std::vector<T, counted_allocator<T>>;

// An open-addressing table of one layer, kept by a worker from task to task.
struct record_table {
    void* block = nullptr;
    std::size_t bytes = 0;
    std::size_t capacity = 0;  // a power of two
    std::size_t used = 0;
    bool wide = false;
};

struct worker_tables {
    record_table table[2];
};

// A task that is too big for its share of the budget is cut; one that the
// budget or the system refused memory goes again alone, when nothing else
// holds tables.
enum class task_outcome { done, too_big, refused, overflow, stopped };

struct count_run;

// Records into and out of each step, as tasks found them.
struct step_measure {
    double in[PLAN_FIELDS] = {};
    double out[PLAN_FIELDS] = {};
};

// What the tasks of a group counted side by side with others found, kept
// apart until the group ends: a group that finds no room beside the others
// is dropped and counted again on its own afterwards.
struct group_tally {
    std::uint64_t completed = 0;  // under run.lock
    double share = 0;             // of the share figure, taken back if the group is dropped
    group_tally* outer = nullptr;
    // The growth the group plans by: what was known when its layer was
    // split, and what its own tasks found since, never what groups beside
    // it find meanwhile, so that its plan is the same however the threads
    // interleave.
    step_measure known;
    unsigned flight = 1;  // groups its own groups may count side by side
};

struct count_task {
    // Another piece of work for the threads in place of the steps (the sort
    // of a layer by groups), with what it needs.
    void (*job)(count_run& run, count_task& task) = nullptr;
    const void* job_data = nullptr;
    counted_vector<std::size_t> sizes;
    // Records of layer s taken through steps s .. e - 1; the records of
    // layer e go into `out` (none when e is the last layer).
    int s = 0, e = 0;
    counted_vector<chunk_range> input;
    std::size_t records = 0;
    double share = 0;              // of the count's whole cost, for the progress figures
    bool wide = false;             // 16-byte records from the start
    bool alone = false;            // the count's whole budget, not a thread's share
    group_tally* tally = nullptr;  // of the group counted side by side it belongs to
    // Filled in by the task.
    task_outcome outcome = task_outcome::done;
    int failed_step = 0;
    chunk out;
    std::uint64_t completed = 0;
};

struct count_run {
    count_plan plan;
    bool tours = false;
    bool shown = false;
    // The plan is made for `plan_threads` tasks at once, whatever the
    // machine: on fewer threads the same tasks run, one after another.
    int plan_threads = 1;
    int threads = 1;
    count_memory memory;
    std::int64_t task_bytes = 0;               // a task's share of the budget
    std::atomic<std::int64_t> table_bytes{0};  // held by the threads' tables, kept from task to task
    std::mutex lock;                           // over the progress figures
    std::uint64_t completed = 0;               // courses of the work kept
    double cost_done = 0;                      // shares of the parts kept, of 1 for the whole count
    double records_done = 0;                   // taken through a step, in this try at the count
    std::atomic<bool> short_of_memory{false};
    std::atomic<std::uint64_t> needed_bytes{0};
    // The figures the caller reads of its last count (frontier_count.h).
    std::atomic<int> parts_made{0};
    std::atomic<int> groups_together{0};
    std::atomic<int> groups_dropped{0};
    std::atomic<int> small_groups_together{0};
    std::atomic<int> groups_finished{0};
    std::atomic<int> groups_stepped{0};
    std::atomic<int> wide_retries{0};
    std::atomic<std::uint64_t> available_bytes{0};  // what it could have had when it ran short
    // Records into and out of each step: by all tasks, and as known to the
    // plan outside any group counted side by side.
    step_measure all;
    step_measure known;
};

// How many times the records of layer s grow at most through steps s .. e - 1:
// as measured where tasks of the group (none: the count) went through a
// step, else as the cost model says.
double growth_over(count_run& run, const group_tally* group, int s, int e);
// How many times the records of layer s grow through steps s .. e - 1.
double growth_to(count_run& run, const group_tally* group, int s, int e);

// Runs one task on the calling thread's tables.
void run_task(count_run& run, worker_tables& tables, count_task& task);
void tables_free(count_run& run, worker_tables& tables);

void chunk_free(count_run& run, chunk& c);

// Chunks of a layer, freed together (also when a refused allocation ends
// the attempt).
struct chunk_list {
    count_run* run;
    counted_vector<chunk*> chunks;
    ~chunk_list();
};
// A new chunk in the list, or nullptr when there is no room.
chunk* chunk_add(count_run& run, chunk_list& list);
void chunk_list_free(count_run& run, chunk_list& list);

// The threads of a count: started once, fed tasks in batches.
struct worker_pool;
worker_pool* pool_start(count_run& run);
void pool_stop(count_run& run, worker_pool* pool);
// Runs the tasks on all threads of the pool, the caller's included, and
// returns once all are done. Other threads waiting for their own batch take
// `short_tasks` meanwhile.
void pool_run(worker_pool* pool, count_task* const* tasks, std::size_t count, bool short_tasks = true);
// Gives back the tables the threads keep between tasks (a thread in a task
// gives its own back when the task ends).
void pool_release_tables(worker_pool* pool);
// A group counted side by side with others begins and ends.
void pool_group_begin(worker_pool* pool);
void pool_group_end(worker_pool* pool);
// Work that needs the count's whole memory, outside any group: waits until
// no group is being counted, and keeps new ones from starting meanwhile.
void pool_alone_begin(worker_pool* pool);
void pool_alone_end(worker_pool* pool);

// Counts the records of `input`, the first layer, through every step.
void solve_count(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input);
