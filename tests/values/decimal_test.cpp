#include "values/decimal.h"

#include "support/reference_decimal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace plotwise {
namespace {

struct DecimalCase {
    std::string text;
    std::optional<std::string> page_form; // none: no number
};

TEST(Decimal, ReadsWhatGpxWritesAndWritesAFormJsonReads)
{
    const std::vector<DecimalCase> cases = {
        {"46.5", "46.5"},
        {"046.5", "46.5"},
        {" +7.25 ", "7.25"},
        {"-000.5", "-0.5"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"46.", "46"},
        {"0", "0"},
        {"-0", "-0"},
        {"007", "7"},
        {"\t46.5", "46.5"}, // XML attribute normalisation leaves a space; the file may hold a tab
        {"\n\t812\r\n", "812"},
        {"0.000000000000000000000000125", "0.000000000000000000000000125"},
        {"123456789012345678901", "123456789012345678901"},
        {"1" + std::string(308, '0'), "1" + std::string(308, '0')}, // finite: the globe's rule leaves it out
        {"1" + std::string(309, '0'), std::nullopt},                // beyond a double
        {"-0." + std::string(400, '0') + "1", "-0." + std::string(400, '0') + "1"}, // below one: reads as 0
        {"12345678.1234567", "12345678.1234567"},                                   // 15 digits in 16 bytes
        {"-1234567.12345678", "-1234567.12345678"},
        {"123456789", "123456789"},
        {"-0.0", "-0.0"},
        {"0.12345678", "0.12345678"},
        {"1.2-", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"-.", std::nullopt},
        {"1e5", std::nullopt},
        {"1.5e", std::nullopt},
        {"4 6", std::nullopt},
        {"--1", std::nullopt},
        {"+-5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1..5", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"12 m", std::nullopt},
        {"5-", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"undefined", std::nullopt},
    };
    for (const auto& [text, page_form] : cases) {
        const auto form = DecimalPageForm(text);
        const auto value = DecimalValue(text);

        EXPECT_EQ(form, page_form) << text;
        EXPECT_EQ(form, testing_support::ReferencePageForm(text)) << text;
        // Read from the middle of a buffer, as the scanner reads: the same.
        const std::string padded_text = text + std::string(kDecimalPadding, '7');
        std::string room(text.size() + 1 + kDecimalPadding, '\0');
        double padded_value = 0;
        const char* const end =
            PutPaddedDecimal(room.data(), std::string_view(padded_text.data(), text.size()), padded_value);
        EXPECT_EQ(end != nullptr ? std::optional(std::string(static_cast<const char*>(room.data()), end))
                                 : std::nullopt,
                  page_form)
            << text;
        if (end != nullptr && value) {
            EXPECT_EQ(padded_value, *value) << text;
            EXPECT_EQ(std::signbit(padded_value), std::signbit(*value)) << text;
        }
        ASSERT_EQ(value.has_value(), page_form.has_value()) << text;
        if (value) {
            double expected = 0;
            std::from_chars(page_form->data(), page_form->data() + page_form->size(), expected);
            EXPECT_EQ(*value, expected) << text;
            EXPECT_EQ(std::signbit(*value), page_form->front() == '-') << text;
        }
    }
}

// The quick path takes up to 15 digits; the rest go to from_chars. Both
// must round every plain decimal as from_chars does, whatever the padding.
TEST(Decimal, RoundsEveryPlainDecimalAsFromCharsDoes)
{
    std::mt19937_64 random(20240501);
    for (int i = 0; i < 200000; ++i) {
        const int integer_digits = static_cast<int>(random() % 6);
        const int fraction_digits = static_cast<int>(random() % 18);
        if (integer_digits + fraction_digits == 0)
            continue;
        std::string text = random() % 2 ? "-" : "";
        for (int d = 0; d < integer_digits; ++d)
            text += static_cast<char>('0' + random() % 10);
        text += '.';
        for (int d = 0; d < fraction_digits; ++d)
            text += static_cast<char>('0' + random() % 10);
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        std::string padded = text + std::string(kDecimalPadding, 'x');
        std::string room(text.size() + 1 + kDecimalPadding, '\0');

        double value = 0;
        const char* const end = PutPaddedDecimal(room.data(), std::string_view(padded.data(), text.size()), value);

        ASSERT_NE(end, nullptr) << text;
        ASSERT_EQ(value, expected) << text;
        ASSERT_EQ(std::string(static_cast<const char*>(room.data()), end), testing_support::ReferencePageForm(text))
            << text;
    }
}

} // namespace
} // namespace plotwise
