#include "state/run_state.h"

#include "io/file_error.h"

#include <filesystem>

namespace plotwise {

std::string NormalisedFolder(std::string_view dir)
{
    // A relative folder needs the current folder, which may have been removed:
    // that is reported like any other file failure, naming the folder.
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(std::filesystem::path(dir), error);
    if (error)
        throw FileError(error.value(), std::string(dir));
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

RunState MakeRunState(std::string_view start_dir)
{
    RunState state;
    state.StartDir = NormalisedFolder(start_dir);
    state.PinsAddress = MakePinsAddress(state.StartDir);
    const std::string folder = state.StartDir == "/" ? "" : state.StartDir;
    state.GoogleKeyFile = folder + "/googleKey.txt";
    state.BingKeyFile = folder + "/bingKey.txt";
    return state;
}

std::string PercentEncode(std::string_view text, std::string_view keep)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || keep.find(c) != std::string_view::npos;
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}

std::string MakePinsAddress(std::string_view start_dir)
{
    // A file URL, encoded, so that no folder name (apostrophes, backslashes,
    // spaces) can break the script string that it is written into.
    std::string_view folder = start_dir;
    while (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    return "file://" + PercentEncode(folder, "-._~/:") + "/pins/";
}

void CheckMarkers(RunState& state, const MapChoices& choices)
{
    if (choices.marker && *choices.marker >= 0 && *choices.marker < static_cast<int>(kMarkers.size()))
        state.MarkerType = *choices.marker;
}

void ApplyLineStyle(RunState& state, int item)
{
    if (item < 0 || item >= static_cast<int>(kLineStyles.size()))
        return;
    state.LineOpacity = kLineStyles[static_cast<std::size_t>(item)].opacity;
    state.LineDash = kLineStyles[static_cast<std::size_t>(item)].dash;
}

void ChooseGpxFile(RunState& state, std::string_view path)
{
    state.GpxPath = path;
    const auto slash = state.GpxPath.rfind('/');
    state.LastFolder = slash == std::string::npos ? "" : state.GpxPath.substr(0, slash + 1);
    state.GpxName = slash == std::string::npos ? state.GpxPath : state.GpxPath.substr(slash + 1);
}

std::string MakeOutputBase(std::string_view gpx_name, MapStyle style)
{
    const std::string_view stem = gpx_name.size() > 4 ? gpx_name.substr(0, gpx_name.size() - 4) : "";
    return std::string(stem) + std::string(Info(style).name_suffix);
}

std::string FinalPageName(std::string_view output_base, MapProvider provider, ContentMode content)
{
    const ContentModeInfo& mode = Info(content);
    const std::string_view suffix = provider == MapProvider::Google ? mode.google_page_suffix : mode.bing_page_suffix;
    return std::string(output_base) + std::string(suffix) + ".htm";
}

} // namespace plotwise
