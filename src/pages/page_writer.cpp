#include "pages/page_writer.h"

#include "io/file_error.h"
#include "state/key_file.h"
#include "track/gpx_scanner.h"

namespace plotwise {
namespace {

using HeadWriter = void (*)(ByteWriter&, const RunState&, std::string_view);
using TailWriter = void (*)(ByteWriter&, const RunState&, const MapChoices&);

std::string WritePage(RunState& state, const MapChoices& choices, const std::string& out_dir, MapProvider provider,
                      HeadWriter write_head, TailWriter write_tail)
{
    const bool google = provider == MapProvider::Google;
    const std::string& key_file = google ? state.GoogleKeyFile : state.BingKeyFile;
    if (IsExistingFile(key_file))
        (google ? state.GoogleKey : state.BingKey) = ReadKeyFile(key_file);
    state.StatusText.clear();
    state.OutputBase = MakeOutputBase(state.GpxName, choices.style);

    InputFile gpx(state.GpxPath);
    GpxScanner scanner(gpx);
    const std::string encoding = scanner.DeclaredEncoding();
    // A page is made again from its track at will: replacing one need not
    // wait for the disk.
    AtomicFile page(JoinPath(out_dir, FinalPageName(state.OutputBase, provider, choices.content)), 0666,
                    Replacing::Quickly);
    write_head(page, state, encoding);
    scanner.ScanPoints(page);
    gpx.Close();
    CheckMarkers(state, choices);
    write_tail(page, state, choices);
    FinishPage(state, page);
    return page.final_path();
}

} // namespace

std::string MakeGM(RunState& state, const MapChoices& choices, const std::string& out_dir)
{
    return WritePage(state, choices, out_dir, MapProvider::Google, WriteGoogleHead, WriteGoogleTail);
}

std::string MakeBM(RunState& state, const MapChoices& choices, const std::string& out_dir)
{
    return WritePage(state, choices, out_dir, MapProvider::Bing, WriteBingHead, WriteBingTail);
}

std::string MakePage(RunState& state, const MapChoices& choices, const std::string& out_dir)
{
    return ProviderOf(choices.style) == MapProvider::Google ? MakeGM(state, choices, out_dir)
                                                            : MakeBM(state, choices, out_dir);
}

MissingKeyError::MissingKeyError(MapProvider provider, std::string key_file)
    : std::runtime_error(std::string("No ") + (provider == MapProvider::Google ? "Google" : "Bing") +
                         " map key is stored"),
      provider_(provider), key_file_(std::move(key_file))
{
}

PageResult MakeMapPage(const PageRequest& request)
{
    RunState state = MakeRunState(request.key_dir);
    if (!request.pins_dir.empty())
        state.PinsAddress = MakePinsAddress(FolderOf(request.pins_dir));
    const auto provider = ProviderOf(request.style);
    if (!provider)
        throw std::runtime_error("This map style is not made yet");
    const std::string& key_file = *provider == MapProvider::Google ? state.GoogleKeyFile : state.BingKeyFile;
    if (!IsExistingFile(key_file))
        throw MissingKeyError(*provider, key_file);
    ChooseGpxFile(state, request.gpx_path);
    ApplyLineStyle(state, static_cast<int>(request.line_style));
    MapChoices choices;
    choices.style = request.style;
    choices.marker = static_cast<int>(request.marker);
    choices.colour = request.colour;
    choices.content = request.content;
    PageResult result;
    result.page_path = MakePage(
        state, choices, NormalisedFolder(request.out_dir.empty() ? FolderOf(request.gpx_path) : request.out_dir));
    return result;
}

void FinishPage(RunState& state, AtomicFile& page)
{
    page.Commit();
    state.StatusText = "Saved as: " + FileNameOf(page.final_path());
}

std::string IconLine(const RunState& state)
{
    const auto marker = static_cast<std::size_t>(state.MarkerType);
    return "var iStyle='" + state.PinsAddress + std::string(kMarkers.at(marker).icon_file) + "'";
}

std::string EncodedKey(std::string_view key)
{
    return PercentEncode(key, "-._~");
}

} // namespace plotwise
