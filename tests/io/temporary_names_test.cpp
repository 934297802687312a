// Temporary files tell the process that made them, so that those of a
// process that no longer runs can be removed, and nothing else.
#include "io/temporary_names.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace plotwise {
namespace {

TEST(TemporaryNames, TellTheirOwnerAndNoOtherNameDoes)
{
    // The third value has its top bit set, so a name that kept fewer than 64 bits would not read
    // back as the same owner.
    const ProcessTag owner{123456, 987654321, 0xfedcba9876543210};

    EXPECT_EQ(OwnerOfTemporaryFile(TemporaryFileName(owner)), owner);
    // One process may have several temporary files at once, so its names must differ from call to
    // call.
    EXPECT_NE(TemporaryFileName(owner), TemporaryFileName(owner));
    // Near misses of the form with four numbers: too few or too many parts, a part empty or no
    // number, no leading dot, and something after the suffix.
    for (const char* name :
         {".plotwise-0123456789abcdef.tmp", ".plotwise-1-2-3.tmp", ".plotwise-1-2-3-4-5.tmp", ".plotwise-1-2-3-x.tmp",
          ".plotwise-1--3-4.tmp", "plotwise-1-2-3-4.tmp", ".plotwise-1-2-3-4.tmp.bak", "notes.tmp"})
        EXPECT_EQ(OwnerOfTemporaryFile(name), std::nullopt) << name;
    EXPECT_EQ(RunningProcess(::getpid()), ThisProcess());
}

TEST(TemporaryNames, OnlyThoseOfEndedProcessesOfThisSystemAndUserAreRemoved)
{
    const ProcessTag self = ThisProcess();
    ASSERT_NE(self.system, 0u) << "/proc tells nothing here";
    // The child leaves by _exit, which runs no exit handlers and flushes no output buffers copied
    // from the test program.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // Until it is waited for, an ended child keeps its pid as a zombie.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const ProcessTag ended{child, self.start, self.system};
    const std::optional<ProcessTag> parent = RunningProcess(::getppid());
    ASSERT_TRUE(parent.has_value());
    struct Case {
        const char* what;
        std::string name;
        bool removed;
        enum { File, Folder, Link, OtherUsersFile } kind = File;
    };
    // With start + 1 the pid is in use but by a process with another start, so the file's maker
    // has ended. Flipping the lowest bit of `system` gives a value sure to differ from this one.
    const std::vector<Case> cases{
        {"this process's own", TemporaryFileName(self), false},
        {"a running process's", TemporaryFileName(*parent), false},
        {"an ended process's", TemporaryFileName(ended), true},
        {"one whose pid a later process has", TemporaryFileName({self.pid, self.start + 1, self.system}), true},
        {"another boot's or pid namespace's", TemporaryFileName({child, self.start, self.system ^ 1}), false},
        {"a name that tells no process", ".plotwise-0123456789abcdef.tmp", false},
        {"a user's file", "notes.tmp", false},
        {"a folder with such a name", TemporaryFileName(ended), false, Case::Folder},
        {"a link with such a name", TemporaryFileName(ended), false, Case::Link},
        {"another user's file", TemporaryFileName(ended), false, Case::OtherUsersFile},
    };
    test::TempFolder folder;
    std::vector<std::string> kept;
    for (const Case& c : cases) {
        const std::string path = folder / c.name;
        if (c.kind == Case::Folder) {
            std::filesystem::create_directory(path);
        } else if (c.kind == Case::Link) {
            std::filesystem::create_symlink("notes.tmp", path);
        } else {
            folder.Write(c.name, "x");
            // Only root can give a file away.
            if (c.kind == Case::OtherUsersFile && (::geteuid() != 0 || ::chown(path.c_str(), 4321, 4321) != 0)) {
                // Left in place, the file would be this user's own and due for removal; taking it
                // away and skipping `kept` drops the case.
                std::filesystem::remove(path);
                continue;
            }
        }
        if (!c.removed)
            kept.push_back(c.name);
    }
    std::sort(kept.begin(), kept.end());

    RemoveTemporaryFilesOfEndedProcesses(folder.path());

    // Comparing the whole list shows both that the expected files went and that nothing else did.
    EXPECT_EQ(folder.Names(), kept);
}

} // namespace
} // namespace plotwise
