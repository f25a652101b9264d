// The threads of a count and its queue of tasks. The threads start once per
// count; whoever hands them a batch of tasks works on the batch itself until
// it is done. Batches may come from several threads at once (groups of a
// layer counted side by side): the newest is served first, so that a group
// ends early and gives its memory back, and a thread waiting for the last
// tasks of its batch takes short tasks of other batches meanwhile. A thread
// that cannot be started leaves the count to fewer.
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "frontier_count/frontier_progress.h"
#include "frontier_count/frontier_run.h"
#include "platform/signal_hold.h"

struct pool_batch {
    count_task* const* tasks;
    std::size_t count, next = 0, done = 0;
    bool short_tasks;  // other threads may take them while they wait
};

struct worker_pool {
    count_run* run;
    std::mutex lock;
    std::condition_variable work_waiting, batch_done, quiet;
    std::vector<pool_batch*> open;  // batches with tasks not taken yet, the newest last
    bool ending = false;
    std::vector<std::thread> threads;
    std::vector<worker_tables> tables;  // one set per thread, the caller's first
    std::vector<char> in_task;          // whether a thread's tables are in use
    std::vector<char> release_wanted;   // a thread's tables to be given back after its task
    // Groups counted side by side, and those that wait to go alone.
    int active_groups = 0, alone_wanted = 0;
    bool alone_now = false;
};

// The pool the thread works for, and its place in it; the caller of a count
// is place 0.
struct pool_place {
    worker_pool* pool = nullptr;
    int index = 0;
};
static thread_local pool_place current_place;

static int place_in(const worker_pool& pool) { return current_place.pool == &pool ? current_place.index : 0; }

static void free_tables_of(worker_pool& pool, int index)
{
    tables_free(*pool.run, pool.tables[static_cast<std::size_t>(index)]);
    pool.release_wanted[static_cast<std::size_t>(index)] = 0;
}

// Runs the next task of the batch, taken under the lock.
static void run_next(worker_pool& pool, pool_batch& b, int index, std::unique_lock<std::mutex>& hold)
{
    count_task& task = *b.tasks[b.next++];
    if (b.next == b.count) std::erase(pool.open, &b);
    const auto at = static_cast<std::size_t>(index);
    if (!task.job) pool.in_task[at] = 1;
    hold.unlock();
    if (task.job) {
        task.job(*pool.run, task);
    } else {
        run_task(*pool.run, pool.tables[at], task);
        if (task.outcome == task_outcome::done) task_kept(*pool.run, task);
    }
    hold.lock();
    pool.in_task[at] = 0;
    if (pool.release_wanted[at]) free_tables_of(pool, index);
    if (++b.done == b.count) pool.batch_done.notify_all();
}

static void worker_loop(worker_pool& pool, int index)
{
    keep_ending_signals_away();
    container_memory() = &pool.run->memory;
    current_place = {&pool, index};
    std::unique_lock<std::mutex> hold(pool.lock);
    for (;;) {
        pool.work_waiting.wait(hold, [&] { return pool.ending || !pool.open.empty(); });
        if (pool.ending) return;
        run_next(pool, *pool.open.back(), index, hold);
    }
}

worker_pool* pool_start(count_run& run)
{
    worker_pool* pool = new (std::nothrow) worker_pool;
    if (!pool) return nullptr;
    pool->run = &run;
    const auto threads = static_cast<std::size_t>(run.threads);
    try {
        pool->tables.resize(threads);
        pool->in_task.assign(threads, 0);
        pool->release_wanted.assign(threads, 0);
        // Room for the open batches of the threads at a few levels of
        // groups inside groups; past it the queue grows, and a batch it
        // finds no room for is worked by its own thread alone.
        pool->open.reserve(4 * threads + 4);
        pool->threads.reserve(threads);
    } catch (const std::bad_alloc&) {
        delete pool;
        return nullptr;
    }
    for (int t = 1; t < run.threads; ++t) {
        try {
            refuse_thread_start_if_told();
            pool->threads.emplace_back(worker_loop, std::ref(*pool), t);
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;  // a thread's state is memory too
        }
    }
    run.threads = static_cast<int>(pool->threads.size()) + 1;
    return pool;
}

// A short task of another batch, for a thread that waits for its own.
static pool_batch* short_work(const worker_pool& pool)
{
    for (auto b = pool.open.rbegin(); b != pool.open.rend(); ++b)
        if ((*b)->short_tasks) return *b;
    return nullptr;
}

void pool_run(worker_pool* pool, count_task* const* tasks, std::size_t count, bool short_tasks)
{
    if (count == 0) return;
    const int index = place_in(*pool);
    pool_batch b{tasks, count, 0, 0, short_tasks};
    std::unique_lock<std::mutex> hold(pool->lock);
    // A batch the queue finds no room for is worked by this thread alone.
    bool shared = true;
    try {
        pool->open.push_back(&b);
    } catch (const std::bad_alloc&) {
        shared = false;
    }
    if (shared && count > 1) {
        pool->work_waiting.notify_all();
        // A thread that waits for its own batch takes short tasks meanwhile.
        if (short_tasks) pool->batch_done.notify_all();
    }
    for (;;) {
        if (b.next < b.count) {
            run_next(*pool, b, index, hold);
            continue;
        }
        if (b.done == b.count) break;
        if (pool_batch* other = short_work(*pool)) {
            run_next(*pool, *other, index, hold);
            continue;
        }
        pool->batch_done.wait(hold);
    }
    // Tasks added since this thread last looked are left to the others.
    if (!pool->open.empty()) pool->work_waiting.notify_all();
}

// The tables of threads between tasks now, the others' as soon as their
// task ends.
void pool_release_tables(worker_pool* pool)
{
    const std::lock_guard<std::mutex> hold(pool->lock);
    for (std::size_t t = 0; t < pool->tables.size(); ++t) {
        if (pool->in_task[t]) pool->release_wanted[t] = 1;
        else free_tables_of(*pool, static_cast<int>(t));
    }
}

void pool_group_begin(worker_pool* pool)
{
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->quiet.wait(hold, [&] { return pool->alone_wanted == 0 && !pool->alone_now; });
    ++pool->active_groups;
}

void pool_group_end(worker_pool* pool)
{
    const std::lock_guard<std::mutex> hold(pool->lock);
    --pool->active_groups;
    pool->quiet.notify_all();
}

void pool_alone_begin(worker_pool* pool)
{
    std::unique_lock<std::mutex> hold(pool->lock);
    ++pool->alone_wanted;
    pool->quiet.wait(hold, [&] { return pool->active_groups == 0 && !pool->alone_now; });
    --pool->alone_wanted;
    pool->alone_now = true;
}

void pool_alone_end(worker_pool* pool)
{
    const std::lock_guard<std::mutex> hold(pool->lock);
    pool->alone_now = false;
    pool->quiet.notify_all();
}

void pool_stop(count_run& run, worker_pool* pool)
{
    {
        const std::lock_guard<std::mutex> hold(pool->lock);
        pool->ending = true;
    }
    pool->work_waiting.notify_all();
    for (std::thread& t : pool->threads) t.join();
    for (worker_tables& t : pool->tables) tables_free(run, t);
    delete pool;
}
