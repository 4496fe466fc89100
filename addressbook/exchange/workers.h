// workers.h: a few threads that do pieces of a large import's work beside the main thread,
// which hands the pieces out and takes them back in the order it gave them.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contacts/contact_reader.h"

namespace addressbook {

// The most threads a task list uses beside the main one: past these the main thread, which
// takes every result in turn, has more than enough to do.
constexpr unsigned kMostWorkers = 6;

// How many threads beside the main one to use: one fewer than the processors this process may
// run on, at most kMostWorkers; 0 on a single processor, and under a limit on the address
// space.
unsigned WorkerCount();
// The threads that read a contact file's saved lines ahead (PieceWorkersRunner) for an export:
// with fewer, the main thread waited for them (it hands each piece on whole).
constexpr unsigned kMostBookReaders = 4;

// Makes WorkerCount give count from now on (a negative count: what the machine allows again),
// for tests that compare the import's work done by threads with the same work done in turn.
void SetWorkerCount(int count);

// Calls each(from, to) for the ranges [0, step), [step, 2 step), ... up to count, on the
// threads WorkerCount allows beside the caller's (in turn where it allows none), and returns
// once all are done: what one threw is thrown here.
void ForEachRange(std::size_t count, std::size_t step,
                  const std::function<void(std::size_t from, std::size_t to)>& each);

// Tasks done by threads of their own (and, where they are few, by the caller while it waits),
// taken back in the order given. Each thread has a stack of 1 MiB (the tasks need far less), not
// the 8 MiB a thread gets by default. Where no thread can be made, the tasks are done in TakeOldest
// by its caller.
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
    // thrown here. Meanwhile, with fewer than kHelpedBelow threads, the caller does tasks no
    // thread has begun.
    void TakeOldest();
    // Tasks given and not yet taken.
    std::size_t Pending() const { return results_.size(); }
    // The threads there are.
    std::size_t Threads() const { return threads_.size(); }

  private:
    static void* Run(void* self);
    // With fewer threads than this, the caller does tasks while it waits: with more, the
    // caller's own work in between is what the threads wait for.
    static constexpr std::size_t kHelpedBelow = 3;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::packaged_task<void()>> queue_; // not begun
    std::deque<std::future<void>> results_;        // in the order given
    std::vector<pthread_t> threads_;
    bool stopping_ = false;
};

// PieceWorkers as the contact file's reader takes them (PieceRunner): as many tasks under way
// as there are threads, and one more. The threads start with the first task: a file too small
// for pieces makes none.
class PieceWorkersRunner final : public PieceRunner {
  public:
    explicit PieceWorkersRunner(unsigned threads) : threads_(threads) {}
    void Submit(std::function<void()> task) override {
        if (!workers_) workers_ = std::make_unique<PieceWorkers>(threads_);
        workers_->Submit(std::move(task));
    }
    void TakeOldest() override { workers_->TakeOldest(); }
    std::size_t Depth() const override { return (workers_ ? workers_->Threads() : threads_) + 1; }

  private:
    const unsigned threads_;
    std::unique_ptr<PieceWorkers> workers_;
};

// Blocks of an input read by a thread of its own, up to two ahead of the one in use, so that
// the reading (the kernel's copy of the bytes) goes on beside the work on them. read gives a
// block's size as BoundedInput::Read does: the count, 0 at the end, -1 with error set. With
// thread false, or where no thread can be made, each block is read when it is asked for.
class ReadAhead {
  public:
    using Reader = std::function<long(char* bytes, std::size_t max, std::string& error)>;
    ReadAhead(Reader read, std::size_t blockSize, bool thread);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next block, as read gives it; bytes stay valid until the next call.
    long Next(const char*& bytes, std::string& error);

  private:
    static constexpr std::size_t kDepth = 3;
    static void* Run(void* self);
    Reader read_;
    std::size_t blockSize_;
    std::unique_ptr<char[]> buffers_[kDepth];
    long counts_[kDepth] = {};
    std::string errors_[kDepth];
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t produced_ = 0, taken_ = 0; // blocks read, and handed out
    bool stopping_ = false, threaded_ = false;
    pthread_t thread_{};
};

} // namespace addressbook
