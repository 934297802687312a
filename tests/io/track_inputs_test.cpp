// Folders and lists of files as inputs: each folder is read once, whatever
// links lead back to it, and a line no file name can be is refused.
#include "io/track_inputs.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace plotwise {
namespace {

namespace fs = std::filesystem;

// Spelled as the problem messages spell it. The tests compare whole messages, so a change to the
// accepted names must be made here too.
const std::string kTrackNames = "*.gpx, *.fit, *.tcx, *.kml, *.kmz, *.geojson, *.igc, each also as .gz, *.zip";

// One tree of files and links, what is named as input, and what must come out. `listed` is
// compared as a vector, so order and repeats count.
struct Layout {
    const char* what;
    std::vector<std::string> files;                         // made with a point each
    std::vector<std::pair<std::string, std::string>> links; // where, to what
    std::vector<std::string> named;
    std::vector<std::string> listed; // relative to the test's folder
};

TEST(ExpandInputs, ReadsEachFolderOnceWhateverLinksLeadBackToIt)
{
    const std::vector<Layout> layouts{
        {"a link to its own folder", {"a/x.gpx"}, {{"a/self", "."}}, {"a"}, {"a/x.gpx"}},
        {"a link to the folder above", {"a/x.gpx", "a/b/y.gpx"}, {{"a/b/up", ".."}}, {"a"}, {"a/x.gpx", "a/b/y.gpx"}},
        {"two links back, which made the listing endless",
         {"a/x.gpx", "a/b/y.gpx"},
         {{"a/self", "."}, {"a/b/up", ".."}},
         {"a"},
         {"a/x.gpx", "a/b/y.gpx"}},
        {"a link to a folder beside it", {"a/b/y.gpx"}, {{"a/c", "b"}}, {"a"}, {"a/b/y.gpx"}},
        {"a folder named twice, and one inside it",
         {"a/x.gpx", "a/b/y.gpx"},
         {},
         {"a", "a/b", "a"},
         {"a/x.gpx", "a/b/y.gpx"}},
        {"a file named twice stays twice", {"a/x.gpx"}, {}, {"a/x.gpx", "a/x.gpx"}, {"a/x.gpx", "a/x.gpx"}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        test::TempFolder folder;
        for (const std::string& file : layout.files) {
            fs::create_directories(fs::path(folder / file).parent_path());
            folder.Write(file, R"(<gpx><wpt lat="1" lon="2"/></gpx>)");
        }
        // Links come after the files because the folders that hold them are made with the files. A
        // target is stored as given and is resolved from the link's own folder: "." in a/self is
        // a, and ".." in a/b/up is a as well.
        for (const auto& [where, target] : layout.links)
            fs::create_directory_symlink(target, folder / where);
        std::vector<std::string> named;
        for (const std::string& name : layout.named)
            named.push_back(folder / name);

        const Inputs inputs = ExpandInputs(named, "", true);

        std::vector<std::string> listed;
        // lexically_relative works on the text of the path and follows no link. A file reached
        // through the link a/c would therefore show as a/c/y.gpx and fail the comparison with
        // a/b/y.gpx.
        for (const std::string& file : inputs.files)
            listed.push_back(fs::path(file).lexically_relative(folder.path()).string());
        EXPECT_EQ(listed, layout.listed);
        EXPECT_TRUE(inputs.problems.empty());
    }
}

// The contents are the wrong way round on purpose: the files to be taken hold just "x", and those
// to be passed over hold valid GPX. A listing that looked inside the files would fail on both
// counts. Mixed-case endings such as b.FIT and h.Gpx.GZ must be taken.
TEST(ExpandInputs, AFolderGivesItsTrackFilesByNameWhateverTheyHold)
{
    test::TempFolder folder;
    // Only names count here: what each file holds is told when it is read.
    const std::vector<std::string> taken = {"a.gpx", "b.FIT",    "c.tcx",    "d.kml", "e.KMZ",       "f.geojson",
                                            "g.igc", "h.Gpx.GZ", "i.fit.gz", "j.zip", "k.geojson.gz"};
    // Near misses: a bare .gz, a .gz around a type that is not taken packed (tar, zip), a name
    // without a dot, and endings that go on after a known one.
    const std::vector<std::string> passed_over = {"notes.txt", "l.gz",     "m.tar.gz", "gpx",
                                                  "n.gpx~",    "o.zip.gz", "p.gpxx",   "q.json"};
    fs::create_directory(folder / "f");
    for (const std::string& name : taken)
        folder.Write("f/" + name, "x");
    for (const std::string& name : passed_over)
        folder.Write("f/" + name, R"(<gpx><wpt lat="1" lon="2"/></gpx>)");

    const Inputs inputs = ExpandInputs({folder / "f"}, "", false);

    std::vector<std::string> listed;
    for (const std::string& file : inputs.files)
        listed.push_back(fs::path(file).filename().string());
    // `taken` is written in name order, its first letters running from a to k, so this one
    // comparison checks both the choice and the order.
    EXPECT_EQ(listed, taken) << "in name order";
    EXPECT_TRUE(inputs.problems.empty());
}

TEST(ExpandInputs, RefusesALineOfTheListThatHoldsANulAndReadsTheOthers)
{
    test::TempFolder folder;
    folder.Write("a.gpx", "<gpx/>");
    folder.Write("b.gpx", "<gpx/>");
    // The NUL is added as a string of its own, since a literal would end at it when converted. The
    // list then has three lines: a.gpx, NUL and b.gpx run together; the path of b.gpx ended by CR
    // LF; and an empty one.
    const std::string list =
        folder.Write("list.txt", folder / "a.gpx" + std::string(1, '\0') + "b.gpx\n" + folder / "b.gpx" + "\r\n\n");

    const Inputs inputs = ExpandInputs({}, list, false);

    // The path comes back without its CR, and the empty line gives neither a file nor a problem.
    EXPECT_EQ(inputs.files, std::vector<std::string>{folder / "b.gpx"});
    ASSERT_EQ(inputs.problems.size(), 1u);
    EXPECT_EQ(inputs.problems[0].path, list);
    EXPECT_EQ(inputs.problems[0].message, "line 1 holds a NUL byte, which no file name can hold; it is left out");
}

TEST(ExpandInputs, AFolderOfFoldersReadWithoutItsSubfoldersSaysSo)
{
    test::TempFolder folder;
    fs::create_directories(folder / "trips/2024");
    folder.Write("trips/2024/walk.gpx", "<gpx/>");
    fs::create_directory(folder / "empty");

    // Without subfolders both folders are reported, in the order named. With them the walk inside
    // trips/2024 is found, and just the empty folder is left to report.
    for (const bool recursive : {false, true}) {
        const Inputs inputs = ExpandInputs({folder / "trips", folder / "empty"}, "", recursive);

        ASSERT_EQ(inputs.problems.size(), recursive ? 1u : 2u) << recursive;
        // The empty folder was named last, so its problem is the last one in both rounds.
        const InputProblem& empty = inputs.problems.back();
        EXPECT_EQ(empty.path, folder / "empty");
        // It has no subfolders, so there is nothing unread to point the user to, even when
        // recursion is off.
        EXPECT_FALSE(empty.subfolders_unread);
        if (!recursive) {
            EXPECT_EQ(inputs.problems[0].path, folder / "trips");
            EXPECT_EQ(inputs.problems[0].message, "the folder holds no track files (" + kTrackNames + ")");
            EXPECT_TRUE(inputs.problems[0].subfolders_unread);
        } else {
            // When subfolders were searched the message says so, inside the same brackets as the
            // names.
            EXPECT_EQ(empty.message, "the folder holds no track files (" + kTrackNames + ", in it or its subfolders)");
        }
    }
}

} // namespace
} // namespace plotwise
