#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace plotwise {

/// The character sets a browser tells apart by the name a page declares, as
/// far as this program treats them differently (the WHATWG Encoding
/// Standard's names and decoders).
enum class BrowserCharset {
    Utf8,
    Windows1252, // also every name of ISO-8859-1, Latin-1 and ASCII
    ShiftJis,
    Gb18030, // also GBK and GB2312
    Big5,
    EucKr,
    // The "replacement" decoder, which turns a whole page into one U+FFFD: a
    // page in such a set would show nothing at all.
    Replacement,
    Other, // any other name, read by its own decoder if there is one
};

/// The character set a browser reads for the declared name `label` (any case).
BrowserCharset BrowserCharsetOf(std::string_view label);

/// Text of the character set a file declares, made UTF-8 as a browser reads
/// that set: for a page that holds the text of files of several sets.
class Utf8FromCharset {
public:
    explicit Utf8FromCharset(std::string_view declared);
    ~Utf8FromCharset();
    Utf8FromCharset(const Utf8FromCharset&) = delete;
    Utf8FromCharset& operator=(const Utf8FromCharset&) = delete;

    /// Appends `bytes` to `out` as UTF-8; bytes that are no character of
    /// the set become U+FFFD.
    void Append(std::string& out, std::string_view bytes);

private:
    struct Converter;
    std::unique_ptr<Converter> converter_; // none for UTF-8
};

} // namespace plotwise
