#include "values/iso_time.h"

#include <gtest/gtest.h>

namespace plotwise {
namespace {

struct TimeCase {
    const char* text;
    std::optional<double> seconds; // since 1970-01-01T00:00:00Z
};

class IsoTimes : public testing::TestWithParam<TimeCase> {};

TEST_P(IsoTimes, ReadAsSecondsSinceTheEpochOrNotAtAll)
{
    const auto seconds = ParseIsoTime(GetParam().text);

    ASSERT_EQ(seconds.has_value(), GetParam().seconds.has_value()) << GetParam().text;
    if (seconds) {
        EXPECT_DOUBLE_EQ(*seconds, *GetParam().seconds) << GetParam().text;
    }
}

constexpr double k20240501T102203Z = 1714558923;

INSTANTIATE_TEST_SUITE_P(
    Stats, IsoTimes,
    testing::Values(
        TimeCase{"1970-01-01T00:00:00Z", 0}, TimeCase{"2024-05-01T10:22:03Z", k20240501T102203Z},
        TimeCase{"2024-05-01T10:22:03.250Z", k20240501T102203Z + 0.25},
        TimeCase{"2024-05-01T12:22:03+02:00", k20240501T102203Z},
        TimeCase{"2024-05-01T04:52:03-0530", k20240501T102203Z}, TimeCase{"2024-05-01T12:22:03+02", k20240501T102203Z},
        TimeCase{"2024-05-01T10:22:03", k20240501T102203Z}, // no zone: GPX times are UTC
        TimeCase{"\n  2024-05-01T10:22:03Z  ", k20240501T102203Z}, TimeCase{"2024-02-29T00:00:00Z", 1709164800},
        TimeCase{"2000-02-29T00:00:00Z", 951782400}, TimeCase{"1969-12-31T23:59:59Z", -1},
        TimeCase{"2024-05-01T24:00:00Z", 1714608000}, TimeCase{"", std::nullopt}, TimeCase{"yesterday", std::nullopt},
        TimeCase{"2024-05-01", std::nullopt}, TimeCase{"2024-05-01 10:22:03Z", std::nullopt},
        TimeCase{"2024-13-01T10:22:03Z", std::nullopt}, TimeCase{"2023-02-29T10:22:03Z", std::nullopt},
        TimeCase{"1900-02-29T10:22:03Z", std::nullopt}, TimeCase{"2024-05-01T10:60:03Z", std::nullopt},
        TimeCase{"2024-05-01T24:00:01Z", std::nullopt}, TimeCase{"2024-05-01T10:22:03.Z", std::nullopt},
        TimeCase{"2024-05-01T10:22:03Zjunk", std::nullopt}, TimeCase{"2024-05-01T10:22:03+2:00", std::nullopt},
        TimeCase{"24-05-01T10:22:03Z", std::nullopt}, TimeCase{"2024-05-01T10:22Z", std::nullopt}));

// A reader keeps the date it read last; times read in a row, with dates that
// repeat, change, fail to read and come back, read as each does alone.
TEST(IsoTimeReader, ReadsEachTimeOfASequenceAsItReadsAlone)
{
    const char* const times[] = {
        "2024-05-01T10:22:03Z",   "2024-05-01T10:22:04Z", "2024-05-01T25:00:00Z", "2024-05-01T10:22:05.5+02:00",
        "2024-05-02T00:00:00Z",   "2023-02-29T00:00:00Z", "2023-02-29T00:00:01Z", "2024-05-02T00:00:01Z",
        " 2024-05-02T00:00:02Z ", "2024-05-0xT00:00:00Z", "2024-05-02T00:00:03Z", "1900-03-01T00:00:00Z",
        "0000-01-01T00:00:00Z",
    };
    IsoTimeReader reader;
    for (const char* text : times)
        EXPECT_EQ(reader.Read(text), ParseIsoTime(text)) << text;
    EXPECT_EQ(ParseIsoTime("0000-01-01T00:00:00Z"), -62167219200.0);
}

} // namespace
} // namespace plotwise
