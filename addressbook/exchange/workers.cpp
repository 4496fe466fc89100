// workers.cpp: the threads of PieceWorkers.
#include "exchange/workers.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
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

PieceWorkers::PieceWorkers(unsigned threads) {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return;
    ::pthread_attr_setstacksize(&attr, std::size_t{1} << 20);
    for (unsigned i = 0; i < threads; ++i) {
        pthread_t thread;
        if (::pthread_create(&thread, &attr, &Run, this) != 0) break;
        threads_.push_back(thread);
    }
    ::pthread_attr_destroy(&attr);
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
    if (threads_.empty()) {
        // No thread to do it: done here, the oldest first.
        std::packaged_task<void()> job;
        {
            std::lock_guard<std::mutex> hold(mutex_);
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

} // namespace addressbook
