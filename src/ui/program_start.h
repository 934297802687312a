#pragma once

#include "state/locations.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

namespace plotwise::ui {

class InstanceServer;
class MainWindow;
class PageOpener;
class UserDialogs;

/// What the window was started with.
struct WindowArguments {
    std::optional<std::string> start_dir;
    QStringList gpx_files; // absolute
    QString error;         // a usage error, or empty
};

/// The window's command line, once Qt has taken its own options:
/// [--start-dir DIR] [GPX_FILE...]. A relative file is made absolute against
/// the current folder.
WindowArguments ParseWindowArguments(const QStringList& arguments);

/// The text of `plotwise --help`.
QString WindowUsage();

/// The line to print when there is no display to show the window on; empty
/// when there may be one. Qt would otherwise abort.
std::string NoDisplayMessage(int argc, char** argv);

/// The main window as the program starts it: its locations found (throws
/// FileError as FindLocations does), the files given on the command line
/// loaded as openGpxFiles() loads them, and the files of later copies taken from `server` when there is one.
std::unique_ptr<MainWindow> StartMainWindow(const WindowArguments& arguments, const LocationSources& sources,
                                            UserDialogs& dialogs, PageOpener& opener, InstanceServer* server);

} // namespace plotwise::ui
