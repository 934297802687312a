#include "ui/program_start.h"

#include "ui/instance_server.h"
#include "ui/main_window.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <string_view>

namespace plotwise::ui {

WindowArguments ParseWindowArguments(const QStringList& arguments)
{
    WindowArguments parsed;
    QStringList files;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--start-dir") {
            if (i + 1 == arguments.size()) {
                parsed.error = "--start-dir needs a folder";
                return parsed;
            }
            parsed.start_dir = QFile::encodeName(arguments[++i]).toStdString();
        } else if (!optionsEnded && argument.startsWith("--start-dir=")) {
            parsed.start_dir = QFile::encodeName(argument.mid(12)).toStdString();
        } else if (!optionsEnded && argument.startsWith('-') && argument != "-") {
            parsed.error = "unknown option " + argument;
            return parsed;
        } else {
            files << argument;
        }
    }
    for (const QString& file : files)
        parsed.gpx_files << QDir::current().absoluteFilePath(file);
    return parsed;
}

QString WindowUsage()
{
    return "Usage: plotwise [--start-dir DIR] [GPX_FILE...]\n"
           "Shows the window that writes web pages showing GPX tracks on a map.\n"
           "  GPX_FILE         loaded at start, several as one map of them all; a copy\n"
           "                   already running loads the first instead\n"
           "  --start-dir DIR  folder of googleKey.txt, bingKey.txt, pins/ and gpx.html\n"
           "  --version        prints the version\n"
           "See plotwise(1) for where keys, icons and help are kept.\n";
}

std::string NoDisplayMessage(int argc, char** argv)
{
    const auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && value[0] != '\0';
    };
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM"))
        return {};
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform")
            return {};
    return "plotwise: no display found (DISPLAY and WAYLAND_DISPLAY are not set); run it in a desktop session, "
           "under Xvfb (xvfb-run plotwise), or without a screen with QT_QPA_PLATFORM=offscreen";
}

std::unique_ptr<MainWindow> StartMainWindow(const WindowArguments& arguments, const LocationSources& sources,
                                            UserDialogs& dialogs, PageOpener& opener, InstanceServer* server)
{
    auto window = std::make_unique<MainWindow>(FindLocations(arguments.start_dir, sources), dialogs, opener);
    if (server != nullptr)
        QObject::connect(server, &InstanceServer::handedOver, window.get(),
                         [window = window.get()](const QString& file) {
                             window->openGpxFile(file);
                             window->bringToFront();
                         });
    window->openGpxFiles(arguments.gpx_files);
    return window;
}

} // namespace plotwise::ui
