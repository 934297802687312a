// plotwise-cli: writes map pages from track files, for batch and scripted use.
#include "cli/open_page.h"
#include "cli/shell_quote.h"
#include "cli/stats_report.h"
#include "io/file_error.h"
#include "io/files.h"
#include "io/signal_cleanup.h"
#include "io/track_inputs.h"
#include "pages/basemap.h"
#include "pages/collection_page.h"
#include "pages/page_writer.h"
#include "serve/page_server.h"
#include "state/key_file.h"
#include "state/locations.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The style that works on a fresh machine, with no key stored.
constexpr std::size_t kCommandLineMapStyle = static_cast<std::size_t>(plotwise::MapStyle::OpenStreet);

// Accepts exactly the option names of one choice table.
template <typename Table>
CLI::Validator OneOf(const Table& table)
{
    // The validator keeps its own copy of the names but only a reference to the table, so the
    // table must outlive the option that uses it. A table passed here therefore has to be a
    // lasting one, not a temporary.
    std::string names;
    for (const auto& row : table)
        names += (names.empty() ? "" : ", ") + std::string(row.option);
    return CLI::Validator(
        [&table, names](std::string& value) {
            // CLI11 takes an empty string from a validator as "accepted" and any other text as the
            // error to show.
            return plotwise::FindOption(table, value) ? std::string() : "'" + value + "' is not one of: " + names;
        },
        "", "");
}

// "a|b|c" for an option's help.
template <typename Table>
std::string Choices(const Table& table)
{
    std::string text;
    for (const auto& row : table)
        text += (text.empty() ? "" : "|") + std::string(row.option);
    return text;
}

// "a|b|c (default)" for an option's help.
template <typename Table>
std::string Choices(const Table& table, std::size_t default_row)
{
    // The default is shown by its row, so the help follows the table when rows are renamed. The
    // row must exist, as nothing checks it here.
    return Choices(table) + " (" + std::string(table[default_row].option) + ")";
}

// The row of `option`, or `fallback` when the option was not given. The result of FindOption is
// dereferenced unchecked, so `option` must be empty or a name that OneOf has already accepted for
// the same table. An option added without that check must not be passed here.
template <typename Table>
std::size_t IndexOf(const Table& table, const std::string& option, std::size_t fallback)
{
    return option.empty() ? fallback : *plotwise::FindOption(table, option);
}

// Row 0 is the default, the same row that the help of --units names. The cast needs the rows of
// kUnits to stand in the order of the Units values.
plotwise::Units UnitsOf(const std::string& option)
{
    return static_cast<plotwise::Units>(IndexOf(plotwise::kUnits, option, 0));
}

// The spelling has to be one that --save-key accepts, since Run puts it into the command it
// advises.
std::string ProviderName(plotwise::MapProvider provider)
{
    return provider == plotwise::MapProvider::Google ? "google" : "bing";
}

// `what` is printed straight before the error, so a caller ends it with its own colon and space,
// as in "writing the page: ", or passes an empty string.
void ReportError(const std::string& what, const plotwise::FileError& error)
{
    std::cerr << "plotwise-cli: " << what << plotwise::WithFullStop(error.what())
              << plotwise::cli::FailedPathLine(error.path()) << '\n';
}

// "Saved as: NAME" and the path on the next line, as every written file is
// reported.
void ReportSaved(const std::string& path)
{
    using plotwise::cli::ShownOnStandardOutput;
    std::cout << "Saved as: " << ShownOnStandardOutput(plotwise::FileNameOf(path)) << "\n  "
              << ShownOnStandardOutput(path) << '\n';
}

// Stores the first line of standard input as the key of `provider` and returns the exit status.
// Both refusals come before the folder is made or the file written, so a bad or blank line leaves
// a key stored earlier as it was.
int SaveKey(const std::string& key_dir, plotwise::MapProvider provider, bool in_user_config)
{
    // The key is read by the rule it is read back by, so what is stored is
    // the key that pages will get.
    const std::string path = plotwise::KeyFilePath(key_dir, provider);
    try {
        plotwise::InputFile input{std::string(plotwise::kStandardInput)};
        const plotwise::KeyLine line = plotwise::ReadKeyLine(input);
        // Asked before the test for an empty key, so that a line which breaks a rule is reported
        // with that rule and not as blank.
        if (!line.broken_rule.empty()) {
            std::cerr << "plotwise-cli: no key stored: " << line.broken_rule << ".\n";
            return 1;
        }
        if (line.key.empty()) {
            std::cerr << "plotwise-cli: no key on standard input (its first line, which ends at LF or 0x1A, is "
                         "blank); nothing stored\n";
            return 1;
        }
        // Only the folder in the user's configuration is created on demand. For any other folder
        // this step is skipped, and a failure to write there is reported like other file errors.
        if (in_user_config)
            plotwise::CreatePrivateFolder(key_dir);
        plotwise::WriteKeyFile(path, line.key);
    } catch (const plotwise::FileError& error) {
        ReportError("", error);
        return 1;
    }
    std::cout << "Key stored in " << plotwise::cli::ShownOnStandardOutput(path) << '\n';
    return 0;
}

// Writes the page of one track file and reports it. Returns the page's path,
// or nothing when no page was written.
std::optional<std::string> WritePage(const plotwise::PageRequest& request, std::set<plotwise::FileId>& pages_written,
                                     bool open_page)
{
    using namespace plotwise;
    const std::string& gpx = request.gpx_path;
    // MissingKeyError has no handler of its own here: Run catches it around the whole loop,
    // because it concerns every input. The errors handled below cost only this input its page.
    try {
        // Two inputs that would give the same page file, by whatever path
        // (a linked folder, another name for the same file): the first page stays.
        const std::string page_path = PagePathOf(request);
        // Only pages written in this run count, so a page left by an earlier run is no reason to
        // skip. When the path has no file id, the test passes and the page is made.
        if (const auto page = FileIdOf(page_path); page && pages_written.contains(*page)) {
            std::cerr << cli::MessageAbout(gpx) << "gives the same page as an earlier file; "
                      << "that page is kept, none is written for this one.\n  " << cli::ShownSafely(page_path) << '\n';
            // Run takes an empty result as a failure, so a duplicate also makes the exit status 1.
            return std::nullopt;
        }
        const PageResult result = MakeMapPage(request);
        // The id is asked for again after writing, because before it the page may not have existed
        // or may have been a different file. Without this entry a later input could overwrite the
        // page unnoticed.
        if (const auto page = FileIdOf(result.page_path))
            pages_written.insert(*page);
        ReportSaved(result.page_path);
        if (open_page)
            plotwise::cli::OpenInBrowser(result.page_path, std::cerr);
        // Warnings leave the page valid: its path is still returned and the exit status is not
        // changed by them.
        for (const std::string& warning : result.warnings)
            std::cerr << cli::MessageAbout(gpx) << warning << '\n';
        return result.page_path;
    } catch (const FileError& error) {
        // Say which file failed, when it is not the track file itself.
        std::string what = cli::ShownSafely(gpx) + ": ";
        const std::string& failed = error.path();
        // For standard input the request holds kStandardInput while the error may name it
        // "standard input". Both mean the track itself, so no further step is named in the
        // message.
        if (failed != gpx && !(gpx == kStandardInput && failed == "standard input")) {
            // The key file is told by its name alone, in whatever folder it lies. Any other path
            // that is not the track is put down to writing the page.
            const bool key_file = FileNameOf(failed) == "googleKey.txt" || FileNameOf(failed) == "bingKey.txt";
            what += key_file ? "reading the key: " : "writing the page: ";
        }
        ReportError(what, error);
        return std::nullopt;
    } catch (const BasemapError& error) {
        std::cerr << cli::MessageAbout(gpx) << error.what() << '\n';
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        // The temporary page is gone with the stack; the next input may fit.
        std::cerr << cli::MessageAbout(gpx) << "out of memory\n";
        return std::nullopt;
    }
}

// The folders that the pages of `gpx_files` go to, one path for each folder
// however it is named. An input whose page path cannot be told is left
// out: writing its page fails and says why.
std::vector<std::string> PageFolders(plotwise::PageRequest request, const std::vector<std::string>& gpx_files)
{
    using namespace plotwise;
    std::vector<std::string> folders;
    std::set<FileId> seen;
    for (const std::string& gpx : gpx_files) {
        // `request` is a copy, so setting the track here does not disturb the caller's request.
        request.gpx_path = gpx;
        std::string folder;
        try {
            folder = FolderOf(PagePathOf(request));
        } catch (const FileError&) {
            continue;
        }
        // With an id, a folder and a link to it count as one, and the path met first is kept.
        // Without an id, only equal path text counts as the same folder, so two spellings of it
        // would give two entries.
        const auto id = FileIdOf(folder);
        if (id ? seen.insert(*id).second : std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    return folders;
}

// Serves the folder of `page_paths` (one folder) until a signal ends the
// program, opening each page's address in the browser when asked. Returns
// `status`, or 1 when the server could not run.
int ServePages(const std::vector<std::string>& page_paths, int port, bool open_pages, int status)
{
    using namespace plotwise;
    // Before the server starts its threads, which inherit the held signals:
    // a signal then ends the serving below rather than the program.
    HoldEndSignals();
    // `page_paths` must not be empty. Run calls this only with the one page it wrote or after
    // testing that the list has entries.
    const std::string folder = FolderOf(page_paths.front());
    std::vector<std::string> names;
    for (const std::string& path : page_paths)
        names.push_back(FileNameOf(path));
    // Held in an optional so that only the construction lies inside the try, while the server
    // itself lives on until the serving thread has been joined.
    std::optional<PageServer> server;
    try {
        server.emplace(folder, names, port);
    } catch (const ServeError& error) {
        std::cerr << "plotwise-cli: the pages cannot be served: " << error.what() << '\n';
        return 1;
    }
    std::cout << "Serving " << cli::ShownOnStandardOutput(folder) << " until Ctrl-C, at:\n";
    for (const std::string& name : names)
        std::cout << server->AddressOf(name) << '\n';
    // The program now waits, perhaps for hours. Without the flush, output sent to a pipe or file
    // could sit in the buffer and the addresses would not be seen.
    std::cout << std::flush;

    // A plain bool is enough: the serving thread writes it, and this thread reads it only after
    // join, which orders the two.
    bool failed = false;
    std::thread serving([&] {
        // A false result is an error of the server. Without the signal sent here the main thread
        // would go on waiting with nothing being served.
        if (!server->Run()) {
            failed = true;
            // Wakes the wait below, as Ctrl-C would.
            ::kill(::getpid(), SIGTERM);
        }
    });
    // Opened only once the serving thread is started, so that the browser's request finds someone
    // to answer it. This happens on the main thread, before it waits.
    if (open_pages) {
        for (const std::string& name : names)
            cli::OpenInBrowser(server->AddressOf(name), std::cerr);
    }
    // The order matters: the wait ends on a signal, Stop tells the server to finish, and join
    // waits until its thread has left Run. Joining before Stop would wait on a server that nobody
    // has told to end, and leaving without join would terminate the program.
    WaitForEndSignal();
    server->Stop();
    serving.join();
    if (failed) {
        std::cerr << "plotwise-cli: the server stopped on an error\n";
        return 1;
    }
    return status;
}

// Writes the part file of each track file, beside it or in `out_dir`.
int WriteParts(const std::vector<std::string>& gpx_files, const std::string& out_dir)
{
    using namespace plotwise;
    // Goes to 1 at the first failure and stays there, while the loop carries on with the remaining
    // files.
    int status = 0;
    for (const std::string& gpx : gpx_files) {
        try {
            // --out-dir wins, then the folder of the track file. An input that is not a regular
            // file, such as standard input, has no folder of its own, so its part goes to the
            // current one.
            const std::string folder = NormalisedFolder(!out_dir.empty()     ? out_dir
                                                        : IsRegularFile(gpx) ? FolderOf(gpx)
                                                                             : std::string("."));
            const std::string part_path = JoinPath(folder, GpxNameOf(gpx) + std::string(kPartFileSuffix));
            const SectionResult part = MakePartFile(gpx, part_path);
            // Trouble with the track comes back in the result rather than as an exception, and
            // then no "Saved as" line is printed. Warnings are printed in both cases.
            if (!part.error.empty()) {
                std::cerr << cli::MessageAbout(gpx) << part.error << cli::FailedPathLine(part.failed_path) << '\n';
                status = 1;
            } else {
                ReportSaved(part_path);
            }
            for (const std::string& warning : part.warnings)
                std::cerr << cli::MessageAbout(gpx) << warning << '\n';
        } catch (const FileError& error) {
            ReportError(cli::ShownSafely(gpx) + ": writing the part: ", error);
            status = 1;
        } catch (const std::bad_alloc&) {
            std::cerr << cli::MessageAbout(gpx) << "out of memory\n";
            status = 1;
        }
    }
    return status;
}

// Writes one page of every input to `page_path` and reports each input that
// is not in it whole. Sets `status` to 1 when any is not. Returns the page's
// path, or nothing when it could not be written.
std::optional<std::string> WriteOnePage(const plotwise::PageRequest& request, const std::vector<std::string>& inputs,
                                        const std::string& page_path, int& status)
{
    using namespace plotwise;
    CollectionResult result;
    try {
        // The path is made absolute and its dots are removed by text alone, without following
        // links: in the folder /data, "out/../map.htm" becomes "/data/map.htm". ServePages later
        // takes the folder from the resulting page path.
        result = MakeCollectionPage(request, inputs, std::filesystem::absolute(page_path).lexically_normal().string());
    } catch (const FileError& error) {
        ReportError("writing the page: ", error);
        return std::nullopt;
    } catch (const BasemapError& error) {
        std::cerr << "plotwise-cli: " << error.what() << '\n';
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        std::cerr << "plotwise-cli: writing the page: out of memory\n";
        return std::nullopt;
    }
    for (const SectionResult& input : result.inputs) {
        // A failed input does not stop the page. When it broke off midway, the message adds that
        // its earlier points are in the page, so that the user does not take it for absent.
        if (!input.error.empty())
            std::cerr << cli::MessageAbout(input.input) << input.error << cli::FailedPathLine(input.failed_path)
                      << (input.partly ? " (the page has what was read before)" : "") << '\n';
        for (const std::string& warning : input.warnings)
            std::cerr << cli::MessageAbout(input.input) << warning << '\n';
    }
    for (const std::string& warning : result.warnings)
        std::cerr << "plotwise-cli: " << warning << '\n';
    // `status` is only ever raised here, so a failure noted before the call is kept. The page
    // exists even when inputs are lacking, so it is still reported and returned.
    if (!result.AllWhole())
        status = 1;
    ReportSaved(result.page_path);
    std::cout << "  " << result.files << (result.files == 1 ? " file, " : " files, ") << result.points
              << (result.points == 1 ? " point" : " points") << '\n';
    std::cout << "  " << CollectionSummary(result) << '\n';
    return result.page_path;
}

// Does the work of the program and returns its exit status. After the options are declared and
// checked against each other, inputs are expanded, and then the first mode that applies returns:
// figures, storing a key, part files, one joint page, or a page for each file. Serving comes last,
// since it needs pages already written. Options that cannot go together are refused before any of
// these begins.
int Run(int argc, char** argv)
{
    using namespace plotwise;
    // Past a file-size limit a write must fail like any other, so that the
    // half-written page is removed and the next file still gets its page;
    // the signal's default would end the program on the spot.
    std::signal(SIGXFSZ, SIG_IGN);
    // An interrupted page leaves no temporary file behind.
    RemoveTemporaryFilesOnSignals();
    CLI::App app{"Writes web pages that show tracks on a map, from GPX, FIT, TCX, KML, GeoJSON and IGC files,\n"
                 "gzipped or not, each told by its content.\n"
                 "The open-* styles need no key. The Google and Bing styles load the map service's\n"
                 "script with your own key, stored beforehand with --save-key.",
                 "plotwise-cli"};
    app.set_version_flag("--version", std::string("plotwise-cli ") + plotwise::kVersion);

    // These strings stay empty when their option is not given. That is how IndexOf knows to use
    // the default and how a colour asked for is told from the default one.
    std::string style;
    std::string marker;
    std::string colour;
    std::string line_style;
    std::string content;
    std::string units;
    std::string start_dir;
    bool open_pages = false;
    std::string out_dir;
    std::string save_key;
    std::vector<std::string> gpx_files;

    // The help text and the check come from one table, so they cannot disagree. The option keeps a
    // reference to `value`, which must live until parsing is over.
    auto choice = [&](const char* name, std::string& value, const auto& table, std::size_t default_row) {
        app.add_option(name, value, Choices(table, default_row))->check(OneOf(table))->option_text(" ");
    };
    choice("--style", style, kMapStyles, kCommandLineMapStyle);
    choice("--marker", marker, kMarkers, kDefaultMarker);
    choice("--colour,--color", colour, kLineColours, kDefaultLineColour);
    choice("--line-style", line_style, kLineStyles, kDefaultLineStyle);
    // Declared apart from the choices above because its default depends on the style, so no single
    // row can be shown as the default.
    app.add_option("--content", content,
                   Choices(kContentModes) + " (path for the open-* styles, markers for Google and Bing)")
        ->check(OneOf(kContentModes))
        ->option_text(" ");
    app.add_option("--units", units,
                   Choices(kUnits, 0) + ": the --stats table's, and the page's at first; JSON stays SI")
        ->check(OneOf(kUnits))
        ->option_text(" ");
    app.add_option("--start-dir", start_dir, "folder of googleKey.txt, bingKey.txt and pins/ (see the manual)")
        ->option_text(" DIR");
    app.add_option("--out-dir", out_dir,
                   "folder for the pages (the folder of each track file; the current folder for standard input)")
        ->option_text(" DIR");
    app.add_flag("--open", open_pages, "open each page written in the default browser (with --serve: its address)");
    auto* save = app.add_option("--save-key", save_key, "store the first line of standard input as the key")
                     ->check(CLI::IsMember({"google", "bing"}))
                     ->option_text(" google|bing");
    auto* files =
        app.add_option("TRACK_FILE", gpx_files,
                       "track files to turn into pages (folders: their track files by name: *.gpx, "
                       "*.fit, *.tcx, *.kml, *.kmz, *.geojson, *.igc, each also .gz, *.zip); - reads standard "
                       "input");
    // A key is read from standard input and has nothing to do with track files, so CLI11 refuses
    // --save-key together with either way of naming them.
    save->excludes(files);
    std::string files_from;
    auto* files_from_option = app.add_option("--files-from", files_from,
                                             "also the files (or folders) listed in LIST, one a line; - reads "
                                             "standard input")
                                  ->option_text(" LIST");
    save->excludes(files_from_option);
    bool recursive = false;
    app.add_flag("--recursive", recursive, "read folders' subfolders too");
    std::string one_page;
    app.add_option("--one-page", one_page,
                   "write one page showing every file (and part file), with a list of them, to PAGE (open-* styles)")
        ->option_text(" PAGE.htm");
    bool parts = false;
    app.add_flag("--part", parts,
                 "write each track file's share of a --one-page page to FILE.plotwise-part, to be joined later");
    bool stats = false;
    bool json = false;
    app.add_flag("--stats", stats, "print each file's distance, climb, times and speeds; no page");
    app.add_flag("--json", json, "with --stats: one JSON object per file per line");
    bool serve = false;
    // 0 stands for any free port. It can only come from leaving --port out, as the check on that
    // option starts at 1.
    int port = 0;
    auto* serve_flag = app.add_flag(
        "--serve", serve, "serve the pages on 127.0.0.1 until Ctrl-C, so that they send tile servers a Referer");
    app.add_option("--port", port, "with --serve: the port (a free one when not given)")
        ->check(CLI::Validator(
            [](std::string& value) {
                // The tests before std::stoi keep it from throwing: the text must be digits only,
                // not empty and at most five long, so the largest value it meets is 99999. "65536"
                // passes those and fails the range; "-1" fails at its first character.
                const bool in_range = value.find_first_not_of("0123456789") == std::string::npos && value.size() <= 5 &&
                                      !value.empty() && std::stoi(value) >= 1 && std::stoi(value) <= 65535;
                return in_range ? std::string()
                                : "'" + value + "' is not a port from 1 to 65535 (leave out --port for a free one)";
            },
            "", ""))
        ->needs(serve_flag)
        ->option_text(" N");
    std::string basemap;
    // The option is in megabytes while the constant is in bytes, so 20,000,000 bytes are shown and
    // kept as 20.
    double basemap_budget = static_cast<double>(kDefaultBasemapBudget) / 1e6;
    // Whole bytes, from one to a page that a browser still opens.
    constexpr double kSmallestBudgetMb = 0.000001;
    constexpr double kLargestBudgetMb = 1000;
    auto* basemap_option =
        app.add_option("--basemap", basemap,
                       "embed this raster MBTiles file's tiles over the points as the page's first map, which "
                       "shows with no network (open-* styles). Map programs save such files for offline use, and "
                       "tile tools make them from tiles you may use (README: Offline maps)")
            ->option_text(" MAP.mbtiles");
    app.add_option("--basemap-budget", basemap_budget,
                   "with --basemap: the most tile data to embed, in MB of 1,000,000 bytes as the page takes them, "
                   "from 0.000001 to 1000 (20); the page grows by about 4/3 of it")
        ->check(CLI::Validator(
            [](std::string& value) {
                double megabytes = 0;
                const auto end = value.data() + value.size();
                // std::from_chars ignores the locale and stops at the first character it cannot
                // use. Asking that it stopped at the end refuses "20MB", which would otherwise
                // pass as 20. It can also read "inf" and "nan", hence the test for a finite
                // number.
                const auto read = std::from_chars(value.data(), end, megabytes);
                const bool in_range = read.ec == std::errc() && read.ptr == end && std::isfinite(megabytes) &&
                                      megabytes >= kSmallestBudgetMb && megabytes <= kLargestBudgetMb;
                return in_range ? std::string()
                                : "'" + cli::ShownSafely(value) +
                                      "' is not a number of MB from 0.000001 to 1000 (leave out --basemap-budget "
                                      "for 20)";
            },
            "", ""))
        ->needs(basemap_option)
        ->option_text(" MB");
    app.footer("Exit status: 0 when every page was written (with --stats: every file read), 1 when any failed,\n"
               "2 for a usage error.");

    try {
        app.parse(argc, argv);
        // These checks throw CLI11's own errors inside the same try, so a bad combination is
        // printed and ends with status 2 just like an unknown option.
        if (gpx_files.empty() && files_from.empty() && save_key.empty())
            throw CLI::RequiredError("TRACK_FILE");
        // Several options are tested at once; the conditional then names the one that was really
        // given. With both --stats and --part the message names --stats.
        if (!one_page.empty() && (stats || parts))
            throw CLI::ExcludesError("--one-page", stats ? "--stats" : "--part");
        if (parts && (stats || serve))
            throw CLI::ExcludesError("--part", stats ? "--stats" : "--serve");
        // The style is worked out exactly as for the request further down, default included, so
        // the check and the pages cannot differ about it.
        if ((!one_page.empty() || parts) &&
            Info(static_cast<MapStyle>(IndexOf(kMapStyles, style, kCommandLineMapStyle))).family != PageFamily::Keyless)
            throw CLI::ValidationError(parts ? "--part" : "--one-page",
                                       "one page of many files is a page of the open-* styles");
        if (json && !stats)
            throw CLI::RequiresError("--json", "--stats");
        if (stats && !save_key.empty())
            throw CLI::ExcludesError("--stats", "--save-key");
        if (serve && stats)
            throw CLI::ExcludesError("--serve", "--stats");
        if (serve && !save_key.empty())
            throw CLI::ExcludesError("--serve", "--save-key");
        if (!basemap.empty() && (stats || !save_key.empty()))
            throw CLI::ExcludesError("--basemap", stats ? "--stats" : "--save-key");
        if (!basemap.empty() &&
            Info(static_cast<MapStyle>(IndexOf(kMapStyles, style, kCommandLineMapStyle))).family != PageFamily::Keyless)
            throw CLI::ValidationError("--basemap", "an offline map goes into the pages of the open-* styles only");
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version as parse errors too, with code 0. Its other codes all
        // become 2, the status the footer promises for a usage error.
        const int code = app.exit(error);
        return code == 0 ? 0 : 2;
    }
    int status = 0;
    // Skipped when storing a key: there are no inputs then, and standard input has to stay unread
    // for SaveKey.
    if (save_key.empty()) {
        Inputs inputs = ExpandInputs(gpx_files, files_from, recursive);
        for (const InputProblem& problem : inputs.problems)
            std::cerr << cli::MessageAbout(problem.path) << problem.message
                      << (problem.subfolders_unread ? ", but has subfolders: add --recursive to read them" : "")
                      << '\n';
        // A bad input does not stop the others. Its failure is remembered and ends up in the exit
        // status even if all remaining files succeed.
        if (!inputs.problems.empty())
            status = 1;
        if (inputs.files.empty()) {
            std::cerr << "plotwise-cli: no track files to read\n";
            return 1;
        }
        // From here on the list holds the files found, with folders and the --files-from list
        // already resolved, so the modes below need not know about either.
        gpx_files = std::move(inputs.files);
    }
    // The larger status wins: 1 from expanding and 0 from the figures give 1. This comes before
    // the start folder is looked up, so figures can be printed even when that lookup would fail.
    if (stats)
        return std::max(status, plotwise::PrintTrackStats(gpx_files, json, UnitsOf(units), std::cout, std::cerr));

    // Looked up once for all pages. An empty --start-dir is passed on as "not given", which leaves
    // the choice to FindLocations.
    Locations where;
    try {
        where = FindLocations(start_dir.empty() ? std::nullopt : std::optional(start_dir), ThisProcessSources());
    } catch (const FileError& error) {
        ReportError("start folder: ", error);
        return 1;
    }
    const std::string& start_folder = where.key_dir;
    // Needs the key folder just found, and so cannot come earlier. The flag passed last lets
    // SaveKey create the folder when it is the one in the user's configuration.
    if (!save_key.empty())
        return SaveKey(start_folder, save_key == "google" ? MapProvider::Google : MapProvider::Bing,
                       where.keys_in_user_config);

    PageRequest request;
    request.out_dir = out_dir;
    request.key_dir = start_folder;
    request.pins_dir = where.pins_dir;
    request.style = static_cast<MapStyle>(IndexOf(kMapStyles, style, kCommandLineMapStyle));
    // The marker and line style stay row numbers of their tables, while the style and colour are
    // cast to enumerations whose values must follow the row order.
    request.marker = IndexOf(kMarkers, marker, kDefaultMarker);
    request.colour = static_cast<LineColour>(IndexOf(kLineColours, colour, kDefaultLineColour));
    // A colour asked for is every track's; otherwise each track gets its own.
    request.colour_fixed = !colour.empty();
    request.line_style = IndexOf(kLineStyles, line_style, kDefaultLineStyle);
    request.units = UnitsOf(units);
    // The default depends on the style, so the style has to be set before this line.
    request.content = content.empty() ? DefaultContentOf(request.style)
                                      : static_cast<ContentMode>(*FindOption(kContentModes, content));
    if (!basemap.empty()) {
        // A file that is no map fails once, before any page is written.
        try {
            // Built only for the errors its constructor throws and dropped at once. The request
            // carries just the path.
            MbtilesFile check(basemap);
        } catch (const BasemapError& error) {
            std::cerr << "plotwise-cli: " << error.what() << '\n';
            return 1;
        } catch (const FileError& error) {
            ReportError("offline map: ", error);
            return 1;
        }
        request.basemap_path = basemap;
        // Rounded, not cut: a product that falls a hair below a whole number would otherwise lose
        // a byte, and the smallest budget could become 0. A budget of 1.5 gives 1,500,000 bytes,
        // and the limit of 1000 MB keeps the result far within 64 bits.
        request.basemap_budget = static_cast<std::uint64_t>(std::llround(basemap_budget * 1e6));
    }

    if (serve) {
        // Worked out from the page paths before the first page is written, so a refusal leaves no
        // pages behind. It ends with 2, since it is the choice of options that is wrong, not a
        // file.
        const std::vector<std::string> folders = PageFolders(request, gpx_files);
        if (folders.size() > 1) {
            std::cerr << "plotwise-cli: --serve serves one folder, and these pages would go to several (each beside "
                         "its track file):\n";
            for (const std::string& folder : folders)
                std::cerr << "  " << cli::ShownSafely(folder) << '\n';
            std::cerr << "  Choose one folder for them all with --out-dir.\n";
            return 2;
        }
    }

    if (parts)
        return std::max(status, WriteParts(gpx_files, out_dir));
    // With --out-dir maps, "all.htm" becomes "maps/all.htm", while an absolute page path is kept
    // as it is.
    if (!one_page.empty()) {
        // A page named without a folder goes to --out-dir, as pages do.
        if (!out_dir.empty() && std::filesystem::path(one_page).is_relative())
            one_page = (std::filesystem::path(out_dir) / one_page).string();
        // `status` goes in by reference: a page that lacks some input still comes back, with
        // `status` at 1. Only an empty result means that there is no page at all.
        std::optional<std::string> page = WriteOnePage(request, gpx_files, one_page, status);
        if (!page)
            return 1;
        // Tested before opening, because ServePages opens the served address itself; otherwise the
        // browser would get the file as well.
        if (serve)
            return ServePages({*page}, port, open_pages, status);
        if (open_pages)
            cli::OpenInBrowser(*page, std::cerr);
        return status;
    }

    // Lives across the whole loop, so that each page is compared with all pages written before it
    // in this run.
    std::set<FileId> pages_written;
    std::vector<std::string> page_paths;
    for (const std::string& gpx : gpx_files) {
        request.gpx_path = gpx;
        try {
            // While serving, the file is not opened here, since its address does not answer yet;
            // ServePages opens it once the server runs.
            if (auto page = WritePage(request, pages_written, open_pages && !serve))
                page_paths.push_back(std::move(*page));
            else
                status = 1;
        } catch (const MissingKeyError& error) {
            // Every page of this call needs the same key: none can be written.
            std::cerr << "plotwise-cli: no " << (error.provider() == MapProvider::Google ? "Google" : "Bing")
                      << " map key: " << cli::ShownSafely(error.key_file())
                      << (error.broken_rule().empty() ? " is missing or empty" : " holds none: " + error.broken_rule())
                      << ".\n"
                      << "  Store your key with: plotwise-cli "
                      << (where.keys_in_user_config ? std::string()
                                                    : "--start-dir " + cli::ShellQuoted(start_folder) + " ")
                      << "--save-key " << ProviderName(error.provider()) << " < FILE_WITH_KEY\n";
            return 1;
        }
    }
    // Pages that were written are served even if others failed, and the failure is returned once
    // serving ends. With no page there is no folder to serve, so the status is returned at once.
    if (serve && !page_paths.empty())
        return ServePages(page_paths, port, open_pages, status);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Whatever no input's own handling took: a message that needs no
        // memory, and the failure status rather than an abort.
        constexpr std::string_view kMessage = "plotwise-cli: out of memory\n";
        // Written straight to the descriptor, past the stream and its buffers. The result is taken
        // and dropped, because a message that cannot be written has nowhere else to go.
        const ssize_t written = ::write(STDERR_FILENO, kMessage.data(), kMessage.size());
        static_cast<void>(written);
        return 1;
    }
}
