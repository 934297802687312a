#pragma once

// Runs plotwise-cli as a child process with an optional file-size limit and
// reports its exit, its output and its peak memory.
#include "support/temp_folder.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace plotwise::test {

struct ChildResult {
    int code = -1;    // exit status, or 128 + signal
    long peak_kb = 0; // largest resident set, in KiB
    std::string out;
    std::string err;
};

/// Runs plotwise-cli with `args` in folder `cwd`; output goes to files in
/// `scratch`. `file_size_limit` (bytes, 0 for none) is set in the child;
/// `remove_cwd` removes the (empty) folder `cwd` once the child is in it;
/// `address_space_limit` (bytes, 0 for none) bounds the child's memory.
inline ChildResult RunCli(const std::vector<std::string>& args, const std::string& cwd, const TempFolder& scratch,
                          rlim_t file_size_limit = 0, bool remove_cwd = false, rlim_t address_space_limit = 0)
{
    const std::string out = scratch / ".stdout";
    const std::string err = scratch / ".stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        // The program then starts in a current folder that no longer exists.
        if (remove_cwd && ::rmdir(cwd.c_str()) != 0)
            ::_exit(126);
        const int in_fd = ::open("/dev/null", O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0)
            ::_exit(126);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        // The test runner may ignore the signal; the program must not rely on it.
        ::signal(SIGXFSZ, SIG_DFL);
        if (file_size_limit > 0) {
            const rlimit limit{file_size_limit, file_size_limit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (address_space_limit > 0) {
            const rlimit limit{address_space_limit, address_space_limit};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        std::vector<char*> argv{const_cast<char*>(PLOTWISE_CLI)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(PLOTWISE_CLI, argv.data());
        ::_exit(127);
    }
    ChildResult result;
    int status = 0;
    rusage usage{};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.peak_kb = usage.ru_maxrss;
    }
    result.out = ReadAll(out);
    result.err = ReadAll(err);
    return result;
}

} // namespace plotwise::test
