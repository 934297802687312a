#pragma once

#include "state/choices.h"

#include <array>
#include <string_view>

/// The files the keyless page carries inside itself, built into the program
/// from third_party/leaflet, src/pages/keyless and pins.
namespace plotwise::keyless_assets {

extern const std::string_view kLeafletJs;
extern const std::string_view kLeafletCss;
extern const std::string_view kLayersPng;
extern const std::string_view kLayers2xPng;
extern const std::string_view kPageJs;
extern const std::string_view kPageCss;
/// The marker icons (PNG), in the order of kMarkers.
extern const std::array<std::string_view, kMarkers.size()> kIcons;

} // namespace plotwise::keyless_assets
