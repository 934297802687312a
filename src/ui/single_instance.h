#pragma once

#include <string>
#include <string_view>

namespace plotwise::ui {

/// The fixed name of the program's single-instance lock, the same in every copy.
inline constexpr std::string_view kInstanceGuid = "3F6A9C2E-8B41-4D7F-9E05-B2C8D4A1E7F3";

/// This user's own lock folder under /tmp, for sessions without a runtime folder.
std::string FallbackLockFolder();

/// The folder that holds the lock: $XDG_RUNTIME_DIR when it names an absolute
/// folder, else a folder of this user's own under /tmp.
std::string InstanceLockFolder();

/// The outcome of trying to become the one running copy.
struct InstanceLock {
    enum class Outcome { Acquired, AlreadyRunning, Failed };
    Outcome outcome = Outcome::Failed;
    int error_code = 0; // errno of a failure; 0 when the system gave none
    std::string path;   // the lock file
};

/// Takes the lock file `kInstanceGuid`.lock in `folder` (created when missing,
/// for this user only; the fallback folder must be this user's alone). An
/// acquired lock is held until the process ends; the system drops it then,
/// however the process ends, so a crashed copy never blocks the next.
InstanceLock TakeInstanceLock(const std::string& folder);

/// The local socket through which a later copy hands its file to the running
/// one, beside the lock in `folder`.
std::string HandOverSocketPath(const std::string& folder);

/// The text of the "Application Error" box for a lock that could not be taken.
std::string InstanceLockErrorText(const InstanceLock& lock, std::string_view module);

/// The program's title: the file name of `program_path` up to its first ".",
/// each character after the first in lower case.
std::string ProgramTitle(std::string_view program_path);

} // namespace plotwise::ui
