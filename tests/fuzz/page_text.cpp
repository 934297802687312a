/*
 * Checks the text of a keyless page, element by element, against a reference page of the same
 * kind, and checks the line of figures against the JSON library's form. AssetlessWriter first
 * stores a page with its carried files shrunk to marks. Split cuts page and reference into
 * elements, and CheckPageText walks both lists together: blocks of data may come in any number,
 * the rest must follow the reference's order. Views of the variable content are collected in
 * PageParts and point into the caller's page, which must outlive them unchanged. The string checks
 * answer with nothing, or with the first thing found wrong.
 */
#include "page_text.h"

#include "pages/keyless_assets.h"
#include "stats/figures_json.h"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>

namespace plotwise::fuzz {
namespace {

// The files a keyless page carries, each written by one Write() of the
// whole array; the writer keeps a mark in their place.
const std::array<std::string_view, 6>& Assets()
{
    using namespace keyless_assets;
    // The position in this array is the digit in the mark: kLeafletJs becomes '0', kPageCss '5'.
    // More than ten entries would run past '9'.
    static const std::array<std::string_view, 6> assets{kLeafletJs,   kLeafletCss, kLayersPng,
                                                        kLayers2xPng, kPageJs,     kPageCss};
    return assets;
}

char Lower(char c)
{
    // ASCII letters only, whatever the locale; bytes beyond ASCII stay as they are.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Where `part`, which starts with '<' and is in lower case, is next in
// `text` in any case.
std::size_t FindNoCase(std::string_view text, std::string_view part, std::size_t from = 0)
{
    // Only places holding '<' are tried, so the comparison below can start at the second
    // character. Once `part` no longer fits, no later place can hold it either, and the search
    // ends.
    for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (at + part.size() > text.size())
            break;
        std::size_t i = 1;
        while (i < part.size() && Lower(text[at + i]) == part[i])
            ++i;
        if (i == part.size())
            return at;
    }
    return std::string_view::npos;
}

bool IsLead(unsigned char byte, LeadBytes lead_bytes)
{
    // Shift_JIS has two ranges of lead bytes; 0xA0 to 0xDF between them are not leads and stand
    // alone. With LeadBytes::None no byte is a lead.
    if (lead_bytes == LeadBytes::ShiftJis)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return lead_bytes == LeadBytes::Wide && byte >= 0x81 && byte <= 0xFE;
}

// One element of the page as the browser's tokenizer splits it: a tag, and
// for the elements whose content is raw text (script, style, title), that
// content and the end tag.
struct Element {
    // Includes the angle brackets and the attributes, so comparing tags compares all of them.
    std::string_view tag;
    std::string_view name;
    // Unset for elements that are not raw text, which differs from an empty content:
    // `<title></title>` has one of length 0.
    std::optional<std::string_view> content;
};

constexpr std::array<std::string_view, 3> kRawTextElements{"script", "style", "title"};

// Cuts `page` from front to back, with `at` just behind the last element. Tags are not nested or
// paired here: an end tag such as `</div>` becomes an element of its own, so that a list compares
// in order.
std::string Split(std::string_view page, std::vector<Element>& elements)
{
    std::size_t at = 0;
    while (at < page.size()) {
        const std::size_t open = page.find('<', at);
        if (open == std::string_view::npos)
            break;
        // Only line breaks may stand between elements. Any other byte, even a space, would be text
        // that a browser shows or that came from a file.
        for (std::size_t i = at; i < open; ++i)
            if (page[i] != '\r' && page[i] != '\n')
                return "text outside the page's elements at byte " + std::to_string(i);
        if (page.substr(open, 4) == "<!--")
            return "a comment in the page";
        // The first '>' ends the tag, even inside a quoted attribute: of `<a title="x>y">` the
        // rest `y">` is then refused as text outside the elements.
        const std::size_t close = page.find('>', open);
        if (close == std::string_view::npos)
            return "a tag not closed";
        Element element;
        element.tag = page.substr(open, close + 1 - open);
        std::size_t name_end = open + 1;
        // `<br/>` gives the name "br". In `</div>` the '/' stops the loop at once and the name is
        // empty, so an end tag never matches a raw text element below.
        while (name_end < close && page[name_end] != ' ' && page[name_end] != '>' && page[name_end] != '/')
            ++name_end;
        element.name = page.substr(open + 1, name_end - open - 1);
        at = close + 1;
        for (const std::string_view raw : kRawTextElements) {
            if (element.name != raw)
                continue;
            const std::string end_tag = "</" + std::string(raw);
            // Searched in any case, because a browser ends a script at `</SCRIPT` too. The exact
            // comparison that follows accepts only the lower-case form closed at once by '>', so
            // an end that slipped in as `</SCRIPT>` or `</script >` is reported.
            const std::size_t end = FindNoCase(page, end_tag, at);
            if (end == std::string_view::npos)
                return "a " + std::string(raw) + " element not closed";
            if (page.substr(end, end_tag.size() + 1) != end_tag + ">")
                return "a " + std::string(raw) + " element ended by '" +
                       std::string(page.substr(end, end_tag.size() + 1)) + "'";
            element.content = page.substr(at, end - at);
            // Steps over the end tag and its '>': 8 + 1 bytes for `</script>`. The end tag of a
            // raw text element thus never becomes an element itself.
            at = end + end_tag.size() + 1;
        }
        elements.push_back(element);
    }
    for (std::size_t i = at; i < page.size(); ++i)
        if (page[i] != '\r' && page[i] != '\n')
            return "text after the page's last element";
    return {};
}

bool IsAssetMark(std::string_view content)
{
    // With six assets the middle byte runs from '0' to '5'. CheckPageText uses this only to word
    // its error when a place holds a different file.
    return content.size() == 3 && content[0] == '\x01' && content[2] == '\x01' && content[1] >= '0' &&
           content[1] < static_cast<char>('0' + Assets().size());
}

// The kinds of blocks of data a keyless page may hold any number of.
enum class Block { None, Points, Pack, File, Tiles };

// Tags are compared whole, so a block with one more attribute or another order of them is None,
// and is then held to the reference like any element.
Block BlockOf(std::string_view tag)
{
    if (tag == R"(<script type="application/json" class="plotwise-points">)")
        return Block::Points;
    if (tag == R"(<script type="application/octet-stream" class="plotwise-pack">)")
        return Block::Pack;
    if (tag == R"(<script type="application/json" class="plotwise-file">)")
        return Block::File;
    constexpr std::string_view kTiles = R"(<script type="application/json" class="plotwise-tiles" data-zoom=")";
    if (tag.starts_with(kTiles) && tag.ends_with("\">")) {
        // A tag ending in `data-zoom=">` meets both tests with a single quote. The length then
        // wraps round, substr takes what is left, and the '>' fails the digit test.
        const std::string_view zoom = tag.substr(kTiles.size(), tag.size() - kTiles.size() - 2);
        // One or two digits without a leading zero: "0" and "12" pass, "07" and "123" do not.
        if (zoom.empty() || zoom.size() > 2 || (zoom.size() == 2 && zoom[0] == '0'))
            return Block::None;
        for (const char c : zoom)
            if (c < '0' || c > '9')
                return Block::None;
        return Block::Tiles;
    }
    return Block::None;
}

std::string CheckBase64(std::string_view text)
{
    // An empty block passes, as 0 is a multiple of 4.
    if (text.size() % 4 != 0)
        return "a packed block whose length is no multiple of 4";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool letter =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        // '=' may stand only in the last two places: at 6 and 7 in a block of 8 characters.
        if (!letter && !(c == '=' && i + 2 >= text.size()))
            return "a packed block that is not base64";
    }
    return {};
}

std::string CheckTitle(std::string_view title)
{
    // The title's text is shown as it is, with character references decoded:
    // it may hold nothing that a browser reads differently in another set,
    // nor a line break. DEL is text, if not a visible one.
    for (std::size_t i = 0; i < title.size(); ++i) {
        // Without the cast, bytes from 0x80 on could be negative and be reported under the wrong
        // number.
        const auto byte = static_cast<unsigned char>(title[i]);
        if (byte < 0x20 || byte >= 0x80 || byte == '<' || byte == '>')
            return "title holds byte " + std::to_string(byte);
        if (byte != '&')
            continue;
        const std::size_t end = title.find(';', i);
        if (end == std::string_view::npos)
            return "title holds a lone '&'";
        const std::string_view reference = title.substr(i + 1, end - i - 1);
        if (reference != "amp" && reference != "lt" && reference != "gt") {
            std::uint32_t code = 0;
            bool number = reference.size() > 1 && reference[0] == '#';
            const bool hex = number && (reference[1] == 'x' || reference[1] == 'X');
            for (const char c : reference.substr(hex ? 2 : 1)) {
                const int digit = c >= '0' && c <= '9'          ? c - '0'
                                  : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
                // Tested before the digit is added, so a `code` that still counts is at most
                // 0x10FFFF and times 16 fits 32 bits. Once `number` is false it stays false, and
                // what `code` becomes no longer matters.
                number = number && digit >= 0 && code < 0x110000;
                // `&#233;` goes through 2 and 23 to 233, which is accepted; `&#65;` ends at 65,
                // below 0x80, and is refused, as ASCII needs no number.
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(std::max(digit, 0));
            }
            if (!number || reference.size() == (hex ? 2U : 1U) || code < 0x80 || code > 0x10FFFF ||
                (code >= 0xD800 && code <= 0xDFFF))
                return "title holds '&" + std::string(reference) + ";', which is not a character's reference";
        }
        // The loop's ++i then steps past the ';'.
        i = end;
    }
    return {};
}

} // namespace

void AssetlessWriter::Write(std::string_view bytes)
{
    const auto& assets = Assets();
    for (std::size_t i = 0; i < assets.size(); ++i) {
        // Compares address and size, not bytes: this costs the same for a large file as for a
        // small one, but a copy of an asset, or one written in pieces, would be stored in full.
        if (bytes.data() == assets[i].data() && bytes.size() == assets[i].size()) {
            text += '\x01';
            text += static_cast<char>('0' + i);
            text += '\x01';
            return;
        }
    }
    text.append(bytes);
}

bool IsUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only codes beyond
        // U+10FFFF. They get length 0, as does a continuation byte where a character should begin.
        const std::size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                                   : byte >= 0xE0 && byte <= 0xEF ? 3
                                   : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                                  : 0;
        if (length == 0 || i + length > text.size())
            return false;
        // Keeps the lead byte's own bits of the code: 5, 4 or 3. For E2 82 AC the code goes from
        // 0x2 through 0x82 to 0x20AC.
        char32_t code = byte & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // The smallest code that needs this length. E0 80 80 has a valid shape but gives 0, less
        // than 0x800, and is refused as overlong.
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string CheckJsonText(std::string_view text, LeadBytes lead_bytes, bool utf8)
{
    // Pages write '<' in JSON as \u003c, and names as markup with &lt;:
    // nothing can end the script or open a comment.
    if (text.find('<') != std::string_view::npos)
        return "JSON holding '<'";
    if (utf8) {
        if (!IsUtf8(text))
            return "JSON that is not UTF-8";
        if (!nlohmann::json::accept(text))
            return "text that is not JSON";
        return {};
    }
    // The parser takes only UTF-8, so characters of other sets are replaced by 'a' in a copy; only
    // the structure of the JSON is then judged.
    std::string decoded(text);
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const auto byte = static_cast<unsigned char>(decoded[i]);
        if (IsLead(byte, lead_bytes) && i + 1 < decoded.size() && static_cast<unsigned char>(decoded[i + 1]) >= 0x40 &&
            decoded[i + 1] != 0x7F) {
            // Both bytes go, since the second may look like ASCII: in Shift_JIS 0x83 0x5C is one
            // character, and a 0x5C left behind would be read as a backslash. A quote, 0x22, is
            // below 0x40 and so is never swallowed by a lead byte before it.
            decoded[i] = decoded[i + 1] = 'a';
            ++i;
        } else if (byte >= 0x80)
            decoded[i] = 'a';
    }
    if (!nlohmann::json::accept(decoded))
        return "text that is not JSON";
    return {};
}

std::string CheckPageText(std::string_view page, std::string_view reference, LeadBytes lead_bytes, bool utf8,
                          PageParts& parts)
{
    // `parts` is added to and not cleared, so each page needs a fresh one.
    if (utf8 && !IsUtf8(page))
        return "a page that is not UTF-8";
    std::vector<Element> elements;
    if (std::string error = Split(page, elements); !error.empty())
        return error;
    std::vector<Element> expected;
    if (std::string error = Split(reference, expected); !error.empty())
        return "the reference page: " + error;

    // Index of the reference element due next. Blocks of data are skipped on both sides and do not
    // move the two lists apart.
    std::size_t next = 0;
    for (const Element& element : elements) {
        const Block block = BlockOf(element.tag);
        if (block != Block::None) {
            // Always set: each tag BlockOf knows is a script, and Split gives scripts a content.
            const std::string_view content = *element.content;
            std::string error;
            switch (block) {
            case Block::Points:
                parts.points.push_back(content);
                error = content.starts_with('[') ? CheckJsonText(content, lead_bytes, utf8) : "no array";
                break;
            case Block::Pack:
                parts.packs.push_back(content);
                error = CheckBase64(content);
                break;
            case Block::File:
                parts.files.push_back(content);
                error = content.starts_with('{') ? CheckJsonText(content, lead_bytes, utf8) : "no object";
                break;
            case Block::Tiles:
                parts.tiles.push_back(content);
                error = content.starts_with('{') ? CheckJsonText(content, lead_bytes, utf8) : "no object";
                break;
            case Block::None:
                break;
            }
            if (!error.empty())
                return "a block " + std::string(element.tag) + ": " + error;
            continue;
        }
        // Every other element is the page's own, as the reference has it.
        while (next < expected.size() && BlockOf(expected[next].tag) != Block::None)
            ++next;
        if (next == expected.size())
            return "an element the page does not write: " + std::string(element.tag.substr(0, 200));
        // A missing element shows here as a mismatch with the one after it, or after the loop if
        // it was the last.
        const Element& own = expected[next++];
        if (element.tag != own.tag)
            return "element " + std::string(element.tag.substr(0, 200)) + " where the page writes " +
                   std::string(own.tag);
        if (element.name == "title") {
            // The title is checked by itself and not compared, as the reference has another one.
            parts.title = *element.content;
            if (std::string error = CheckTitle(parts.title); !error.empty())
                return error;
            continue;
        }
        if (element.tag == R"(<script type="application/json" id="plotwise-settings">)") {
            parts.settings = *element.content;
            if (std::string error = CheckJsonText(parts.settings, lead_bytes, utf8); !error.empty())
                return "settings: " + error;
            continue;
        }
        // Compares two optionals: elements without content are equal, and a carried file is equal
        // when its mark is.
        if (element.content != own.content) {
            if (element.content && IsAssetMark(*element.content))
                return "the page carries another file in " + std::string(element.tag);
            return "the content of " + std::string(element.tag) + " changed";
        }
    }
    while (next < expected.size() && BlockOf(expected[next].tag) != Block::None)
        ++next;
    if (next != expected.size())
        return "the page lacks its element " + std::string(expected[next].tag);
    return {};
}

std::string CheckStatsLine(std::optional<std::string_view> file, const TrackFigures& figures)
{
    const std::string line = FileFiguresJsonText(file, figures);
    if (line.find('\n') != std::string::npos || !IsUtf8(line))
        return "--stats --json: not one line of UTF-8: " + line.substr(0, 400);
    // With false as third argument a failed parse gives a discarded value instead of an exception.
    // The ordered type keeps the keys as read, so the comparison below also sees their order.
    const nlohmann::ordered_json read = nlohmann::ordered_json::parse(line, nullptr, false);
    if (read.is_discarded() || !read.is_object())
        return "--stats --json: not a JSON object: " + line.substr(0, 400);
    nlohmann::ordered_json library = FileFiguresJson(file.value_or(""), figures);
    if (!file)
        library["file"] = nullptr;
    // The same keys in the same order, the same values: numbers are written
    // so that they read back as themselves; a file name or sport that is not
    // UTF-8 as the library writes it.
    if ((file && !IsUtf8(*file)) || (figures.sport && !IsUtf8(*figures.sport)))
        library = nlohmann::ordered_json::parse(JsonText(library));
    if (read != library)
        return "--stats --json: '" + line.substr(0, 400) + "' where the JSON library writes '" +
               JsonText(library).substr(0, 400) + "'";
    // Compared with the argument itself, since the two forms above could both have the name wrong
    // in the same way.
    if (file && IsUtf8(*file) && read["file"] != std::string(*file))
        return "--stats --json: the file '" + std::string(*file) + "' named " + read["file"].dump();
    return {};
}

} // namespace plotwise::fuzz
