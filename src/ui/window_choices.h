#pragma once

#include "state/choices.h"

#include <QSettings>

#include <cstddef>
#include <optional>

namespace plotwise::ui {

/// The choices of the window's controls, kept from one session to the next.
struct WindowChoices {
    /// A style that needs no key, so that the first map is made at once.
    MapStyle style = MapStyle::OpenStreet;
    std::size_t marker = kDefaultMarker;
    /// The path's colour the user picked; none for "Automatic", where each
    /// track of a keyless page takes a colour of its own.
    std::optional<LineColour> colour;
    std::size_t line_style = kDefaultLineStyle;
    /// The content the user picked; none while it follows the style.
    std::optional<ContentMode> content;

    /// The content a page gets: the one picked, or the style's own.
    ContentMode shownContent() const { return content.value_or(DefaultContentOf(style)); }
    bool operator==(const WindowChoices&) const = default;
};

/// The window's own settings: the folder the Load dialog starts in and the
/// choices of the last session.
QSettings WindowSettings();

/// WindowSettings() for writing: its folder, where the keys may live too, is
/// made for this user only before anything is written there.
QSettings WritableWindowSettings();

/// The choices stored in `settings`; a value that is missing or unknown leaves
/// the default.
WindowChoices ReadChoices(const QSettings& settings);

/// Stores `choices` by their command-line names, which stay valid when the
/// tables grow.
void WriteChoices(QSettings& settings, const WindowChoices& choices);

} // namespace plotwise::ui
