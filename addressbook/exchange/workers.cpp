// workers.cpp: the threads of PieceWorkers.
#include "exchange/workers.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace addressbook {

namespace {
int chosenCount = -1;
} // namespace

void SetWorkerCount(int count) {
    chosenCount = count;
}

unsigned WorkerCount() {
    if (chosenCount >= 0) return static_cast<unsigned>(chosenCount);
    // Each thread takes address space of its own (its stack, and the 64 MiB its allocator
    // reserves), which a limit on the address space may not allow.
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) return 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(std::clamp(cpus - 1, 0, static_cast<int>(kMostWorkers)));
}

namespace {

// Starts run(arg) on a thread with a stack of stack bytes: false where none can be made.
bool StartThread(pthread_t& thread, std::size_t stack, void* (*run)(void*), void* arg) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, stack);
    const bool started = ::pthread_create(&thread, &attr, run, arg) == 0;
    ::pthread_attr_destroy(&attr);
    return started;
}

} // namespace

void ForEachRange(std::size_t count, std::size_t step,
                  const std::function<void(std::size_t from, std::size_t to)>& each) {
    const unsigned threads = WorkerCount();
    if (threads == 0 || count <= step) {
        for (std::size_t from = 0; from < count; from += step)
            each(from, std::min(count, from + step));
        return;
    }
    PieceWorkers workers(threads);
    for (std::size_t from = 0; from < count; from += step)
        workers.Submit([&each, from, to = std::min(count, from + step)] { each(from, to); });
    while (workers.Pending() > 0)
        workers.TakeOldest();
}

PieceWorkers::PieceWorkers(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        pthread_t thread;
        if (!StartThread(thread, std::size_t{1} << 20, &Run, this)) break;
        threads_.push_back(thread);
    }
}

PieceWorkers::~PieceWorkers() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    ready_.notify_all();
    for (const pthread_t thread : threads_)
        ::pthread_join(thread, nullptr);
}

void PieceWorkers::Submit(std::function<void()> task) {
    std::packaged_task<void()> job(std::move(task));
    results_.push_back(job.get_future());
    {
        std::lock_guard<std::mutex> hold(mutex_);
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
}

void PieceWorkers::TakeOldest() {
    std::future<void> oldest = std::move(results_.front());
    results_.pop_front();
    // While the oldest is not done, the caller does tasks not yet begun, the oldest first
    // (that one itself, when no thread has taken it yet): on a machine of few processors the
    // caller is one more worker whenever it would wait. With more threads it does not: a task
    // it took would hold up the work only it does (the merge, the writes) while the threads
    // went idle.
    while (threads_.size() < kHelpedBelow &&
           oldest.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::packaged_task<void()> job;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (queue_.empty()) break;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
    oldest.get();
}

void* PieceWorkers::Run(void* self) {
    auto& workers = *static_cast<PieceWorkers*>(self);
    for (;;) {
        std::packaged_task<void()> job;
        {
            std::unique_lock<std::mutex> hold(workers.mutex_);
            workers.ready_.wait(hold, [&] { return workers.stopping_ || !workers.queue_.empty(); });
            if (workers.stopping_) return nullptr;
            job = std::move(workers.queue_.front());
            workers.queue_.pop_front();
        }
        job();
    }
}

ReadAhead::ReadAhead(Reader read, std::size_t blockSize, bool thread)
    : read_(std::move(read)), blockSize_(blockSize) {
    for (auto& buffer : buffers_)
        buffer.reset(new char[blockSize_]); // never cleared: read fills what it gives
    threaded_ = thread && StartThread(thread_, std::size_t{256} << 10, &Run, this);
}

ReadAhead::~ReadAhead() {
    if (!threaded_) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    ::pthread_join(thread_, nullptr);
}

long ReadAhead::Next(const char*& bytes, std::string& error) {
    if (!threaded_) {
        bytes = buffers_[0].get();
        return read_(buffers_[0].get(), blockSize_, error);
    }
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return produced_ > taken_; });
    const std::size_t slot = taken_++ % kDepth;
    hold.unlock();
    changed_.notify_all(); // the block before this one is free again
    bytes = buffers_[slot].get();
    if (counts_[slot] < 0) error = errors_[slot];
    return counts_[slot];
}

void* ReadAhead::Run(void* self) {
    auto& ahead = *static_cast<ReadAhead*>(self);
    for (;;) {
        std::size_t slot;
        {
            std::unique_lock<std::mutex> hold(ahead.mutex_);
            // The block handed out last is in use until the next is asked for.
            ahead.changed_.wait(hold, [&] {
                return ahead.stopping_ || ahead.produced_ + 1 < ahead.taken_ + kDepth;
            });
            if (ahead.stopping_) return nullptr;
            slot = ahead.produced_ % kDepth;
        }
        const long got =
            ahead.read_(ahead.buffers_[slot].get(), ahead.blockSize_, ahead.errors_[slot]);
        {
            std::lock_guard<std::mutex> hold(ahead.mutex_);
            ahead.counts_[slot] = got;
            ++ahead.produced_;
        }
        ahead.changed_.notify_all();
        if (got <= 0) return nullptr;
    }
}

} // namespace addressbook
