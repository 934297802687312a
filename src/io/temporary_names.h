#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plotwise {

/// What tells a process from every other that has run on this system since it
/// booted: its pid, when it started (so that a later process given the same
/// pid is another), and a tag of the boot and of the pid namespace (so that
/// the pids of another boot, machine or container are never taken for ours).
struct ProcessTag {
    std::int64_t pid = 0;
    std::uint64_t start = 0;  // clock ticks after boot
    std::uint64_t system = 0; // 0 when it cannot be told
    bool operator==(const ProcessTag&) const = default;
};

/// This process's tag.
const ProcessTag& ThisProcess();

/// The tag of the process of this system that runs as `pid`, or none when
/// none does (one that has ended but not yet been waited for included).
std::optional<ProcessTag> RunningProcess(std::int64_t pid);

/// A new name for a temporary file of `owner`, hidden and telling its owner:
/// ".plotwise-PID-START-SYSTEM-RANDOM.tmp".
std::string TemporaryFileName(const ProcessTag& owner = ThisProcess());

/// The owner a name that TemporaryFileName made tells; none for any other name.
std::optional<ProcessTag> OwnerOfTemporaryFile(std::string_view name);

/// Removes from `folder` the temporary files that processes of this system
/// left when they ended without removing them (killed, or crashed): files of
/// this user named by TemporaryFileName whose owner no longer runs. Nothing
/// else is touched; a failure only leaves files in place.
void RemoveTemporaryFilesOfEndedProcesses(const std::string& folder) noexcept;

/// RemoveTemporaryFilesOfEndedProcesses, once for each folder in the life of
/// the process: a batch of pages in one folder reads it once.
void RemoveTemporaryFilesOfEndedProcessesOnce(const std::string& folder) noexcept;

} // namespace plotwise
