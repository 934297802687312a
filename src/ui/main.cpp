// plotwise: the desktop window for writing map pages from GPX files.
#include "io/file_error.h"
#include "ui/instance_server.h"
#include "ui/main_window.h"
#ifdef PLOTWISE_HAS_MAP_VIEW
#include "ui/map_view.h"
#endif
#include "ui/program_start.h"
#include "ui/single_instance.h"
#include "ui/user_dialogs.h"
#include "version.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace plotwise::ui;

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::cout << "plotwise " << plotwise::kVersion << '\n';
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << WindowUsage().toStdString();
            return 0;
        }
    }
    // Qt would abort without a display; say what to do instead.
    if (const std::string problem = NoDisplayMessage(argc, argv); !problem.empty()) {
        std::cerr << problem << '\n';
        return 1;
    }

    // One copy per user session. The lock is taken before anything else; a
    // later copy hands its file to the running one and ends.
    const std::string lockFolder = InstanceLockFolder();
    const InstanceLock lock = TakeInstanceLock(lockFolder);

    // Past a file-size limit a write must fail like any other and be shown;
    // the signal's default would end the program with the page half written.
    std::signal(SIGXFSZ, SIG_IGN);

#ifdef PLOTWISE_HAS_MAP_VIEW
    TurnOffMapSandboxForRoot(::geteuid() == 0);
#endif
    QApplication app(argc, argv);
    const WindowArguments arguments = ParseWindowArguments(QCoreApplication::arguments());
    if (!arguments.error.isEmpty()) {
        std::cerr << "plotwise: " << arguments.error.toStdString() << '\n' << WindowUsage().toStdString();
        return 2;
    }
    const QString socketPath = QString::fromStdString(HandOverSocketPath(lockFolder));
    if (lock.outcome == InstanceLock::Outcome::AlreadyRunning) {
        if (HandOverToRunningCopy(socketPath, arguments.gpx_files.value(0)))
            return 0;
        std::cerr << "plotwise: another copy is running but did not answer at " << socketPath.toStdString() << '\n';
        return 1;
    }

    const std::string title = ProgramTitle(argc > 0 ? argv[0] : "plotwise");
    QCoreApplication::setApplicationName(QString::fromStdString(title));
    if (lock.outcome == InstanceLock::Outcome::Failed) {
        QMessageBox box(QMessageBox::Critical, "Application Error",
                        QString::fromStdString(InstanceLockErrorText(lock, title)), QMessageBox::Ok);
        box.exec();
        return 1;
    }
    QApplication::setWindowIcon(QIcon(":/plotwise.png"));
    QGuiApplication::setDesktopFileName("org.plotwise.Plotwise");

    QtDialogs dialogs;
    DesktopPageOpener opener;
    InstanceServer server;
    // Without the socket the window still works; later copies then only end.
    server.listen(socketPath);
    std::unique_ptr<MainWindow> window;
    try {
        window = StartMainWindow(arguments, plotwise::ThisProcessSources(), dialogs, opener, &server);
    } catch (const plotwise::FileError& error) {
        // Started in a folder that no longer exists: there is no start folder
        // for the key files, icons and help.
        dialogs.showError(nullptr, QString::fromStdString(title),
                          QString::fromStdString(plotwise::WithFullStop(error.what()) + "\n" + error.path()));
        return 1;
    }
    window->show();
    return QApplication::exec();
}
