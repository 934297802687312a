#include "values/decimal.h"

#include "values/xml_space.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace plotwise {
namespace {

using namespace decimal_detail;

bool IsDigit(char c)
{
    return static_cast<unsigned>(static_cast<unsigned char>(c) - '0') <= 9;
}

template <bool padded>
char* Copy(char* at, const char* begin, const char* end)
{
    const auto size = static_cast<std::size_t>(end - begin);
    // A copy of a constant size is a few moves, not a call.
    if (padded && size <= kDecimalPadding)
        std::memcpy(at, begin, kDecimalPadding);
    else
        std::memcpy(at, begin, size);
    return at + size;
}

// Reads the digits from p on, at most up to end, into `mantissa` (which
// wraps beyond 19 digits: it counts only up to kExactDigits); returns the
// first byte that is not a digit.
[[gnu::always_inline]] inline const char* ReadDigits(const char* p, const char* end, std::uint64_t& mantissa)
{
    for (; p != end && IsDigit(*p); ++p)
        mantissa = mantissa * 10 + static_cast<unsigned char>(*p - '0');
    return p;
}

// The same for padded text, eight bytes at a time: a fraction of six or
// seven digits, as most coordinates have, is one step.
[[gnu::always_inline]] inline const char* ReadDigitsPadded(const char* p, const char* end, std::uint64_t& mantissa)
{
    for (;;) {
        const std::uint64_t word = Word(p);
        std::size_t count = LeadingDigits(word);
        if (count > static_cast<std::size_t>(end - p))
            count = static_cast<std::size_t>(end - p);
        if (count == 0)
            return p;
        mantissa = mantissa * kPowersOfTen[count] + DigitsValue(word, count);
        p += count;
        if (count < 8)
            return p;
    }
}

} // namespace

template <bool padded>
char* PutDecimal(char* at, std::string_view text, double& value)
{
    if (text.empty()) // perhaps with no bytes to read at all
        return nullptr;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end && IsXmlSpace(*p))
        ++p;
    while (end != p && IsXmlSpace(end[-1]))
        --end;
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+'))
        ++p;
    while (end - p > 1 && *p == '0' && IsDigit(p[1]))
        ++p;
    // One pass over the digits gives both the text's extent and, for up to
    // kExactDigits digits, the exact integer they make.
    const char* const whole = p;
    std::uint64_t mantissa = 0;
    p = ReadDigits(p, end, mantissa);
    const char* const whole_end = p;
    const char* fraction = p;
    if (p != end && *p == '.') {
        fraction = ++p;
        p = padded ? ReadDigitsPadded(p, end, mantissa) : ReadDigits(p, end, mantissa);
    }
    if (p != end || (whole_end == whole && p == fraction))
        return nullptr;

    char* const start = at;
    if (negative)
        *at++ = '-';
    if (whole == whole_end) {
        *at++ = '0';
        at = Copy<padded>(at, fraction - 1, end);
    } else {
        at = Copy<padded>(at, whole, p == fraction ? whole_end : end);
    }
    const std::ptrdiff_t digits = (whole_end - whole) + (end - fraction);
    if (digits <= kExactDigits) {
        // An exact integer divided by an exact power of ten rounds correctly.
        value = static_cast<double>(mantissa) / kExactPowersOfTen[end - fraction];
        if (negative)
            value = -value;
        return at;
    }
    // The page form is what from_chars reads: no space, no '+'.
    double read = 0;
    const auto [stop, error] = std::from_chars(start, at, read);
    if (error == std::errc::result_out_of_range && stop == at && whole_end - whole <= 1 &&
        (whole == whole_end || *whole == '0')) {
        // Below the smallest double, as "0." and hundreds of zeros are.
        value = negative ? -0.0 : 0.0;
        return at;
    }
    if (error != std::errc() || stop != at || !std::isfinite(read))
        return nullptr;
    value = read;
    return at;
}

template char* PutDecimal<false>(char*, std::string_view, double&);
template char* PutDecimal<true>(char*, std::string_view, double&);

std::optional<double> DecimalValue(std::string_view text)
{
    std::string room(text.size() + 1, '\0');
    double value = 0;
    if (PutDecimal(room.data(), text, value) == nullptr)
        return std::nullopt;
    return value;
}

std::optional<ScaledDecimal> ScaleDecimal(std::string_view page_form, double value, int most_decimals)
{
    // A short text is looked through here rather than by a call.
    std::size_t point = page_form.size();
    for (std::size_t i = 0; i < page_form.size(); ++i) {
        if (page_form[i] == '.') {
            point = i;
            break;
        }
    }
    const std::size_t whole = point - (page_form.starts_with('-') ? 1 : 0);
    const std::size_t written = point == page_form.size() ? 0 : page_form.size() - point - 1;
    ScaledDecimal scaled;
    scaled.decimals = static_cast<int>(std::min(written, static_cast<std::size_t>(most_decimals)));
    // Eighteen digits, and the step a half rounds up to, fit 63 bits.
    if (whole == 0 || whole + static_cast<std::size_t>(scaled.decimals) > 18)
        return std::nullopt;
    // Up to 15 digits, the value is the text's to within far less than half a
    // step, which the multiplication keeps: rounding it gives the steps.
    if (static_cast<int>(written) == scaled.decimals && whole + written <= static_cast<std::size_t>(kExactDigits)) {
        const double steps = value * kExactPowersOfTen[written];
        scaled.steps = static_cast<std::int64_t>(steps < 0 ? steps - 0.5 : steps + 0.5);
        return scaled;
    }
    const bool negative = page_form.starts_with('-');
    const std::string_view digits = page_form.substr(negative ? 1 : 0);
    std::uint64_t steps = 0;
    for (std::size_t k = 0; k < whole; ++k)
        steps = steps * 10 + static_cast<unsigned char>(digits[k] - '0');
    for (int k = 0; k < scaled.decimals; ++k)
        steps = steps * 10 + static_cast<unsigned char>(digits[whole + 1 + static_cast<std::size_t>(k)] - '0');
    if (written > static_cast<std::size_t>(scaled.decimals) &&
        digits[whole + 1 + static_cast<std::size_t>(scaled.decimals)] >= '5')
        ++steps;
    scaled.steps = negative ? -static_cast<std::int64_t>(steps) : static_cast<std::int64_t>(steps);
    return scaled;
}

std::optional<std::string> DecimalPageForm(std::string_view text)
{
    std::string form(text.size() + 1, '\0');
    double value = 0;
    const char* const end = PutDecimal(form.data(), text, value);
    if (end == nullptr)
        return std::nullopt;
    form.resize(static_cast<std::size_t>(end - form.data()));
    return form;
}

} // namespace plotwise
