// Extreme inputs: huge one-line files, millions of lines, megabyte names,
// files that vanish or are no files at all. Each gives a page or a clear
// error, and memory stays bounded whatever the size of the file.
#include "child_process.h"
#include "fuzz/page_oracle.h"
#include "io/file_error.h"
#include "io/files.h"
#include "io/system_calls.h"
#include "pages/page_writer.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

namespace plotwise {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true; // redzones and quarantine make memory figures meaningless
#else
constexpr bool kSanitized = false;
#endif

// Growth of the peak resident set over a one-point page: a few blocks for
// any size of file, a few times the longest name or line where they are long.
constexpr long kFewBlocksKb = 8 * 1024;
constexpr long kFewLongLinesKb = 32 * 1024;
// The whole peak of one page of files and of a part, which take a run in
// pieces however long it is.
constexpr long kPiecesKb = 64 * 1024;

std::size_t ExtremeBytes()
{
    const char* megabytes = std::getenv("PLOTWISE_EXTREME_MB");
    return (megabytes != nullptr ? std::strtoull(megabytes, nullptr, 10) : 200) << 20;
}

// Writes a large file in big blocks, never holding it whole.
class Generator {
public:
    explicit Generator(const std::string& path) : file_(std::fopen(path.c_str(), "wb"))
    {
        if (file_ == nullptr)
            throw std::runtime_error("cannot create " + path);
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    ~Generator()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    void Write(std::string_view bytes)
    {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
            throw std::runtime_error("cannot write a generated file");
        size_ += bytes.size();
    }
    void Repeat(std::string_view bytes, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            Write(bytes);
    }
    std::size_t size() const { return size_; }

private:
    std::FILE* file_;
    std::size_t size_ = 0;
};

// Reads the page in blocks and checks every point line with the page oracle.
std::uint64_t CheckPointLines(const std::string& page_path)
{
    std::FILE* page = std::fopen(page_path.c_str(), "rb");
    if (page == nullptr)
        throw std::runtime_error("no page " + page_path);
    std::vector<char> block(1 << 20);
    std::string line;
    std::uint64_t points = 0;
    std::size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), page)) > 0) {
        std::string_view rest(block.data(), got);
        for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
            line.append(rest.substr(0, end));
            rest.remove_prefix(end + 1);
            if (line.starts_with("var t=")) {
                line.pop_back(); // the CR
                const std::string error = fuzz::CheckPointLine(line, points);
                EXPECT_EQ(error, "") << "point line " << points;
                if (!error.empty())
                    break;
                ++points;
            }
            line.clear();
        }
        line.append(rest);
    }
    std::fclose(page);
    return points;
}

struct Extreme {
    const char* what;
    std::function<std::uint64_t(Generator&)> write; // returns the points written
    long memory_bound_kb;
};

std::uint64_t OneHugeLine(Generator& gpx)
{
    constexpr std::string_view kPoint =
        R"(<trkpt lat="46.123456" lon="7.123456"><ele>1</ele><name>P&amp;Q</name></trkpt>)";
    gpx.Write(R"(<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1"><trk><trkseg>)");
    const std::size_t count = ExtremeBytes() / kPoint.size();
    gpx.Repeat(kPoint, count);
    gpx.Write("</trkseg></trk></gpx>");
    return count;
}

std::uint64_t TenMillionTinyLines(Generator& gpx)
{
    gpx.Write("<gpx>\n");
    for (int group = 0; group < 1'000'000; ++group) {
        gpx.Repeat("<e/>\n", 9);
        gpx.Write("<wpt lat=\"1\" lon=\"2\"/>\n");
    }
    gpx.Write("</gpx>\n");
    return 1'000'000;
}

std::uint64_t MegabyteNames(Generator& gpx)
{
    constexpr std::size_t kMegabyte = 1 << 20;
    gpx.Write("<gpx><wpt lat=\"1\" lon=\"2\"><name>");
    gpx.Repeat("n", kMegabyte);
    gpx.Write("</name></wpt><wpt lat=\"1\" lon=\"2\"><name>");
    gpx.Repeat("\"'<>\\\x01\xff&", kMegabyte / 8); // every byte that needs care
    gpx.Write("</name></wpt><wpt lat=\"1\" lon=\"2\"><name><![CDATA[");
    gpx.Repeat("&]]", kMegabyte / 3);
    gpx.Write("]]></name></wpt>");
    // A megabyte tag name, then a megabyte coordinate that is still a number.
    gpx.Write("<");
    gpx.Repeat("x", kMegabyte);
    gpx.Write("><wpt lat=\"1.");
    gpx.Repeat("5", kMegabyte);
    gpx.Write("\" lon=\"2\"/></gpx>");
    return 4;
}

std::uint64_t UnendedComment(Generator& gpx)
{
    gpx.Write("<gpx><wpt lat=\"1\" lon=\"2\"><name>a</name><!--");
    gpx.Repeat(std::string(1 << 16, '-'), ExtremeBytes() / 4 / (1 << 16));
    return 1;
}

// A walk of a point a second, on one line: every point a step on from the
// one before, so that the detail levels have a line to keep.
std::uint64_t OneLineTrack(Generator& gpx)
{
    gpx.Write(R"(<?xml version="1.0" encoding="UTF-8"?><gpx version="1.1"><trk><name>Long</name><trkseg>)");
    constexpr std::size_t kPointBytes = 94;
    const std::size_t count = ExtremeBytes() / kPointBytes;
    constexpr std::time_t kStart = 1'714'521'600; // 2024-05-01T00:00:00Z
    char point[160];
    char time[32];
    for (std::size_t i = 0; i < count; ++i) {
        const std::time_t when = kStart + static_cast<std::time_t>(i);
        std::tm utc{};
        ::gmtime_r(&when, &utc);
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
        const int n = std::snprintf(
            point, sizeof point, R"(<trkpt lat="%.6f" lon="%.6f"><ele>%zu</ele><time>%s</time></trkpt>)",
            46 + static_cast<double>(i % 100'000) * 1e-5,
            7 + static_cast<double>(i / 100'000) * 1e-3 + static_cast<double>(i % 7) * 1e-6, 1000 + i % 50, time);
        gpx.Write(std::string_view(point, static_cast<std::size_t>(n)));
    }
    gpx.Write("</trkseg></trk></gpx>");
    return count;
}

TEST(Extremes, HugeInputsGiveTheirPagesInBoundedMemory)
{
    const std::vector<Extreme> extremes{
        {"one line of the whole file", OneHugeLine, kFewBlocksKb},
        {"ten million tiny lines", TenMillionTinyLines, kFewBlocksKb},
        {"names, a tag name and a coordinate of a megabyte", MegabyteNames, kFewLongLinesKb},
        {"a comment that never ends", UnendedComment, kFewBlocksKb},
    };
    test::TempFolder folder;
    folder.Write("googleKey.txt", "key");
    folder.Write("tiny.gpx", R"(<gpx><wpt lat="1" lon="2"/></gpx>)");
    test::TempFolder scratch;
    const test::ChildResult baseline =
        test::RunCli({"--style", "google-satellite", "tiny.gpx"}, folder.path(), scratch);
    ASSERT_EQ(baseline.code, 0) << baseline.err;

    for (const Extreme& extreme : extremes) {
        SCOPED_TRACE(extreme.what);
        std::uint64_t points = 0;
        std::size_t size = 0;
        {
            Generator gpx(folder / "extreme.gpx");
            points = extreme.write(gpx);
            size = gpx.size();
        }

        const test::ChildResult result =
            test::RunCli({"--style", "google-satellite", "extreme.gpx"}, folder.path(), scratch);

        ASSERT_EQ(result.code, 0) << result.err;
        const std::string page = folder / "extreme-Google Satellite Map-Markers.htm";
        EXPECT_EQ(CheckPointLines(page), points);
        const long extra_kb = result.peak_kb - baseline.peak_kb;
        std::printf("extreme: %s: %zu MB in, %llu points, peak memory %ld KB (%+ld KB over a one-point page)\n",
                    extreme.what, size >> 20, static_cast<unsigned long long>(points), result.peak_kb, extra_kb);
        if (!kSanitized) {
            EXPECT_LT(extra_kb, extreme.memory_bound_kb);
        }
        std::filesystem::remove(page);
        std::filesystem::remove(folder / "extreme.gpx");
    }

    // One track of millions of points on one line: one page of files and a
    // part take it in pieces, and one page of that part does too.
    std::uint64_t points = 0;
    {
        Generator gpx(folder / "extreme.gpx");
        points = OneLineTrack(gpx);
    }
    const std::string shown_points = "  1 file, " + std::to_string(points) + " points\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } modes[] = {
        {{"--one-page", "extreme-all.htm", "extreme.gpx"},
         "Saved as: extreme-all.htm\n  " + folder / "extreme-all.htm" + "\n" + shown_points + "  1 file read: 1 GPX\n"},
        {{"--part", "--out-dir", ".", "extreme.gpx"},
         "Saved as: extreme.gpx.plotwise-part\n  " + folder / "extreme.gpx.plotwise-part" + "\n"},
        {{"--one-page", "extreme-part.htm", "extreme.gpx.plotwise-part"},
         "Saved as: extreme-part.htm\n  " + folder / "extreme-part.htm" + "\n" + shown_points +
             "  1 file read: 1 part file\n"},
    };
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.args[0] + " " + mode.args.back());

        const test::ChildResult result = test::RunCli(mode.args, folder.path(), scratch);

        EXPECT_EQ(result.code, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, mode.out);
        std::printf("extreme: a track of %llu points on one line, %s: peak memory %ld KB\n",
                    static_cast<unsigned long long>(points), mode.args[0].c_str(), result.peak_kb);
        if (!kSanitized) {
            EXPECT_LT(result.peak_kb, kPiecesKb);
        }
    }
}

std::uint64_t OneMillionOnePointTracks(Generator& gpx)
{
    gpx.Write("<gpx>\n");
    gpx.Repeat("<trk><name>T</name><trkseg><trkpt lat=\"46.5\" lon=\"7.5\"><ele>1000</ele>"
               "<time>2024-05-01T10:00:00Z</time></trkpt></trkseg></trk>\n",
               1'000'000);
    gpx.Write("</gpx>\n");
    return 1'000'000;
}

std::uint64_t OneHugeName(Generator& gpx)
{
    gpx.Write("<gpx><wpt lat=\"1\" lon=\"2\"><name>");
    gpx.Repeat(std::string(1 << 16, 'n') + "\xC3\xA9&amp;", ExtremeBytes() / ((1 << 16) + 7));
    gpx.Write("</name></wpt></gpx>");
    return 1;
}

// One run of waypoints, each with a name of 1 KB: one page of many files
// and a part take it in pieces.
std::uint64_t LongRunOfNamedWaypoints(Generator& gpx)
{
    const std::string point = R"(<wpt lat="46.5" lon="7.5"><name>)" + std::string(1000, 'n') + "</name></wpt>\n";
    gpx.Write("<gpx>\n");
    const std::size_t count = ExtremeBytes() / point.size();
    gpx.Repeat(point, count);
    gpx.Write("</gpx>\n");
    return count;
}

// Many runs, long runs and long names are what grow memory in the page kinds
// and the figures that keep something per run or per point; none may.
TEST(Extremes, EveryPageKindAndTheFiguresStayBoundedOnManyTracksAndAHugeName)
{
    struct Input {
        const char* what;
        std::function<std::uint64_t(Generator&)> write;
        const char* warning;
    };
    const Input inputs[] = {
        {"a million one-point tracks", OneMillionOnePointTracks, nullptr},
        {"a name as long as the file", OneHugeName, "plotwise-cli: extreme.gpx: 1 name cut to its first 64 KiB\n"},
        {"a run of waypoints named with 1 KB each", LongRunOfNamedWaypoints, nullptr},
    };
    const std::vector<std::vector<std::string>> modes{{"--style", "open-street"},
                                                      {"--style", "google-satellite"},
                                                      {"--stats", "--json"},
                                                      {"--one-page", "extreme-all.htm"},
                                                      {"--part", "--out-dir", "."}};
    test::TempFolder folder;
    folder.Write("googleKey.txt", "key");
    folder.Write("tiny.gpx", R"(<gpx><wpt lat="1" lon="2"/></gpx>)");
    test::TempFolder scratch;
    std::vector<long> baseline_kb;
    for (std::vector<std::string> args : modes) {
        args.push_back("tiny.gpx");
        const test::ChildResult baseline = test::RunCli(args, folder.path(), scratch);
        ASSERT_EQ(baseline.code, 0) << baseline.err;
        baseline_kb.push_back(baseline.peak_kb);
    }

    for (const Input& input : inputs) {
        {
            Generator gpx(folder / "extreme.gpx");
            input.write(gpx);
        }
        for (std::size_t mode = 0; mode < modes.size(); ++mode) {
            std::vector<std::string> args = modes[mode];
            const std::string shown = args[0] == "--style" ? args[1] : args[0];
            SCOPED_TRACE(std::string(input.what) + ", " + shown);
            args.push_back("extreme.gpx");

            const test::ChildResult result = test::RunCli(args, folder.path(), scratch);

            EXPECT_EQ(result.code, 0) << result.err;
            EXPECT_EQ(result.err, input.warning != nullptr ? input.warning : "");
            const long extra_kb = result.peak_kb - baseline_kb[mode];
            std::printf("extreme: %s, %s: peak memory %ld KB (%+ld KB over a one-point file)\n", input.what,
                        shown.c_str(), result.peak_kb, extra_kb);
            if (!kSanitized) {
                EXPECT_LT(extra_kb, kFewBlocksKb);
            }
        }
        for (const std::string& name : folder.Names())
            if (name.starts_with("extreme"))
                std::filesystem::remove(folder / name);
    }
}

// Where memory runs out, that input fails alone: its temporary page goes,
// and the next input still gets its page.
// Pages, part files and one page of several files alike: the input that
// needs more memory than there is fails with a message, leaves no temporary
// file, and the next input is still written.
TEST(Extremes, RunningOutOfMemoryFailsThatInputAndTheNextStillGetsItsPage)
{
    if (kSanitized)
        GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no address-space limit leaves it room";
    test::TempFolder folder;
    folder.Write("googleKey.txt", "key");
    folder.Write("small.gpx", R"(<gpx><wpt lat="1" lon="2"/></gpx>)");
    // A tag of 12 MB is held whole, in a buffer that grows to 16 MB.
    folder.Write("big.gpx", R"(<gpx><wpt lat="1" lon="2" note=")" + std::string(12 << 20, 'x') + R"("/></gpx>)");
    const std::vector<std::string> inputs = {"big.gpx", "small.gpx"};
    struct Case {
        std::vector<std::string> args; // before the inputs
        std::string saved;             // the file written for small.gpx
        std::string summary;           // what follows its path
    };
    const Case cases[] = {
        {{"--style", "google-satellite"}, "small-Google Satellite Map-Markers.htm", ""},
        {{"--part"}, "small.gpx.plotwise-part", ""},
        {{"--one-page", "all.htm"},
         "all.htm",
         "  1 file, 1 point\n  1 file read: 1 GPX; 1 left out: 1 out of memory\n"},
    };
    for (const Case& test : cases) {
        test::TempFolder scratch;
        std::vector<std::string> small_only = test.args;
        small_only.push_back("small.gpx");
        // The smallest limit that leaves room for the small input, found in steps.
        rlim_t limit = 0;
        for (rlim_t megabytes = 16; megabytes <= 512 && limit == 0; megabytes += 4) {
            const test::ChildResult small = test::RunCli(small_only, folder.path(), scratch, 0, false, megabytes << 20);
            std::filesystem::remove(folder / test.saved);
            if (small.code == 0)
                limit = (megabytes + 4) << 20;
        }
        ASSERT_NE(limit, 0u) << test.saved;
        std::vector<std::string> args = test.args;
        args.insert(args.end(), inputs.begin(), inputs.end());
        std::vector<std::string> names{"big.gpx", "googleKey.txt", "small.gpx", test.saved};
        std::sort(names.begin(), names.end());
        // Tighter limits fail elsewhere (the page's own buffers, the small
        // input too): always with the message, never with an abort, and
        // with no temporary file left.
        for (rlim_t tighter = limit - (16 << 20); tighter < limit; tighter += 2 << 20) {
            // Below what the program needs to start at all, it cannot say anything.
            if (test::RunCli({"--version"}, folder.path(), scratch, 0, false, tighter).code != 0)
                continue;
            const test::ChildResult failed = test::RunCli(args, folder.path(), scratch, 0, false, tighter);
            EXPECT_EQ(failed.code, 1) << test.saved << " in " << (tighter >> 20) << " MB: " << failed.err;
            EXPECT_NE(failed.err.find("out of memory\n"), std::string::npos) << failed.err;
            std::filesystem::remove(folder / test.saved);
            std::vector<std::string> none{"big.gpx", "googleKey.txt", "small.gpx"};
            EXPECT_EQ(folder.Names(), none) << test.saved << " in " << (tighter >> 20) << " MB";
        }

        const test::ChildResult result = test::RunCli(args, folder.path(), scratch, 0, false, limit);

        EXPECT_EQ(result.code, 1) << test.saved << ": " << result.err;
        EXPECT_EQ(result.err, "plotwise-cli: big.gpx: out of memory\n") << test.saved;
        EXPECT_EQ(result.out,
                  "Saved as: " + test.saved + "\n  " + folder.path() + "/" + test.saved + "\n" + test.summary);
        EXPECT_EQ(folder.Names(), names) << "no temporary file is left";
        std::filesystem::remove(folder / test.saved);
    }
}

// Memory running out at any moment of a keyless page of many runs, or of
// --stats or one page over many files read on every core, ends in a message
// and exit 1: never an abort, never a temporary file left. The limits go up
// in steps of 128 KB from the least in which the program starts at all.
TEST(Extremes, RunningOutOfMemoryAnywhereEndsInAMessageNeverInAnAbort)
{
    if (kSanitized)
        GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory: no address-space limit leaves it room";
    test::TempFolder folder;
    {
        Generator gpx(folder / "runs.gpx");
        gpx.Write("<gpx>\n");
        for (int i = 0; i < 5000; ++i)
            gpx.Write("<trk><name>T" + std::to_string(i) + "</name><trkseg><trkpt lat=\"46." + std::to_string(i) +
                      "\" lon=\"7.5\"><ele>1000</ele><time>2024-05-01T10:00:00Z</time></trkpt><trkpt lat=\"46.6\" "
                      "lon=\"7.6\"><ele>1010</ele><time>2024-05-01T10:01:00Z</time></trkpt></trkseg></trk>\n");
        gpx.Write("</gpx>\n");
    }
    std::filesystem::create_directory(folder / "many");
    for (int i = 0; i < 200; ++i)
        folder.Write("many/" + std::to_string(i) + ".gpx",
                     R"(<gpx><trk><trkseg><trkpt lat="1" lon="2"/><trkpt lat="1.1" lon="2"/></trkseg></trk></gpx>)");
    test::TempFolder scratch;
    constexpr rlim_t kMegabyte = 1 << 20;
    rlim_t start = 0;
    for (rlim_t megabytes = 16; megabytes <= 512 && start == 0; ++megabytes) {
        if (test::RunCli({"--version"}, folder.path(), scratch, 0, false, megabytes * kMegabyte).code == 0)
            start = megabytes;
    }
    ASSERT_NE(start, 0u);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Past the least that fits: more room starts more reading threads.
        rlim_t beyond_mb;
    };
    const Case cases[] = {
        {"a keyless page of many runs", {"runs.gpx"}, 1},
        {"--stats over 200 files", {"--stats", "--json", "many"}, 24},
        {"one page of 200 files", {"--one-page", "all.htm", "many"}, 24},
    };
    for (const Case& c : cases) {
        rlim_t fits = 0;
        for (rlim_t megabytes = start; megabytes <= 512 && fits == 0; ++megabytes) {
            if (test::RunCli(c.args, folder.path(), scratch, 0, false, megabytes * kMegabyte).code == 0)
                fits = megabytes;
        }
        ASSERT_NE(fits, 0u) << c.what;
        for (rlim_t limit = start * kMegabyte; limit <= (fits + c.beyond_mb) * kMegabyte; limit += 128 << 10) {
            const test::ChildResult result = test::RunCli(c.args, folder.path(), scratch, 0, false, limit);

            if (result.code == 127)
                continue; // too little for the program's libraries to load
            const std::string where = std::string(c.what) + " in " + std::to_string(limit >> 10) + " KB: ";
            EXPECT_TRUE(result.code == 0 || result.code == 1) << where << result.code << " " << result.err;
            if (result.code == 1) {
                EXPECT_NE(result.err.find("out of memory\n"), std::string::npos) << where << result.err;
            }
            for (const std::string& name : folder.Names()) {
                EXPECT_FALSE(name.starts_with(".plotwise-")) << where << name;
                if (name.starts_with(".plotwise-") || name.ends_with(".htm"))
                    std::filesystem::remove(folder / name);
            }
        }
    }
}

// A start folder with a key file and a GPX file.
struct StartFolder {
    test::TempFolder folder;
    PageRequest request;

    StartFolder()
    {
        folder.Write("googleKey.txt", "key");
        request.gpx_path = folder.Write("walk.gpx", R"(<gpx><wpt lat="1" lon="2"/><wpt lat="3" lon="4"/></gpx>)");
        request.key_dir = folder.path();
        request.pins_dir = folder / "pins";
        request.style = MapStyle::GoogleSatellite;
        request.content = ContentMode::Markers;
    }
};

TEST(Extremes, GpxFileRemovedBetweenChoosingAndWritingIsNotFound)
{
    StartFolder setup;
    std::filesystem::remove(setup.request.gpx_path);
    setup.request.out_dir = setup.folder.path();

    try {
        MakeMapPage(setup.request);
        FAIL() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.path(), setup.request.gpx_path);
    }
    EXPECT_EQ(setup.folder.Names(), std::vector<std::string>{"googleKey.txt"});
}

std::string vanishing_folder;

TEST(Extremes, OutputFolderVanishingWhileThePageIsWrittenIsReportedAndLeavesNothing)
{
    StartFolder setup;
    vanishing_folder = setup.folder / "out";
    std::filesystem::create_directory(vanishing_folder);
    SystemCalls calls = RealSystemCalls();
    // The folder goes, temporary file and all, while the page is written.
    calls.write = [](int fd, const void* data, size_t size) {
        std::filesystem::remove_all(vanishing_folder);
        return ::write(fd, data, size);
    };
    setup.request.out_dir = vanishing_folder;
    {
        ScopedSystemCalls vanishing(calls);
        try {
            MakeMapPage(setup.request);
            ADD_FAILURE() << "no error";
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), ENOENT);
            EXPECT_EQ(error.path(), vanishing_folder + "/walk-Google Satellite Map-Markers.htm");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(vanishing_folder));

    std::filesystem::create_directory(vanishing_folder);
    EXPECT_EQ(MakeMapPage(setup.request).page_path, vanishing_folder + "/walk-Google Satellite Map-Markers.htm");
}

TEST(Extremes, FifoGivesThePointsWrittenIntoIt)
{
    StartFolder setup;
    const std::string fifo = setup.folder / "pipe.gpx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing until the page writer has drained it, so that
    // the reader sees the data and then the end, whatever the timing.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    const std::string_view gpx = R"(<gpx><wpt lat="5" lon="6"><name>Piped</name></wpt></gpx>)";
    ASSERT_EQ(::write(writer, gpx.data(), gpx.size()), static_cast<ssize_t>(gpx.size()));
    std::thread closer([writer] {
        int waiting = 0;
        for (int i = 0; i < 20000 && ::ioctl(writer, FIONREAD, &waiting) == 0 && waiting > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::close(writer);
    });
    setup.request.gpx_path = fifo;
    setup.request.out_dir = setup.folder.path();

    const std::string page = MakeMapPage(setup.request).page_path;

    closer.join();
    EXPECT_NE(test::ReadAll(page).find("t.msg=\"Piped\";t.lat=5; t.lng=6;t.dis=0;t.wpt=1;mkr[0]=t;\r\n"),
              std::string::npos);
}

} // namespace
} // namespace plotwise
