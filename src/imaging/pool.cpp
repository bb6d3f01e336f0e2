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
    sleeping_.reserve(threads);
    for (unsigned k = 0; k < threads; ++k) {
        auto& worker = *threads_.emplace_back(std::make_unique<Worker>());
        worker.thread = std::thread([this, &worker] { work(worker); });
    }
}

ThreadPool::~ThreadPool()
{
    std::vector<Worker*> sleepers;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        sleepers.swap(sleeping_);
    }
    for (Worker* worker : sleepers)
        worker->wake.release();
    for (auto& worker : threads_)
        worker->thread.join();
}

void ThreadPool::submit(TaskGroup& group, std::function<void()> run)
{
    Worker* sleeper = nullptr;
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back({&group, std::move(run)});
        ++group.pending_;
        if (!sleeping_.empty()) {
            sleeper = sleeping_.back();
            sleeping_.pop_back();
        }
    }
    if (sleeper)
        sleeper->wake.release();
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
    // Woken under the lock: once the count is 0 the owner may destroy the
    // group, but not before it has taken the mutex after this thread.
    if (--group.pending_ == 0 && group.waiting_) {
        group.waiting_ = false;
        group.done_.release();
    }
}

void ThreadPool::work(Worker& self)
{
    std::unique_lock lock(mutex_);
    for (;;) {
        Task task;
        if (take(lock, nullptr, task)) {
            execute(lock, task);
            continue;
        }
        if (stopping_)
            return; // nothing left to do
        sleeping_.push_back(&self);
        lock.unlock();
        self.wake.acquire();
        lock.lock();
    }
}

TaskGroup::~TaskGroup()
{
    join();
}

bool TaskGroup::run_one() noexcept
{
    std::unique_lock lock(pool_.mutex_);
    ThreadPool::Task task;
    if (!pool_.take(lock, this, task))
        return false;
    pool_.execute(lock, task);
    return true;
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
        if (pool_.take(lock, this, task)) {
            pool_.execute(lock, task);
            continue;
        }
        waiting_ = true;
        lock.unlock();
        done_.acquire();
        lock.lock();
    }
    return std::exchange(failure_, nullptr);
}

} // namespace imaging
