#include "io/signal_cleanup.h"

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

namespace plotwise {
namespace {

// A signal handler may not allocate or take locks: the paths it removes are
// copied beforehand into fixed slots, each published by a flag that the
// handler reads. Lock-free atomics are safe to read in a handler.
struct Slot {
    std::atomic<bool> in_use{false};
    std::atomic<bool> ready{false};
    char path[PATH_MAX] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free);

// More files than a command writes at once (a page, a key).
std::array<Slot, 4> slots;

constexpr std::array kCleanedSignals{SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTemporaryFilesAndRaise(int signal)
{
    for (const Slot& slot : slots) {
        if (slot.ready.load())
            ::unlink(slot.path);
    }
    // SA_RESETHAND has put back the default action; the signal, blocked
    // while this handler runs, takes it on return.
    ::raise(signal);
}

} // namespace

void RemoveTemporaryFilesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryFilesAndRaise;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // A handler that runs must finish before another signal's handler.
    for (const int signal : kCleanedSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kCleanedSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

namespace {

// Linux keeps a blocked signal pending even when it is ignored, and sigwait
// would take it: an ignored signal is left out.
sigset_t EndSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kCleanedSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&signals, signal);
    }
    return signals;
}

} // namespace

void HoldEndSignals()
{
    const sigset_t signals = EndSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int WaitForEndSignal()
{
    const sigset_t signals = EndSignals();
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    return signal;
}

TemporaryFileMark::TemporaryFileMark(const std::string& path) noexcept : slot_(-1)
{
    if (path.size() >= PATH_MAX)
        return;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Slot& slot = slots[i];
        if (slot.in_use.exchange(true))
            continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.ready.store(true);
        slot_ = static_cast<int>(i);
        return;
    }
}

void TemporaryFileMark::Release() noexcept
{
    if (slot_ < 0)
        return;
    Slot& slot = slots[static_cast<std::size_t>(slot_)];
    slot.ready.store(false);
    slot.in_use.store(false);
    slot_ = -1;
}

} // namespace plotwise
