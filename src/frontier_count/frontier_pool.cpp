// The threads of a count and its one queue of tasks. The threads start once
// per count; the caller hands them a batch of tasks and works on the batch
// itself until it is done. A thread that cannot be started leaves the count
// to fewer.
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "frontier_count/frontier_run.h"
#include "platform/signal_hold.h"

struct worker_pool {
    count_run* run;
    std::mutex lock;
    std::condition_variable work_waiting, batch_done;
    count_task* const* tasks = nullptr;
    std::size_t task_count = 0, next_task = 0, tasks_done = 0;
    std::uint64_t batch = 0;  // batches handed out so far
    bool ending = false;
    std::vector<std::thread> threads;
    std::vector<worker_tables> tables;  // one set per thread, the caller's first
};

// Takes the batch's tasks one by one until none is left.
static void work_on_batch(worker_pool& pool, worker_tables& tables, std::unique_lock<std::mutex>& hold)
{
    while (pool.next_task < pool.task_count) {
        count_task& task = *pool.tasks[pool.next_task++];
        hold.unlock();
        if (task.job) {
            task.job(*pool.run, task);
        } else {
            run_task(*pool.run, tables, task);
            if (task.outcome == task_outcome::done) task_kept(*pool.run, task);
        }
        hold.lock();
        if (++pool.tasks_done == pool.task_count) pool.batch_done.notify_all();
    }
}

static void worker_loop(worker_pool& pool, int index)
{
    keep_ending_signals_away();
    container_memory() = &pool.run->memory;
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> hold(pool.lock);
    for (;;) {
        pool.work_waiting.wait(hold, [&] { return pool.ending || pool.batch != seen; });
        if (pool.ending) return;
        seen = pool.batch;
        work_on_batch(pool, pool.tables[static_cast<std::size_t>(index)], hold);
    }
}

worker_pool* pool_start(count_run& run)
{
    worker_pool* pool = new (std::nothrow) worker_pool;
    if (!pool) return nullptr;
    pool->run = &run;
    try {
        pool->tables.resize(static_cast<std::size_t>(run.threads));
        pool->threads.reserve(static_cast<std::size_t>(run.threads));
    } catch (const std::bad_alloc&) {
        delete pool;
        return nullptr;
    }
    for (int t = 1; t < run.threads; ++t) {
        if (!thread_start_allowed()) break;
        try {
            pool->threads.emplace_back(worker_loop, std::ref(*pool), t);
        } catch (const std::system_error&) {
            break;
        }
    }
    run.threads = static_cast<int>(pool->threads.size()) + 1;
    return pool;
}

int pool_threads(const worker_pool* pool) { return static_cast<int>(pool->threads.size()) + 1; }

void pool_run(worker_pool* pool, count_task* const* tasks, std::size_t count)
{
    if (count == 0) return;
    std::unique_lock<std::mutex> hold(pool->lock);
    pool->tasks = tasks;
    pool->task_count = count;
    pool->next_task = 0;
    pool->tasks_done = 0;
    ++pool->batch;
    if (count > 1) pool->work_waiting.notify_all();
    work_on_batch(*pool, pool->tables[0], hold);
    pool->batch_done.wait(hold, [&] { return pool->tasks_done == pool->task_count; });
    pool->tasks = nullptr;
    pool->task_count = 0;
    pool->next_task = 0;
}

void pool_release_tables(count_run& run, worker_pool* pool)
{
    for (worker_tables& t : pool->tables) tables_free(run, t);
}

void pool_stop(count_run& run, worker_pool* pool)
{
    {
        const std::lock_guard<std::mutex> hold(pool->lock);
        pool->ending = true;
    }
    pool->work_waiting.notify_all();
    for (std::thread& t : pool->threads) t.join();
    pool_release_tables(run, pool);
    delete pool;
}
