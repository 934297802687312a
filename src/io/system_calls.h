#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace plotwise {

/// The system calls that the file layer makes. Tests replace entries to make
/// a chosen call fail; everything else goes straight to the system.
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*write)(int fd, const void* buffer, size_t size);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    /// Swaps the two names atomically (renameat2 with RENAME_EXCHANGE).
    int (*exchange)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*stat)(const char* path, struct stat* info);
};

/// The real system calls.
const SystemCalls& RealSystemCalls();

/// The calls currently in use by the file layer.
const SystemCalls& Sys();

/// Replaces the file layer's system calls while it lives (tests only).
class ScopedSystemCalls {
public:
    explicit ScopedSystemCalls(const SystemCalls& calls);
    ~ScopedSystemCalls();
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

private:
    const SystemCalls* previous_;
};

} // namespace plotwise
