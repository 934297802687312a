#include "pages/collection_sections.h"

#include "pages/base64.h"
#include "pages/keyless_page.h"
#include "stats/figures_json.h"

#include <nlohmann/json.hpp>

namespace plotwise {
namespace {

constexpr std::string_view kChunkStart = R"~(<script type="application/octet-stream" class="plotwise-pack">)~";
constexpr std::string_view kFileStart = R"~(<script type="application/json" class="plotwise-file">)~";
constexpr std::string_view kScriptEnd = "</script>\r\n";

} // namespace

std::string FileJson(std::string_view name, std::uint64_t points, std::uint64_t runs, std::string_view figures_json)
{
    nlohmann::ordered_json file;
    file["name"] = std::string(name);
    file["points"] = points;
    file["runs"] = runs;
    std::string json = JsonText(file);
    json.pop_back();
    json += R"~(,"figures":)~";
    json += figures_json;
    json += '}';
    return json;
}

void PageSection::Packed(std::string_view bytes)
{
    pending_ += bytes;
    while (pending_.size() >= kChunkBytes)
        WriteChunk(kChunkBytes);
}

void PageSection::File(std::string_view json)
{
    if (!pending_.empty())
        WriteChunk(pending_.size());
    page_.Write(kFileStart);
    page_.Write(PageJsonText(json));
    page_.Write(kScriptEnd);
    started_ = true;
}

void PageSection::WriteChunk(std::size_t bytes)
{
    chunk_.assign(kChunkStart);
    AppendBase64(chunk_, std::string_view(pending_).substr(0, bytes));
    chunk_ += kScriptEnd;
    page_.Write(chunk_);
    pending_.erase(0, bytes);
    started_ = true;
}

} // namespace plotwise
