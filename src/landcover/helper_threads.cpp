#include "landcover/helper_threads.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "landcover/reader_faults.h"

namespace veldan {

struct HelperThreads::Jobs {
    std::function<void(int)> job;
    int count = 0;     // jobs to run
    int taken = 0;     // by a helper
    int finished = 0;  // returned
    std::mutex mutex;
    std::condition_variable done;
};

// The helpers hold it too, so that it outlives the last of them.
struct HelperThreads::State {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::shared_ptr<Jobs>> queue;  // batches with jobs not taken yet
    int threads = 0;                          // helpers alive
    int free = 0;                             // of them, with no job given
    bool stop = false;
    pid_t process = ::getpid();  // a child forked since has none of the helpers
};

namespace {

void serve(const std::shared_ptr<HelperThreads::State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->work.wait(lock, [&] { return state->stop || !state->queue.empty(); });
        if (state->queue.empty()) break;
        const std::shared_ptr<HelperThreads::Jobs> jobs = state->queue.front();
        const int index = jobs->taken++;
        if (jobs->taken == jobs->count) state->queue.pop_front();
        lock.unlock();
        jobs->job(index);
        {
            const std::lock_guard done(jobs->mutex);
            ++jobs->finished;
        }
        jobs->done.notify_all();
        lock.lock();
        ++state->free;
    }
    --state->threads;
}

}  // namespace

HelperThreads::HelperThreads() : state_(std::make_shared<State>()) {}

HelperThreads& HelperThreads::shared() {
    static HelperThreads helpers;
    return helpers;
}

// The helpers end as they finish their jobs, without being waited for: the
// program may end from a job's own thread's caller (exit on a signal) while
// a job waits on it.
HelperThreads::~HelperThreads() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->work.notify_all();
}

HelperThreads::Batch HelperThreads::start(int count, std::function<void(int job)> job) {
    Batch batch;
    if (count <= 0) return batch;
    std::unique_lock lock(state_->mutex);
    if (state_->process != ::getpid()) {
        // Forked: the helpers stayed in the parent.
        lock.unlock();
        lock.release();
        state_ = std::make_shared<State>();
        lock = std::unique_lock(state_->mutex);
    }
    while (state_->free < count) {
        try {
            if (readerFaultDue(readerFaults().threadStarts))
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            std::thread(serve, state_).detach();
        } catch (const std::system_error&) {
            break;  // no more threads for now: the batch runs on fewer
        } catch (const std::bad_alloc&) {
            break;
        }
        ++state_->threads;
        ++state_->free;
    }
    const int running = std::min(count, state_->free);
    if (running == 0) return batch;
    auto jobs = std::make_shared<Jobs>();
    jobs->job = std::move(job);
    jobs->count = running;
    state_->free -= running;
    state_->queue.push_back(jobs);
    lock.unlock();
    state_->work.notify_all();
    batch.jobs_ = std::move(jobs);
    batch.running_ = running;
    return batch;
}

HelperThreads::Batch& HelperThreads::Batch::operator=(Batch&& other) noexcept {
    wait();
    jobs_ = std::move(other.jobs_);
    running_ = std::exchange(other.running_, 0);
    return *this;
}

void HelperThreads::Batch::wait() {
    if (!jobs_) return;
    std::unique_lock lock(jobs_->mutex);
    jobs_->done.wait(lock, [&] { return jobs_->finished == jobs_->count; });
    lock.unlock();
    jobs_.reset();
}

}  // namespace veldan
