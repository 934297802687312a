#include "ui/single_instance.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plotwise::ui {

namespace {

// The first folder in `temp_root` named `prefix` and six characters that is
// private to `user`, in name order; empty for none.
std::string FirstPrivateFolder(const std::string& temp_root, const std::string& prefix, uid_t user)
{
    DIR* listing = opendir(temp_root.c_str());
    if (listing == nullptr)
        return {};
    std::string first;
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(prefix) || name.size() != prefix.size() + 6)
            continue;
        const std::string path = temp_root + "/" + std::string(name);
        if ((first.empty() || path < first) && IsPrivateFolder(path, user))
            first = path;
    }
    closedir(listing);
    return first;
}

} // namespace

std::string FallbackLockFolder(uid_t user, const std::string& temp_root)
{
    const std::string name = "plotwise-" + std::to_string(user);
    const std::string folder = temp_root + "/" + name;
    if ((mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(folder, user))
        return folder;
    // Anyone may make the name first in /tmp. A folder of this user's own
    // beside it cannot be made by anybody else, so every copy of the user's
    // agrees on the first of them, and a second made at the same moment by
    // another copy gives way to it.
    const std::string prefix = name + "-";
    if (std::string found = FirstPrivateFolder(temp_root, prefix, user); !found.empty())
        return found;
    std::string made = temp_root + "/" + prefix + "XXXXXX";
    if (mkdtemp(made.data()) == nullptr)
        return folder;
    std::string first = FirstPrivateFolder(temp_root, prefix, user);
    if (first != made)
        rmdir(made.c_str());
    return first.empty() ? folder : first;
}

std::string FallbackLockFolder()
{
    return FallbackLockFolder(getuid());
}

bool IsPrivateFolder(const std::string& folder, uid_t user)
{
    // lstat: a symlink could point the lock and socket anywhere, so it counts
    // as foreign even when it leads to a private folder.
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == user && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string InstanceLockFolder(const char* runtime_dir, uid_t user)
{
    // Another user's socket in a folder they can write would take our files,
    // or answer in our place.
    if (runtime_dir != nullptr && runtime_dir[0] == '/' && IsPrivateFolder(runtime_dir, user))
        return runtime_dir;
    return FallbackLockFolder();
}

std::string InstanceLockFolder()
{
    return InstanceLockFolder(std::getenv("XDG_RUNTIME_DIR"), getuid());
}

InstanceLock TakeInstanceLock(const std::string& folder)
{
    InstanceLock lock;
    lock.path = folder + "/" + std::string(kInstanceGuid) + ".lock";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        lock.error_code = errno;
        return lock;
    }
    // Checked again after mkdir: the fallback folder lies in /tmp, where
    // anyone may have made the name first.
    if (!IsPrivateFolder(folder, getuid())) {
        lock.error_code = EACCES;
        return lock;
    }
    // Close-on-exec, so that programs started from the window never hold the lock.
    const int fd = open(lock.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lock.error_code = errno;
        return lock;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        close(fd);
        if (code == EWOULDBLOCK) {
            lock.outcome = InstanceLock::Outcome::AlreadyRunning;
            return lock;
        }
        lock.error_code = code;
        return lock;
    }
    // The descriptor stays open on purpose: the lock lasts as long as the process.
    lock.outcome = InstanceLock::Outcome::Acquired;
    return lock;
}

std::string HandOverSocketPath(const std::string& folder)
{
    return folder + "/" + std::string(kInstanceGuid) + ".socket";
}

std::string InstanceLockErrorText(const InstanceLock& lock, std::string_view module)
{
    std::string text =
        "Exception LockError in module " + std::string(module) + " at TakeInstanceLock: " + lock.path + "\n";
    if (lock.error_code == 0)
        return text + "A call to an OS function failed.";
    text += "System Error.  Code: " + std::to_string(lock.error_code) + ".\n";
    return text + std::strerror(lock.error_code) + ".";
}

std::string ProgramTitle(std::string_view program_path)
{
    std::string_view name = program_path.substr(program_path.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    for (std::size_t i = 1; i < title.size(); ++i)
        title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
    return title;
}

} // namespace plotwise::ui
