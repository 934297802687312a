#include "stats/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace plotwise {
namespace {

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Digits that always fit a double's 53-bit mantissa exactly.
constexpr int kExactDigits = 15;

std::optional<double> Finite(double value)
{
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

} // namespace

std::optional<double> ParseGpxNumber(std::string_view raw)
{
    const std::string_view text = TrimmedText(raw);
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++at;
    const std::string_view unsigned_text = text.substr(at);

    // Plain decimals with few digits, as GPX files write them, are read here:
    // an exact integer divided by an exact power of ten rounds correctly, as
    // from_chars does. Anything else goes to from_chars.
    const char* p = unsigned_text.data();
    const char* const end = p + unsigned_text.size();
    const char* const first = p;
    std::uint64_t mantissa = 0;
    int digits = 0; // leading zeros not counted
    while (p < end && *p == '0')
        ++p;
    for (unsigned digit; p < end && (digit = static_cast<unsigned char>(*p) - unsigned('0')) <= 9; ++p, ++digits)
        mantissa = mantissa * 10 + digit;
    const char* point = end;
    if (p < end && *p == '.') {
        point = p++;
        if (mantissa == 0) {
            while (p < end && *p == '0')
                ++p;
        }
        for (unsigned digit; p < end && (digit = static_cast<unsigned char>(*p) - unsigned('0')) <= 9; ++p, ++digits)
            mantissa = mantissa * 10 + digit;
    }
    const long fraction_digits = point == end ? 0 : end - point - 1;
    const bool has_digit = end - first > (point == end ? 0 : 1);
    if (p == end && has_digit && digits <= kExactDigits &&
        fraction_digits < static_cast<long>(std::size(kExactPowersOfTen))) {
        const double value = static_cast<double>(mantissa) / kExactPowersOfTen[fraction_digits];
        return negative ? -value : value;
    }

    if (unsigned_text.empty() || unsigned_text[0] == '-' || unsigned_text[0] == '+')
        return std::nullopt;
    double value = 0;
    const auto [stop, error] = std::from_chars(first, end, value);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return Finite(negative ? -value : value);
}

} // namespace plotwise
