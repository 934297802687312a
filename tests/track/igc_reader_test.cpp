// The IGC reader on small logs that show each rule; the real sample is
// checked against GPSBabel in reader_samples_test.cpp.
#include "track/igc_reader.h"

#include "point_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plotwise {
namespace {

using Lines = std::vector<std::string>;
using Warnings = std::vector<std::string>;

// The block size matters to records cut by a block's end; the default takes each log here in one
// block.
test::ReaderResult Read(std::string_view igc, std::size_t block_size = 1 << 16)
{
    return test::ReadLines(ReadIgcPoints, igc, block_size);
}

TEST(IgcDegrees, WritesTheDegreesOfDegreesAndMinutesExactlyWhereSevenPlacesHoldThemAndRoundedElsewhere)
{
    // The fraction is in thousandths of a minute, so the value is degrees + thousandths / 60000:
    // 54 and 7121 give 54.1186833 to seven places.
    struct Case {
        int degrees;
        int thousandths;
        bool negative;
        const char* text;
    };
    // Trailing zeros are dropped, so 30000 thousandths give "51.5" and a whole degree has no
    // decimal point. The case of 59999 shows that rounding does not carry into the next degree.
    for (const Case& c : std::vector<Case>{
             {54, 7121, false, "54.1186833"},    // 54.11868333...
             {54, 7122, false, "54.1187"},       // exact
             {51, 30000, false, "51.5"},         // half a degree
             {1, 6, false, "1.0001"},            // 0.006 minutes
             {1, 1, false, "1.0000167"},         // 0.0000166... rounded up
             {0, 0, true, "0"},                  // no sign on zero
             {0, 3, true, "-0.00005"},           // a sign on the smallest
             {179, 59999, true, "-179.9999833"}, // 179.999983333...
             {90, 0, false, "90"},
         })
        EXPECT_EQ(IgcDegrees(c.degrees, c.thousandths, c.negative), c.text)
            << c.degrees << " " << c.thousandths << (c.negative ? " S/W" : " N/E");
}

// In the first fix, 5407121N is 54 degrees 7.121 minutes, and after the A come the pressure
// altitude 00280 and the GPS altitude 00421, of which the GPS one is used. The later fixes each
// change one thing: validity V, a GPS altitude of zero, both altitudes zero, a letter among the
// latitude's digits, and negative altitudes.
const std::string kLog = "AXXXABCFLIGHT:1\r\n"
                         "HFDTEDATE:311224,01\r\n"
                         "HFPLTPILOTINCHARGE: Bill & <Bloggs> \r\n"
                         "HFGTYGLIDERTYPE:ASH-25\r\n"
                         "HFGIDGLIDERID:D-1234\r\n"
                         "I023638FXA3941ENL\r\n"
                         "B2359585407121N00249342WA0028000421020509950\r\n"
                         "B2359595107122N00149300EV0028800429019509020\r\n"
                         "B0000015107134S00149283WA0029000000021009015\r\n"
                         "E000001PEV\r\n"
                         "B0000005107140N00149221WA0000000000020009012\r\n"
                         "B000002X107150N00149202WA0029100432025608009\r\n"
                         "B0000035107150N00149202WA-0012-0020025608009\r\n"
                         "G12560DJUWT28719GTAOL5628FGWNIST78154INWTOLP7815FITN\r\n";

// The run's name joins pilot, glider type and glider ID, with the spaces around the pilot's name
// removed and markup characters escaped. The three bytes before the type are a long dash in UTF-8.
const Lines kLogLines = {
    "R t 54.1186833,-2.8223667 ele=421 time=2024-12-31T23:59:58Z@1735689598 run=Bill &amp; &lt;Bloggs&gt; \xE2\x80\x94 "
    "ASH-25 (D-1234)",
    // Not a valid fix: its pressure altitude.
    ". t 51.1187,1.8216667 ele=288 time=2024-12-31T23:59:59Z@1735689599",
    // Past midnight, the next day; no GPS altitude: the pressure altitude.
    ". t -51.1189,-1.8213833 ele=290 time=2025-01-01T00:00:01Z@1735689601",
    // A second back is no new day; no altitude at all.
    ". t 51.119,-1.82035 time=2025-01-01T00:00:00Z@1735689600",
    ". t 51.1191667,-1.8200333 ele=-20 time=2025-01-01T00:00:03Z@1735689603",
};

TEST(IgcReader, ReadsFixesOnTheFlightsDateWithTheirAltitudesAndNamesTheRunByPilotAndGlider)
{
    const test::ReaderResult result = Read(kLog);

    EXPECT_EQ(result.lines, kLogLines);
    // This is the fix with an X in its latitude. The E and G records are not fixes and do not
    // count.
    EXPECT_EQ(result.reading.scan.left_out, 1U);
    EXPECT_TRUE(result.reading.warnings.empty());
    // A fix here takes 46 bytes with its CR LF, so blocks of 45 end one byte earlier in each
    // successive fix.
    for (const std::size_t block : {1, 2, 7, 45})
        EXPECT_EQ(Read(kLog, block).lines, kLogLines) << "blocks of " << block;
}

TEST(IgcReader, ReadsTheShortDateFormWithLineFeedsAndNoDateAsNoTime)
{
    const test::ReaderResult dated = Read("AXXX\nHFDTE160701\nHFPLTPILOT:Ann\nB1602405407121N00249342WA0028000421\n");
    // Without a date the clock time alone cannot place the fix, so the line has no time at all,
    // while position and altitude are still read.
    const test::ReaderResult undated = Read("AXXX\nHFGTYGLIDERTYPE:Ka 8\nB1602405407121N00249342WA0028000421\n");

    EXPECT_EQ(dated.lines, (Lines{"R t 54.1186833,-2.8223667 ele=421 time=2001-07-16T16:02:40Z@995299360 run=Ann"}));
    EXPECT_EQ(undated.lines, (Lines{"R t 54.1186833,-2.8223667 ele=421 run=Ka 8"}));
}

TEST(IgcReader, WarnsOfALastFixCutShortAndPassesOverALineTooLongToBeARecord)
{
    // The line of 5001 characters starts with B like a fix, and the last fix stops inside its
    // longitude with no line end.
    const std::string igc = "AXXX\nHFDTE160701\nB1602405407121N00249342WA0028000421\nB" + std::string(5000, '1') +
                            "\nB1602455107126N0014930";

    const test::ReaderResult result = Read(igc, 100);

    EXPECT_EQ(result.lines.size(), 1U);
    // Neither the overlong line nor the shortened fix counts as a point left out; the cut is
    // reported by the warning instead.
    EXPECT_EQ(result.reading.scan.left_out, 0U);
    EXPECT_EQ(result.reading.warnings,
              (Warnings{"cut off at byte " + std::to_string(igc.size()) + ": the points before the cut are read"}));
}

} // namespace
} // namespace plotwise
