/*
 * Writes one file's section of a collection page as its data arrives: script elements of base64,
 * then one of JSON. Packed cuts the bytes into chunks and passes them to Encode, which holds back
 * the one or two that don't yet make a group of three. File comes last, as it flushes those and
 * closes the open chunk.
 */
#include "pages/collection_sections.h"

#include "pages/base64.h"
#include "pages/keyless_page.h"
#include "stats/figures_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace plotwise {
namespace {

constexpr std::string_view kChunkStart = R"~(<script type="application/octet-stream" class="plotwise-pack">)~";
constexpr std::string_view kFileStart = R"~(<script type="application/json" class="plotwise-file">)~";
constexpr std::string_view kScriptEnd = "</script>\r\n";

} // namespace

std::string FileJson(std::string_view name, std::uint64_t points, std::uint64_t runs, std::string_view figures_json)
{
    // Written a member at a time: a JSON object would allocate as it goes,
    // and a failed allocation then would end the program.
    std::string json = R"~({"name":)~";
    json += JsonText(nlohmann::ordered_json(std::string(name)));
    json += R"~(,"points":)~" + std::to_string(points);
    json += R"~(,"runs":)~" + std::to_string(runs);
    json += R"~(,"figures":)~";
    json += figures_json;
    json += '}';
    return json;
}

void PageSection::Packed(std::string_view bytes)
{
    while (!bytes.empty()) {
        if (!chunk_open_) {
            page_.Write(kChunkStart);
            chunk_open_ = true;
            in_chunk_ = 0;
            started_ = true;
        }
        // One call may span chunks: with 10 bytes of room left and 25 given, 10 fill this chunk
        // and the next takes 15.
        const std::size_t take = std::min(kChunkBytes - in_chunk_, bytes.size());
        in_chunk_ += take;
        Encode(bytes.substr(0, take), in_chunk_ == kChunkBytes);
        bytes.remove_prefix(take);
        if (in_chunk_ == kChunkBytes) {
            page_.Write(kScriptEnd);
            chunk_open_ = false;
        }
    }
}

void PageSection::File(std::string_view json)
{
    if (chunk_open_) {
        // An open chunk may still have one or two bytes in the carry; they must go out, padded,
        // before the element closes.
        Encode({}, true);
        page_.Write(kScriptEnd);
        chunk_open_ = false;
    }
    page_.Write(kFileStart);
    page_.Write(PageJsonText(json));
    page_.Write(kScriptEnd);
    started_ = true;
}

void PageSection::Encode(std::string_view bytes, bool last)
{
    // A block of base64 at a time, from a multiple of 3 bytes.
    constexpr std::size_t kBlock = 48 * 1024;
    // With 2 bytes carried and 5 given, one completes the carried group, three are encoded and one
    // is carried on.
    if (!carry_.empty()) {
        const std::size_t fill = std::min(3 - carry_.size(), bytes.size());
        carry_ += bytes.substr(0, fill);
        bytes.remove_prefix(fill);
        if (carry_.size() < 3 && !last)
            return;
        text_.clear();
        AppendBase64(text_, carry_);
        page_.Write(text_);
        carry_.clear();
    }
    while (!bytes.empty()) {
        std::size_t take = std::min(kBlock, bytes.size());
        // Base64 padding may stand only at an element's end, so any piece but the last is cut to a
        // multiple of 3.
        if (!last || take < bytes.size())
            take -= take % 3;
        if (take == 0)
            break;
        text_.clear();
        AppendBase64(text_, bytes.substr(0, take));
        page_.Write(text_);
        bytes.remove_prefix(take);
    }
    carry_ += bytes;
}

} // namespace plotwise
