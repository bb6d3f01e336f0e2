#pragma once
// The one pool of worker threads that every conversion in the process
// shares. Concurrent conversions queue their tasks on it instead of each
// starting threads of their own, so the machine is never asked to run more
// threads than it has cores, however many conversions are under way.

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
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
    // Each sleeping thread waits on a semaphore of its own, so that a task
    // wakes one thread and the submitter never waits for it to wake (a
    // condition variable's signal can block on waiters that are still
    // waking, which costs the decoding thread dearly on a virtual machine).
    struct Worker {
        std::binary_semaphore wake{0};
        std::thread thread;
    };
    void submit(TaskGroup& group, std::function<void()> run);
    // Takes the oldest queued task, of `group` only when one is given.
    bool take(std::unique_lock<std::mutex>& lock, TaskGroup* group, Task& task);
    void execute(std::unique_lock<std::mutex>& lock, Task& task);
    void work(Worker& self);

    // Guards queue_, stopping_, sleeping_ and the pending count, failure
    // and sleeping owner of every group.
    std::mutex mutex_;
    std::deque<Task> queue_;
    bool stopping_ = false;
    // Threads asleep with nothing to do; a thread leaves the list when it
    // is woken, so that no two tasks spend their wake-up on the same one.
    std::vector<Worker*> sleeping_;
    std::vector<std::unique_ptr<Worker>> threads_;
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
    // Runs one of this group's queued tasks on the calling thread; false
    // when none is queued. A failure is kept for wait().
    bool run_one() noexcept;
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
    bool waiting_ = false; // the owner sleeps until pending_ is 0
    std::binary_semaphore done_{0};
};

} // namespace imaging
