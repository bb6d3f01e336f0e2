#pragma once
// The one pool of worker threads that every conversion in the process
// shares. Concurrent conversions queue their tasks on it instead of each
// starting threads of their own, so the machine is never asked to run more
// threads than it has cores, however many conversions are under way.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace imaging {

class TaskGroup;

class ThreadPool {
public:
    // The process-wide pool, started on first use with one thread less than
    // the machine has hardware threads: the thread that waits for a group
    // works on the group's tasks meanwhile, and so takes the last one.
    static ThreadPool& shared();

    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Threads of the pool, not counting the waiting callers.
    unsigned threads() const { return unsigned(threads_.size()); }

private:
    friend class TaskGroup;
    struct Task {
        TaskGroup* group;
        std::function<void()> run;
    };
    void submit(TaskGroup& group, std::function<void()> run);
    // Takes the oldest queued task, of `group` only when one is given.
    bool take(std::unique_lock<std::mutex>& lock, TaskGroup* group, Task& task);
    void execute(std::unique_lock<std::mutex>& lock, Task& task);
    void work();

    // Guards queue_, stopping_ and the pending count and failure of every
    // group; a group's condition variable waits on it too.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Tasks that belong to one piece of work, added by the thread that owns
// the group. wait() returns once every task run so far has finished; the
// first exception a task threw is rethrown there. Destroying a group waits
// for its tasks.
class TaskGroup {
public:
    explicit TaskGroup(ThreadPool& pool = ThreadPool::shared()) : pool_(pool) {}
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    void run(std::function<void()> task) { pool_.submit(*this, std::move(task)); }
    // Works through this group's queued tasks on the calling thread, then
    // sleeps until those the pool's threads took are done.
    void wait();
    // wait() without the rethrow: gives the first failure back.
    std::exception_ptr join() noexcept;

private:
    friend class ThreadPool;

    ThreadPool& pool_;
    std::size_t pending_ = 0;
    std::exception_ptr failure_;
    std::condition_variable done_;
};

} // namespace imaging
