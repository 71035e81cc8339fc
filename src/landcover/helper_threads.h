// The program's helper threads: started as they are first wanted, kept for
// the life of the program, and lent to one batch of jobs at a time. They
// know nothing of the work: a job is a closure.
//
// Threads: any thread may start a batch and wait for it; the jobs of a batch
// run at the same time, each on a helper of its own.
#pragma once

#include <functional>
#include <memory>

namespace veldan {

class HelperThreads {
public:
    struct Jobs;  // one batch: its closure and how far it is

    // A batch that is running; waits for its jobs when it goes.
    class Batch {
    public:
        Batch() = default;
        Batch(Batch&&) noexcept = default;
        Batch& operator=(Batch&&) noexcept;
        ~Batch() { wait(); }
        // Jobs that run: as many as asked for, or fewer (perhaps none) when
        // no more threads could be started.
        int running() const { return running_; }
        // Until every job that runs has returned.
        void wait();

    private:
        friend class HelperThreads;
        std::shared_ptr<Jobs> jobs_;
        int running_ = 0;
    };

    // The program's one set of helpers.
    static HelperThreads& shared();

    // Runs job(0) .. job(count - 1) at once, each on a helper that has no
    // other job, starting helpers where there are too few. A job must not
    // throw.
    Batch start(int count, std::function<void(int job)> job);

    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;
    ~HelperThreads();

    struct State;  // the helpers and their queue

private:
    HelperThreads();
    std::shared_ptr<State> state_;
};

}  // namespace veldan
