#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

namespace plotwise::testing_support {

/// What a page writes for a coordinate or elevation text, worked out apart
/// from the program's reader: XML white space around an optional sign and
/// digits with at most one point; written without the space, '+' and
/// leading zeros, with "0" before a bare point and none after the digits.
/// None when the text is no such number or its value is not finite.
inline std::optional<std::string> ReferencePageForm(const std::string& text)
{
    static const std::regex kDecimal(R"(^[ \t\r\n]*([-+]?)(\d*)(?:\.(\d*))?[ \t\r\n]*$)");
    std::smatch parts;
    if (!std::regex_match(text, parts, kDecimal) || parts[2].length() + parts[3].length() == 0)
        return std::nullopt;
    std::string whole = parts[2].str();
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    std::string form = parts[1].str() == "-" ? "-" : "";
    form += whole.empty() ? "0" : whole;
    if (parts[3].length() > 0)
        form += "." + parts[3].str();
    if (!std::isfinite(std::strtod(form.c_str(), nullptr)))
        return std::nullopt;
    return form;
}

/// True when a latitude and a longitude both read as ReferencePageForm
/// reads them, and lie on the globe.
inline bool ReferenceOnGlobe(const std::string& lat, const std::string& lon)
{
    const auto lat_form = ReferencePageForm(lat);
    const auto lon_form = ReferencePageForm(lon);
    return lat_form && lon_form && std::abs(std::strtod(lat_form->c_str(), nullptr)) <= 90 &&
           std::abs(std::strtod(lon_form->c_str(), nullptr)) <= 180;
}

} // namespace plotwise::testing_support
