// What the cuts of a count take from its tasks: groups of records split on
// inert slots, tasks made and run in batches, and the sizes that decide
// what fits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontier_count/frontier_run.h"
#include "tuning/tuning.h"

// Whether the thread is counting a group side by side with others, and
// where that group's tasks keep what they find.
extern thread_local constinit bool in_group;
extern thread_local constinit group_tally* current_tally;

// Thrown where a group counted side by side with others finds no room:
// the group is dropped and counted again on its own.
struct group_refused {};

// Groups of a layer: the inert slots they are split on, and how many.
struct group_split {
    std::int8_t slots[MOST_GROUP_SLOTS];
    int slot_count = 0;
    unsigned groups = 1;
};

// Room a sort by group reuses from range to range: where each group's
// records go next and end, and each record's group (while the budget of
// the thread's count has room for it; without, each group is worked out
// again where it is needed). The group is read a byte of the key at a
// time: each byte that holds slots of the split looks up its share of the
// group.
struct group_sort_scratch {
    counted_vector<std::size_t> place, end;
    std::uint16_t* tags = nullptr;
    std::size_t tag_room = 0;
    count_memory* tag_memory = nullptr;
    bool tagged = true;
    group_split split{};  // the one the byte tables are for
    int byte_count = -1;  // none made yet
    unsigned byte_shift[8];
    std::uint16_t byte_groups[8][256];
    group_sort_scratch() = default;
    group_sort_scratch(const group_sort_scratch&) = delete;
    group_sort_scratch& operator=(const group_sort_scratch&) = delete;
    ~group_sort_scratch();
};

void batch_free(count_run& run, struct task_batch& batch);

// Tasks made together, freed together (also when a refused allocation ends
// the attempt).
struct task_batch {
    count_run* run;
    counted_vector<count_task*> tasks;
    ~task_batch() { batch_free(*run, *this); }
};

// The records of `input`.
std::size_t range_records(const counted_vector<chunk_range>& input);
// The slots a split is on, as a mask.
std::uint32_t slots_of(const group_split& g);
// A new task of the batch from layer s to e; std::bad_alloc when there is
// no room for it.
count_task* task_add(count_run& run, task_batch& batch, int s, int e);
// Up to `most` of the slots of `inert`, few enough for groups of some size
// among `records` records.
group_split split_on(std::uint32_t inert, int most, std::size_t records);
// The records steps s .. e - 1 make from one record of layer s, as the
// growth measured so far has them: how the progress figures share a part's
// share of the count between the two sides of a cut.
double records_made(count_run& run, int s, int e);
// The records of every chunk of `list`, as ranges.
counted_vector<chunk_range> ranges_of(const chunk_list& list);
// Records a task may hold in its tables, and layers between tasks.
double task_records(const count_run& run, bool alone);
// The room for layers now. Each part of the count is handed its room, and
// takes from it what it holds, so that the plan does not depend on what
// parts beside it hold at the moment; this is the bound for them all.
double layer_room(const count_run& run);
// The room the chunks of `list` from the `from`-th on take, in records.
double held_from(const chunk_list& list, std::size_t from);
// The most records of one group at a layer s + 1 .. e, from `records` of
// layer s split into `groups` groups, with room for uneven groups.
double group_peak(count_run& run, int s, int e, std::size_t records, unsigned groups);
// Runs the tasks on all threads, again whatever failed at its first step,
// until all are done or cut; tasks that go alone with the whole budget run
// one at a time.
void run_tasks(count_run& run, worker_pool* pool, task_batch& batch, chunk_list& out, task_batch& recut);
// Sorts `n` records by group in place and adds the groups' sizes to
// `sizes` (one for each group); the records of a group keep no order.
void sort_by_group(narrow_entry* a, std::size_t n, const group_split& g, counted_vector<std::size_t>& sizes,
                   group_sort_scratch& scratch);
void sort_by_group(wide_entry* a, std::size_t n, const group_split& g, counted_vector<std::size_t>& sizes,
                   group_sort_scratch& scratch);
// Sorts the ranges of `input` by group on all threads (long ones cut in
// pieces first); the groups' sizes.
counted_vector<std::size_t> sort_input(count_run& run, worker_pool* pool, counted_vector<chunk_range>& input,
                                       const group_split& g);
// The pieces of the sorted ranges that hold groups first .. last.
counted_vector<chunk_range> group_ranges(const counted_vector<chunk_range>& input, const group_split& g, unsigned first,
                                         unsigned last);
// Tasks of about `target` records in, each whole groups on the slots of
// `inert` (sorted by them in place) or, for a group larger than that, a
// piece of its records.
void make_tasks(count_run& run, worker_pool* pool, task_batch& batch, int s, int e, counted_vector<chunk_range>& input,
                std::size_t records, std::size_t target, std::size_t fit, std::uint32_t inert, double share);
