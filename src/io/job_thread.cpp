/*
 * Runs jobs one by one on a single thread, with job_ as both the handover and the busy mark: Start
 * fills it, Run empties it after the call, and Start and Wait block until it is empty.
 */
#include "io/job_thread.h"

namespace plotwise {

JobThread::JobThread() : thread_([this] { Run(); })
{
}

JobThread::~JobThread()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void JobThread::Start(std::function<void()> job)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
    job_ = std::move(job);
    lock.unlock();
    changed_.notify_all();
}

void JobThread::Wait()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
}

void JobThread::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return job_ || stopping_; });
        // Tested before stopping_, so a job already handed over still runs.
        if (!job_)
            return;
        lock.unlock();
        job_(); // jobs catch what they throw
        lock.lock();
        job_ = nullptr;
        changed_.notify_all();
    }
}

} // namespace plotwise
