/*
 * Runs xdg-open on a page as a child process, waits for it to end, and turns its exit status into
 * the result, with failures explained on the caller's stream.
 */
#include "cli/open_page.h"
#include "cli/shell_quote.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace plotwise::cli {

bool OpenInBrowser(const std::string& path, std::ostream& errors)
{
    // Without a shell, so that nothing in the page's name is interpreted.
    char program[] = "xdg-open";
    std::string argument = path;
    char* arguments[] = {program, argument.data(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, program, nullptr, nullptr, arguments, environ);
    // posix_spawnp returns the error number itself, so the message uses that and not errno.
    if (spawned != 0) {
        errors << "plotwise-cli: no browser could be started for " << ShownSafely(path)
               << ": xdg-open: " << std::strerror(spawned) << " (it comes with xdg-utils)\n";
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and counts as a failure.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    errors << "plotwise-cli: no browser could be started for " << ShownSafely(path) << " (xdg-open failed)\n";
    return false;
}

} // namespace plotwise::cli
