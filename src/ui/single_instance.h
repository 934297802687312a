#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace plotwise::ui {

/// The fixed name of the program's single-instance lock, the same in every copy.
inline constexpr std::string_view kInstanceGuid = "3F6A9C2E-8B41-4D7F-9E05-B2C8D4A1E7F3";

/// This user's own lock folder in `temp_root` (/tmp), for sessions without a
/// usable runtime folder: "plotwise-UID", made private to `user` when
/// missing. Should that name be taken by what is not such a folder (another
/// user's, one others can write, a link, a file), the first folder private to
/// `user` named "plotwise-UID-" and six characters, made with mkdtemp when
/// there is none: every copy of the user's finds the same one, and nobody
/// else can make one for them. The first name when nothing can be made.
std::string FallbackLockFolder(uid_t user, const std::string& temp_root = "/tmp");

/// FallbackLockFolder for this process's user in /tmp.
std::string FallbackLockFolder();

/// True when `folder` is a folder itself (not a symlink to one), owned by
/// `user`, that neither its group nor others can write to: nobody else can
/// put a lock or socket of their own in it.
bool IsPrivateFolder(const std::string& folder, uid_t user);

/// The folder that holds the lock and the socket: `runtime_dir` (the value of
/// $XDG_RUNTIME_DIR, or null) when it is absolute and a private folder of
/// `user`, else FallbackLockFolder().
std::string InstanceLockFolder(const char* runtime_dir, uid_t user);

/// InstanceLockFolder for this process: its $XDG_RUNTIME_DIR and user.
std::string InstanceLockFolder();

/// The outcome of trying to become the one running copy.
struct InstanceLock {
    enum class Outcome { Acquired, AlreadyRunning, Failed };
    Outcome outcome = Outcome::Failed;
    int error_code = 0; // errno of a failure; 0 when the system gave none
    std::string path;   // the lock file
};

/// Takes the lock file `kInstanceGuid`.lock in `folder` (created when missing,
/// for this user only; refused with EACCES unless private to this user). An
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
