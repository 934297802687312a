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

constexpr std::array kCleanedSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

sigset_t CleanedSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kCleanedSignals)
        sigaddset(&signals, signal);
    return signals;
}

extern "C" void RemoveTemporaryFilesAndRaise(int signal)
{
    for (const Slot& slot : slots) {
        if (slot.ready.load())
            ::unlink(slot.path);
    }
    // Only now, with the files gone, may a signal end the program. Every
    // signal handled here is blocked while this runs, so a second one (as
    // timeout sends, to the process and then to its group) waits; this one's
    // own action is put back, the others' dropped, and the signal raised
    // again ends the program as it would have on return.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (const int other : kCleanedSignals) {
        action.sa_handler = other == signal ? SIG_DFL : SIG_IGN;
        ::sigaction(other, &action, nullptr);
    }
    ::raise(signal);
}

} // namespace

void RemoveTemporaryFilesOnSignals()
{
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryFilesAndRaise;
    // No SA_RESETHAND: it put the default action back before the handler ran,
    // and a second signal in that moment ended the program with the files there.
    action.sa_flags = 0;
    action.sa_mask = CleanedSignals();
    for (const int signal : kCleanedSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
}

EndSignalsDeferred::EndSignalsDeferred() noexcept
{
    const sigset_t signals = CleanedSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, &previous_);
}

EndSignalsDeferred::~EndSignalsDeferred()
{
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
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
