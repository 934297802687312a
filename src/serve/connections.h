#pragma once

// How the server's few workers spend their time on connections: each request
// has a deadline for all of its head, however steadily it trickles in, and a
// connection waits in the listen queue until a worker is free for it.

#include <httplib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace plotwise::serve_module {

/// The times a connection is given.
struct ConnectionLimits {
    std::size_t workers;
    /// From a worker taking the connection, or ending an answer on it, to
    /// the first byte of the next request.
    std::chrono::milliseconds idle;
    /// From the same moment to the end of that request's head.
    std::chrono::milliseconds head;
    /// Between two reads, and for each write.
    std::chrono::milliseconds read;
    std::chrono::milliseconds write;
    std::size_t requests_per_connection;
};

/// A connection's socket as the HTTP library reads and writes it: reads wait
/// no longer than the current request's deadline, so a client that sends a
/// line at a time, each in time, still has only until then for all of them.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int socket, const ConnectionLimits& limits) : socket_(socket), limits_(limits) {}

    /// Waits for the next request, up to the idle time or until `stopped`
    /// says so; true when it has begun, its deadline then set.
    bool AwaitRequest(const std::function<bool()>& stopped);

    /// A read of the current request gave up waiting: its head came too slowly.
    bool TimedOut() const noexcept { return timed_out_; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    int socket() const override { return socket_; }

private:
    bool ReadyToRead() const;

    int socket_;
    const ConnectionLimits& limits_;
    std::chrono::steady_clock::time_point deadline_{};
    mutable bool timed_out_ = false;
    // The bytes received and not yet read, which may begin the next request.
    std::array<char, 4096> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

/// Workers that take a connection only when one of them is free: until then
/// the accept loop waits here, and further connections wait in the listen
/// queue, where they hold nothing.
class Workers final : public httplib::TaskQueue {
public:
    explicit Workers(std::size_t count);
    ~Workers() override;
    void enqueue(std::function<void()> task) override;
    void shutdown() override;

private:
    void Work();

    std::mutex mutex_;
    std::condition_variable task_given_;
    std::condition_variable worker_free_;
    std::function<void()> task_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

/// The HTTP library's server with its connections handled as above. A
/// request's ranges are taken from it before it is answered, for the answer
/// to apply them itself: see RangesOfCurrentRequest.
class ConnectionServer : public httplib::Server {
public:
    explicit ConnectionServer(const ConnectionLimits& limits);

    /// The ranges the request the calling worker answers asked for.
    static const httplib::Ranges& RangesOfCurrentRequest() noexcept;
    /// The head of the request the calling worker answers came too slowly.
    static bool CurrentRequestTimedOut() noexcept;

private:
    bool process_and_close_socket(int socket) override;

    ConnectionLimits limits_;
};

} // namespace plotwise::serve_module
