#pragma once

#include "io/files.h"
#include "state/page_request.h"
#include "state/run_state.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace plotwise {

/// The key of the map service a page needs is not stored; no page is written.
class MissingKeyError : public std::runtime_error {
public:
    MissingKeyError(MapProvider provider, std::string key_file);
    MapProvider provider() const noexcept { return provider_; }
    const std::string& key_file() const noexcept { return key_file_; }

private:
    MapProvider provider_;
    std::string key_file_;
};

/// Writes the page that `request` asks for. Throws MissingKeyError, or
/// FileError naming the file that failed; a failed page leaves no file
/// behind and any older page untouched.
PageResult MakeMapPage(const PageRequest& request);

/// Host names of the map services whose scripts the pages load.
inline constexpr std::string_view kGoogleMapsHost = "maps.googleapis.com";
inline constexpr std::string_view kBingMapsHost = "www.bing.com";

/// Writes the Google page for the chosen GPX file (state.GpxPath) into
/// `out_dir` and returns the page's path. Sets GoogleKey, OutputBase,
/// MarkerType and, once the page is in place, StatusText. Throws FileError;
/// a failed page leaves no file behind and any older page untouched.
std::string MakeGM(RunState& state, const MapChoices& choices, const std::string& out_dir);

/// The same for a Bing page.
std::string MakeBM(RunState& state, const MapChoices& choices, const std::string& out_dir);

/// MakeGM or MakeBM, by the provider of the chosen map style.
std::string MakePage(RunState& state, const MapChoices& choices, const std::string& out_dir);

/// Gives a completely written page its final name and reports it in the status text.
void FinishPage(RunState& state, AtomicFile& page);

// The page text around the point lines, one writer per provider.
void WriteGoogleHead(ByteWriter& page, const RunState& state, std::string_view encoding);
void WriteGoogleTail(ByteWriter& page, const RunState& state, const MapChoices& choices);
void WriteBingHead(ByteWriter& page, const RunState& state, std::string_view encoding);
void WriteBingTail(ByteWriter& page, const RunState& state, const MapChoices& choices);

/// The statement that sets the marker icon's address, shared by both pages.
std::string IconLine(const RunState& state);

/// A map key as it may stand in a script address.
std::string EncodedKey(std::string_view key);

} // namespace plotwise
