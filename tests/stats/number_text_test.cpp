/*
 * Checks that number texts from GPX files are read to the right double or refused as a whole. A
 * table of cases fixes which forms are accepted, and a second test compares many generated
 * decimals with std::from_chars, which rounds correctly. Both need exact equality, not closeness.
 */
#include "stats/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <string>

namespace plotwise {
namespace {

// No value means that the text must be refused, which is different from reading it as 0.
struct NumberCase {
    const char* text;
    std::optional<double> value;
};

class GpxNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(GpxNumbers, ReadAsWrittenInGpxFiles)
{
    EXPECT_EQ(ParseGpxNumber(GetParam().text), GetParam().value) << GetParam().text;
}

// Space around the number, a plus sign, leading zeros and a missing digit on one side of the point
// are accepted. A unit, a second point, "nan" and "inf" are refused, and so is 1e999, which is
// well formed but too large for a double.
INSTANTIATE_TEST_SUITE_P(
    Stats, GpxNumbers,
    testing::Values(NumberCase{"46.5", 46.5}, NumberCase{" +046.500 ", 46.5}, NumberCase{"-007.25", -7.25},
                    NumberCase{"\n\t812\r\n", 812}, NumberCase{".5", 0.5}, NumberCase{"5.", 5},
                    NumberCase{"0.000000000000000000000000125", 1.25e-25}, NumberCase{"1e3", 1000},
                    NumberCase{"123456789012345678901", 123456789012345678901.0}, NumberCase{"", std::nullopt},
                    NumberCase{" ", std::nullopt}, NumberCase{".", std::nullopt}, NumberCase{"-", std::nullopt},
                    NumberCase{"+-5", std::nullopt}, NumberCase{"1.2.3", std::nullopt},
                    NumberCase{"12 m", std::nullopt}, NumberCase{"nan", std::nullopt}, NumberCase{"inf", std::nullopt},
                    NumberCase{"1e999", std::nullopt}, NumberCase{"undefined", std::nullopt}, NumberCase{"-0", -0.0},
                    NumberCase{"000000000000046.5", 46.5}, NumberCase{"5 ", 5}, NumberCase{"5-", std::nullopt},
                    NumberCase{"1..5", std::nullopt}, NumberCase{"-.", std::nullopt},
                    NumberCase{"1.5e", std::nullopt}));

TEST(ParseGpxNumber, RoundsEveryPlainDecimalAsFromCharsDoes)
{
    // The fixed seed gives the same texts in each run, so a failure can be repeated.
    std::mt19937_64 random(20240501);
    for (int i = 0; i < 200000; ++i) {
        const int integer_digits = static_cast<int>(random() % 6);
        // With up to 5 digits before the point and 17 after it, there can be more digits than a
        // double holds exactly, which is where rounding errors would appear.
        const int fraction_digits = static_cast<int>(random() % 18);
        std::string text = random() % 2 ? "-" : "";
        for (int d = 0; d < integer_digits; ++d)
            text += static_cast<char>('0' + random() % 10);
        text += '.';
        for (int d = 0; d < fraction_digits; ++d)
            text += static_cast<char>('0' + random() % 10);
        // Only a point, with or without a minus, is left, and that is not a number.
        if (integer_digits + fraction_digits == 0)
            continue;

        double expected = 0;
        // from_chars takes a minus but no plus, which is why the texts above are never given a
        // plus.
        std::from_chars(text.data(), text.data() + text.size(), expected);

        const auto value = ParseGpxNumber(text);
        ASSERT_TRUE(value) << text;
        ASSERT_EQ(*value, expected) << text;
    }
}

} // namespace
} // namespace plotwise
