#include "imaging/pool.h"

#include "platform/platform.h"

#include <algorithm>
#include <utility>

namespace imaging {

ThreadPool& ThreadPool::shared()
{
    // Sized to the processors this process may use, so that a machine (or a
    // process limited to a few cores) is never oversubscribed.
    static ThreadPool pool(platform::available_processors() - 1);
    return pool;
}

ThreadPool::ThreadPool(unsigned threads)
{
    threads_.reserve(threads);
    for (unsigned k = 0; k < threads; ++k)
        threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void ThreadPool::submit(TaskGroup& group, std::function<void()> run)
{
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back({&group, std::move(run)});
        ++group.pending_;
    }
    wake_.notify_one();
}

bool ThreadPool::take(std::unique_lock<std::mutex>&, TaskGroup* group, Task& task)
{
    const auto found = group ? std::find_if(queue_.begin(), queue_.end(), [group](const Task& t) { return t.group == group; })
                             : queue_.begin();
    if (found == queue_.end())
        return false;
    task = std::move(*found);
    queue_.erase(found);
    return true;
}

void ThreadPool::execute(std::unique_lock<std::mutex>& lock, Task& task)
{
    lock.unlock();
    std::exception_ptr failure;
    try {
        task.run();
    } catch (...) {
        failure = std::current_exception();
    }
    task.run = nullptr; // whatever the task holds goes before its group hears it is done
    lock.lock();
    TaskGroup& group = *task.group;
    if (failure && !group.failure_)
        group.failure_ = failure;
    // Notified under the lock: once the count is 0 the waiter may destroy
    // the group, but not before this thread lets go of the mutex.
    if (--group.pending_ == 0)
        group.done_.notify_all();
}

void ThreadPool::work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        Task task;
        if (!take(lock, nullptr, task))
            return; // stopping with nothing left to do
        execute(lock, task);
    }
}

TaskGroup::~TaskGroup()
{
    join();
}

void TaskGroup::wait()
{
    if (auto failure = join())
        std::rethrow_exception(failure);
}

std::exception_ptr TaskGroup::join() noexcept
{
    std::unique_lock lock(pool_.mutex_);
    ThreadPool::Task task;
    while (pending_ > 0) {
        if (pool_.take(lock, this, task))
            pool_.execute(lock, task);
        else
            done_.wait(lock);
    }
    return std::exchange(failure_, nullptr);
}

} // namespace imaging
