/*
 * Serves HTTP connections for httplib on a fixed number of worker threads, with time limits on
 * waiting, reading and writing. An accepted connection becomes a task that Workers hands to an
 * idle thread, which runs process_and_close_socket. There a ConnectionStream waits for each
 * request, and httplib reads and answers it through that stream. A thread-local record holds the
 * stream and the ranges taken from the request, so the static query functions give the right
 * answer only on the thread serving that request.
 */
#include "serve/connections.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plotwise::serve_module {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits up to `wait` for `events` on `socket`; false when they did not come.
bool Await(int socket, short events, milliseconds wait)
{
    const Clock::time_point until = Clock::now() + wait;
    for (;;) {
        pollfd entry{socket, events, 0};
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of returning at once. The clamp
        // to 0 below matters because poll takes a negative timeout as no limit.
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<milliseconds::rep>(left.count(), 0)));
        if (ready >= 0 || errno != EINTR)
            return ready > 0;
    }
}

// Leaves `ip` and `port` as they were when either lookup fails.
void AddressOf(int socket, bool peer, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    auto* const any = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(socket, any, &length) : ::getsockname(socket, any, &length)) != 0)
        return;
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(any, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return;
    ip = host;
    port = std::atoi(service);
}

// The connection the calling worker serves, for the answer to find the
// ranges taken from its request.
struct CurrentRequest {
    const ConnectionStream* stream = nullptr;
    httplib::Ranges ranges;
};
thread_local CurrentRequest current;

} // namespace

// Bytes left in the buffer from an earlier read count as the next request, so they return true
// without polling. The head deadline runs from this call, not from the first byte received.
bool ConnectionStream::AwaitRequest(const std::function<bool()>& stopped)
{
    const Clock::time_point start = Clock::now();
    deadline_ = start + limits_.head;
    timed_out_ = false;
    if (begin_ < end_)
        return true;
    // In short steps, so that a server being stopped is not kept waiting.
    constexpr milliseconds kStep{100};
    for (;;) {
        const auto left = std::chrono::ceil<milliseconds>(start + limits_.idle - Clock::now());
        if (stopped() || left.count() <= 0)
            return false;
        if (Await(socket_, POLLIN, std::min(left, kStep)))
            return !stopped();
    }
}

// Waits for the shorter of the read limit and what is left of the deadline: with 300 ms left and a
// read limit of 5 s, it waits 300 ms. A failed poll also counts as a timeout.
bool ConnectionStream::ReadyToRead() const
{
    const auto left = std::chrono::ceil<milliseconds>(deadline_ - Clock::now());
    timed_out_ = left.count() <= 0 || !Await(socket_, POLLIN, std::min(left, limits_.read));
    return !timed_out_;
}

bool ConnectionStream::is_readable() const
{
    return begin_ < end_ || ReadyToRead();
}

bool ConnectionStream::is_writable() const
{
    return Await(socket_, POLLOUT, limits_.write);
}

// Receives only when the buffer is empty, so a call may return less than `size`: with 10 bytes
// buffered and 4 asked for, it copies 4 and keeps 6. Returns 0 when the peer has closed, -1 on
// timeout or error.
ssize_t ConnectionStream::read(char* ptr, size_t size)
{
    if (begin_ == end_) {
        if (!ReadyToRead())
            return -1;
        ssize_t count;
        do
            count = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
        while (count < 0 && errno == EINTR);
        if (count <= 0)
            return count;
        begin_ = 0;
        end_ = static_cast<std::size_t>(count);
    }
    const std::size_t count = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size)
{
    // Never blocking in send: what does not fit waits for the next write.
    const Clock::time_point until = Clock::now() + limits_.write;
    for (;;) {
        if (!Await(socket_, POLLOUT, std::chrono::ceil<milliseconds>(until - Clock::now())))
            return -1;
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends
        // the process. The count may be less than `size`.
        const ssize_t count = ::send(socket_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count >= 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return count;
    }
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const
{
    AddressOf(socket_, true, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const
{
    AddressOf(socket_, false, ip, port);
}

Workers::Workers(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        threads_.emplace_back([this] { Work(); });
}

Workers::~Workers()
{
    shutdown();
}

// Blocks the caller until a worker is idle and the single task slot is empty. The idle count drops
// here, not in the worker, so one worker is never promised to two tasks.
void Workers::enqueue(std::function<void()> task)
{
    std::unique_lock lock(mutex_);
    worker_free_.wait(lock, [this] { return idle_ > 0 && !task_; });
    task_ = std::move(task);
    --idle_;
    task_given_.notify_one();
}

void Workers::shutdown()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    task_given_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void Workers::Work()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ++idle_;
            worker_free_.notify_one();
            // The task is tested before stopping, so one already handed over still runs during
            // shutdown.
            task_given_.wait(lock, [this] { return task_ || stopping_; });
            if (!task_)
                return;
            task = std::move(task_);
            // A moved-from std::function has an unspecified state, and the waits test this slot
            // for emptiness.
            task_ = nullptr;
            worker_free_.notify_one();
        }
        // A connection that fails, even for want of memory, ends alone.
        try {
            task();
        } catch (...) {
        }
    }
}

ConnectionServer::ConnectionServer(const ConnectionLimits& limits) : limits_(limits)
{
    new_task_queue = [this] { return new Workers(limits_.workers); };
}

const httplib::Ranges& ConnectionServer::RangesOfCurrentRequest() noexcept
{
    return current.ranges;
}

bool ConnectionServer::CurrentRequestTimedOut() noexcept
{
    return current.stream != nullptr && current.stream->TimedOut();
}

bool ConnectionServer::process_and_close_socket(int socket)
{
    // Closed however the connection ends.
    struct Closer {
        int socket;
        ~Closer()
        {
            ::shutdown(socket, SHUT_RDWR);
            ::close(socket);
            // Closer is declared before the stream and so runs after the stream is destroyed; this
            // reset drops the pointer to it.
            current = {};
        }
    } closer{socket};
    ConnectionStream stream(socket, limits_);
    current.stream = &stream;
    const auto stopped = [this] { return svr_sock_ == INVALID_SOCKET; };
    // The answer applies the ranges itself, knowing the file's length.
    const auto take_ranges = [](httplib::Request& request) {
        current.ranges = std::move(request.ranges);
        request.ranges.clear();
    };
    bool answered = false;
    // With a limit of 3, `count` runs 3, 2, 1, and the third request is processed with the flag to
    // close the connection.
    for (std::size_t count = limits_.requests_per_connection; count > 0 && stream.AwaitRequest(stopped); --count) {
        current.ranges.clear();
        bool closed = false;
        answered = process_request(stream, count == 1, closed, take_ranges);
        if (!answered || closed || stream.TimedOut())
            break;
    }
    return answered;
}

} // namespace plotwise::serve_module
