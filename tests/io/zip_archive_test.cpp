// Zip archives read in memory: as a stream in the archive's order, and as a
// file listed in name order whose members are opened each on its own;
// archives within archives and gzip data; encrypted, damaged and cut-off
// members named in their errors.
#include "io/zip_archive.h"

#include "io/file_error.h"
#include "io/gzip_source.h"
#include "io/system_calls.h"
#include "io/test_archives.h"
#include "support/string_io.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace plotwise {
namespace {

using test::GzipBytes;
using test::Packing;
using test::ReadOut;
using test::ReadToEnd;
using test::TestMember;
using test::ZipBytes;

std::string SomeText(std::size_t lines, std::string_view word = "line")
{
    std::string text;
    for (std::size_t i = 0; i < lines; ++i)
        text += std::string(word) + " " + std::to_string(i * 7919 % 100003) + "\n";
    return text;
}

// A member's name with what reading it gave, so that streamed and listed archives can be compared
// alike.
struct MemberRead {
    std::string name;
    ReadOut read;
};

// Every member of the stream `zip` in the archive's order, read to its end.
std::vector<MemberRead> ReadStream(std::string_view zip, std::size_t block = 1 << 16, std::string name = "a.zip")
{
    StringReader source(zip, block);
    ZipReader reader(source, name);
    std::vector<MemberRead> members;
    // The braces evaluate from left to right, so the name is copied before the data is read.
    while (const ZipMember* member = reader.Next())
        members.push_back({member->name, ReadToEnd(reader.Data())});
    return members;
}

// Every member of the zip file at `path` in name order, each opened on its own.
std::vector<MemberRead> ReadFile(const std::string& path)
{
    std::vector<MemberRead> members;
    // The loop binds to a member of the temporary listing, which keeps the whole listing alive
    // until the loop ends.
    for (const ZipMember& member : ListZipFile(path).members) {
        ZipFileMember reader(path, member);
        members.push_back({member.name, ReadToEnd(reader)});
    }
    return members;
}

// Tests refer to these by index, so the order matters. It differs from name order on purpose, and
// the set mixes a folder, a large packed member, a stored and a packed one with their sizes after
// the data, an empty one and a name beyond ASCII.
const std::vector<TestMember> kMembers{
    {"activities/", ""},
    {"activities/2.gpx", SomeText(4000, "two")},
    {"activities/10.gpx", SomeText(10, "ten"), Packing::Stored, true},
    {"activities.csv", "Activity ID\n2\n10\n", Packing::Deflated, true},
    {"empty", ""},
    {"Évora ünd 東京.kml", "<kml/>"},
};

TEST(ZipReader, ReadsTheMembersAsAStreamInTheArchivesOrderPassingOverFolders)
{
    const std::string zip = ZipBytes(kMembers);
    // The outcome must not depend on the block size, from 1 byte, where no header arrives whole,
    // to 1 MiB, more than the archive holds.
    for (const std::size_t block : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 20}) {
        const std::vector<MemberRead> members = ReadStream(zip, block);

        // The folder at index 0 is not handed out, so member i of the stream is kMembers[i + 1].
        ASSERT_EQ(members.size(), kMembers.size() - 1) << block;
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(members[i].name, kMembers[i + 1].name) << block;
            EXPECT_EQ(members[i].read.content, kMembers[i + 1].bytes) << members[i].name;
            EXPECT_EQ(members[i].read.error, "") << members[i].name;
        }
    }
}

TEST(ZipReader, MembersLeftUnreadOrHalfReadArePassedOver)
{
    const std::string zip = ZipBytes(kMembers);
    StringReader source(zip);
    ZipReader reader(source, "a.zip");
    char some[10];

    // The first member is the large activities/2.gpx, left after 10 of its bytes.
    ASSERT_NE(reader.Next(), nullptr);
    EXPECT_EQ(reader.Data().Read(some, sizeof some), sizeof some);
    // The second member, activities/10.gpx, is left without a single read. It is stored with its
    // sizes after the data, so its header does not tell how far to skip.
    ASSERT_NE(reader.Next(), nullptr);
    const ZipMember* third = reader.Next();

    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->name, "activities.csv");
    EXPECT_EQ(ReadToEnd(reader.Data()).content, "Activity ID\n2\n10\n");
    // The member's path is the reader's name, a slash and the member's name, the form that the
    // error paths use too.
    EXPECT_EQ(reader.MemberPath(), "a.zip/activities.csv");
}

TEST(ZipFile, ListsTheMembersInNameOrderWithTheirSizesAndReadsEachOnItsOwn)
{
    const test::TempFolder folder;
    const std::string path = folder.Write("export.zip", ZipBytes(kMembers));

    // ListZipFile gives a sorted listing and ReadFile lists again and opens each member, so both
    // have the same indexes.
    const ZipListing listing = ListZipFile(path);
    const std::vector<MemberRead> members = ReadFile(path);

    std::vector<std::string> names;
    for (const ZipMember& member : listing.members) {
        names.push_back(member.name);
        // Sizes are known even for members whose headers hold zeros, because the directory has the
        // real ones.
        ASSERT_TRUE(member.size.has_value()) << member.name;
    }
    // Names are ordered by their bytes: '.' comes before '/', so activities.csv precedes the
    // folder's files; "10" precedes "2"; and the first byte of É comes after the ASCII letters.
    EXPECT_EQ(names, (std::vector<std::string>{"activities.csv", "activities/10.gpx", "activities/2.gpx", "empty",
                                               "Évora ünd 東京.kml"}));
    EXPECT_EQ(listing.members[2].size, SomeText(4000, "two").size());
    // The folder entry is missing from the listing but does not count as left out.
    EXPECT_EQ(listing.left_out, 0u);
    EXPECT_FALSE(listing.damage.has_value());
    ASSERT_EQ(members.size(), 5u);
    EXPECT_EQ(members[1].read.content, SomeText(10, "ten"));
    EXPECT_EQ(members[2].read.content, SomeText(4000, "two"));
    EXPECT_EQ(members[4].read.content, "<kml/>");
    // Read out of turn, and a second time.
    ZipFileMember again(path, listing.members[1]);
    EXPECT_EQ(again.path(), path + "/activities/10.gpx");
    EXPECT_EQ(ReadToEnd(again).content, SomeText(10, "ten"));
}

TEST(ZipFile, ListsOnlyTheMembersWanted)
{
    const test::TempFolder folder;
    const std::string path = folder.Write("export.zip", ZipBytes(kMembers));

    // The length is checked first because size() - 4 would wrap round for a shorter name and make
    // substr throw.
    const ZipListing listing = ListZipFile(
        path, [](std::string_view name) { return name.size() > 4 && name.substr(name.size() - 4) == ".gpx"; });

    ASSERT_EQ(listing.members.size(), 2u);
    EXPECT_EQ(listing.members[0].name, "activities/10.gpx");
    EXPECT_EQ(listing.members[1].name, "activities/2.gpx");
}

TEST(ZipFile, AHundredThousandMembersAreListedInNameOrderAndReadEachOnItsOwn)
{
    std::vector<TestMember> many;
    // Written from the highest number down, so that the name order of the listing cannot come from
    // the archive's order. 100,000 members are more than 16 bits can count, which makes ZipBytes
    // add the Zip64 end records.
    for (int i = 99999; i >= 0; --i)
        many.push_back({"activities/" + std::to_string(i) + ".gpx", std::to_string(i), Packing::Stored});
    const test::TempFolder folder;
    const std::string path = folder.Write("many.zip", ZipBytes(many));

    const ZipListing listing = ListZipFile(path);

    ASSERT_EQ(listing.members.size(), 100000u);
    // Order by bytes rather than by number: 0, 1, 10 and so on, up to 99999.
    EXPECT_EQ(listing.members.front().name, "activities/0.gpx");
    EXPECT_EQ(listing.members[1].name, "activities/1.gpx");
    EXPECT_EQ(listing.members[2].name, "activities/10.gpx");
    EXPECT_EQ(listing.members.back().name, "activities/99999.gpx");
    for (const ZipMember& member : {listing.members.front(), listing.members[54321], listing.members.back()}) {
        ZipFileMember reader(path, member);
        // "activities/" has 11 characters and ".gpx" has 4. For activities/54.gpx, 17 characters
        // long, this takes 17 - 15 = 2 of them from position 11: "54".
        const std::string number = member.name.substr(11, member.name.size() - 15);
        EXPECT_EQ(ReadToEnd(reader).content, number);
    }
}

TEST(ZipReader, ReadsArchivesWithinArchivesAndGzipDataWithinAndAroundThem)
{
    const std::string track = SomeText(100, "track");
    const std::string inner = ZipBytes({{"UploadedFiles/1.fit", track}, {"UploadedFiles/2.fit.gz", GzipBytes(track)}});
    const std::string outer = ZipBytes({{"DI_CONNECT/Part1.zip", inner}, {"notes.txt", "x"}});
    // Four layers lie around the innermost track: gzip, zip, zip and gzip. That is as deep as
    // reading goes.
    const std::string gzipped = GzipBytes(outer);

    StringReader source(gzipped);
    GzipReader gzip(source, "export.zip.gz");
    // The depth is passed on by hand at each layer: 2 here, below the gzip data, then 3 for the
    // nested archive and 4 for the gzip member in it.
    ZipReader zip(gzip, gzip.name(), 2);
    ASSERT_NE(zip.Next(), nullptr);
    ZipReader nested(zip.Data(), zip.MemberPath(), zip.depth() + 1);
    ASSERT_NE(nested.Next(), nullptr);
    // Read before nested.Next(), which moves the shared source on to the next member.
    const std::string first = ReadToEnd(nested.Data()).content;
    ASSERT_NE(nested.Next(), nullptr);
    GzipReader member(nested.Data(), nested.MemberPath(), nested.depth() + 1);
    const std::string second = ReadToEnd(member).content;

    EXPECT_EQ(first, track);
    EXPECT_EQ(second, track);
    EXPECT_EQ(member.name(), "export.zip.gz/DI_CONNECT/Part1.zip/UploadedFiles/2.fit.gz");
    // The inner archive is read to its end, after which the outer reader must still find notes.txt
    // behind it.
    EXPECT_EQ(nested.Next(), nullptr);
    ASSERT_NE(zip.Next(), nullptr);
    EXPECT_EQ(ReadToEnd(zip.Data()).content, "x");
    EXPECT_EQ(zip.Next(), nullptr);
}

TEST(ZipReader, ArchivesNestedBeyondTheBoundAreRefusedByName)
{
    std::string zip = ZipBytes({{"track.gpx", "<gpx/>"}});
    // kMostArchiveDepth is 4, as the message below shows, so the track ends up inside five
    // archives, one more than may be opened.
    for (int level = 0; level < kMostArchiveDepth; ++level)
        zip = ZipBytes({{"z.zip", zip}});
    StringReader source(zip);
    // Each reader reads from the one before it. Holding them by pointer keeps their addresses
    // fixed while the vector grows.
    std::vector<std::unique_ptr<ZipReader>> levels;
    levels.push_back(std::make_unique<ZipReader>(source, "a.zip"));
    try {
        for (;;) {
            ZipReader& last = *levels.back();
            ASSERT_NE(last.Next(), nullptr);
            levels.push_back(std::make_unique<ZipReader>(last.Data(), last.MemberPath(), last.depth() + 1));
        }
    } catch (const FileError& error) {
        // The refused archive is the fifth: a.zip and four times z.zip.
        EXPECT_EQ(error.path(), "a.zip/z.zip/z.zip/z.zip/z.zip");
        EXPECT_STREQ(error.what(), "The file lies within more than 4 compressed files or archives, and is not read");
    }
    // The error comes while the fifth reader is being made, so it never enters the vector.
    EXPECT_EQ(levels.size(), 4u);
}

TEST(ZipReader, EncryptedMembersAreListedAndRefusedByNameAndTheOthersRead)
{
    // Packing::Encrypted sets the flag but leaves the bytes readable. The empty content checked
    // below thus shows that the flag alone stops the read.
    const std::string zip =
        ZipBytes({{"a.gpx", "first"}, {"b-secret.gpx", "hidden", Packing::Encrypted}, {"c.gpx", "third"}});
    const test::TempFolder folder;
    const std::string path = folder.Write("locked.zip", zip);

    // The stream gets the file's path as its name, so that one set of expected error paths serves
    // both ways of reading.
    const std::vector<MemberRead> streamed = ReadStream(zip, 1 << 16, path);
    const ZipListing listing = ListZipFile(path);
    const std::vector<MemberRead> opened = ReadFile(path);

    for (const std::vector<MemberRead>& members : {streamed, opened}) {
        ASSERT_EQ(members.size(), 3u);
        EXPECT_EQ(members[0].read.content, "first");
        EXPECT_EQ(members[1].read.error, "The member is encrypted, and is not read");
        EXPECT_EQ(members[1].read.error_path, path + "/b-secret.gpx");
        EXPECT_EQ(members[1].read.content, "");
        EXPECT_EQ(members[2].read.content, "third");
    }
    EXPECT_TRUE(listing.members[1].encrypted);
    EXPECT_FALSE(listing.members[0].encrypted);
}

TEST(ZipReader, AMemberCutOffGivesItsContentBeforeTheCutThenSaysTheFileEndsEarly)
{
    const std::string big = SomeText(50000, "big");
    const std::string zip = ZipBytes({{"a.gpx", "first"}, {"b.gpx", big}, {"c.gpx", "third"}});
    const test::TempFolder folder;
    // The packed b.gpx makes up nearly the whole archive, so half the length ends inside its data.
    // The directory at the end is lost as well, which leaves the members' own headers to list
    // from.
    const std::string path = folder.Write("cut.zip", zip.substr(0, zip.size() / 2));

    const ZipListing listing = ListZipFile(path);
    // c.gpx lay behind the cut and cannot be listed.
    ASSERT_EQ(listing.members.size(), 2u);
    ZipFileMember first(path, listing.members[0]);
    ZipFileMember second(path, listing.members[1]);
    const ReadOut a = ReadToEnd(first);
    const ReadOut b = ReadToEnd(second);

    EXPECT_EQ(a.content, "first");
    EXPECT_GT(b.content.size(), 1000u);
    EXPECT_LT(b.content.size(), big.size());
    // What was given before the error must be a true beginning of the content, with nothing made
    // up after it.
    EXPECT_EQ(big.substr(0, b.content.size()), b.content);
    EXPECT_EQ(b.error_path, path + "/b.gpx");
    EXPECT_EQ(b.error, "The file ends early: the member is cut off after " + std::to_string(b.content.size()) +
                           " bytes of content");
    ASSERT_TRUE(listing.damage.has_value());
    EXPECT_EQ(listing.damage->path(), path);
    // rfind with position 0 can match at the start alone, so this tests how the message begins.
    EXPECT_EQ(std::string(listing.damage->what()).rfind("The file ends early: the zip archive is cut off", 0), 0u)
        << listing.damage->what();
}

TEST(ZipReader, ADamagedMemberIsAnErrorNamingItAndTheOtherMembersOfAFileAreStillRead)
{
    const std::string big = SomeText(50000, "big");
    std::string zip = ZipBytes({{"a.gpx", "first"}, {"b.gpx", big}, {"c.gpx", "third"}});
    // The name occurs first in the member's header, since the directory comes last. 2000 bytes
    // further on lies well inside the packed data of b.gpx.
    const std::size_t middle = zip.find("b.gpx") + 2000;
    // Inverting changes every byte for certain, which writing a fixed value would not.
    for (std::size_t i = middle; i < middle + 64; ++i)
        zip[i] = static_cast<char>(~zip[i]);
    const test::TempFolder folder;
    const std::string path = folder.Write("damaged.zip", zip);

    const std::vector<MemberRead> members = ReadFile(path);

    // The directory is untouched, so all three members are listed and c.gpx is found by its
    // offset, without passing through the damaged data.
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].read.content, "first");
    EXPECT_EQ(members[1].read.error_path, path + "/b.gpx");
    // The text in brackets depends on where the damage is noticed, so just the beginning is
    // compared.
    EXPECT_EQ(members[1].read.error.rfind("The member is damaged (", 0), 0u) << members[1].read.error;
    EXPECT_EQ(members[2].read.content, "third");
}

TEST(ZipReader, WhatIsNoZipArchiveIsAnErrorNamingTheFile)
{
    // Nothing at all, plain text, and a member header's signature with no proper header after it.
    for (const std::string bytes : {"", "<gpx/>", "PK\3\4 and then nothing of a header"}) {
        StringReader source(bytes);
        try {
            // Made inside the try block, so the error may come from the constructor as well as
            // from Next().
            ZipReader reader(source, "x.zip");
            while (reader.Next() != nullptr) {
            }
            FAIL() << "no error for " << bytes;
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), "x.zip");
            EXPECT_NE(std::string(error.what()), "") << bytes;
        }
    }
}

TEST(ZipReader, AnErrorOfTheDataBelowIsReportedAsItself)
{
    const std::string zip = ZipBytes({{"a.gpx", SomeText(20000)}});
    const std::string gzip = GzipBytes(zip);
    // Half of the gzip data is enough to unpack the header of a.gpx and part of its content.
    StringReader source(std::string_view(gzip).substr(0, gzip.size() / 2));
    GzipReader unpacked(source, "export.zip.gz");
    ZipReader reader(unpacked, unpacked.name(), 2);

    ASSERT_NE(reader.Next(), nullptr);
    const ReadOut member = ReadToEnd(reader.Data());

    // The error names the gzip file whose data ran out, not export.zip.gz/a.gpx, because the
    // member itself is not at fault.
    EXPECT_EQ(member.error_path, "export.zip.gz");
    EXPECT_EQ(member.error.rfind("The file ends early: its gzip data is cut off", 0), 0u) << member.error;
    EXPECT_EQ(SomeText(20000).substr(0, member.content.size()), member.content);
}

// Reads of the zip file fail with EIO from the `fail_at`th on; every file
// opened is closed.
struct FailingReads {
    // The replaced calls are lambdas that capture nothing, so the counters are static. The test
    // sets them anew for each round.
    static inline int reads = 0;
    static inline int fail_at = 0;
    static inline int open_files = 0;
    static SystemCalls Calls()
    {
        SystemCalls calls = RealSystemCalls();
        calls.open = [](const char* path, int flags, mode_t mode) {
            const int fd = RealSystemCalls().open(path, flags, mode);
            // A failed open gives no descriptor that would later be closed, so it is not counted.
            open_files += fd >= 0 ? 1 : 0;
            return fd;
        };
        calls.close = [](int fd) {
            --open_files;
            return RealSystemCalls().close(fd);
        };
        calls.read = [](int fd, void* buffer, size_t size) -> ssize_t {
            // Reads are counted across all files opened in a round, not for each one, and once the
            // limit is reached no later read succeeds.
            if (++reads >= fail_at) {
                errno = EIO;
                return -1;
            }
            return RealSystemCalls().read(fd, buffer, size);
        };
        return calls;
    }
};

TEST(ZipFile, AFailedReadAnywhereIsAnErrorNamingTheArchiveAndLeavesNoFileOpen)
{
    const test::TempFolder folder;
    const std::string path = folder.Write(
        "export.zip", ZipBytes({{"a.gpx", SomeText(30000, "a")}, {"b.gpx", SomeText(30000, "b"), Packing::Stored}}));
    // Listed while reads still work, so that the members can be opened in the rounds where the
    // listing itself fails.
    const ZipListing listing = ListZipFile(path);
    ASSERT_EQ(listing.members.size(), 2u);
    // Moves the first failure one read further each round, through the listing and into the
    // opening and reading of the members.
    for (int fail_at = 1; fail_at <= 12; ++fail_at) {
        FailingReads::reads = 0;
        FailingReads::fail_at = fail_at;
        FailingReads::open_files = 0;
        std::vector<std::string> errors;
        {
            // The inner block ends the replacement before the checks run. `calls` is declared
            // first and so outlives the scope object that was given it.
            const SystemCalls calls = FailingReads::Calls();
            const ScopedSystemCalls failing(calls);
            try {
                const ZipListing again = ListZipFile(path);
                // The listing may report the failed read as its damage or throw it. Both are
                // collected, since the text must be the same.
                if (again.damage)
                    errors.push_back(again.damage->path() + ": " + again.damage->what());
            } catch (const FileError& error) {
                errors.push_back(error.path() + ": " + error.what());
            }
            for (const ZipMember& member : listing.members) {
                try {
                    ZipFileMember reader(path, member);
                    const ReadOut read = ReadToEnd(reader);
                    if (!read.error.empty())
                        errors.push_back(read.error_path + ": " + read.error);
                } catch (const FileError& error) {
                    errors.push_back(error.path() + ": " + error.what());
                }
            }
        }

        ASSERT_FALSE(errors.empty()) << fail_at;
        // Even when a member was being read, the path is that of the archive: a failed read
        // concerns the file, not the member.
        for (const std::string& error : errors)
            EXPECT_EQ(error, path + ": " + FileErrorMessage(EIO)) << fail_at;
        // Counted after the readers are gone, so a descriptor kept by a constructor that threw
        // would show here.
        EXPECT_EQ(FailingReads::open_files, 0) << fail_at;
    }
}

} // namespace
} // namespace plotwise
