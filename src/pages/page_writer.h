#pragma once

#include "io/files.h"
#include "state/run_state.h"

#include <string>
#include <string_view>

namespace plotwise {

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
