#include "stats/number_text.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace plotwise {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Powers of ten that a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Digits that always fit a double's 53-bit mantissa exactly.
constexpr int kExactDigits = 15;

// Any form the quick path leaves: spaces, '+', long or exponent forms.
double SlowGpxNumber(std::string_view raw)
{
    const std::string_view text = TrimmedText(raw);
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++at;
    const std::string_view unsigned_text = text.substr(at);
    if (unsigned_text.empty() || unsigned_text[0] == '-' || unsigned_text[0] == '+')
        return kNan;
    const char* const end = unsigned_text.data() + unsigned_text.size();
    double value = 0;
    const auto [stop, error] = std::from_chars(unsigned_text.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return kNan;
    return negative ? -value : value;
}

} // namespace

double GpxNumberOrNan(std::string_view text)
{
    // Plain decimals with few digits, as GPX files write them, are read here
    // in one pass: an exact integer divided by an exact power of ten rounds
    // correctly, as from_chars does. Anything else goes the slow way.
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p != end && *p == '-';
    p += negative;
    const char* const first = p;
    std::uint64_t mantissa = 0;
    const auto add_digits = [&mantissa, &p, end] {
        for (unsigned digit; p != end && (digit = static_cast<unsigned char>(*p) - unsigned('0')) <= 9; ++p)
            mantissa = mantissa * 10 + digit;
    };
    add_digits();
    const bool has_point = p != end && *p == '.';
    const char* const fraction = p + has_point;
    if (has_point) {
        ++p;
        add_digits();
    }
    const auto length = end - first;
    // Leading zeros would count as digits here: a number of up to 15
    // characters has at most 15 digits of any kind, which always fit.
    if (p == end && length <= kExactDigits && length > (has_point ? 1 : 0)) {
        const double value = static_cast<double>(mantissa) / kExactPowersOfTen[has_point ? end - fraction : 0];
        return negative ? -value : value;
    }
    if (p != end && !IsXmlSpace(*p) && *p != '+' && *p != 'e' && *p != 'E' && *p != '.')
        return kNan;
    return SlowGpxNumber(text);
}

} // namespace plotwise
