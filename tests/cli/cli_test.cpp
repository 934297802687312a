// plotwise-cli as a user runs it: a real process, its output and exit status.
#include "support/temp_folder.h"
#include "support/test_mbtiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plotwise {
namespace {

struct Result {
    int code;
    std::string out;
    std::string err;
};

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Result RunCli(const test::TempFolder& folder, const std::vector<std::string>& args, const std::string& input = "")
{
    // Keys go to the user's configuration folder when the current folder
    // holds none: a folder of the test's own.
    std::string command = "cd " + Quoted(folder.path()) + " && XDG_CONFIG_HOME=" + Quoted(folder / ".config") + " " +
                          Quoted(PLOTWISE_CLI);
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
    const std::string in = folder.Write(".stdin", input);
    command += " <" + Quoted(in) + " >" + Quoted(folder / ".stdout") + " 2>" + Quoted(folder / ".stderr");
    const int status = std::system(command.c_str());
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadAll(folder / ".stdout"),
                  test::ReadAll(folder / ".stderr")};
}

// Runs a bash script in `folder` with $CLI set to plotwise-cli.
Result RunScript(const test::TempFolder& folder, const std::string& script)
{
    // $CLI writes Google pages, whose point lines the tests read.
    const std::string command = "cd " + Quoted(folder.path()) + " && CLI=" + Quoted(PLOTWISE_CLI) + " bash -c " +
                                Quoted("page() { \"$CLI\" --style google-satellite \"$@\"; }; " + script) + " >" +
                                Quoted(folder / ".stdout") + " 2>" + Quoted(folder / ".stderr");
    const int status = std::system(command.c_str());
    return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadAll(folder / ".stdout"),
                  test::ReadAll(folder / ".stderr")};
}

std::vector<std::string> PagesIn(const test::TempFolder& folder)
{
    std::vector<std::string> pages;
    for (const std::string& name : folder.Names())
        if (name.ends_with(".htm"))
            pages.push_back(name);
    return pages;
}

const std::string kTrackNames = "*.gpx, *.fit, *.tcx, *.kml, *.kmz, *.geojson, *.igc, each also as .gz, *.zip";

constexpr std::string_view kThreePoints = R"(<gpx><wpt lat="1" lon="2"><name>A</name></wpt>)"
                                          R"(<trk><trkseg><trkpt lat="3" lon="4"/><trkpt lat="5" lon="6"/>)"
                                          R"(</trkseg></trk></gpx>)";

struct StreamCase {
    const char* what;
    const char* script;
    const char* page; // empty: any one page
};

TEST(Cli, InputsThatAreNotRegularFilesAreReadToTheirEndAsCatReadsThem)
{
    const std::vector<StreamCase> cases{
        {"standard input", "page - < walk.gpx", "stdin-Google Satellite Map-Markers.htm"},
        {"a pipe whose writer starts late", "(sleep 0.3; cat walk.gpx) | page -",
         "stdin-Google Satellite Map-Markers.htm"},
        {"a slow writer", "(head -c 60 walk.gpx; sleep 0.3; tail -c +61 walk.gpx) | page -",
         "stdin-Google Satellite Map-Markers.htm"},
        {"process substitution", "page <(sleep 0.3; cat walk.gpx)", ""},
        {"a FIFO whose writer comes late",
         "mkfifo late.gpx; (sleep 0.3; cat walk.gpx > late.gpx) & page late.gpx; status=$?; wait; exit $status",
         "late-Google Satellite Map-Markers.htm"},
    };
    for (const StreamCase& c : cases) {
        test::TempFolder folder;
        folder.Write("googleKey.txt", "k");
        folder.Write("walk.gpx", kThreePoints);

        const Result result = RunScript(folder, c.script);

        EXPECT_EQ(result.code, 0) << c.what << ": " << result.err;
        const std::vector<std::string> pages = PagesIn(folder);
        ASSERT_EQ(pages.size(), 1u) << c.what;
        if (*c.page != '\0') {
            EXPECT_EQ(pages.front(), c.page) << c.what;
        }
        const std::string page = test::ReadAll(folder / pages.front());
        EXPECT_NE(page.find("t.msg=\"WP-2\";t.lat=5; t.lng=6;"), std::string::npos) << c.what;
        EXPECT_NE(result.out.find(folder / pages.front()), std::string::npos) << c.what << ": " << result.out;
    }
}

// plotwise-cli running in a process of its own, killed if the test ends first.
struct RunningCli {
    pid_t pid = -1;
    ~RunningCli()
    {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0)
            ::waitpid(pid, nullptr, 0);
    }
    // How the process ended, as waitpid tells it.
    int Wait()
    {
        int status = -1;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

// Starts plotwise-cli in `folder`, its output going to files there, with
// `ignored` (unless 0) ignored from the start, as nohup starts a program. It
// runs in a process group of its own, as timeout starts a command, and
// leaves no core file when a signal ends it.
pid_t StartCli(const test::TempFolder& folder, std::vector<std::string> args, int ignored = 0)
{
    args.insert(args.begin(), PLOTWISE_CLI);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string out = folder / ".stdout";
    const std::string err = folder / ".stderr";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (ignored != 0)
            std::signal(ignored, SIG_IGN);
        ::setpgid(0, 0);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        const bool started = ::chdir(folder.path().c_str()) == 0 &&
                             ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT, 0600), STDOUT_FILENO) >= 0 &&
                             ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT, 0600), STDERR_FILENO) >= 0;
        if (started)
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

// The FIFO at `path` opened for writing once a reader has opened it, or -1
// when none does within ten seconds.
int OpenFifoForWriting(const std::string& path)
{
    for (int wait = 0; wait < 1000; ++wait) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, 0);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::vector<std::string> TemporaryFilesIn(const test::TempFolder& folder)
{
    std::vector<std::string> temporary;
    for (const std::string& name : folder.Names())
        if (name.starts_with(".plotwise-") && name.ends_with(".tmp"))
            temporary.push_back(name);
    return temporary;
}

TEST(Cli, ASignalDuringAWriteRemovesTheTemporaryPageAndEndsTheProgramAsTheSignalDoes)
{
    struct SignalCase {
        int signal;
        bool ignored_at_start;
    };
    // The track comes through a FIFO, so the page is being written for as
    // long as the test holds the FIFO open.
    const std::string head = R"(<?xml version="1.0"?><gpx><trk><trkseg><trkpt lat="1" lon="2"/>)";
    const std::string tail = R"(<trkpt lat="3" lon="4"/></trkseg></trk></gpx>)";
    const std::string page_name = "walk-OpenStreetMap-Path.htm";
    // A reader that dies must fail the test's writes, not end the test.
    const auto old_sigpipe = std::signal(SIGPIPE, SIG_IGN);
    for (const SignalCase c :
         {SignalCase{SIGTERM, false}, SignalCase{SIGINT, false}, SignalCase{SIGHUP, false}, SignalCase{SIGHUP, true}}) {
        SCOPED_TRACE(testing::Message() << strsignal(c.signal) << (c.ignored_at_start ? ", ignored at start" : ""));
        test::TempFolder folder;
        folder.Write(page_name, "old page");
        ASSERT_EQ(::mkfifo((folder / "walk.gpx").c_str(), 0600), 0);
        RunningCli cli{StartCli(folder, {"--out-dir", ".", "walk.gpx"}, c.ignored_at_start ? c.signal : 0)};
        const int fifo = OpenFifoForWriting(folder / "walk.gpx");
        ASSERT_GE(fifo, 0) << "plotwise-cli did not open the FIFO";
        const bool head_written = ::write(fifo, head.data(), head.size()) == static_cast<ssize_t>(head.size());
        for (int wait = 0; wait < 1000 && TemporaryFilesIn(folder).empty(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool writing = TemporaryFilesIn(folder).size() == 1;

        ::kill(cli.pid, c.signal);
        if (c.ignored_at_start) {
            EXPECT_EQ(::write(fifo, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
        }
        ::close(fifo);
        const int status = cli.Wait();

        ASSERT_TRUE(head_written && writing) << "the page's temporary file did not appear";

        if (c.ignored_at_start) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_NE(test::ReadAll(folder / page_name).find("</html>"), std::string::npos);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            EXPECT_EQ(test::ReadAll(folder / page_name), "old page");
        }
        EXPECT_EQ(TemporaryFilesIn(folder), std::vector<std::string>{});
    }
    std::signal(SIGPIPE, old_sigpipe);
}

// Waits `gap` without giving up the processor.
void Spin(std::chrono::microseconds gap)
{
    const auto end = std::chrono::steady_clock::now() + gap;
    while (std::chrono::steady_clock::now() < end) {
    }
}

// timeout sends its signal to the command and then to the command's process
// group: two signals a few microseconds apart, the second as the handler of
// the first may be starting. The page's temporary file goes all the same.
TEST(Cli, TwoSignalsInQuickSuccessionAsTimeoutSendsThemLeaveNoTemporaryFile)
{
    test::TempFolder folder;
    {
        // Some 150 MB, whose page takes a few tenths of a second to write.
        std::FILE* gpx = std::fopen((folder / "big.gpx").c_str(), "wb");
        ASSERT_NE(gpx, nullptr);
        std::string block;
        for (int i = 0; i < 10000; ++i)
            block += "<trkpt lat=\"46." + std::to_string(100000 + i) + "\" lon=\"7.5\"><ele>1000.5</ele></trkpt>\n";
        std::fputs("<gpx><trk><trkseg>\n", gpx);
        for (int i = 0; i < 250; ++i)
            std::fwrite(block.data(), 1, block.size(), gpx);
        std::fputs("</trkseg></trk></gpx>\n", gpx);
        std::fclose(gpx);
    }
    const int moments_ms[] = {0, 2, 10, 50};
    const int gaps_us[] = {0, 2, 3, 4, 5, 6, 8, 10, 15};
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        for (const int moment : moments_ms) {
            for (const int gap : gaps_us) {
                SCOPED_TRACE(testing::Message() << strsignal(signal) << " " << moment << " ms into the write, twice "
                                                << gap << " us apart");
                RunningCli cli{StartCli(folder, {"big.gpx"})};
                for (int wait = 0; wait < 10000 && TemporaryFilesIn(folder).empty(); ++wait)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                std::this_thread::sleep_for(std::chrono::milliseconds(moment));

                ::kill(cli.pid, signal);
                Spin(std::chrono::microseconds(gap));
                ::kill(-cli.pid, signal);
                const int status = cli.Wait();

                EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == signal) ||
                            (WIFEXITED(status) && WEXITSTATUS(status) == 0))
                    << status;
                EXPECT_EQ(TemporaryFilesIn(folder), std::vector<std::string>{});
                for (const std::string& name : TemporaryFilesIn(folder))
                    std::filesystem::remove(folder / name);
                std::filesystem::remove(folder / "big-OpenStreetMap-Path.htm");
            }
        }
    }
}

// A writer killed outright (or crashed) cannot remove its temporary page;
// the next page written in that folder does, and leaves a running writer's.
TEST(Cli, ATemporaryPageLeftByAKilledWriterGoesWithTheNextPageInItsFolder)
{
    const std::string head = R"(<?xml version="1.0"?><gpx><trk><trkseg><trkpt lat="1" lon="2"/>)";
    const auto old_sigpipe = std::signal(SIGPIPE, SIG_IGN);
    test::TempFolder folder;
    folder.Write("walk.gpx", kThreePoints);
    // Two writers, each held in the middle of its page by a FIFO.
    std::vector<std::string> temporary[2];
    RunningCli writers[2];
    int fifos[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        const std::string name = "held" + std::to_string(i) + ".gpx";
        ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);
        writers[i].pid = StartCli(folder, {name});
        fifos[i] = OpenFifoForWriting(folder / name);
        ASSERT_GE(fifos[i], 0);
        ASSERT_EQ(::write(fifos[i], head.data(), head.size()), static_cast<ssize_t>(head.size()));
        for (int wait = 0; wait < 1000 && TemporaryFilesIn(folder).size() < static_cast<std::size_t>(i + 1); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        temporary[i] = TemporaryFilesIn(folder);
    }
    ASSERT_EQ(temporary[1].size(), 2u);
    ::kill(writers[0].pid, SIGKILL);
    writers[0].Wait();
    ::close(fifos[0]);

    const Result next = RunCli(folder, {"walk.gpx"});

    EXPECT_EQ(next.code, 0) << next.err;
    EXPECT_EQ(TemporaryFilesIn(folder),
              std::vector<std::string>{temporary[1].front() == temporary[0].front() ? temporary[1].back()
                                                                                    : temporary[1].front()});
    ::close(fifos[1]);
    writers[1].Wait();
    EXPECT_EQ(TemporaryFilesIn(folder), std::vector<std::string>{});
    std::signal(SIGPIPE, old_sigpipe);
}

TEST(Cli, APageIsNeverWrittenIntoSystemFoldersButMayBeInSharedMemory)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "k");
    folder.Write("walk.gpx", kThreePoints);
    // A folder of this test's own in the shared-memory file system.
    const std::string shared = "/dev/shm/" + std::filesystem::path(folder.path()).filename().string();
    std::filesystem::create_directory(shared);
    struct Case {
        const char* what;
        std::string script;
        std::string said; // in the error; empty for a page written
    };
    const std::vector<Case> cases{
        {"standard input read in /dev", "cd /dev && page --start-dir \"$OLDPWD\" - < \"$OLDPWD/walk.gpx\"",
         "File access denied.\n  /dev\n"},
        {"into /proc", "page --out-dir /proc walk.gpx", "writing the page: File access denied.\n  /proc\n"},
        {"into a folder in /sys", "page --out-dir /sys/kernel walk.gpx",
         "writing the page: File access denied.\n  /sys/kernel\n"},
        {"into /dev by way of shared memory", "page --out-dir " + shared + "/../.. walk.gpx",
         "writing the page: File access denied.\n  /dev\n"},
        {"into shared memory", "page --out-dir " + shared + " walk.gpx", ""},
    };
    for (const Case& c : cases) {
        const Result result = RunScript(folder, c.script);

        EXPECT_EQ(result.code, c.said.empty() ? 0 : 1) << c.what << ": " << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << c.what << ": " << result.err;
    }
    EXPECT_TRUE(std::filesystem::exists(shared + "/walk-Google Satellite Map-Markers.htm"));
    std::filesystem::remove_all(shared);
}

TEST(Cli, Utf16FilesGiveTheirPointsInAUtf8Page)
{
    // "Café" in both byte orders, with the byte-order mark.
    const std::string text = R"(<?xml version="1.0" encoding="UTF-16"?><gpx><wpt lat="46.5" lon="7.25">)"
                             "<name>Caf\u00e9 \U0001F600</name></wpt></gpx>";
    std::u16string units;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char32_t code = byte;
        std::size_t length = 1;
        if (byte >= 0xF0) {
            code = byte & 0x07;
            length = 4;
        } else if (byte >= 0xE0) {
            code = byte & 0x0F;
            length = 3;
        } else if (byte >= 0xC0) {
            code = byte & 0x1F;
            length = 2;
        }
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        if (code >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
    }
    for (const bool big_endian : {false, true}) {
        test::TempFolder folder;
        folder.Write("googleKey.txt", "k");
        std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t unit : units) {
            const char high = static_cast<char>(unit >> 8);
            const char low = static_cast<char>(unit & 0xFF);
            bytes += big_endian ? std::string{high, low} : std::string{low, high};
        }
        folder.Write("utf16.gpx", bytes);

        const Result result = RunCli(folder, {"--style", "google-satellite", "utf16.gpx"});

        EXPECT_EQ(result.code, 0) << result.err;
        const std::string page = test::ReadAll(folder / "utf16-Google Satellite Map-Markers.htm");
        EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos) << big_endian;
        EXPECT_NE(page.find("t.msg=\"Caf\xC3\xA9 \xF0\x9F\x98\x80\";t.lat=46.5; t.lng=7.25;"), std::string::npos)
            << big_endian;
    }
}

TEST(Cli, TwoInputsThatWouldGiveTheSamePageKeepTheFirst)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "k");
    std::filesystem::create_directory(folder / "a");
    std::filesystem::create_directory(folder / "b");
    folder.Write("a/walk.gpx", R"(<wpt lat="1" lon="2"/>)");
    folder.Write("b/walk.gpx", R"(<wpt lat="3" lon="4"/>)");

    const Result result = RunCli(folder, {"--style", "google-satellite", "--out-dir", ".", "a/walk.gpx", "b/walk.gpx"});

    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("plotwise-cli: b/walk.gpx: gives the same page as an earlier file"), std::string::npos)
        << result.err;
    EXPECT_NE(test::ReadAll(folder / "walk-Google Satellite Map-Markers.htm").find("t.lat=1; t.lng=2;"),
              std::string::npos);
}

TEST(Cli, TwoInputsWhosePagesAreOneFileByDifferentPathsKeepTheFirst)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "k");
    std::filesystem::create_directory(folder / "d");
    std::filesystem::create_directory_symlink("d", folder / "dl");
    folder.Write("d/walk.gpx", R"(<wpt lat="1" lon="2"/>)");
    folder.Write("d/walk.xml", R"(<wpt lat="3" lon="4"/>)");

    const Result result = RunCli(folder, {"--style", "google-satellite", "d/walk.gpx", "dl/walk.xml"});

    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "Saved as: walk-Google Satellite Map-Markers.htm\n  " + folder.path() +
                              "/d/walk-Google Satellite Map-Markers.htm\n");
    EXPECT_NE(result.err.find("plotwise-cli: dl/walk.xml: gives the same page as an earlier file; that page is kept"),
              std::string::npos)
        << result.err;
    EXPECT_NE(test::ReadAll(folder / "d/walk-Google Satellite Map-Markers.htm").find("t.lat=1; t.lng=2;"),
              std::string::npos);
}

TEST(Cli, WarnsOfPagesThatShowNothingAndOfPointsLeftOut)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "k");
    folder.Write("empty.gpx", "<gpx></gpx>");
    folder.Write("bad.gpx", R"(<gpx><wpt lat="1e3" lon="2"/><wpt lat="x" lon="2"/><wpt lat="3" lon="4"/></gpx>)");

    const Result empty = RunCli(folder, {"--style", "google-satellite", "empty.gpx"});
    const Result bad = RunCli(folder, {"--style", "google-satellite", "bad.gpx"});
    const Result path_without_colour =
        RunCli(folder, {"--style", "google-satellite", "--content", "path", "--color", "none", "bad.gpx"});

    EXPECT_EQ(empty.code, 0);
    EXPECT_EQ(empty.err, "plotwise-cli: empty.gpx: no points found\n");
    EXPECT_EQ(bad.code, 0);
    EXPECT_EQ(
        bad.err,
        "plotwise-cli: bad.gpx: 2 points left out: coordinates that are not plain decimal numbers on the globe\n");
    EXPECT_EQ(path_without_colour.code, 0);
    EXPECT_NE(path_without_colour.err.find(
                  "bad.gpx: the page shows no points: its content is the path, and the line colour is none\n"),
              std::string::npos)
        << path_without_colour.err;
}

TEST(Cli, AMissingOutputFolderIsSaidNotToExist)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kThreePoints);
    folder.Write("other.gpx", kThreePoints);
    const std::string said = "The folder does not exist.\n  " + folder.path() + "/nowhere\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"--out-dir", "nowhere", "walk.gpx", "other.gpx"},
         "plotwise-cli: walk.gpx: writing the page: " + said + "plotwise-cli: other.gpx: writing the page: " + said},
        {{"--one-page", "nowhere/all.htm", "walk.gpx"}, "plotwise-cli: writing the page: " + said},
        {{"--part", "--out-dir", "nowhere", "walk.gpx"}, "plotwise-cli: walk.gpx: writing the part: " + said},
    };
    for (const Case& c : cases) {
        const Result result = RunCli(folder, c.args);

        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(Cli, AFileWithoutPointsIsReportedOnce)
{
    test::TempFolder folder;
    folder.Write("empty.gpx", "");
    folder.Write("walk.gpx", kThreePoints);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"empty.gpx"}, 0, "plotwise-cli: empty.gpx: no points found\n"},
        {{"--stats", "empty.gpx"}, 0, "plotwise-cli: empty.gpx: no points found\n"},
        {{"--one-page", "all.htm", "empty.gpx", "walk.gpx"},
         1,
         "plotwise-cli: empty.gpx: holds no points; left out of the page\n"},
        {{"--part", "empty.gpx"}, 1, "plotwise-cli: empty.gpx: holds no points; left out of the page\n"},
    };
    for (const Case& c : cases) {
        const Result result = RunCli(folder, c.args);

        EXPECT_EQ(result.code, c.code) << c.args[0];
        EXPECT_EQ(result.err, c.err) << c.args[0];
    }
}

TEST(Cli, TheDefaultStyleNeedsNoKey)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kThreePoints);

    const Result result = RunCli(folder, {"walk.gpx"});

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out,
              "Saved as: walk-OpenStreetMap-Path.htm\n  " + folder.path() + "/walk-OpenStreetMap-Path.htm\n");
    EXPECT_EQ(PagesIn(folder), std::vector<std::string>{"walk-OpenStreetMap-Path.htm"});
}

TEST(Cli, WritesAPageBesideTheGpxFileAndPrintsStatusAndPath)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "k");
    folder.Write("walk.gpx", R"(<wpt lat="1" lon="2"/>)");

    const Result result = RunCli(folder, {"--style", "google-satellite", "walk.gpx"});

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, "Saved as: walk-Google Satellite Map-Markers.htm\n  " + folder.path() +
                              "/walk-Google Satellite Map-Markers.htm\n");
    EXPECT_NE(test::ReadAll(folder / "walk-Google Satellite Map-Markers.htm").find("mkr[0]=t;"), std::string::npos);
}

TEST(Cli, ChoicesReachThePage)
{
    test::TempFolder folder;
    std::filesystem::create_directory(folder / "start");
    std::filesystem::create_directory(folder / "out");
    folder.Write("start/bingKey.txt", "key");
    folder.Write("walk.gpx", R"(<wpt lat="1" lon="2"/>)");

    const Result result =
        RunCli(folder, {"--start-dir", "start", "--out-dir", "out", "--style", "bing-os", "--marker", "yel-pin",
                        "--colour", "blue", "--line-style", "60", "--content", "markers+path", "walk.gpx"});

    ASSERT_EQ(result.code, 0) << result.err;
    const std::string page = test::ReadAll(folder / "out/walk-Ordnance Survey Map-Markers+Path.htm");
    EXPECT_NE(page.find("var iStyle='file://" + folder.path() + "/start/pins/yel-pin.png'"), std::string::npos);
    EXPECT_NE(page.find("strokeColor:'blue',strokeThickness:4, strokeDashArray:[8,4,2,4]}"), std::string::npos);
    EXPECT_NE(page.find("mapTypeId:MM.MapTypeId.ordnanceSurvey"), std::string::npos);
}

TEST(Cli, AFailingFileIsReportedAndTheOthersAreStillWritten)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "k");
    folder.Write("a.gpx", R"(<wpt lat="1" lon="2"/>)");
    folder.Write("c.gpx", R"(<wpt lat="3" lon="4"/>)");

    const Result result = RunCli(folder, {"--style", "google-satellite", "a.gpx", "missing.gpx", "c.gpx"});

    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("missing.gpx: File not found."), std::string::npos) << result.err;
    EXPECT_NE(result.out.find("Saved as: a-Google Satellite Map-Markers.htm"), std::string::npos);
    EXPECT_NE(result.out.find("Saved as: c-Google Satellite Map-Markers.htm"), std::string::npos);
}

TEST(Cli, MissingKeyFileNamesTheFileAndHowToStoreAKey)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", R"(<wpt lat="1" lon="2"/>)");

    const Result result = RunCli(folder, {"--style", "bing-road", "walk.gpx"});

    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find(folder.path() + "/.config/plotwise/bingKey.txt"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("--save-key bing"), std::string::npos) << result.err;
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{".stderr", ".stdin", ".stdout", "walk.gpx"}));
}

TEST(Cli, TheMissingKeyHintQuotesTheStartFolderSoThatPastingItGivesTheFolderAndRunsNothing)
{
    const std::vector<std::string> names{
        "plain",
        "x'; touch ~/pwned; echo '",
        "it's",
        "back\\slash $HOME `touch pwned` \"quoted\" !!",
        "new\nline; touch pwned",
        "esc\x1B[31mred\x1B[0m",
        "tab\there",
        "caf\xC3\xA9 \xE6\x97\xA5",
        "bad\xFF"
        "byte\xC3",
        "right\xE2\x80\xAEto left",
    };
    for (const std::string& name : names) {
        test::TempFolder folder;
        const std::string start = folder / name;
        std::filesystem::create_directories(start);
        folder.Write("walk.gpx", kThreePoints);

        const Result result = RunCli(folder, {"--start-dir", start, "--style", "google-road", "walk.gpx"});
        const std::string before = "Store your key with: plotwise-cli --start-dir ";
        const auto from = result.err.find(before);
        const auto to = result.err.find(" --save-key google < FILE_WITH_KEY\n");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << result.err;
        const std::string quoted = result.err.substr(from + before.size(), to - from - before.size());
        const Result pasted = RunScript(folder, "HOME=\"$PWD\"; printf %s " + quoted);

        EXPECT_EQ(result.code, 1);
        EXPECT_TRUE(std::none_of(result.err.begin(), result.err.end(), [](unsigned char c) {
            return (c < 0x20 && c != '\n') || c == 0x7F;
        })) << result.err;
        EXPECT_EQ(pasted.code, 0) << pasted.err;
        EXPECT_EQ(pasted.out, start) << quoted;
        EXPECT_FALSE(std::filesystem::exists(folder / "pwned")) << quoted;
    }
}

// A file name is data: in a message it is shown as the shell would read it
// back when a terminal would not show it as it is, so that no name can set
// the terminal's title, colours or anything else; a pipe still gets the very
// bytes of the paths it is given.
TEST(Cli, FileNamesInMessagesCannotActOnTheTerminal)
{
    const std::string hostile = "esc\x1B]0;pwned\x07\x1B[2J";
    const std::string shown = "esc\\x1B]0;pwned\\x07\\x1B[2J";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string said; // in the message, after the shown name
    };
    const std::vector<Case> cases = {
        {"a missing file", {hostile + "-missing.gpx"}, "-missing.gpx': File not found."},
        {"a file with no points", {hostile + "-empty.gpx"}, "-empty.gpx': no points found"},
        {"figures of a missing file", {"--stats", hostile + "-missing.gpx"}, "-missing.gpx': File not found."},
        {"a page that cannot be written",
         {"--out-dir", hostile + "-missing-folder", hostile + ".gpx"},
         ".gpx': writing the page: The folder does not exist."},
        {"one page of a missing file",
         {"--one-page", "all.htm", hostile + ".gpx", hostile + "-missing.gpx"},
         "-missing.gpx': File not found."},
        {"two names of one file", {"d/" + hostile + ".gpx", "dl/" + hostile + ".gpx"}, ".gpx': gives the same page"},
        {"a folder without track files", {hostile + "-folder"}, "-folder': the folder holds no track files"},
        {"a list that cannot be read", {"--files-from", hostile + "-list"}, "-list': the list of files cannot be read"},
        {"a list with a NUL", {"--files-from", hostile + "-nul"}, "-nul': line 1 holds a NUL byte"},
    };
    for (const Case& test : cases) {
        test::TempFolder folder;
        folder.Write(hostile + ".gpx", kThreePoints);
        folder.Write(hostile + "-empty.gpx", "<gpx></gpx>");
        std::filesystem::create_directory(folder / "d");
        folder.Write("d/" + hostile + ".gpx", kThreePoints);
        std::filesystem::create_directory_symlink("d", folder / "dl");
        std::filesystem::create_directory(folder / (hostile + "-folder"));
        folder.Write(hostile + "-nul", hostile + ".gpx" + std::string(1, '\0') + "\n");

        const Result result = RunCli(folder, test.args);

        EXPECT_TRUE(std::none_of(result.err.begin(), result.err.end(),
                                 [](unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7F; }))
            << test.what << ": " << result.err;
        EXPECT_NE(result.err.find(shown + test.said), std::string::npos) << test.what << ": " << result.err;
    }
    // Standard output is a file here, as for a script: it gets the path itself.
    test::TempFolder folder;
    folder.Write(hostile + ".gpx", kThreePoints);
    const Result saved = RunCli(folder, {hostile + ".gpx"});
    EXPECT_NE(saved.out.find("Saved as: " + hostile + "-OpenStreetMap-Path.htm\n  " + folder.path() + "/" + hostile),
              std::string::npos)
        << saved.out;
}

TEST(Cli, SaveKeyStoresTheKeyThatPagesWillReadOrRefusesNamingTheRule)
{
    struct SaveCase {
        std::string input;
        std::string stored; // empty: refused
        std::string message;
    };
    const std::string longest(4096, 'k');
    const std::vector<SaveCase> cases{
        {" my key \r\nsecond line\n", "my key", "Key stored in "},
        {"key", "key", "Key stored in "},
        {longest + "\n", longest, "Key stored in "},
        {"", "", "plotwise-cli: no key on standard input"},
        {"\x1A\n", "",
         "plotwise-cli: no key on standard input (its first line, which ends at LF or 0x1A, is blank); nothing "
         "stored\n"},
        {"k\x01y\n", "",
         "plotwise-cli: no key stored: a key holds only printable ASCII characters, and byte 2 of the line is 0x01.\n"},
        {"caf\xC3\xA9\n", "", "and byte 4 of the line is 0xC3.\n"},
        {longest + "k\n", "", "plotwise-cli: no key stored: a key is one line of at most 4096 bytes.\n"},
    };
    for (const SaveCase& c : cases) {
        test::TempFolder folder;

        const Result result = RunCli(folder, {"--save-key", "google"}, c.input);

        const std::string key_file = folder / ".config/plotwise/googleKey.txt";
        if (c.stored.empty()) {
            EXPECT_EQ(result.code, 1) << testing::PrintToString(c.input);
            EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
            EXPECT_FALSE(std::filesystem::exists(key_file)) << testing::PrintToString(c.input);
        } else {
            EXPECT_EQ(result.code, 0) << result.err;
            EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
            EXPECT_EQ(test::ReadAll(key_file), c.stored);
        }
    }
}

TEST(Cli, SaveKeyRefusesAnEndlessLineWithoutReadingItAll)
{
    test::TempFolder folder;

    const Result result =
        RunScript(folder, "yes k | tr -d '\\n' | XDG_CONFIG_HOME=\"$PWD/.config\" \"$CLI\" --save-key google; echo $?");

    EXPECT_EQ(result.out, "1\n");
    EXPECT_EQ(result.err, "plotwise-cli: no key stored: a key is one line of at most 4096 bytes.\n");
    EXPECT_FALSE(std::filesystem::exists(folder / ".config/plotwise/googleKey.txt"));
}

TEST(Cli, AKeyFileThatBreaksTheRuleIsNamedWithTheRuleAndHowToStoreAKey)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "caf\xC3\xA9\n");
    folder.Write("walk.gpx", kThreePoints);

    const Result result = RunCli(folder, {"--start-dir", ".", "--style", "google-road", "walk.gpx"});

    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.err.find("googleKey.txt holds none: a key holds only printable ASCII characters, and byte 4 of "
                              "the line is 0xC3.\n  Store your key with: plotwise-cli --start-dir"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(PagesIn(folder).empty());
}

TEST(Cli, UsageErrorsExitWithTwo)
{
    const std::vector<std::vector<std::string>> usage_errors{
        {},
        {"--bogus", "walk.gpx"},
        {"--style", "google", "walk.gpx"},
        {"--marker", "0", "walk.gpx"},
        {"--colour", "Red", "walk.gpx"},
        {"--color", "Red", "walk.gpx"},
        {"--line-style", "50", "walk.gpx"},
        {"--content", "all", "walk.gpx"},
        {"--units", "si", "walk.gpx"},
        {"--save-key", "yahoo"},
        {"--save-key", "google", "walk.gpx"},
        {"--json", "walk.gpx"},
        {"--stats"},
        {"--stats", "--save-key", "google"},
        {"--basemap", "map.mbtiles", "--style", "google-satellite", "walk.gpx"},
        {"--basemap-budget", "5", "walk.gpx"},
        {"--basemap", "map.mbtiles", "--basemap-budget", "0", "walk.gpx"},
    };
    test::TempFolder folder;
    for (const auto& args : usage_errors) {
        const Result result = RunCli(folder, args);
        EXPECT_EQ(result.code, 2) << testing::PrintToString(args);
        EXPECT_FALSE(result.err.empty()) << testing::PrintToString(args);
    }
}

TEST(Cli, HelpAndVersion)
{
    test::TempFolder folder;

    const Result help = RunCli(folder, {"--help"});
    const Result version = RunCli(folder, {"--version"});

    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("--save-key"), std::string::npos);
    EXPECT_NE(help.out.find("--basemap-budget"), std::string::npos);
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "plotwise-cli 2.20\n");
}

// The zooms whose tiles a page carries, in the order it carries them.
std::vector<int> EmbeddedZooms(const std::string& page)
{
    std::vector<int> zooms;
    constexpr std::string_view kBlock = R"(class="plotwise-tiles" data-zoom=")";
    for (auto at = page.find(kBlock); at != std::string::npos; at = page.find(kBlock, at + 1))
        zooms.push_back(std::stoi(page.substr(at + kBlock.size())));
    return zooms;
}

// Every tile of zooms 0 to 2, 100 bytes each. Over kThreePoints a page
// takes 100 bytes of zoom 0, 400 of zoom 1 and 900 of zoom 2 (its tile and
// the ring around it).
std::string WriteWorldMap(const test::TempFolder& folder)
{
    std::vector<test::TestTile> tiles;
    for (int zoom = 0; zoom <= 2; ++zoom)
        for (std::int64_t column = 0; column < (1 << zoom); ++column)
            for (std::int64_t row = 0; row < (1 << zoom); ++row)
                tiles.push_back({zoom, column, row, test::FakePng(100)});
    const std::string map = folder / "world.mbtiles";
    test::WriteMbtiles(map, {{"name", "World"}, {"format", "png"}}, tiles);
    return map;
}

TEST(CliBasemap, PagesCarryTheZoomsThatFitTheBudgetToTheByte)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kThreePoints);
    WriteWorldMap(folder);
    struct Case {
        const char* budget_mb;
        std::vector<int> zooms;
    };
    const Case cases[] = {
        {"0.0001", {0}}, {"0.000499", {0}}, {"0.0005", {0, 1}}, {"0.001399", {0, 1}}, {"0.0014", {0, 1, 2}}};
    for (const Case& c : cases) {
        const Result result =
            RunCli(folder, {"--basemap", "world.mbtiles", "--basemap-budget", c.budget_mb, "walk.gpx"});

        EXPECT_EQ(result.code, 0) << c.budget_mb << result.err;
        EXPECT_EQ(EmbeddedZooms(test::ReadAll(folder / "walk-OpenStreetMap-Path.htm")), c.zooms) << c.budget_mb;
    }
    const Result by_default = RunCli(folder, {"--style", "open-topo", "--basemap", "world.mbtiles", "walk.gpx"});
    EXPECT_EQ(by_default.code, 0) << by_default.err;
    EXPECT_EQ(EmbeddedZooms(test::ReadAll(folder / "walk-OpenTopoMap-Path.htm")), (std::vector<int>{0, 1, 2}));
}

TEST(CliBasemap, AMapThatCannotServeIsNamedWithWhyAndNoPageIsWritten)
{
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--basemap", "walk.gpx", "walk.gpx"},
         "plotwise-cli: walk.gpx: not an MBTiles file (not an SQLite database)\n"},
        {{"--basemap", "missing.mbtiles", "walk.gpx"},
         "plotwise-cli: offline map: File not found.\n  missing.mbtiles\n"},
        {{"--basemap", "world.mbtiles", "--basemap-budget", "0.000099", "walk.gpx"},
         "plotwise-cli: walk.gpx: world.mbtiles: a budget of 99 bytes is too small for zoom 0, the shallowest over "
         "the track, whose tiles take 100 bytes\n"},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        folder.Write("walk.gpx", kThreePoints);
        WriteWorldMap(folder);

        const Result result = RunCli(folder, c.args);

        EXPECT_EQ(result.code, 1) << c.error;
        EXPECT_EQ(result.err, c.error);
        EXPECT_TRUE(PagesIn(folder).empty()) << c.error;
    }
}

TEST(CliBasemap, ABudgetIsAFiniteNumberOfMbInItsRangeElseAUsageError)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kThreePoints);
    WriteWorldMap(folder);
    for (const std::string budget :
         {"nan", "inf", "-inf", "0", "-1", "0.0000009", "1000.5", "1e400", "5MB", "0x10", ""}) {
        const Result result = RunCli(folder, {"--basemap", "world.mbtiles", "--basemap-budget", budget, "walk.gpx"});

        EXPECT_EQ(result.code, 2) << budget;
        EXPECT_EQ(result.err, "--basemap-budget: '" + budget +
                                  "' is not a number of MB from 0.000001 to 1000 (leave out --basemap-budget for 20)\n"
                                  "Run with --help for more information.\n")
            << budget;
        EXPECT_TRUE(PagesIn(folder).empty()) << budget;
    }
    for (const std::string budget : {"0.000001", "1000", "1e2"}) {
        const Result result = RunCli(folder, {"--basemap", "world.mbtiles", "--basemap-budget", budget, "walk.gpx"});

        EXPECT_NE(result.code, 2) << budget << result.err;
    }
}

TEST(CliBasemap, AMapThatDoesNotCoverThePointsIsWarnedOfAndThePagesAreWritten)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kThreePoints);
    std::vector<test::TestTile> tiles;
    for (std::int64_t column = 0; column < 2; ++column)
        for (std::int64_t row = 0; row < 2; ++row)
            tiles.push_back({1, column, row, test::FakePng(100)});
    test::WriteMbtiles(folder / "elsewhere.mbtiles", {{"bounds", "-10,-10,-5,-5"}}, tiles);
    const std::string areas = "the map covers 10.000\u00b0 S to 5.000\u00b0 S, 10.000\u00b0 W to 5.000\u00b0 W";

    const Result page = RunCli(folder, {"--basemap", "elsewhere.mbtiles", "walk.gpx"});
    const Result collection = RunCli(folder, {"--basemap", "elsewhere.mbtiles", "--one-page", "walks.htm", "walk.gpx"});

    EXPECT_EQ(page.code, 0);
    EXPECT_EQ(page.err, "plotwise-cli: walk.gpx: the offline map does not cover the track: " + areas +
                            ", the track 1.000\u00b0 N to 5.000\u00b0 N, 2.000\u00b0 E to 6.000\u00b0 E\n");
    EXPECT_EQ(collection.code, 0);
    EXPECT_EQ(collection.err, "plotwise-cli: the offline map does not cover the tracks: " + areas +
                                  ", the tracks 1.000\u00b0 N to 5.000\u00b0 N, 2.000\u00b0 E to 6.000\u00b0 E\n");
    EXPECT_EQ(PagesIn(folder).size(), 2U);
}

constexpr const char* kTimedWalk = R"(<gpx><trk><trkseg>
<trkpt lat="46.5" lon="7.9"><ele>1200</ele><time>2024-05-01T12:00:00+02:00</time></trkpt>
<trkpt lat="46.51" lon="7.9"><ele>1350</ele><time>2024-05-01T10:04:00Z</time></trkpt>
</trkseg></trk></gpx>)";

TEST(CliStats, PrintsOneJsonLinePerFileAndWritesNoPage)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kTimedWalk);
    folder.Write("plain.gpx", R"(<wpt lat="1" lon="2"/>)");

    const Result result = RunCli(folder, {"--stats", "--json", "walk.gpx", "plain.gpx"});

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(
        result.out,
        R"({"file":"walk.gpx","sport":null,"points":2,"runs":1,"runs_folded":0,"distance_m":1112.0,"ascent_m":150.0,"descent_m":0.0,)"
        R"("min_ele_m":1200.0,"max_ele_m":1350.0,"start_time":"2024-05-01T12:00:00+02:00",)"
        R"("end_time":"2024-05-01T10:04:00Z","duration_s":240.0,"elapsed_s":240.0,"moving_time_s":240.0,)"
        R"("avg_speed_mps":4.633,"moving_speed_mps":4.633,"points_without_time":0,"points_without_ele":0,)"
        R"("hr_min_bpm":null,"hr_avg_bpm":null,"hr_max_bpm":null,"cadence_min_rpm":null,"cadence_avg_rpm":null,)"
        R"("cadence_max_rpm":null,"power_min_w":null,"power_avg_w":null,"power_max_w":null,"temp_min_c":null,)"
        R"("temp_avg_c":null,"temp_max_c":null})"
        "\n"
        R"({"file":"plain.gpx","sport":null,"points":1,"runs":1,"runs_folded":0,"distance_m":0.0,"ascent_m":0.0,"descent_m":0.0,)"
        R"("min_ele_m":null,"max_ele_m":null,"start_time":null,"end_time":null,"duration_s":null,)"
        R"("elapsed_s":null,"moving_time_s":null,"avg_speed_mps":null,"moving_speed_mps":null,"points_without_time":1,)"
        R"("points_without_ele":1,)"
        R"("hr_min_bpm":null,"hr_avg_bpm":null,"hr_max_bpm":null,"cadence_min_rpm":null,"cadence_avg_rpm":null,)"
        R"("cadence_max_rpm":null,"power_min_w":null,"power_avg_w":null,"power_max_w":null,"temp_min_c":null,)"
        R"("temp_avg_c":null,"temp_max_c":null})"
        "\n"
        // Several files end with their totals.
        R"({"file":null,"sport":null,"points":3,"runs":2,"runs_folded":0,"distance_m":1112.0,"ascent_m":150.0,"descent_m":0.0,)"
        R"("min_ele_m":1200.0,"max_ele_m":1350.0,"start_time":"2024-05-01T12:00:00+02:00",)"
        R"("end_time":"2024-05-01T10:04:00Z","duration_s":240.0,"elapsed_s":240.0,"moving_time_s":240.0,)"
        R"("avg_speed_mps":4.633,"moving_speed_mps":4.633,"points_without_time":1,"points_without_ele":1,)"
        R"("hr_min_bpm":null,"hr_avg_bpm":null,"hr_max_bpm":null,"cadence_min_rpm":null,"cadence_avg_rpm":null,)"
        R"("cadence_max_rpm":null,"power_min_w":null,"power_avg_w":null,"power_max_w":null,"temp_min_c":null,)"
        R"("temp_avg_c":null,"temp_max_c":null})"
        "\n");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{".stderr", ".stdin", ".stdout", "plain.gpx", "walk.gpx"}))
        << "no page written";
}

TEST(CliStats, PrintsATableForPeopleAndReadsStandardInput)
{
    test::TempFolder folder;

    const Result result = RunCli(folder, {"--stats", "-"}, kTimedWalk);

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, result.out.find("  Distance")), "-\n"
                                                                   "  Points              2\n"
                                                                   "  Runs                1\n");
    EXPECT_NE(result.out.find("  Moving speed        16.7 km/h\n"), std::string::npos) << result.out;
}

TEST(CliStats, UnitsChangeTheTableAndThePagesFirstUnitsButNotTheJson)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kTimedWalk);

    const Result table = RunCli(folder, {"--stats", "--units", "imperial", "walk.gpx"});
    const Result json = RunCli(folder, {"--stats", "--json", "--units", "imperial", "walk.gpx"});
    const Result metric_json = RunCli(folder, {"--stats", "--json", "walk.gpx"});
    const Result page = RunCli(folder, {"--units", "imperial", "--style", "open-street", "walk.gpx"});

    EXPECT_NE(table.out.find("  Moving speed        10.4 mph\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find(" mi\n"), std::string::npos) << table.out;
    EXPECT_EQ(json.out, metric_json.out);
    ASSERT_EQ(page.code, 0) << page.err;
    EXPECT_NE(test::ReadAll(folder / "walk-OpenStreetMap-Path.htm").find(R"("units":"imperial")"), std::string::npos);
}

TEST(CliStats, AFileThatCannotBeReadIsReportedAndTheOthersAreStillPrinted)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kTimedWalk);
    folder.Write("bad.gpx", R"(<wpt lat="north" lon="2"/>)");

    const Result result = RunCli(folder, {"--stats", "--json", "missing.gpx", "walk.gpx", "bad.gpx"});

    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out.substr(0, 19), R"({"file":"walk.gpx",)");
    EXPECT_NE(result.out.find(R"({"file":"bad.gpx","sport":null,"points":0,)"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("missing.gpx: File not found."), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("bad.gpx: 1 point left out: coordinates that are not plain decimal numbers on the globe"),
              std::string::npos)
        << result.err;
}

// Files are read on several threads; their figures and messages come out in
// the order given all the same.
TEST(CliStats, ManyFilesPrintInTheOrderGiven)
{
    test::TempFolder folder;
    std::vector<std::string> args{"--stats", "--json"};
    std::string expected_files;
    std::string expected_errors;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "f" + std::to_string(i) + ".gpx";
        args.push_back(name);
        if (i % 7 == 3) {
            expected_errors += name + ";";
            continue; // missing
        }
        // Some long, some a point: read in very different times.
        std::string gpx = "<gpx><trk><trkseg>";
        for (int p = 0; p < (i % 4 == 0 ? 20000 : 1); ++p)
            gpx += R"(<trkpt lat="46.)" + std::to_string(p) + R"(" lon="7.1"/>)";
        folder.Write(name, gpx + "</trkseg></trk></gpx>");
        expected_files += name + ";";
    }

    const Result result = RunCli(folder, args);

    EXPECT_EQ(result.code, 1);
    std::string files;
    for (std::size_t at = 0; (at = result.out.find(R"({"file":")", at)) != std::string::npos; ++at)
        files += result.out.substr(at + 9, result.out.find('"', at + 9) - at - 9) + ";";
    EXPECT_EQ(files, expected_files) << result.out.substr(0, 400);
    std::string errors;
    for (std::size_t at = 0; (at = result.err.find("plotwise-cli: ", at)) != std::string::npos; ++at)
        errors += result.err.substr(at + 14, result.err.find(':', at + 14) - at - 14) + ";";
    EXPECT_EQ(errors, expected_errors);
}

TEST(CliStats, AFullStandardOutputIsAFailure)
{
    test::TempFolder folder;
    folder.Write("walk.gpx", kTimedWalk);
    const std::string command = "cd " + Quoted(folder.path()) + " && " + Quoted(PLOTWISE_CLI) +
                                " --stats walk.gpx >/dev/full 2>" + Quoted(folder / "err.txt");

    const int status = std::system(command.c_str());

    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
    EXPECT_EQ(test::ReadAll(folder / "err.txt"), "plotwise-cli: the figures could not be written to standard output\n");
}

} // namespace
} // namespace plotwise

namespace plotwise {
namespace {

// Folders, lists and parts as inputs of one page.
std::string FitSample(std::string_view name)
{
    return test::ReadAll(test::DataPath("track-samples/fit/" + std::string(name)));
}

// A watch's run as FIT, read by its content whatever its name, on every path
// a GPX file takes.
TEST(CliTracks, AFitFileGivesItsFiguresAndSportAndItsPagesOfEveryStyle)
{
    test::TempFolder folder;
    folder.Write("googleKey.txt", "k");
    const std::string run = FitSample("fitparse-activity-small-fenix2-run.fit");
    folder.Write("run.fit", run);
    folder.Write("misnamed.gpx", run);
    folder.Write("walk.gpx", "<gpx><trk><type>hiking</type><trkpt lat=\"1\" lon=\"2\"/></trk></gpx>");

    const Result stats = RunCli(folder, {"--stats", "--json", "run.fit", "misnamed.gpx", "walk.gpx", "-"}, run);
    const Result keyless = RunCli(folder, {"run.fit"});
    const Result google = RunCli(folder, {"--style", "google-satellite", "misnamed.gpx"});
    const Result piped = RunCli(folder, {"-"}, run);
    const Result part = RunCli(folder, {"--part", "run.fit"});
    const Result joined = RunCli(folder, {"--one-page", "all.htm", "run.fit.plotwise-part", "misnamed.gpx"});

    EXPECT_EQ(stats.code, 0) << stats.err;
    EXPECT_EQ(stats.err, "");
    for (const std::string file : {"run.fit", "misnamed.gpx", "-"})
        EXPECT_NE(stats.out.find(R"({"file":")" + file + R"(","sport":"running","points":2809,"runs":1,)"),
                  std::string::npos)
            << stats.out;
    EXPECT_NE(stats.out.find(R"({"file":"walk.gpx","sport":"hiking","points":1,)"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find(R"("hr_min_bpm":69.0,"hr_avg_bpm":154.0,"hr_max_bpm":178.0)"), std::string::npos);
    EXPECT_NE(stats.out.find(R"({"file":null,"sport":null,"points":8428,)"), std::string::npos) << stats.out;
    for (const Result* page : {&keyless, &google, &piped})
        EXPECT_EQ(page->code, 0) << page->err;
    EXPECT_NE(test::ReadAll(folder / "run-OpenStreetMap-Path.htm").find(R"("points":2809,)"), std::string::npos);
    EXPECT_NE(test::ReadAll(folder / "stdin-OpenStreetMap-Path.htm").find(R"("points":2809,)"), std::string::npos);
    EXPECT_NE(test::ReadAll(folder / "misnamed-Google Satellite Map-Markers.htm")
                  .find("t.msg=\"WP-0\";t.lat=58.9591828; t.lng=5.728839;"),
              std::string::npos);
    EXPECT_EQ(part.code, 0) << part.err;
    EXPECT_EQ(joined.code, 0) << joined.err;
    EXPECT_TRUE(joined.out.ends_with("  2 files, 5618 points\n  2 files read: 1 FIT, 1 part file\n")) << joined.out;
}

TEST(CliTracks, AFileOfNoTrackIsAnErrorAndAnActivityWithoutPositionsStillHasItsFigures)
{
    test::TempFolder folder;
    folder.Write("notes.gpx", "a shopping list\n");
    folder.Write("settings.fit", FitSample("fitparse-Settings.fit"));
    folder.Write("indoor.fit", FitSample("gpsbabel-garmin-vivosmart-hr.fit"));

    const Result stats = RunCli(folder, {"--stats", "--json", "notes.gpx", "settings.fit", "indoor.fit"});
    const Result page = RunCli(folder, {"notes.gpx", "settings.fit"});
    const Result part = RunCli(folder, {"--part", "settings.fit", "indoor.fit"});

    EXPECT_EQ(stats.code, 1);
    EXPECT_EQ(
        stats.err,
        "plotwise-cli: notes.gpx: is not a track file: it is none of GPX, TCX, KML, GeoJSON, IGC or FIT.\n  notes.gpx\n"
        "plotwise-cli: settings.fit: is a FIT file that is no activity (settings).\n  settings.fit\n"
        "plotwise-cli: indoor.fit: is an activity without positions\n");
    // Its time and heart rate, from records without a position.
    EXPECT_NE(stats.out.find(R"({"file":"indoor.fit","sport":"running","points":0,)"), std::string::npos);
    EXPECT_NE(stats.out.find(R"("start_time":"2016-04-07T10:36:04Z","end_time":"2016-04-07T10:36:36Z",)"
                             R"("duration_s":32.0,"elapsed_s":32.0,)"),
              std::string::npos)
        << stats.out;
    EXPECT_NE(stats.out.find(R"("hr_min_bpm":81.0,"hr_avg_bpm":90.2,"hr_max_bpm":97.0,)"), std::string::npos);
    EXPECT_EQ(page.code, 1);
    EXPECT_EQ(
        page.err,
        "plotwise-cli: notes.gpx: is not a track file: it is none of GPX, TCX, KML, GeoJSON, IGC or FIT.\n  notes.gpx\n"
        "plotwise-cli: settings.fit: is a FIT file that is no activity (settings).\n  settings.fit\n");
    EXPECT_EQ(part.code, 1);
    EXPECT_EQ(part.err, "plotwise-cli: settings.fit: is a FIT file that is no activity (settings).\n  settings.fit\n"
                        "plotwise-cli: indoor.fit: is an activity without positions; left out of the page\n");
    EXPECT_EQ(PagesIn(folder), std::vector<std::string>{}) << "no page of a file without a track";
}

TEST(CliTracks, OnePageOfAFolderSaysWhatItReadAndWhatItLeftOut)
{
    test::TempFolder folder;
    std::filesystem::create_directories(folder / "export");
    folder.Write("export/walk.gpx", R"(<gpx><trkpt lat="1" lon="1"/><trkpt lat="1.1" lon="1"/></gpx>)");
    folder.Write("export/run.fit", FitSample("fitparse-activity-small-fenix2-run.fit"));
    folder.Write("export/ride.FIT", FitSample("gpsbabel-garmin-edge-800.fit"));
    folder.Write("export/notes.gpx", "a shopping list\n");
    folder.Write("export/settings.fit", FitSample("fitparse-Settings.fit"));
    folder.Write("export/activities.csv", "Activity ID,Activity Name\n1,Run\n");

    const Result result = RunCli(folder, {"--one-page", "all.htm", "export"});

    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.err,
              "plotwise-cli: export/notes.gpx: is not a track file: it is none of GPX, TCX, KML, GeoJSON, IGC or FIT.\n"
              "  export/notes.gpx\n"
              "plotwise-cli: export/settings.fit: is a FIT file that is no activity (settings).\n"
              "  export/settings.fit\n");
    EXPECT_TRUE(
        result.out.ends_with("  3 files, 4097 points\n"
                             "  3 files read: 2 FIT, 1 GPX; 2 left out: 1 not a track file, 1 not an activity\n"))
        << result.out;
}

// A folder laid out as a Strava bulk export: most files gzipped, of three formats.
TEST(CliTracks, AnExportsFilesAreReadWhateverTheirFormatAndPacking)
{
    test::TempFolder folder;

    const Result result =
        RunCli(folder, {"--one-page", "strava.htm", "--recursive", test::DataPath("track-samples/strava-export")});

    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.ends_with("  6 files, 4367 points\n  6 files read: 3 FIT, 2 GPX, 1 TCX\n")) << result.out;
}

TEST(CliOnePage, TakesFoldersListsAndPartsAndSaysWhatFailed)
{
    test::TempFolder folder;
    std::filesystem::create_directories(folder / "trips/sub");
    const std::string point = R"(<gpx><trkpt lat="1" lon="1"/><trkpt lat="1.1" lon="1"/></gpx>)";
    folder.Write("trips/a.gpx", point);
    folder.Write("trips/b.GPX", point);
    folder.Write("trips/notes.txt", "not a track");
    folder.Write("trips/sub/c.gpx", point);
    folder.Write("list.txt", "trips/sub/c.gpx\r\n\nmissing.gpx\n");

    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string files;
    };
    const std::vector<Case> cases{
        {{"--one-page", "p.htm", "trips"}, "", 0, "2 files, 4 points"},
        {{"--one-page", "p.htm", "--recursive", "trips"}, "", 0, "3 files, 6 points"},
        {{"--one-page", "p.htm", "trips", "--files-from", "list.txt"}, "", 1, "3 files, 6 points"},
        {{"--one-page", "p.htm", "--files-from", "-"}, "trips/a.gpx\n", 0, "1 file, 2 points"},
    };
    for (const Case& c : cases) {
        const Result result = RunCli(folder, c.args, c.input);
        EXPECT_EQ(result.code, c.code) << result.err;
        EXPECT_NE(result.out.find("Saved as: p.htm\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("  " + c.files + "\n"), std::string::npos) << result.out;
        EXPECT_EQ(result.err.find("missing.gpx") != std::string::npos, c.code == 1) << result.err;
    }

    // Parts beside their files, then joined with a file that was not made one.
    Result parts = RunCli(folder, {"--part", "trips/a.gpx", "trips/b.GPX"});
    EXPECT_EQ(parts.code, 0) << parts.err;
    const Result joined = RunCli(folder, {"--one-page", "j.htm", "trips/a.gpx.plotwise-part", "trips/b.GPX"});
    EXPECT_EQ(joined.code, 0) << joined.err;
    const Result direct = RunCli(folder, {"--one-page", "j2/j.htm", "trips"});
    EXPECT_EQ(direct.code, 1) << "no such folder as j2";
    std::filesystem::create_directory(folder / "j2");
    EXPECT_EQ(RunCli(folder, {"--one-page", "j2/j.htm", "trips"}).code, 0);
    EXPECT_EQ(test::ReadAll(folder / "j.htm"), test::ReadAll(folder / "j2/j.htm"));

    // A folder with no tracks, one whose tracks are all in its subfolders,
    // and styles one page cannot be.
    std::filesystem::create_directory(folder / "nothing");
    std::filesystem::create_directories(folder / "years/2024");
    folder.Write("years/2024/d.gpx", point);
    const Result empty = RunCli(folder, {"--one-page", "e.htm", "nothing", "years", "trips/a.gpx"});
    EXPECT_EQ(empty.code, 1);
    EXPECT_EQ(empty.err, "plotwise-cli: nothing: the folder holds no track files (" + kTrackNames + ")\n" +
                             "plotwise-cli: years: the folder holds no track files (" + kTrackNames +
                             "), but has subfolders: add --recursive to read them\n");
    EXPECT_EQ(RunCli(folder, {"--one-page", "g.htm", "--style", "google-road", "trips"}).code, 2);
    EXPECT_EQ(RunCli(folder, {"--one-page", "g.htm", "--stats", "trips"}).code, 2);
}

// Parts that are damaged or of another version are each named with what is
// wrong; the page has the good files, and no temporary file is left.
TEST(CliOnePage, PartsThatDoNotCheckAreLeftOutAndNamed)
{
    test::TempFolder folder;
    const std::string point = R"(<gpx><trkpt lat="1" lon="1"/><trkpt lat="1.1" lon="1"/></gpx>)";
    folder.Write("a.gpx", point);
    folder.Write("b.gpx", point);
    ASSERT_EQ(RunCli(folder, {"--part", "b.gpx"}).code, 0);
    const std::string part = test::ReadAll(folder / "b.gpx.plotwise-part");
    folder.Write("cut.plotwise-part", part.substr(0, part.size() / 2));
    folder.Write("track.gpx", "plotwise-part 1\n</script><script>alert(1)</script>");

    const Result result =
        RunCli(folder, {"--one-page", "all.htm", "a.gpx", "cut.plotwise-part", "track.gpx", "b.gpx.plotwise-part"});

    EXPECT_EQ(result.code, 1);
    EXPECT_NE(result.out.find("  2 files, 4 points\n"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find("plotwise-cli: cut.plotwise-part: is a damaged part file ("), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("plotwise-cli: track.gpx: is a part file of an older version; make it again with this "
                              "version\n"),
              std::string::npos)
        << result.err;
    const std::vector<std::string> names{"a.gpx",    "all.htm", "b.gpx", "b.gpx.plotwise-part", "cut.plotwise-part",
                                         "track.gpx"};
    std::vector<std::string> left = folder.Names();
    // The runner's own files aside, nothing hidden: no temporary page.
    std::erase_if(left,
                  [](const std::string& name) { return name == ".stdin" || name == ".stdout" || name == ".stderr"; });
    EXPECT_EQ(left, names);
    EXPECT_EQ(test::ReadAll(folder / "all.htm").find("alert(1)"), std::string::npos);
}

} // namespace
} // namespace plotwise
