// The shared thread pool: every task runs once, failures come back to the
// waiter, and concurrent users share the pool's threads.

#include "imaging/pool.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace imaging;

namespace {

TEST(ThreadPool, RunsEveryTaskOnce)
{
    std::vector<std::atomic<int>> runs(500);
    TaskGroup group;
    for (auto& count : runs)
        group.run([&count] { ++count; });
    group.wait();
    for (std::size_t k = 0; k < runs.size(); ++k)
        ASSERT_EQ(runs[k], 1) << k;
}

TEST(ThreadPool, WaitRethrowsTheFirstFailureAfterEveryTaskHasRun)
{
    std::atomic<int> ran = 0;
    TaskGroup group;
    for (int k = 0; k < 50; ++k)
        group.run([&ran, k] {
            ++ran;
            if (k == 10)
                throw std::runtime_error("band failed");
        });
    EXPECT_THROW(group.wait(), std::runtime_error);
    EXPECT_EQ(ran, 50);
    group.wait(); // the failure is reported once
}

TEST(ThreadPool, WithoutThreadsTheWaiterRunsTheTasks)
{
    ThreadPool pool(0);
    TaskGroup group(pool);
    std::set<std::thread::id> threads;
    std::mutex mutex;
    for (int k = 0; k < 20; ++k)
        group.run([&] {
            const std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        });
    group.wait();
    EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST(ThreadPool, DestroyingAGroupWaitsForItsTasks)
{
    std::atomic<int> done = 0;
    {
        TaskGroup group;
        for (int k = 0; k < 8; ++k)
            group.run([&done] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++done;
            });
    }
    EXPECT_EQ(done, 8);
}

TEST(ThreadPool, ConcurrentUsersShareOnePoolSizedToTheMachine)
{
    // Sized to the processors this process may run on (fewer than the
    // machine has under taskset or a container's CPU limit).
    EXPECT_EQ(ThreadPool::shared().threads(), platform::available_processors() - 1);

    // Three conversions at once, as the program's workers run them: their
    // tasks run on the pool's threads and the three waiters, no others.
    constexpr int users = 3;
    std::set<std::thread::id> threads;
    std::mutex mutex;
    std::vector<std::thread> workers;
    for (int u = 0; u < users; ++u)
        workers.emplace_back([&] {
            TaskGroup group;
            for (int k = 0; k < 200; ++k)
                group.run([&] {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    const std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                });
            group.wait();
        });
    for (auto& worker : workers)
        worker.join();
    EXPECT_LE(threads.size(), ThreadPool::shared().threads() + users);
}

} // namespace
