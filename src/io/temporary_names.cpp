#include "io/temporary_names.h"

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace plotwise {
namespace {

constexpr std::string_view kPrefix = ".plotwise-";
constexpr std::string_view kSuffix = ".tmp";

// A small file of /proc, read in one go (as the kernel makes it), or nothing.
std::string ReadSmallFile(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[4096];
    ssize_t got;
    do {
        got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The start time in /proc/PID/stat, its 22nd field, counted after the
// command's name, which may hold spaces and parentheses and ends at the last
// ')'; none for a process that has ended and not yet been waited for (a
// zombie, state Z or X), which holds no file open.
std::optional<std::uint64_t> StartTimeIn(std::string_view stat)
{
    const auto name_end = stat.rfind(')');
    if (name_end == std::string_view::npos || name_end + 2 >= stat.size())
        return std::nullopt;
    const char state = stat[name_end + 2];
    if (state == 'Z' || state == 'X')
        return std::nullopt;
    std::string_view rest = stat.substr(name_end + 1);
    for (int field = 3; field < 22; ++field) {
        const auto space = rest.find(' ', 1);
        if (space == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(space);
    }
    rest.remove_prefix(1);
    std::uint64_t start = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), start);
    if (error != std::errc() || end == rest.data())
        return std::nullopt;
    return start;
}

std::uint64_t Fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The boot and the pid namespace, which together say whose pids a pid is.
std::uint64_t SystemTag()
{
    const std::string boot = ReadSmallFile("/proc/sys/kernel/random/boot_id");
    struct stat names {};
    if (boot.empty() || ::stat("/proc/self/ns/pid", &names) != 0)
        return 0;
    const std::uint64_t tag = Fnv1a(boot + std::to_string(names.st_dev) + ':' + std::to_string(names.st_ino));
    return tag == 0 ? 1 : tag;
}

std::optional<std::uint64_t> Hex(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

const ProcessTag& ThisProcess()
{
    static const ProcessTag tag = [] {
        ProcessTag self;
        self.pid = ::getpid();
        const std::optional<std::uint64_t> start = StartTimeIn(ReadSmallFile("/proc/self/stat"));
        if (start) {
            self.start = *start;
            self.system = SystemTag();
        }
        return self;
    }();
    return tag;
}

std::optional<ProcessTag> RunningProcess(std::int64_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const std::optional<std::uint64_t> start = StartTimeIn(ReadSmallFile(path.c_str()));
    if (!start)
        return std::nullopt;
    return ProcessTag{pid, *start, ThisProcess().system};
}

std::string TemporaryFileName(const ProcessTag& owner)
{
    thread_local std::mt19937_64 random{std::random_device{}()};
    char name[96];
    std::snprintf(name, sizeof name, ".plotwise-%" PRIx64 "-%" PRIx64 "-%016" PRIx64 "-%08" PRIx64 ".tmp",
                  static_cast<std::uint64_t>(owner.pid), owner.start, owner.system, random() & 0xffffffffU);
    return name;
}

std::optional<ProcessTag> OwnerOfTemporaryFile(std::string_view name)
{
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return std::nullopt;
    name.remove_prefix(kPrefix.size());
    name.remove_suffix(kSuffix.size());
    std::uint64_t fields[4] = {};
    for (int i = 0; i < 4; ++i) {
        const auto dash = name.find('-');
        if ((dash == std::string_view::npos) != (i == 3))
            return std::nullopt;
        const std::optional<std::uint64_t> value = Hex(name.substr(0, dash));
        if (!value)
            return std::nullopt;
        fields[i] = *value;
        name.remove_prefix(i == 3 ? name.size() : dash + 1);
    }
    return ProcessTag{static_cast<std::int64_t>(fields[0]), fields[1], fields[2]};
}

void RemoveTemporaryFilesOfEndedProcesses(const std::string& folder) noexcept
{
    // Where this system's pids cannot be told, no owner can be known to be gone.
    const ProcessTag& self = ThisProcess();
    if (self.system == 0)
        return;
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    try {
        const int dir = ::dirfd(listing);
        while (const dirent* entry = ::readdir(listing)) {
            const std::optional<ProcessTag> owner = OwnerOfTemporaryFile(entry->d_name);
            if (!owner || owner->system != self.system || owner->pid <= 0 || *owner == self)
                continue;
            // Only a file of this user: another's process may be hidden from this one.
            struct stat info {};
            if (::fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
                info.st_uid != ::geteuid())
                continue;
            if (RunningProcess(owner->pid) == owner)
                continue;
            ::unlinkat(dir, entry->d_name, 0);
        }
    } catch (...) {
        // Out of memory: the files stay for another time.
    }
    ::closedir(listing);
}

void RemoveTemporaryFilesOfEndedProcessesOnce(const std::string& folder) noexcept
{
    static std::mutex mutex;
    static std::set<std::string> done;
    try {
        {
            const std::lock_guard lock(mutex);
            if (!done.insert(folder).second)
                return;
        }
        RemoveTemporaryFilesOfEndedProcesses(folder);
    } catch (...) {
        // Out of memory: the files stay for another time.
    }
}

} // namespace plotwise
