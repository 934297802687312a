#include "values/charset.h"

#include "values/ascii.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <algorithm>
#include <climits>
#include <iterator>

namespace plotwise {
namespace {

struct Labels {
    BrowserCharset charset;
    std::initializer_list<std::string_view> names;
};

// The Encoding Standard's names of the sets that BrowserCharset tells apart.
const Labels kLabels[] = {
    {BrowserCharset::Utf8, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
    {BrowserCharset::Windows1252,
     {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1",
      "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    {BrowserCharset::ShiftJis,
     {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
    {BrowserCharset::Gb18030,
     {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk",
      "gb18030"}},
    {BrowserCharset::Big5, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    {BrowserCharset::EucKr,
     {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
      "ksc_5601", "windows-949"}},
    {BrowserCharset::Replacement,
     {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
};

// ICU's decoder nearest to the browser's for each set; for other names, the
// name itself, and where ICU knows none, what a browser falls back to.
const char* IcuNameOf(BrowserCharset charset)
{
    switch (charset) {
    case BrowserCharset::Windows1252:
        return "windows-1252";
    case BrowserCharset::ShiftJis:
        return "windows-31j";
    case BrowserCharset::Gb18030:
        return "gb18030";
    case BrowserCharset::Big5:
        return "Big5-HKSCS";
    case BrowserCharset::EucKr:
        return "windows-949";
    case BrowserCharset::Utf8:
    case BrowserCharset::Replacement: // never a file's set: its pages say utf-8
    case BrowserCharset::Other:
        break;
    }
    return nullptr;
}

// Bytes that are no character become U+FFFD, as in a browser (ICU's own
// choice is U+001A for some sets).
extern "C" void ReplacementCharacter(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                     UConverterCallbackReason reason, UErrorCode* status)
{
    if (reason > UCNV_IRREGULAR)
        return;
    static constexpr UChar kReplacement = 0xFFFD;
    *status = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, status);
}

} // namespace

BrowserCharset BrowserCharsetOf(std::string_view label)
{
    const std::string lower = AsciiLowerCase(label);
    for (const Labels& labels : kLabels)
        if (std::find(labels.names.begin(), labels.names.end(), lower) != labels.names.end())
            return labels.charset;
    return BrowserCharset::Other;
}

struct Utf8FromCharset::Converter {
    UConverter* icu = nullptr;
    ~Converter() { ucnv_close(icu); }
};

Utf8FromCharset::Utf8FromCharset(std::string_view declared)
{
    const BrowserCharset charset = BrowserCharsetOf(declared);
    if (charset == BrowserCharset::Utf8)
        return;
    converter_ = std::make_unique<Converter>();
    UErrorCode status = U_ZERO_ERROR;
    const char* icu_name = IcuNameOf(charset);
    const std::string own_name(declared);
    converter_->icu = ucnv_open(icu_name != nullptr ? icu_name : own_name.c_str(), &status);
    if (U_FAILURE(status) || converter_->icu == nullptr) {
        status = U_ZERO_ERROR;
        converter_->icu = ucnv_open(IcuNameOf(BrowserCharset::Windows1252), &status);
    }
    if (U_FAILURE(status)) {
        converter_.reset(); // no decoder at all: the bytes go as they are
        return;
    }
    ucnv_setToUCallBack(converter_->icu, ReplacementCharacter, nullptr, nullptr, nullptr, &status);
}

Utf8FromCharset::~Utf8FromCharset() = default;

void Utf8FromCharset::Append(std::string& out, std::string_view bytes)
{
    if (!converter_ || bytes.empty() || bytes.size() > INT_MAX / 4) {
        out += bytes;
        return;
    }
    // A byte of any of these sets is at most three bytes of UTF-8, and a
    // pair of bytes at most four.
    const std::size_t start = out.size();
    out.resize(start + 3 * bytes.size() + 4);
    for (int tries = 0; tries < 2; ++tries) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetToUnicode(converter_->icu);
        const int32_t written =
            ucnv_toAlgorithmic(UCNV_UTF8, converter_->icu, out.data() + start, static_cast<int32_t>(out.size() - start),
                               bytes.data(), static_cast<int32_t>(bytes.size()), &status);
        if (U_SUCCESS(status)) {
            out.resize(start + static_cast<std::size_t>(written));
            return;
        }
        if (status != U_BUFFER_OVERFLOW_ERROR)
            break;
        // A set that makes more of a byte: as much room as it said it needs.
        out.resize(start + static_cast<std::size_t>(written) + 1);
    }
    out.resize(start);
}

} // namespace plotwise
