// The thread pool of a count: a thread that waits for the last task of its
// own batch takes short tasks that another thread opens meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "frontier_count/frontier_memory.h"
#include "frontier_count/frontier_run.h"

namespace {

std::thread::id caller_id;
worker_pool* test_pool = nullptr;
std::atomic<int> jobs_started{0};
std::atomic<bool> second_task_taken{false};
std::atomic<bool> caller_took_a_task{false};

// Waits up to 10 s for `what`.
bool wait_for(const std::atomic<bool>& what)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!what.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return what.load();
}

// A short task: the first one holds its thread until another thread has
// taken the second, so the thread that opened them cannot run both.
void short_task(count_run&, count_task& task)
{
    if (std::this_thread::get_id() == caller_id) caller_took_a_task = true;
    if (task.s == 0) wait_for(second_task_taken);
    else second_task_taken = true;
}

// A job of the outer batch: the caller's returns at once, so that the
// caller waits for the other's; the other, once the caller waits, opens a
// batch of two short tasks.
void outer_job(count_run&, count_task&)
{
    ++jobs_started;
    while (jobs_started.load() < 2) std::this_thread::yield();
    if (std::this_thread::get_id() == caller_id) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    count_task inner[2];
    count_task* tasks[2] = {&inner[0], &inner[1]};
    for (int i = 0; i < 2; ++i) {
        inner[i].job = short_task;
        inner[i].s = i;
    }
    pool_run(test_pool, tasks, 2);
}

TEST(WorkerPool, AWaitingThreadTakesShortTasksOpenedMeanwhile)
{
    count_run run;
    run.memory.budget = std::int64_t{1} << 26;
    run.plan_threads = 2;
    run.threads = 2;
    container_memory() = &run.memory;
    test_pool = pool_start(run);
    ASSERT_NE(test_pool, nullptr);
    ASSERT_EQ(run.threads, 2) << "no second thread could be started";
    caller_id = std::this_thread::get_id();
    jobs_started = 0;
    second_task_taken = false;
    caller_took_a_task = false;
    count_task outer[2];
    count_task* tasks[2] = {&outer[0], &outer[1]};
    for (count_task& t : outer) t.job = outer_job;
    pool_run(test_pool, tasks, 2, false);
    pool_stop(run, test_pool);
    container_memory() = nullptr;
    EXPECT_TRUE(second_task_taken.load());
    EXPECT_TRUE(caller_took_a_task.load()) << "the waiting caller was not woken for the short tasks";
}

}  // namespace
