/*
 * Writes collection pages from fuzz input and checks that what a page holds agrees with what its
 * writer reported; an empty string means a pass, other text names the first mismatch.
 * CheckCollection splits the input into a title and files and also checks their stats lines, while
 * CheckPartFile puts a part between two good GPX files. Both end in CheckCollectionPage, which
 * runs the text oracle first because that fills the page parts the later steps read. Packed runs
 * are then decoded and their counts compared with the section's JSON, the result and the settings.
 * Folders, files and finished pages are kept between calls.
 */
#include "collection_check.h"

#include "fuzz_files.h"
#include "io/file_error.h"
#include "page_text.h"
#include "stats/measure_file.h"
#include "values/utf8.h"

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <zlib.h>

namespace plotwise::fuzz {
namespace {

// Splitting stops once this many files are found, and the rest of the input is dropped.
constexpr std::size_t kMostFiles = 4;

// Collects six bits a letter and gives out a byte whenever eight are there. The first byte outside
// the alphabet ends the text, so padding does too, and leftover bits are dropped: "TWE=" brings 18
// bits, which give "Ma" and leave two over.
std::string Base64Decoded(std::string_view text)
{
    static const std::array<int, 256> values = [] {
        std::array<int, 256> table{};
        // Zero is the value of the letter A, so bytes outside the alphabet need a mark of their
        // own.
        table.fill(-1);
        const std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < letters.size(); ++i)
            table[static_cast<unsigned char>(letters[i])] = static_cast<int>(i);
        return table;
    }();
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = values[static_cast<unsigned char>(c)];
        if (value < 0)
            break;
        // Bits already given out move up and fall off the top, which is well defined for an
        // unsigned value. Only the low count bits still matter, 12 at the most.
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes += static_cast<char>(bits >> count & 0xFF);
        }
    }
    return bytes;
}

// Tabs and line breaks count as controls here too. The cast matters where char is signed: without
// it every byte of a multi-byte UTF-8 character would be negative and pass for a control.
bool HasControl(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            return true;
    return false;
}

// Reads the packed bytes of one file as the page's script reads them.
class PackReader {
public:
    // Keeps a view only, so the bytes must outlive the reader and the views that Bytes hands out.
    explicit PackReader(std::string_view bytes) : bytes_(bytes) {}

    bool AtEnd() const { return at_ == bytes_.size(); }

    // Seven bits a byte, lowest group first, with the top bit set while more follow: AC 02 is 44 +
    // 2 * 128 = 300. Gives nothing when the bytes run out or the value needs more than 64 bits.
    std::optional<std::uint64_t> Varint()
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ == bytes_.size())
                return std::nullopt;
            const auto byte = static_cast<unsigned char>(bytes_[at_++]);
            // The tenth byte has room for bit 63 alone, so anything above 1, a continuation bit
            // included, would overflow.
            if (shift == 63 && byte > 1)
                return std::nullopt;
            value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        return std::nullopt;
    }
    // The lowest bit holds the sign, which keeps small negative numbers short: 0, 1, 2, 3 stand
    // for 0, -1, 1, -2.
    std::optional<std::int64_t> Signed()
    {
        const auto value = Varint();
        if (!value)
            return std::nullopt;
        return static_cast<std::int64_t>(*value >> 1) ^ -static_cast<std::int64_t>(*value & 1);
    }
    std::optional<std::uint8_t> Byte()
    {
        if (at_ == bytes_.size())
            return std::nullopt;
        return static_cast<std::uint8_t>(bytes_[at_++]);
    }
    std::optional<std::string_view> Bytes(std::uint64_t count)
    {
        // Compared with what is left instead of added to the position, because a count read from
        // the bytes may be large enough to wrap the sum.
        if (count > bytes_.size() - at_)
            return std::nullopt;
        const std::string_view taken = bytes_.substr(at_, count);
        at_ += count;
        return taken;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Decodes a file's packed runs as docs/collection-page.md lays them out (a
// run in pieces, each a header and its columns); adds up their points and
// runs. Names are bytes the page decodes as UTF-8 and shows as text (a
// textarea's), so any bytes are safe there; they must be UTF-8 all the same.
std::string DecodePack(std::string_view bytes, std::uint64_t& points, std::uint64_t& runs)
{
    // The page reads numbers as doubles: none may exceed 2^53.
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    const auto exact = [](std::int64_t value) {
        return value <= std::int64_t{1} << 53 && value >= -(std::int64_t{1} << 53);
    };
    PackReader pack(bytes);
    // Empty until a piece has been read, so the first piece can never pass as a continuation.
    std::optional<std::uint8_t> run_element;
    for (std::uint64_t piece = 0; !pack.AtEnd(); ++piece) {
        const std::string at = "piece " + std::to_string(piece) + ": ";
        // Five header fields in fixed order. They are read before any is checked, and a missing
        // one is refused below before its value is used.
        const auto n = pack.Varint();
        const auto element = pack.Byte();
        const auto columns = pack.Byte();
        const auto more = pack.Byte();
        const auto decimals = pack.Byte();
        // A point takes more than one byte, so a count above the size of the pack cannot be true.
        // This bound also keeps the roundings and products of the count below from overflowing. Of
        // the flags, bit 0 continues a run and bit 1 announces segment starts; others are refused.
        if (!n || *n == 0 || *n > bytes.size() || !element || *element > 2 || !columns || !more || (*more & ~3U) != 0 ||
            !decimals || *decimals > 7)
            return at + "a bad header";
        const bool continues = (*more & 1U) != 0;
        if (continues && (run_element != element || (*columns & 128U) != 0))
            return at + "a piece that continues no run of its element, or names it again";
        if ((*columns & 1U) != 0 && pack.Byte().value_or(9) > 3)
            return at + "bad elevation decimals";
        // Bits 0 to 5 of the columns announce value columns: elevation, time, then four sensors.
        // Their decimals come here in bit order, ahead of all the values.
        if ((*columns & 2U) != 0) {
            const auto time_decimals = pack.Byte();
            const auto offset = pack.Signed();
            if (time_decimals.value_or(9) > 3 || !offset || *offset > 899 || *offset < -899)
                return at + "bad time decimals or offset";
        }
        for (unsigned bit = 2; bit < 6; ++bit)
            if ((*columns & (1U << bit)) != 0 && pack.Byte().value_or(9) > 3)
                return at + "bad sensor decimals";
        // Bit 7 announces the run's name, which only the piece that begins a run may carry.
        if ((*columns & 128U) != 0) {
            const auto length = pack.Varint();
            const auto name = length ? pack.Bytes(*length) : std::nullopt;
            if (!name || !IsUtf8(*name))
                return at + "a run name cut off or not UTF-8";
        }
        // Two levels share a byte, the earlier point in the low half. Three points take two bytes,
        // and the high half of the second must be zero.
        const auto levels = pack.Bytes((*n + 1) / 2);
        if (!levels || (*n % 2 == 1 && (static_cast<unsigned char>(levels->back()) >> 4) != 0))
            return at + "levels cut off, or a level after the last point";
        // The first pass reads all latitudes, the second all longitudes.
        std::int64_t limit = 90;
        for (int axis = 0; axis < 2; ++axis, limit = 180) {
            // The sum starts at zero in each piece, so a piece's coordinates do not depend on the
            // piece before it. The limit is scaled like the values: with two decimals a latitude
            // may reach 9000.
            std::int64_t value = 0;
            std::int64_t scale = 1;
            for (int i = 0; i < *decimals; ++i)
                scale *= 10;
            for (std::uint64_t i = 0; i < *n; ++i) {
                const auto delta = pack.Signed();
                // A difference can be any 64-bit number, and signed overflow is undefined, so the
                // addition itself has to be checked before the range is.
                if (!delta || __builtin_add_overflow(value, *delta, &value))
                    return at + "coordinates cut off";
                if (value > limit * scale || value < -limit * scale)
                    return at + "a coordinate off the globe";
            }
        }
        for (unsigned bit = 0; bit < 6; ++bit) {
            if ((*columns & (1U << bit)) == 0)
                continue;
            // One bit a point, lowest bit first, tells which points have a value; only those have
            // a difference in the column.
            const auto presence = pack.Bytes((*n + 7) / 8);
            if (!presence)
                return at + "a presence bitmap cut off";
            std::uint64_t present = 0;
            // Goes through the padding bits as well. With ten points the bitmap has 16 bits, and
            // the last six must be clear, or the count of values would be wrong.
            for (std::uint64_t i = 0; i < 8 * presence->size(); ++i) {
                const unsigned set = (static_cast<unsigned char>((*presence)[i / 8]) >> (i % 8)) & 1U;
                if (set != 0 && i >= *n)
                    return at + "a value past the last point";
                present += set;
            }
            // A column without values must not be announced at all.
            if (present == 0)
                return at + "a column with no value";
            std::int64_t value = 0;
            for (std::uint64_t i = 0; i < present; ++i) {
                const auto delta = pack.Signed();
                // Both the difference and the running sum are bounded, since either one is a
                // number the page has to hold exactly.
                if (!delta || __builtin_add_overflow(value, *delta, &value) || !exact(*delta) || !exact(value))
                    return at + "values cut off or beyond 2^53";
            }
        }
        // Bit 6 announces point names, each as the gap from the point named before, a length and
        // the bytes.
        if ((*columns & 64U) != 0) {
            const auto named = pack.Varint();
            if (!named || *named == 0 || *named > *n)
                return at + "a bad count of names";
            std::uint64_t index = 0;
            for (std::uint64_t i = 0; i < *named; ++i) {
                const auto gap = pack.Varint();
                const auto length = gap ? pack.Varint() : std::nullopt;
                const auto name = length ? pack.Bytes(*length) : std::nullopt;
                // Only the first gap may be zero, meaning point 0. A later zero would name the
                // same point twice.
                if (!name || (i > 0 && *gap == 0))
                    return at + "names cut off or out of order";
                // The index stays below the count, so the subtraction cannot wrap, while adding a
                // huge gap could. With five points and index 3, a gap of 1 reaches the last point
                // and 2 is refused.
                if (*gap >= *n - index)
                    return at + "a name past the piece's points";
                if (!IsUtf8(*name))
                    return at + "a name that is not UTF-8";
                index += *gap;
            }
        }
        if ((*more & 2U) != 0) {
            const auto starts = pack.Varint();
            if (!starts || *starts == 0 || *starts > *n)
                return at + "a bad count of segment starts";
            std::uint64_t index = 0;
            for (std::uint64_t i = 0; i < *starts; ++i) {
                const auto gap = pack.Varint();
                if (!gap || (i > 0 && *gap == 0) || *gap >= *n - index)
                    return at + "segment starts cut off, out of order or past the piece's points";
                // A run's first point begins a segment without being listed. Only a piece that
                // continues a run may list its own point 0.
                if (i == 0 && *gap == 0 && !continues)
                    return at + "a segment that starts a run";
                index += *gap;
            }
        }
        if (*n >= kExact)
            return at + "a count beyond 2^53";
        // The totals grow piece by piece, so after an error they cover just the pieces before it
        // and must not be used. A run cut into three pieces adds one run, by its first piece.
        points += *n;
        runs += continues ? 0 : 1;
        run_element = element;
    }
    return {};
}

// The title as a browser shows it: references decoded.
std::string DecodedTitle(std::string_view title)
{
    std::string text;
    for (std::size_t i = 0; i < title.size(); ++i) {
        if (title[i] != '&') {
            text += title[i];
            continue;
        }
        // Relies on CheckPageText having passed the title before: every ampersand is taken to open
        // a reference that a semicolon closes.
        const std::size_t end = title.find(';', i);
        const std::string_view reference = title.substr(i + 1, end - i - 1);
        if (reference == "amp")
            text += '&';
        else if (reference == "lt")
            text += '<';
        else if (reference == "gt")
            text += '>';
        else {
            // What is left is numeric: "&#39;" is read from its second character in base 10,
            // "&#x27;" from its third in base 16, and both give an apostrophe.
            const bool hex = reference[1] == 'x' || reference[1] == 'X';
            AppendUtf8(text, static_cast<char32_t>(
                                 std::stoul(std::string(reference.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10)));
        }
        // Stops on the semicolon; the loop's own step then passes it.
        i = end;
    }
    return text;
}

// The collection page of no inputs, whose elements every collection page
// has.
const std::string& ReferencePage()
{
    // Built on first use and kept, since it depends on no input.
    static const std::string page = [] {
        AssetlessWriter out;
        WriteCollectionPage(PageRequest{}, {}, "reference", out, SectionThreads{1});
        return out.text;
    }();
    return page;
}

// CheckOnePart compares two pages byte for byte, so both must come from the same request.
PageRequest CollectionRequest()
{
    PageRequest request;
    request.style = MapStyle::OpenStreet;
    return request;
}

} // namespace

// The first line is the title. A line starting with "@@ " names the file that follows it, and
// content before any such line goes under a default name. "T\nabc\n@@ b.gpx\nX" gives title T,
// track.gpx with "abc" and then a file with "X" named from "b.gpx".
CollectionInputs SplitCollectionInputs(std::string_view bytes)
{
    CollectionInputs inputs;
    // Without a line break the whole input is the title, and no file follows.
    const std::size_t title_end = std::min(bytes.find('\n'), bytes.size());
    inputs.title = bytes.substr(0, title_end);
    bytes.remove_prefix(std::min(title_end + 1, bytes.size()));
    std::string name = "track.gpx";
    bool named = false;
    for (;;) {
        // A header at the very start has no line break before it to search for, so it is tested
        // apart.
        const std::size_t next = bytes.starts_with("@@ ") ? 0 : bytes.find("\n@@ ");
        const std::size_t content_end = next == std::string_view::npos ? bytes.size() : next;
        // A named file is kept even when empty, so empty files are tried too. Empty content before
        // the first header makes no file.
        if (content_end > 0 || named)
            inputs.files.push_back({name, bytes.substr(0, content_end)});
        if (next == std::string_view::npos || inputs.files.size() == kMostFiles)
            break;
        bytes.remove_prefix(next == 0 ? 3 : next + 4);
        const std::size_t name_end = std::min(bytes.find('\n'), bytes.size());
        name = FileNameFrom(bytes.substr(0, name_end));
        named = true;
        bytes.remove_prefix(std::min(name_end + 1, bytes.size()));
    }
    return inputs;
}

// Walks the writer's results and the page's sections side by side, so both must be in the same
// order. The input at part_input is the one whose section may bear another name than its file.
std::string CheckCollectionPage(std::string_view page, const CollectionResult& result, std::string_view title,
                                std::size_t part_input)
{
    PageParts parts;
    if (std::string error = CheckPageText(page, ReferencePage(), LeadBytes::None, true, parts); !error.empty())
        return error;
    const std::string shown_title = DecodedTitle(parts.title);
    if (!IsUtf8(shown_title) || HasControl(shown_title))
        return "a title that shows as no text";
    // A clean title must come through unchanged. One with controls or broken UTF-8 cannot be shown
    // as it is, so there the check above has to do.
    if (IsUtf8(title) && !HasControl(title) && shown_title != title)
        return "title '" + shown_title + "' for '" + std::string(title) + "'";

    // Each file's packs come before its JSON.
    std::size_t pack = 0;
    std::size_t file = 0;
    std::uint64_t total_points = 0;
    std::uint64_t files = 0;
    std::string packed;
    for (std::size_t i = 0; i < result.inputs.size(); ++i) {
        const SectionResult& input = result.inputs[i];
        // An input without points, such as one that failed, has no section, so the section index
        // stays where it is.
        if (input.points == 0)
            continue;
        if (file == parts.files.size())
            return "no section for " + input.input;
        // Packs are given to files by address: those that lie before this section's JSON and were
        // not taken yet are its own. This works because the parts are views into one page.
        const char* const section_end = parts.files[file].data();
        packed.clear();
        while (pack < parts.packs.size() && parts.packs[pack].data() < section_end)
            packed += Base64Decoded(parts.packs[pack++]);
        // Each block was decoded by itself, as padding would end the decoding of joined text
        // early. The bytes are joined afterwards, so DecodePack sees the file's pieces as one
        // sequence.
        std::uint64_t points = 0;
        std::uint64_t runs = 0;
        if (std::string error = DecodePack(packed, points, runs); !error.empty())
            return "the packed runs of " + input.input + ": " + error;
        const nlohmann::json json = nlohmann::json::parse(parts.files[file++]);
        if (!json.is_object() || !json["points"].is_number_unsigned() || !json["runs"].is_number_unsigned() ||
            !json["name"].is_string())
            return "the section of " + input.input + " is no object with a name, points and runs";
        // Three counts must agree: what the JSON says, what the packs really hold and what the
        // writer reported.
        if (json["points"].get<std::uint64_t>() != points || json["runs"].get<std::uint64_t>() != runs ||
            input.points != points || input.runs != runs)
            return "the section of " + input.input + " says " + json["points"].dump() + " points and " +
                   json["runs"].dump() + " runs, and holds " + std::to_string(points) + " and " + std::to_string(runs);
        const std::string name = json["name"].get<std::string>();
        // A file name that is not UTF-8 cannot stand in JSON as it is, so such a name is not
        // compared.
        const std::string given = FileNameOf(input.input);
        // A part's section is named by the file it was made from.
        if (i != part_input && IsUtf8(given) && name != given)
            return "the section of " + input.input + " is named '" + name + "'";
        total_points += points;
        ++files;
    }
    // Anything left over here belongs to no input that reported points.
    if (file != parts.files.size() || pack != parts.packs.size())
        return "sections of no input";
    const nlohmann::json settings = nlohmann::json::parse(parts.settings);
    if (settings["files"] != files || settings["points"] != total_points || result.files != files ||
        result.points != total_points)
        return "the settings say " + settings["files"].dump() + " files and " + settings["points"].dump() +
               " points; the page holds " + std::to_string(files) + " and " + std::to_string(total_points);
    return {};
}

std::string CheckCollection(std::string_view bytes)
{
    // One folder serves all calls on a thread and is emptied once its files have been used.
    thread_local InputFolder folder;
    const CollectionInputs inputs = SplitCollectionInputs(bytes);
    std::vector<std::string> paths;
    for (const NamedInput& input : inputs.files) {
        // Two inputs of one name are one file written twice: the last one's.
        paths.push_back(folder.Write(input.name, input.bytes));
    }
    AssetlessWriter page;
    const CollectionResult result =
        WriteCollectionPage(CollectionRequest(), paths, inputs.title, page, SectionThreads{1});
    // --stats --json of the same files: a line each, and their total.
    TrackFigures total;
    // Goes over the paths, not the distinct files, so a name given twice is measured and added
    // twice, just as the page gets it twice.
    for (const std::string& path : paths) {
        try {
            const MeasuredFile measured = MeasureTrackFile(path);
            if (std::string error = CheckStatsLine(path, measured.figures); !error.empty())
                return error;
            AddFileFigures(total, measured.figures);
        } catch (const FileError&) {
        }
    }
    if (std::string error = CheckStatsLine(std::nullopt, total); !error.empty())
        return "the total: " + error;
    // Measuring reads the files again, so they can go only now.
    folder.Clear();
    // The page check goes by the results alone, and an input missing from both results and page
    // would slip past it.
    if (result.inputs.size() != paths.size())
        return "results for " + std::to_string(result.inputs.size()) + " of " + std::to_string(paths.size()) +
               " inputs";
    return CheckCollectionPage(page.text, result, inputs.title);
}

namespace {

// The part with the checksum of each of its records made right, as part
// files lay them out (docs/collection-page.md), so that a changed byte
// reaches the checks behind the checksum.
std::string WithChecksums(std::string_view part)
{
    // After the first line come records of one byte, a four-byte length with its lowest byte
    // first, the content and a four-byte CRC. A record with two bytes of content takes 5 + 2 + 4 =
    // 11.
    std::string fixed(part);
    std::size_t at = fixed.find('\n');
    if (at == std::string::npos)
        return fixed;
    for (++at; at + 5 <= fixed.size();) {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<std::uint32_t>(static_cast<unsigned char>(fixed[at + 1 + i])) << (8 * i);
        // Each subtraction is covered by the test before it, so a huge length cannot wrap. A
        // record that is cut off ends the loop, and the bytes from there on stay as they were.
        if (length > fixed.size() - at - 5 || fixed.size() - at - 5 - length < 4)
            break;
        // The checksum covers the leading byte and the length as well as the content.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(fixed.data() + at), static_cast<uInt>(5 + length)));
        for (int i = 0; i < 4; ++i)
            fixed[at + 5 + length + i] = static_cast<char>(crc >> (8 * i));
        at += 9 + length;
    }
    return fixed;
}

// Puts the part between two uses of one good GPX file. A part that is refused must leave the page
// exactly as the GPX files alone make it, and one that is accepted must pass the checks of any
// collection page.
std::string CheckOnePart(std::string_view part)
{
    constexpr std::string_view kGpx = R"(<gpx><trk><name>a &lt;b&gt;</name><trkseg>
<trkpt lat="46.5" lon="7.9"><ele>1000</ele><time>2024-05-01T10:00:00Z</time><name>x&amp;y</name></trkpt>
<trkpt lat="46.6" lon="7.8"><ele>1010</ele><time>2024-05-01T10:10:00Z</time></trkpt>
</trkseg></trk></gpx>)";
    thread_local MemoryFile gpx_file;
    thread_local MemoryFile part_file;
    thread_local std::string without_part;
    // Empty means not made yet: the page to compare with is written once a thread, from the same
    // GPX file given twice.
    if (without_part.empty()) {
        gpx_file.Set(kGpx);
        AssetlessWriter page;
        WriteCollectionPage(CollectionRequest(), {gpx_file.path(), gpx_file.path()}, "page", page, SectionThreads{1});
        without_part = page.text;
    }
    part_file.Set(part);
    AssetlessWriter page;
    const CollectionResult result = WriteCollectionPage(
        CollectionRequest(), {gpx_file.path(), part_file.path(), gpx_file.path()}, "page", page, SectionThreads{1});
    if (result.inputs.size() != 3 || !result.inputs[0].error.empty() || !result.inputs[2].error.empty())
        return "the GPX files beside the part are not whole";
    if (!result.inputs[1].error.empty()) {
        // Comparing whole pages also catches a part refused only after some of it was written.
        if (page.text != without_part)
            return "the part is left out (" + result.inputs[1].error + ") but the page is not that of the others";
        return {};
    }
    // The part is input 1, whose section name is not held against the path it was read from.
    return CheckCollectionPage(page.text, result, "page", 1);
}

} // namespace

std::string CheckPartFile(std::string_view part)
{
    const std::string fixed = WithChecksums(part);
    if (std::string error = CheckOnePart(fixed); !error.empty())
        return "with its checksums made right: " + error;
    // The bytes as given are tried as well, but only for odd sizes and only if mending changed
    // them, as otherwise the same page would be checked twice.
    if (part.size() % 2 == 1 && fixed != part)
        return CheckOnePart(part);
    return {};
}

} // namespace plotwise::fuzz
