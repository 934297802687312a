#pragma once

#include <string>

namespace plotwise {

/// Has SIGINT, SIGTERM and SIGHUP remove the temporary file of every
/// AtomicFile still being written, then end the program as the signal would
/// have, so that its exit status tells the signal. A signal that the program
/// was started with ignored (nohup) stays ignored.
void RemoveTemporaryFilesOnSignals();

/// Holds SIGINT, SIGTERM and SIGHUP back from this thread and the threads it
/// starts from now on, for WaitForEndSignal to take instead of their
/// handlers; a signal ignored from the start stays ignored. For a program
/// that runs until told to stop, called while it holds no temporary file.
void HoldEndSignals();

/// Waits for one of the signals that HoldEndSignals holds back; returns it.
int WaitForEndSignal();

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
