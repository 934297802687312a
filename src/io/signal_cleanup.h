#pragma once

#include <csignal>
#include <string>

namespace plotwise {

/// Has SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary file of every
/// AtomicFile still being written, then end the program as the signal would
/// have, so that its exit status tells the signal. A signal that the program
/// was started with ignored (nohup) stays ignored.
void RemoveTemporaryFilesOnSignals();

/// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back from this thread and the
/// threads it starts from now on, for WaitForEndSignal to take instead of
/// their handlers; a signal ignored from the start stays ignored. For a
/// program that runs until told to stop, called while it holds no temporary
/// file.
void HoldEndSignals();

/// Waits for one of the signals that HoldEndSignals holds back; returns it.
int WaitForEndSignal();

/// Holds back the signals of RemoveTemporaryFilesOnSignals from this thread
/// while it lives, so that a file is made and marked for them at once.
class EndSignalsDeferred {
public:
    EndSignalsDeferred() noexcept;
    ~EndSignalsDeferred();
    EndSignalsDeferred(const EndSignalsDeferred&) = delete;
    EndSignalsDeferred& operator=(const EndSignalsDeferred&) = delete;

private:
    sigset_t previous_;
};

/// A temporary file that the signals of RemoveTemporaryFilesOnSignals remove
/// while it is held: from the moment it exists until it is renamed or removed.
class TemporaryFileMark {
public:
    explicit TemporaryFileMark(const std::string& path) noexcept;
    ~TemporaryFileMark() { Release(); }
    TemporaryFileMark(const TemporaryFileMark&) = delete;
    TemporaryFileMark& operator=(const TemporaryFileMark&) = delete;

    /// The file is no longer to be removed: it has its final name, or is gone.
    void Release() noexcept;

private:
    int slot_;
};

} // namespace plotwise
