// workers.h: a few threads that do pieces of a large import's work beside the main thread,
// which hands the pieces out and takes them back in the order it gave them.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace addressbook {

// The most threads a task list uses beside the main one: past these the main thread, which
// takes every result in turn, has more than enough to do.
constexpr unsigned kMostWorkers = 4;

// How many threads beside the main one to use: one fewer than the processors this process may
// run on, at most kMostWorkers; 0 on a single processor, and under a limit on the address
// space.
unsigned WorkerCount();
// Makes WorkerCount give count from now on (a negative count: what the machine allows again),
// for tests that compare the import's work done by threads with the same work done in turn.
void SetWorkerCount(int count);

// Tasks done by threads of their own, taken back in the order given. Each thread has a stack
// of 1 MiB (the tasks need far less), not the 8 MiB a thread gets by default. Where no thread
// can be made, the tasks are done in TakeOldest by its caller.
class PieceWorkers {
  public:
    explicit PieceWorkers(unsigned threads);
    // Waits for the tasks under way; those not begun are dropped.
    ~PieceWorkers();
    PieceWorkers(const PieceWorkers&) = delete;
    PieceWorkers& operator=(const PieceWorkers&) = delete;

    // Queues task, which must not touch what the caller changes until TakeOldest has taken it.
    void Submit(std::function<void()> task);
    // Waits until the oldest task not yet taken is done, and takes it: what it threw is
    // thrown here.
    void TakeOldest();
    // Tasks given and not yet taken.
    std::size_t Pending() const { return results_.size(); }
    // The threads there are.
    std::size_t Threads() const { return threads_.size(); }

  private:
    static void* Run(void* self);
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<void()>> queue_; // not begun
    std::deque<std::future<void>> results_;        // in the order given
    std::vector<pthread_t> threads_;
    bool stopping_ = false;
};

} // namespace addressbook
