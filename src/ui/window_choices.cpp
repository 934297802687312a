/*
 * Keeps the window's choices in QSettings as option names. Writing turns an index into the name at
 * that place in its table, and reading finds the name's index again. Style, colour and content are
 * enums cast to and from these indices, so each table must list its options in the order of its
 * enum's values.
 */
#include "ui/window_choices.h"

#include "io/file_error.h"
#include "state/locations.h"

#include <QFile>
#include <QFileInfo>

#include <string>

namespace plotwise::ui {
namespace {

// A renamed key makes the value stored under the old one count as missing, so the default returns.
constexpr auto kStyleKey = "choices/style";
constexpr auto kMarkerKey = "choices/marker";
constexpr auto kColourKey = "choices/colour";
constexpr auto kLineStyleKey = "choices/lineStyle";
constexpr auto kContentKey = "choices/content";

template <typename Table>
std::optional<std::size_t> StoredIndex(const QSettings& settings, const char* key, const Table& table)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return std::nullopt;
    return FindOption(table, value.toString().toStdString());
}

// `index` must lie within `table`: it is not checked here.
template <typename Table>
void Store(QSettings& settings, const char* key, const Table& table, std::size_t index)
{
    settings.setValue(key, QString::fromUtf8(table[index].option.data(), table[index].option.size()));
}

} // namespace

QSettings WindowSettings()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "plotwise", "plotwise");
}

QSettings WritableWindowSettings()
{
    try {
        // The first settings object serves only to learn the file's path; the one returned is
        // opened once the folder has been tried.
        CreatePrivateFolder(QFile::encodeName(QFileInfo(WindowSettings().fileName()).absolutePath()).toStdString());
    } catch (const FileError&) {
        // QSettings then fails to write as quietly as it always does: the
        // settings only save the user some clicks.
    }
    return WindowSettings();
}

WindowChoices ReadChoices(const QSettings& settings)
{
    WindowChoices choices;
    if (const auto style = StoredIndex(settings, kStyleKey, kMapStyles))
        choices.style = static_cast<MapStyle>(*style);
    if (const auto marker = StoredIndex(settings, kMarkerKey, kMarkers))
        choices.marker = *marker;
    if (const auto colour = StoredIndex(settings, kColourKey, kLineColours))
        choices.colour = static_cast<LineColour>(*colour);
    if (const auto lineStyle = StoredIndex(settings, kLineStyleKey, kLineStyles))
        choices.line_style = *lineStyle;
    if (const auto content = StoredIndex(settings, kContentKey, kContentModes))
        choices.content = static_cast<ContentMode>(*content);
    return choices;
}

void WriteChoices(QSettings& settings, const WindowChoices& choices)
{
    Store(settings, kStyleKey, kMapStyles, static_cast<std::size_t>(choices.style));
    Store(settings, kMarkerKey, kMarkers, choices.marker);
    // No colour is stored as no key: were the key left, a colour picked earlier would come back in
    // the next session in place of "Automatic".
    if (choices.colour)
        Store(settings, kColourKey, kLineColours, static_cast<std::size_t>(*choices.colour));
    else
        settings.remove(kColourKey);
    Store(settings, kLineStyleKey, kLineStyles, choices.line_style);
    if (choices.content)
        Store(settings, kContentKey, kContentModes, static_cast<std::size_t>(*choices.content));
    else
        settings.remove(kContentKey);
}

} // namespace plotwise::ui
