/*
 * Passes pieces written on several threads to one sink in number order. Piece::Write holds bytes
 * until its turn or until the shared bound is reached, then waits; Piece::Finish either stores a
 * piece done early or gives the turn on through FinishTurn. The mutex guards the turn, the held
 * total and the failure, but is released around each write to the sink.
 */
#include "io/in_order_writer.h"

#include <utility>

namespace plotwise {

void InOrderWriter::Piece::Write(std::string_view bytes)
{
    if (!in_turn_) {
        std::unique_lock lock(order_.mutex_);
        if (order_.failure_)
            throw SinkFailed{};
        if (order_.turn_ != number_) {
            // With a bound of 100 and 80 held by all pieces together, 20 more bytes are held, but
            // 30 make the thread wait.
            if (order_.held_total_ + bytes.size() <= order_.held_bound_) {
                held_ += bytes;
                order_.held_total_ += bytes.size();
                return;
            }
            order_.turn_changed_.wait(lock, [&] { return order_.turn_ == number_ || order_.failure_; });
            if (order_.failure_)
                throw SinkFailed{};
        }
        // The turn moves on only when this piece finishes, so later writes need no lock.
        in_turn_ = true;
        lock.unlock();
        if (!held_.empty()) {
            order_.WriteInTurn(held_);
            lock.lock();
            order_.held_total_ -= held_.size();
            lock.unlock();
            // Swapping gives the memory back, which clear() need not do.
            std::string().swap(held_);
        }
    }
    order_.WriteInTurn(bytes);
}

void InOrderWriter::Piece::Finish()
{
    std::unique_lock lock(order_.mutex_);
    if (order_.failure_)
        throw SinkFailed{};
    if (order_.turn_ != number_) {
        // The bytes stay in held_total_, as they are still in memory.
        order_.finished_.emplace(number_, std::move(held_));
        return;
    }
    if (!held_.empty()) {
        // WriteInTurn may call Fail, which locks the same mutex.
        lock.unlock();
        order_.WriteInTurn(held_);
        lock.lock();
        order_.held_total_ -= held_.size();
    }
    order_.FinishTurn(lock);
}

void InOrderWriter::WriteInTurn(std::string_view bytes)
{
    try {
        sink_.Write(bytes);
    } catch (...) {
        Fail(std::current_exception());
        throw SinkFailed{};
    }
}

void InOrderWriter::FinishTurn(std::unique_lock<std::mutex>& lock)
{
    // If piece 0 ends with 1 and 2 already finished, both are written here and the turn stops at
    // 3.
    for (;;) {
        ++turn_;
        const auto next = finished_.find(turn_);
        if (next == finished_.end())
            break;
        const std::string bytes = std::move(next->second);
        finished_.erase(next);
        lock.unlock();
        WriteInTurn(bytes);
        lock.lock();
        held_total_ -= bytes.size();
    }
    turn_changed_.notify_all();
}

void InOrderWriter::Fail(std::exception_ptr failure)
{
    const std::lock_guard lock(mutex_);
    if (!failure_)
        failure_ = std::move(failure);
    turn_changed_.notify_all();
}

std::exception_ptr InOrderWriter::FirstFailure() const
{
    const std::lock_guard lock(mutex_);
    return failure_;
}

} // namespace plotwise
