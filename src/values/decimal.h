#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace plotwise {

/// How many bytes past its end the padded form of PutDecimal may read from a
/// text and write to its room: short numbers are copied in one piece.
inline constexpr std::size_t kDecimalPadding = 16;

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

/// The value of a decimal (as PutDecimal reads it), or none.
std::optional<double> DecimalValue(std::string_view text);

/// The page form of a decimal (as PutDecimal writes it), or none.
std::optional<std::string> DecimalPageForm(std::string_view text);

} // namespace plotwise
