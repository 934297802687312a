#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <optional>
#include <string>
#include <string_view>

namespace plotwise {

/// How many bytes past its end the padded form of PutDecimal may read from a
/// text and write to its room: short numbers are copied in one piece.
inline constexpr std::size_t kDecimalPadding = 16;

/// Copies `text`, which reaches kDecimalPadding readable bytes past its end
/// (a padded PutDecimal's output), to `at`, whose room reaches as far; returns
/// the end of the copy. Nearly every such text is copied in one piece, with
/// no test: a call to memcpy would cost more than the copy.
inline char* PutPadded(char* at, std::string_view text)
{
    std::memcpy(at, text.data(), kDecimalPadding);
    for (std::size_t done = kDecimalPadding; done < text.size(); done += kDecimalPadding)
        std::memcpy(at + done, text.data() + done, kDecimalPadding);
    return at + text.size();
}

/// Reads a number as GPX writes coordinates and elevations: XML white space
/// around it, an optional sign, digits with at most one decimal point and at
/// least one digit. Exponents, "NaN" and the like are not numbers here.
///
/// Writes at `at` the number's page form, the digits as written without white
/// space, '+' or the leading zeros of the integer part, with "0" before a
/// bare point and no point at the end ("-046.50" -> "-46.50", ".5" -> "0.5"),
/// which JavaScript and JSON both read as the value. Stores the value in
/// `value` and returns the end of what it wrote: at most text.size() + 1
/// bytes. Returns null, perhaps after writing some bytes, when `text` is no
/// such number or its value is not finite. With `padded`, `text` reaches
/// kDecimalPadding readable bytes further, and so does the room at `at`
/// beyond text.size() + 1 bytes.
template <bool padded = false>
char* PutDecimal(char* at, std::string_view text, double& value);

extern template char* PutDecimal<false>(char*, std::string_view, double&);
extern template char* PutDecimal<true>(char*, std::string_view, double&);

// The parts of the reader that the padded form inlines where it is called.
namespace decimal_detail {

// Powers of ten that a double holds exactly.
inline constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// Digits that always fit a double's 53-bit mantissa exactly.
inline constexpr std::ptrdiff_t kExactDigits = 15;

inline constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Eight bytes of text as one word, the first byte lowest.
inline std::uint64_t Word(const char* p)
{
    static_assert(std::endian::native == std::endian::little, "digits are read eight at a time, little-endian");
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// How many of the word's bytes are digits before the first that is not.
inline std::size_t LeadingDigits(std::uint64_t word)
{
    const std::uint64_t x = word ^ 0x3030303030303030; // digits become 0..9
    // A byte's high bit is set when it is above 9; no carry crosses bytes.
    const std::uint64_t above_nine = (((x & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | x) & 0x8080808080808080;
    return above_nine == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(above_nine)) / 8;
}

// The number the first `count` (1 to 8) bytes of the word write, in three
// multiplications rather than one a digit.
inline std::uint64_t DigitsValue(std::uint64_t word, std::size_t count)
{
    // The digits move to the top, so the bytes beyond them drop out and the
    // missing ones read as leading zeros.
    std::uint64_t x = (word ^ 0x3030303030303030) << (8 * (8 - count));
    x = x * 10 + (x >> 8);
    return (((x & 0x000000FF000000FF) * (100 + (1000000ULL << 32))) +
            (((x >> 16) & 0x000000FF000000FF) * (1 + (10000ULL << 32)))) >>
           32;
}

// The common coordinate, read with one look at its sixteen bytes: at most
// 16 bytes, an optional '-', digits with no leading zero and, perhaps, a point
// between digits; at most 8 digits either side and 15 in all. Then the text is
// its own page form. Returns null for anything else, which the general reader
// takes.
[[gnu::always_inline]] inline char* PutCommonDecimal(char* at, const char* p, std::size_t size, double& value)
{
    if (size == 0 || size > 16)
        return nullptr;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A digit, less '0', is 0..9: flipped to signed, below -118.
    const __m128i less_zero = _mm_xor_si128(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), _mm_set1_epi8(-128));
    const unsigned within = (1u << size) - 1;
    const unsigned digits =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(less_zero, _mm_set1_epi8(-118)))) & within;
    const unsigned points =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))) & within;
    const bool negative = p[0] == '-';
    const unsigned start = negative ? 1 : 0;
    if ((digits | points | start) != within || (points & (points - 1)) != 0)
        return nullptr;
    const unsigned whole_end =
        points != 0 ? static_cast<unsigned>(std::countr_zero(points)) : static_cast<unsigned>(size);
    const unsigned whole = whole_end - start;
    const unsigned fraction = points != 0 ? static_cast<unsigned>(size) - whole_end - 1 : 0;
    // No bare or trailing point, no leading zero, nothing an exact step cannot take.
    if (whole == 0 || whole > 8 || (points != 0 && fraction == 0) || fraction > 8 || whole + fraction > 15 ||
        (whole > 1 && p[start] == '0'))
        return nullptr;
    std::uint64_t mantissa = DigitsValue(Word(p + start), whole);
    if (fraction > 0)
        mantissa = mantissa * kPowersOfTen[fraction] + DigitsValue(Word(p + whole_end + 1), fraction);
    value = static_cast<double>(mantissa) / kExactPowersOfTen[fraction];
    if (negative)
        value = -value;
    std::memcpy(at, p, kDecimalPadding);
    return at + size;
}

} // namespace decimal_detail

/// PutDecimal<true>, with the common coordinate ("-46.522515") read where it
/// is called, without a call.
[[gnu::always_inline]] inline char* PutPaddedDecimal(char* at, std::string_view text, double& value)
{
    if (char* const end = decimal_detail::PutCommonDecimal(at, text.data(), text.size(), value))
        return end;
    return PutDecimal<true>(at, text, value);
}

/// The value of a decimal (as PutDecimal reads it), or none.
std::optional<double> DecimalValue(std::string_view text);

/// The page form of a decimal (as PutDecimal writes it), or none.
std::optional<std::string> DecimalPageForm(std::string_view text);

/// A decimal as a whole number of steps of 10^-decimals.
struct ScaledDecimal {
    std::int64_t steps = 0;
    int decimals = 0; // those written, at most the most asked for
};

/// A decimal in its page form (as PutDecimal writes it, with its `value`) in
/// steps of 10^-decimals, where decimals is the number written but at most
/// `most_decimals` (0 to 9): further digits round the last step, halves away
/// from zero. None when more than 18 digits would be kept.
std::optional<ScaledDecimal> ScaleDecimal(std::string_view page_form, double value, int most_decimals);

} // namespace plotwise
