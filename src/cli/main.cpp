// plotwise-cli: writes map pages from GPX files, for batch and scripted use.
#include "cli/open_page.h"
#include "io/file_error.h"
#include "pages/page_writer.h"
#include "state/key_file.h"
#include "state/locations.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Accepts exactly the option names of one choice table.
template <typename Table>
CLI::Validator OneOf(const Table& table)
{
    std::string names;
    for (const auto& row : table)
        names += (names.empty() ? "" : ", ") + std::string(row.option);
    return CLI::Validator(
        [&table, names](std::string& value) {
            return plotwise::FindOption(table, value) ? std::string() : "'" + value + "' is not one of: " + names;
        },
        "", "");
}

template <typename Table>
std::size_t IndexOf(const Table& table, const std::string& option, std::size_t fallback)
{
    return option.empty() ? fallback : *plotwise::FindOption(table, option);
}

std::string KeyFileFor(const plotwise::RunState& state, const std::string& provider)
{
    return provider == "google" ? state.GoogleKeyFile : state.BingKeyFile;
}

int SaveKey(const plotwise::RunState& state, const std::string& provider, bool in_user_config)
{
    std::string key;
    std::getline(std::cin, key);
    if (!key.empty() && key.back() == '\r')
        key.pop_back();
    if (key.empty()) {
        std::cerr << "plotwise-cli: no key on standard input; nothing stored\n";
        return 1;
    }
    const std::string path = KeyFileFor(state, provider);
    try {
        if (in_user_config)
            plotwise::CreatePrivateFolder(state.StartDir);
        plotwise::WriteKeyFile(path, key);
    } catch (const plotwise::FileError& error) {
        std::cerr << "plotwise-cli: " << plotwise::WithFullStop(error.what()) << "\n  " << error.path() << '\n';
        return 1;
    }
    std::cout << "Key stored in " << path << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Past a file-size limit a write must fail like any other, so that the
    // half-written page is removed and the next file still gets its page;
    // the signal's default would end the program on the spot.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"Writes web pages that show GPX tracks on Google or Bing maps.\n"
                 "Each page loads the map service's script with your own key, stored beforehand\n"
                 "with --save-key.",
                 "plotwise-cli"};
    app.set_version_flag("--version", std::string("plotwise-cli ") + plotwise::kVersion);

    std::string style;
    std::string marker;
    std::string colour;
    std::string line_style;
    std::string content;
    std::string start_dir;
    bool open_pages = false;
    std::string out_dir;
    std::string save_key;
    std::vector<std::string> gpx_files;

    auto choice = [&](const char* name, std::string& value, const auto& table, const char* help) {
        app.add_option(name, value, help)->check(OneOf(table))->option_text(" ");
    };
    choice("--style", style, plotwise::kMapStyles, "google-satellite|google-road|bing-road|bing-os (google-satellite)");
    choice("--marker", marker, plotwise::kMarkers,
           "red-dot|blue-dot|grn-dot|yel-dot|red-pin|blue-pin|grn-pin|yel-pin (red-dot)");
    choice("--colour", colour, plotwise::kLineColours, "none|red|yellow|blue|black|white (red)");
    choice("--line-style", line_style, plotwise::kLineStyles, "100|80|60|40|none (100)");
    choice("--content", content, plotwise::kContentModes, "map|markers|path|markers+path (markers)");
    app.add_option("--start-dir", start_dir, "folder of googleKey.txt, bingKey.txt and pins/ (see the manual)")
        ->option_text(" DIR");
    app.add_option("--out-dir", out_dir, "folder for the pages (the folder of each GPX file)")->option_text(" DIR");
    app.add_flag("--open", open_pages, "open each page written in the default browser");
    auto* save = app.add_option("--save-key", save_key, "store the first line of standard input as the key")
                     ->check(CLI::IsMember({"google", "bing"}))
                     ->option_text(" google|bing");
    auto* files = app.add_option("GPX_FILE", gpx_files, "GPX files to turn into pages");
    save->excludes(files);
    app.footer("Exit status: 0 when every page was written, 1 when any failed, 2 for a usage error.");

    try {
        app.parse(argc, argv);
        if (gpx_files.empty() && save_key.empty())
            throw CLI::RequiredError("GPX_FILE");
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 2;
    }

    plotwise::RunState state;
    plotwise::Locations where;
    try {
        where = plotwise::FindLocations(start_dir.empty() ? std::nullopt : std::optional(start_dir),
                                        plotwise::ThisProcessSources());
        state = plotwise::MakeRunState(where.key_dir);
        state.PinsAddress = plotwise::MakePinsAddress(plotwise::FolderOf(where.pins_dir));
    } catch (const plotwise::FileError& error) {
        std::cerr << "plotwise-cli: start folder: " << plotwise::WithFullStop(error.what()) << "\n  " << error.path()
                  << '\n';
        return 1;
    }
    if (!save_key.empty())
        return SaveKey(state, save_key, where.keys_in_user_config);

    using namespace plotwise;
    ApplyLineStyle(state, static_cast<int>(IndexOf(kLineStyles, line_style, kDefaultLineStyle)));
    MapChoices choices;
    choices.style = static_cast<MapStyle>(IndexOf(kMapStyles, style, kDefaultMapStyle));
    choices.marker = static_cast<int>(IndexOf(kMarkers, marker, kDefaultMarker));
    choices.colour = static_cast<LineColour>(IndexOf(kLineColours, colour, kDefaultLineColour));
    choices.content = static_cast<ContentMode>(IndexOf(kContentModes, content, kDefaultContentMode));

    const bool google = plotwise::ProviderOf(choices.style) == plotwise::MapProvider::Google;
    const std::string& key_file = google ? state.GoogleKeyFile : state.BingKeyFile;
    if (!plotwise::IsExistingFile(key_file)) {
        std::cerr << "plotwise-cli: no " << (google ? "Google" : "Bing") << " map key: " << key_file
                  << " is missing.\n  Store your key with: plotwise-cli --start-dir '" << state.StartDir
                  << "' --save-key " << (google ? "google" : "bing") << " < FILE_WITH_KEY\n";
        return 1;
    }

    int status = 0;
    for (const std::string& gpx : gpx_files) {
        plotwise::ChooseGpxFile(state, gpx);
        try {
            const std::string page = plotwise::MakePage(
                state, choices, plotwise::NormalisedFolder(out_dir.empty() ? plotwise::FolderOf(gpx) : out_dir));
            std::cout << state.StatusText << '\n' << "  " << page << '\n';
            if (open_pages)
                plotwise::cli::OpenInBrowser(page, std::cerr);
        } catch (const plotwise::FileError& error) {
            std::cerr << "plotwise-cli: " << gpx << ": " << plotwise::WithFullStop(error.what()) << "\n  "
                      << error.path() << '\n';
            status = 1;
        }
    }
    return status;
}
