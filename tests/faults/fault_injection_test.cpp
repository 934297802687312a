// Every file operation of a page request and of a key save made to fail in
// turn, once and from then on: the error names the right file and cause, no
// temporary file is left, the earlier page or key is untouched, the status
// is right, and the next request succeeds.
#include "io/file_error.h"
#include "io/files.h"
#include "io/system_calls.h"
#include "pages/page_writer.h"
#include "state/key_file.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <unistd.h>

namespace plotwise {
namespace {

// Name(Op) uses these values as array indexes, so the order here must match its string table. A
// new operation also needs a case in FailureFor.
enum class Op { Open, Read, Write, Close, Rename, Exchange, Unlink };
// Which file of a request a call concerns. A hidden temporary file takes the role of the file
// being saved.
enum class Role { KeyFile, Gpx, Page };
// Once fails a single call, so later ones go through. FromThenOn also fails each later call of the
// same operation and role.
enum class Mode { Once, FromThenOn };

const char* Name(Op op)
{
    static const char* const kNames[] = {"open", "read", "write", "close", "rename", "exchange", "unlink"};
    return kNames[static_cast<int>(op)];
}

const char* Name(Role role)
{
    static const char* const kNames[] = {"key file", "GPX file", "page"};
    return kNames[static_cast<int>(role)];
}

// The error each operation fails with, so that each message is checked too.
struct Failure {
    int code;
    const char* message;
};

// Used on both sides of the test: Fails puts the code in errno, and the tests expect that code and
// message in the FileError. The numbers inside the messages are Linux errno values.
Failure FailureFor(Op op)
{
    switch (op) {
    case Op::Open:
        return {EMFILE, "Too many open files"};
    case Op::Read:
        return {EIO, "I/O error 5 (Input/output error)"};
    case Op::Write:
        return {ENOSPC, "I/O error 28 (No space left on device)"};
    case Op::Close:
        return {EDQUOT, "I/O error 122 (Disk quota exceeded)"};
    case Op::Rename:
    case Op::Exchange:
    case Op::Unlink:
        return {EACCES, "File access denied"};
    }
    // Reached only by a value outside the enumerators; gives code 0 and a null message.
    return {};
}

struct Call {
    Op op;
    Role role;
    bool operator==(const Call&) const = default;
};

// Watches the file layer's system calls, tells which file each one concerns
// and makes the chosen one fail. Plain functions cannot capture, hence one
// global injector.
struct Injector {
    // Empty for a map style without a provider, so no real path matches it and no call gets the
    // key file role.
    std::string key_file;
    std::string gpx_file;
    bool saving_key = false; // temporary files then belong to the key file
    // Read, write and close receive only a descriptor, so the role found at open is kept here
    // until close. An entry left after a request means a file was left open.
    std::map<int, Role> open_files;
    // Holds failed calls too, in the order made, and grows until Reset.
    std::vector<Call> calls;

    // Without a target the injector only records.
    std::optional<Call> target;
    // Counted from 1, among calls that equal the target.
    int target_occurrence = 0; // which call of that kind fails first
    Mode mode = Mode::Once;
    int seen = 0;
    // Reset leaves this running total alone, so a case compares it with its value beforehand to
    // prove that its fault was reached.
    int injected = 0;
    // One budget shared by reads and writes on any descriptor.
    int eintr_budget = 0;      // reads and writes interrupted before going through
    bool short_writes = false; // writes take half of what they are given

    // Gives no role for a path outside the request; such calls go through unrecorded and cannot be
    // made to fail. The key and GPX files must match the whole path, the others only part of it.
    std::optional<Role> RoleOfPath(const char* path) const
    {
        const std::string_view text(path);
        if (text == key_file)
            return Role::KeyFile;
        if (text == gpx_file)
            return Role::Gpx;
        if (text.find("/.plotwise-") != std::string_view::npos)
            return saving_key ? Role::KeyFile : Role::Page;
        if (text.ends_with(".htm"))
            return Role::Page;
        return std::nullopt;
    }

    std::optional<Role> RoleOfFile(int fd) const
    {
        const auto found = open_files.find(fd);
        return found == open_files.end() ? std::nullopt : std::optional<Role>(found->second);
    }

    // Records the call; true when it is to fail.
    bool Fails(Op op, std::optional<Role> role)
    {
        if (!role)
            return false;
        const Call call{op, *role};
        calls.push_back(call);
        // Calls of another operation or role are recorded but do not advance the count.
        if (!target || !(call == *target))
            return false;
        ++seen;
        // With target_occurrence 2, Once fails only the second matching call, while FromThenOn
        // fails the second, third and so on.
        const bool fails = mode == Mode::Once ? seen == target_occurrence : seen >= target_occurrence;
        if (fails) {
            ++injected;
            errno = FailureFor(op).code;
        }
        return fails;
    }

    // Readies the injector for another run but keeps the file paths, the mode, the target
    // occurrence and the injected total. It also clears saving_key, so a key save must set that
    // again, and open_files, so check for open files first.
    void Reset()
    {
        calls.clear();
        open_files.clear();
        target.reset();
        seen = 0;
        eintr_budget = 0;
        short_writes = false;
        saving_key = false;
    }
};

Injector injector;
// Each table test adds its own count at its end; FaultCount prints the sum.
int total_faults_injected = 0;

// Starts from the real table, so any call not replaced below keeps its real behaviour. Each
// replacement asks Fails first and, except for close, returns -1 without touching the file system
// when told to fail.
SystemCalls InjectingCalls()
{
    SystemCalls calls = RealSystemCalls();
    calls.open = [](const char* path, int flags, mode_t mode) {
        const std::optional<Role> role = injector.RoleOfPath(path);
        if (injector.Fails(Op::Open, role))
            return -1;
        const int fd = RealSystemCalls().open(path, flags, mode);
        // Only a successful open of a file with a role is tracked.
        if (fd >= 0 && role)
            injector.open_files[fd] = *role;
        return fd;
    };
    calls.read = [](int fd, void* buffer, size_t size) -> ssize_t {
        if (injector.Fails(Op::Read, injector.RoleOfFile(fd)))
            return -1;
        // The interrupted call has been recorded already, so a retry appears as a second call; it
        // does not count as an injected fault.
        if (injector.eintr_budget > 0) {
            --injector.eintr_budget;
            errno = EINTR;
            return -1;
        }
        return RealSystemCalls().read(fd, buffer, size);
    };
    calls.write = [](int fd, const void* buffer, size_t size) -> ssize_t {
        if (injector.Fails(Op::Write, injector.RoleOfFile(fd)))
            return -1;
        if (injector.eintr_budget > 0) {
            --injector.eintr_budget;
            errno = EINTR;
            return -1;
        }
        // A single byte is written whole, so a caller that loops always advances: 5 bytes go out
        // as 2, 1, 1 and 1.
        if (injector.short_writes && size > 1)
            size /= 2;
        return RealSystemCalls().write(fd, buffer, size);
    };
    calls.close = [](int fd) {
        // The role must be looked up before the descriptor is erased from the map.
        const bool fails = injector.Fails(Op::Close, injector.RoleOfFile(fd));
        injector.open_files.erase(fd);
        // As on Linux, a failed close still releases the descriptor.
        const int result = RealSystemCalls().close(fd);
        return fails ? -1 : result;
    };
    calls.rename = [](const char* from, const char* to) {
        // The destination decides the role: it is the final name, while the source is a temporary
        // one.
        if (injector.Fails(Op::Rename, injector.RoleOfPath(to)))
            return -1;
        return RealSystemCalls().rename(from, to);
    };
    calls.exchange = [](const char* from, const char* to) {
        if (injector.Fails(Op::Exchange, injector.RoleOfPath(to)))
            return -1;
        return RealSystemCalls().exchange(from, to);
    };
    calls.unlink = [](const char* path) {
        // After a swap the temporary name holds the earlier page, so removing it counts as a call
        // on the page.
        if (injector.Fails(Op::Unlink, injector.RoleOfPath(path)))
            return -1;
        return RealSystemCalls().unlink(path);
    };
    return calls;
}

// A GPX file several read blocks long, whose page needs several writes.
std::string LongTrack()
{
    std::string gpx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gpx><trk><trkseg>\n";
    // The fixed starting numbers keep six decimals, from 46.100000 to 46.129999. At about 86 bytes
    // a point the file comes to roughly 2.5 MB.
    for (int i = 0; i < 30000; ++i)
        gpx += "<trkpt lat=\"46." + std::to_string(100000 + i) + "\" lon=\"7." + std::to_string(200000 + i) +
               "\"><ele>1000</ele><name>Point " + std::to_string(i) + "</name></trkpt>\n";
    return gpx + "</trkseg></trk></gpx>\n";
}

constexpr std::string_view kShortTrack = R"(<gpx><wpt lat="1" lon="2"><name>Earlier</name></wpt></gpx>)";

class FaultTable : public testing::TestWithParam<MapStyle> {
protected:
    void SetUp() override
    {
        // Both keys are written for every style, so the expected folder listing is the same for
        // all of them.
        folder_.Write("googleKey.txt", "google-key");
        folder_.Write("bingKey.txt", "bing-key");
        request_.gpx_path = folder_ / "walk.gpx";
        request_.key_dir = folder_.path();
        request_.pins_dir = folder_ / "pins";
        request_.style = GetParam();
        request_.content = ContentMode::MarkersAndPath;
        const auto provider = ProviderOf(request_.style);
        injector.key_file = provider ? KeyFilePath(folder_.path(), *provider) : std::string();
        injector.gpx_file = request_.gpx_path;
        // Reset does not clear this, so each test starts its own count here.
        injector.injected = 0;
    }

    // The injector is global, so a target or budget left set would leak into the next test.
    void TearDown() override { injector.Reset(); }

    // An earlier page of the same name, from other points than the next one.
    void WriteEarlierPage()
    {
        // The page is made from the short track, then the long one takes its place under the same
        // name. The next request thus aims at the same page but with different content, which
        // shows whether the page was replaced. This also sets page_, which the helpers below rely
        // on.
        folder_.Write("walk.gpx", kShortTrack);
        page_ = MakeMapPage(request_).page_path;
        earlier_page_ = test::ReadAll(page_);
        folder_.Write("walk.gpx", long_track_);
    }

    std::vector<std::string> EarlierFileNames() const
    {
        std::vector<std::string> names{FileNameOf(page_), "bingKey.txt", "googleKey.txt", "walk.gpx"};
        // The lists are compared element by element, so the order matters.
        std::sort(names.begin(), names.end());
        return names;
    }

    void ExpectOnlyTheEarlierFiles()
    {
        EXPECT_EQ(folder_.Names(), EarlierFileNames());
        EXPECT_EQ(test::ReadAll(page_), earlier_page_);
    }

    // A failed swap of the names falls back on rename; an earlier page that
    // cannot be removed after the swap stays as a hidden temporary file. The
    // new page is saved either way.
    void ExpectThePageSavedDespiteAFailedSwap(const SystemCalls& calls, Op op, const std::string& clean_page)
    {
        {
            // The scope ends before the checks, so they read the folder without injected faults.
            ScopedSystemCalls failing(calls);
            EXPECT_EQ(MakeMapPage(request_).page_path, page_);
        }
        EXPECT_EQ(test::ReadAll(page_), clean_page);
        const std::vector<std::string> expected = EarlierFileNames();
        std::vector<std::string> names = folder_.Names();
        // Only a failed unlink leaves an extra file. It must hold the earlier page, and it is
        // removed here so that the next case starts with the expected names.
        if (op == Op::Unlink) {
            ASSERT_EQ(names.size(), expected.size() + 1);
            // A leading dot sorts before letters, which puts the hidden file first.
            ASSERT_TRUE(names.front().starts_with(".plotwise-")) << names.front();
            EXPECT_EQ(test::ReadAll(folder_ / names.front()), earlier_page_);
            std::filesystem::remove(folder_ / names.front());
            names.erase(names.begin());
        }
        EXPECT_EQ(names, expected);
        EXPECT_EQ(injector.open_files, (std::map<int, Role>{})) << "a file was left open";
    }

    std::string PathOf(Role role) const
    {
        // A failure on a temporary file is expected under the final page or key name, the one a
        // user would recognise.
        return role == Role::KeyFile ? injector.key_file : role == Role::Gpx ? request_.gpx_path : page_;
    }

    test::TempFolder folder_;
    PageRequest request_;
    std::string long_track_ = LongTrack();
    std::string page_;
    std::string earlier_page_;
};

// One clean run lists the calls a request makes; then each listed call is made to fail in both
// modes. New file operations in the request are therefore covered without changing the table.
TEST_P(FaultTable, EveryFailingFileOperationLeavesTheEarlierPageAndTheNextRequestSucceeds)
{
    // A clean request first, to learn its calls and its page.
    WriteEarlierPage();
    const SystemCalls calls = InjectingCalls();
    std::vector<Call> clean_calls;
    std::string clean_page;
    {
        ScopedSystemCalls watching(calls);
        MakeMapPage(request_);
        // Copied, because Reset clears the recorded list before each case.
        clean_calls = injector.calls;
    }
    clean_page = test::ReadAll(page_);
    // Three or more calls give a first, a middle and a last one to fail.
    ASSERT_GE(std::count(clean_calls.begin(), clean_calls.end(), Call{Op::Read, Role::Gpx}), 3);
    ASSERT_GE(std::count(clean_calls.begin(), clean_calls.end(), Call{Op::Write, Role::Page}), 3);
    for (const Op op : {Op::Open, Op::Read, Op::Close}) {
        ASSERT_NE(std::find(clean_calls.begin(), clean_calls.end(), Call{op, Role::Gpx}), clean_calls.end());
        // The keyless page reads no key.
        const bool reads_key = !injector.key_file.empty();
        EXPECT_EQ(std::find(clean_calls.begin(), clean_calls.end(), Call{op, Role::KeyFile}) != clean_calls.end(),
                  reads_key);
    }
    // An earlier page is swapped out and removed, not renamed over.
    for (const Op op : {Op::Open, Op::Write, Op::Close, Op::Exchange, Op::Unlink})
        ASSERT_NE(std::find(clean_calls.begin(), clean_calls.end(), Call{op, Role::Page}), clean_calls.end());

    std::map<std::pair<Op, Role>, int> occurrences;
    int cases = 0;
    for (const Call& call : clean_calls) {
        // Numbers equal calls in clean-run order: the third read of the GPX file gets 3, so the
        // injector picks that same read in the rerun.
        const int occurrence = ++occurrences[{call.op, call.role}];
        for (const Mode mode : {Mode::Once, Mode::FromThenOn}) {
            SCOPED_TRACE(testing::Message() << Name(call.op) << " #" << occurrence << " of the " << Name(call.role)
                                            << (mode == Mode::Once ? " fails once" : " fails from then on"));
            // Made outside any injecting scope, and needed in each case because the previous one
            // ended with the new page in place.
            WriteEarlierPage();
            injector.Reset();
            injector.target = call;
            injector.target_occurrence = occurrence;
            injector.mode = mode;
            const int injected_before = injector.injected;
            if (call.op == Op::Exchange || call.op == Op::Unlink) {
                ExpectThePageSavedDespiteAFailedSwap(calls, call.op, clean_page);
                EXPECT_GT(injector.injected, injected_before);
                ++cases;
                // These two operations do not fail the request, so the error checks below do not
                // apply.
                continue;
            }
            {
                ScopedSystemCalls failing(calls);
                try {
                    MakeMapPage(request_);
                    ADD_FAILURE() << "no error";
                } catch (const FileError& error) {
                    EXPECT_EQ(error.code(), FailureFor(call.op).code);
                    EXPECT_STREQ(error.what(), FailureFor(call.op).message);
                    EXPECT_EQ(error.path(), PathOf(call.role));
                }
            }
            EXPECT_GT(injector.injected, injected_before);
            // Must come before the next request, which replaces the earlier page.
            ExpectOnlyTheEarlierFiles();
            EXPECT_EQ(injector.open_files, (std::map<int, Role>{})) << "a file was left open";

            // Clears the target, so the following request runs in the same process with nothing
            // failing.
            injector.Reset();
            {
                ScopedSystemCalls watching(calls);
                EXPECT_EQ(MakeMapPage(request_).page_path, page_);
            }
            EXPECT_EQ(test::ReadAll(page_), clean_page);
            ++cases;
        }
    }
    total_faults_injected += injector.injected;
    RecordProperty("faults_injected", injector.injected);
    // Two modes for each recorded call: 20 calls would give 40 cases.
    EXPECT_EQ(cases, 2 * static_cast<int>(clean_calls.size()));
}

TEST_P(FaultTable, InterruptedAndShortReadsAndWritesStillGiveTheWholePage)
{
    WriteEarlierPage();
    const SystemCalls calls = InjectingCalls();
    ScopedSystemCalls watching(calls);
    MakeMapPage(request_);
    const std::string clean_page = test::ReadAll(page_);

    for (const bool short_writes : {false, true}) {
        WriteEarlierPage();
        // WriteEarlierPage also runs through the injecting calls here, so the settings follow it
        // and apply to the request under test.
        injector.Reset();
        // The first pass interrupts five calls, the second halves the writes, so a failure points
        // to one cause.
        injector.eintr_budget = short_writes ? 0 : 5;
        injector.short_writes = short_writes;

        MakeMapPage(request_);

        EXPECT_EQ(test::ReadAll(page_), clean_page) << (short_writes ? "short writes" : "interrupted calls");
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPageKind, FaultTable, testing::Values(MapStyle::GoogleSatellite, MapStyle::BingRoad, MapStyle::OpenStreet),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so the hyphenated
        // options cannot be used directly.
        const std::string_view option = Info(info.param).option;
        return std::string(option == "bing-road" ? "Bing" : option == "open-street" ? "Keyless" : "Google");
    });

TEST(KeySaveFaults, EveryFailingFileOperationKeepsTheOldKeyAndLeavesNoTemporaryFile)
{
    test::TempFolder folder;
    const std::string key_file = folder.Write("googleKey.txt", "old-key");
    injector.Reset();
    injector.injected = 0;
    injector.key_file = key_file;
    // The injector is shared, so a GPX path from an earlier test may still be set.
    injector.gpx_file.clear();
    injector.saving_key = true;
    const SystemCalls calls = InjectingCalls();
    std::vector<Call> clean_calls;
    {
        ScopedSystemCalls watching(calls);
        WriteKeyFile(key_file, "clean-key");
        clean_calls = injector.calls;
    }
    // A key save renames over the old file instead of swapping. Each call occurs once, which is
    // why occurrence 1 suffices below.
    ASSERT_EQ(clean_calls, (std::vector<Call>{{Op::Open, Role::KeyFile},
                                              {Op::Write, Role::KeyFile},
                                              {Op::Close, Role::KeyFile},
                                              {Op::Rename, Role::KeyFile}}));

    for (const Call& call : clean_calls) {
        for (const Mode mode : {Mode::Once, Mode::FromThenOn}) {
            SCOPED_TRACE(testing::Message() << Name(call.op) << (mode == Mode::Once ? " once" : " from then on"));
            // The previous case ended by saving the new key.
            folder.Write("googleKey.txt", "old-key");
            injector.Reset();
            injector.key_file = key_file;
            // Reset cleared this; without it the temporary file would count as a page and the
            // target would never match.
            injector.saving_key = true;
            injector.target = call;
            injector.target_occurrence = 1;
            injector.mode = mode;
            {
                ScopedSystemCalls failing(calls);
                try {
                    WriteKeyFile(key_file, "new-key");
                    ADD_FAILURE() << "no error";
                } catch (const FileError& error) {
                    EXPECT_EQ(error.code(), FailureFor(call.op).code);
                    EXPECT_STREQ(error.what(), FailureFor(call.op).message);
                    EXPECT_EQ(error.path(), key_file);
                }
            }
            // The temporary file can be removed even in FromThenOn mode, since unlink is not among
            // the targets.
            EXPECT_EQ(folder.Names(), std::vector<std::string>{"googleKey.txt"});
            EXPECT_EQ(test::ReadAll(key_file), "old-key");

            // Outside the failing scope, so this save shows that the failed one left nothing in
            // its way.
            WriteKeyFile(key_file, "new-key");
            EXPECT_EQ(test::ReadAll(key_file), "new-key");
        }
    }
    total_faults_injected += injector.injected;
    injector.Reset();
}

// The figure for the record: how many failures the tables above injected.
class FaultCount : public testing::Environment {
public:
    // Runs once after all tests, and prints nothing when a filter left out the fault tables.
    void TearDown() override
    {
        if (total_faults_injected > 0)
            std::printf("faults injected: %d\n", total_faults_injected);
    }
};

// Initialised before main, which registers the environment in time. GoogleTest owns the object and
// deletes it.
const auto* const fault_count = testing::AddGlobalTestEnvironment(new FaultCount);

} // namespace
} // namespace plotwise
