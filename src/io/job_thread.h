#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace plotwise {

/// A thread that runs one job at a time while its owner goes on with other
/// work: reading or writing the next block of a file, say.
class JobThread {
public:
    JobThread();
    /// Waits for the job in hand, then stops the thread.
    ~JobThread();
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    /// Waits for the job in hand to end, then starts `job`.
    void Start(std::function<void()> job);
    /// Waits for the job in hand to end.
    void Wait();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_; // set while a job is in hand
    bool stopping_ = false;
    std::thread thread_; // last: starts once the rest is ready
};

} // namespace plotwise
