// CSV as spreadsheets write it, and Strava's list of activities read from it:
// each activity's name, type, gear and description by its file's path.
#include "track/activity_list.h"

#include "support/string_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plotwise {
namespace {

using Records = std::vector<std::vector<std::string>>;

// Reads a whole CSV text through blocks of the given size and gives its records. The count of cut
// fields is taken after the last record, so it covers the whole text.
Records ReadCsv(std::string_view csv, std::size_t block = 1 << 16, std::uint64_t* cut = nullptr)
{
    StringReader source(csv, block);
    CsvReader reader(source);
    Records records;
    while (reader.Next())
        records.push_back(reader.fields());
    if (cut != nullptr)
        *cut = reader.fields_cut();
    return records;
}

// Each case pairs a CSV text with the records it must give, whatever the size of the blocks it
// arrives in.
TEST(CsvReader, ReadsFieldsAsSpreadsheetsWriteThem)
{
    struct Case {
        const char* what;
        std::string csv;
        Records records;
    };
    const std::vector<Case> cases{
        {"LF line ends", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}},
        {"CR LF line ends", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"CR line ends, as old spreadsheets write", "a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
        {"no line end at the end", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a comma in quotes", "\"Easy loop, flat\",x\n", {{"Easy loop, flat", "x"}}},
        {"doubled quotes in quotes", "\"say \"\"hi\"\"\",x\n", {{"say \"hi\"", "x"}}},
        {"line ends in quotes, kept as written",
         "\"one\r\ntwo\nthree\",x\r\ny,z\r\n",
         {{"one\r\ntwo\nthree", "x"}, {"y", "z"}}},
        {"empty fields, quoted and not", ",\"\",\n", {{"", "", ""}}},
        {"a line of one quoted empty field is a record", "\"\"\n", {{""}}},
        {"blank lines passed over", "\n\na\r\n\r\n\nb\n", {{"a"}, {"b"}}},
        {"a quote inside a field not quoted is kept", "5'10\",x\n", {{"5'10\"", "x"}}},
        {"text after a closing quote is kept", "\"a\"b,c\n", {{"ab", "c"}}},
        {"spaces kept", " a , b \n", {{" a ", " b "}}},
        {"a UTF-8 byte-order mark passed over", "\xEF\xBB\xBF\"Activity ID\",x\n", {{"Activity ID", "x"}}},
        {"a quote never closed runs to the end", "a,\"b\nc", {{"a", "b\nc"}}},
        {"UTF-16 with its mark",
         std::string("\xFF\xFE"
                     "a\0,\0\xE9\0\n\0",
                     10),
         {{"a", "\xC3\xA9"}}},
    };
    // Blocks of one and two bytes split CR LF pairs, doubled quotes, byte-order marks and UTF-16
    // units between reads, so the reader has to carry its state from one block to the next.
    for (const Case& c : cases)
        for (const std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{1} << 16})
            EXPECT_EQ(ReadCsv(c.csv, block), c.records) << c.what << ", blocks of " << block;
}

// The same long text stands once in quotes and once without them, followed by a short field and
// another row, which show that the reader finds its place again after a cut.
TEST(CsvReader, CutsAFieldLongerThanTheBoundAtACharacterAndReadsOn)
{
    // Two-byte characters after one byte, so that the bound falls inside one.
    std::string huge = "x";
    // This makes one byte plus twice the bound, so the text is well beyond the bound.
    for (std::size_t i = 0; i < kLongestCsvField; ++i)
        huge += "\xC3\xA9";
    const std::string csv = "\"" + huge + "\"," + huge + ",end\nnext,row\n";
    std::uint64_t cut = 0;

    const Records records = ReadCsv(csv, 1000, &cut);

    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(records[0].size(), 3u);
    // Characters start at odd offsets, so an even bound falls in the middle of one and the cut
    // moves back a byte. With a bound of 8, "x" and three characters take 7 bytes, and the next
    // one would end at 9.
    EXPECT_EQ(records[0][0].size(), kLongestCsvField - 1);
    EXPECT_EQ(records[0][0], huge.substr(0, kLongestCsvField - 1));
    EXPECT_EQ(records[0][1], records[0][0]);
    EXPECT_EQ(records[0][2], "end");
    EXPECT_EQ(records[1], (std::vector<std::string>{"next", "row"}));
    // Each of the two long fields counts once, however much of it was dropped.
    EXPECT_EQ(cut, 2u);
}

// A line may have very long fields and far more columns than the reader holds; only the wanted
// column's text and a bounded number of fields may remain.
TEST(CsvReader, KeepsOnlyTheColumnsAskedForInALineOfAnyLength)
{
    // With the three fields before them, these commas give the line more than three times as many
    // columns as the reader keeps.
    const std::string commas(3 * kMostCsvColumns, ',');
    const std::string csv =
        "a,b,c\n" + std::string(1 << 20, 'x') + ",kept," + std::string(1 << 20, 'y') + commas + "\n";
    StringReader source(csv, 4096);
    CsvReader reader(source);

    ASSERT_TRUE(reader.Next());
    // Called after the header is read, as a caller does that first looks up its columns there.
    // Columns count from 0, so 1 is the one that holds "kept".
    reader.KeepOnly({1});
    ASSERT_TRUE(reader.Next());

    ASSERT_EQ(reader.fields().size(), kMostCsvColumns);
    // A column not asked for stays in its place as an empty field, so the numbers of the others
    // still hold.
    EXPECT_EQ(reader.fields()[0], "");
    EXPECT_EQ(reader.fields()[1], "kept");
    EXPECT_EQ(reader.fields()[2], "");
    // Long fields that were not asked for are passed over, which does not count as a cut.
    EXPECT_EQ(reader.fields_cut(), 0u);
    EXPECT_FALSE(reader.Next());
}

// Checks the counts of a whole export, then single activities: quotes and a comma in a
// description, a name beyond ASCII, and an empty gear.
TEST(ActivityList, ReadsTheStravaExportSample)
{
    InputFile csv(test::DataPath("track-samples/strava-export/activities.csv"));

    const ActivityList list = ReadActivityList(csv);

    // Seven activities are six with a file, each file a different one, and one without.
    EXPECT_EQ(list.activities, 7u);
    EXPECT_EQ(list.without_file, 1u);
    EXPECT_TRUE(list.missing_columns.empty());
    ASSERT_EQ(list.by_file.size(), 6u);
    const Activity& run = list.by_file.at("activities/1001.fit.gz");
    EXPECT_EQ(run.id, "1001");
    EXPECT_EQ(run.name, "Morning Run");
    EXPECT_EQ(run.sport, "Run");
    EXPECT_EQ(run.description, "Easy loop, \"felt good\"");
    EXPECT_EQ(run.gear, "");
    EXPECT_EQ(list.by_file.at("activities/1004.gpx").name, "Evening Run \xE2\x80\x94 Z\xC3\xBCrich");
    const Activity& gravel = list.by_file.at("activities/1006.fit.gz");
    // The number in the file's name is not the activity's: 1006.fit.gz belongs to activity 1007,
    // so the list has to be matched by path and not by id.
    EXPECT_EQ(gravel.id, "1007");
    EXPECT_EQ(gravel.name, "Gravel ride");
    EXPECT_EQ(gravel.sport, "Ride");
    EXPECT_EQ(gravel.gear, "Gravel");
    EXPECT_EQ(list.by_file.at("activities/1005.tcx.gz").gear, "TT bike");
}

// Columns are found by their header names, without regard to order, case or spaces around them.
TEST(ActivityList, FindsItsColumnsByNameWhereverTheyAre)
{
    struct Case {
        const char* what;
        std::string csv;
        std::string file;
        std::string name;
        std::string sport;
        std::vector<std::string> missing;
    };
    // The missing columns are expected in the reader's own fixed order and not in the order of the
    // header.
    const std::vector<Case> cases{
        {"another order, with a mark before the first name",
         "\xEF\xBB\xBF"
         "Filename,Activity Type,Activity ID,Activity Name\r\nactivities/1.gpx,Hike,1,Up\r\n",
         "activities/1.gpx",
         "Up",
         "Hike",
         {"Activity Gear", "Activity Description"}},
        {"a repeated name: the first column counts",
         "Activity Name,Filename,Activity Name,Activity Type\nfirst,a.fit,second,Run\n",
         "a.fit",
         "first",
         "Run",
         {"Activity ID", "Activity Gear", "Activity Description"}},
        {"names in quotes, other case and spaces",
         "\" activity name \",FILENAME,Activity Type\n\"Lunch, Ride\",\" b.fit.gz \",Ride\n",
         "b.fit.gz",
         "Lunch, Ride",
         "Ride",
         {"Activity ID", "Activity Gear", "Activity Description"}},
        {"a short row",
         "Activity Name,Activity Type,Filename\nx,Walk,c.gpx\n",
         "c.gpx",
         "x",
         "Walk",
         {"Activity ID", "Activity Gear", "Activity Description"}},
    };
    for (const Case& c : cases) {
        StringReader csv(c.csv);

        const ActivityList list = ReadActivityList(csv);

        // Stops here when the file is not in the map, as at() would throw below.
        ASSERT_EQ(list.by_file.count(c.file), 1u) << c.what;
        EXPECT_EQ(list.by_file.at(c.file).name, c.name) << c.what;
        EXPECT_EQ(list.by_file.at(c.file).sport, c.sport) << c.what;
        EXPECT_EQ(list.missing_columns, c.missing) << c.what;
    }
}

// Five rows follow the header. The one with only empty fields counts for nothing, which leaves
// four activities.
TEST(ActivityList, CountsRowsWithoutAFileAndRepeatedFilesAndPassesOverEmptyRows)
{
    StringReader csv("Activity ID,Activity Name,Filename\n"
                     "1,Yoga,\n"
                     "2,Run,activities/2.gpx\n"
                     ",,\n"
                     "3,Run again,activities/2.gpx\n"
                     "4,Swim,\"\"\n");

    const ActivityList list = ReadActivityList(csv);

    EXPECT_EQ(list.activities, 4u);
    // Yoga has an empty file name and Swim a quoted empty one; both count as having no file.
    EXPECT_EQ(list.without_file, 2u);
    EXPECT_EQ(list.repeated_files, 1u);
    ASSERT_EQ(list.by_file.size(), 1u);
    // The first of two rows for the same file stays, and the later one is only counted as
    // repeated.
    EXPECT_EQ(list.by_file.at("activities/2.gpx").name, "Run");
}

// Both an empty text and a list with other columns give no match, and name all six wanted columns
// as missing.
TEST(ActivityList, AListWithoutItsColumnsMatchesNoFile)
{
    // The loop variable is a string that lives for the whole round, which the reader needs, since
    // it only views the bytes.
    for (const std::string text : {"", "Date,Distance\n2024-01-01,5\n"}) {
        StringReader csv(text);

        const ActivityList list = ReadActivityList(csv);

        EXPECT_TRUE(list.by_file.empty());
        EXPECT_EQ(list.missing_columns.size(), 6u);
        EXPECT_EQ(list.missing_columns.back(), "Filename");
    }
}

} // namespace
} // namespace plotwise
