// plotwise: the desktop window for writing map pages from GPX files.
#include "ui/read_gpx.h"
#include "ui/single_instance.h"
#include "ui/user_dialogs.h"

#include "io/file_error.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <csignal>
#include <memory>

int main(int argc, char** argv)
{
    using plotwise::ui::InstanceLock;

    // One copy per user session. The lock is taken before anything else, so a
    // second copy ends at once, without a window or a message.
    const InstanceLock lock = plotwise::ui::TakeInstanceLock(plotwise::ui::InstanceLockFolder());
    if (lock.outcome == InstanceLock::Outcome::AlreadyRunning)
        return 0;

    // Past a file-size limit a write must fail like any other and be shown;
    // the signal's default would end the program with the page half written.
    std::signal(SIGXFSZ, SIG_IGN);

    QApplication app(argc, argv);
    const std::string title = plotwise::ui::ProgramTitle(argc > 0 ? argv[0] : "plotwise");
    QCoreApplication::setApplicationName(QString::fromStdString(title));
    if (lock.outcome == InstanceLock::Outcome::Failed) {
        QMessageBox box(QMessageBox::Critical, "Application Error",
                        QString::fromStdString(plotwise::ui::InstanceLockErrorText(lock, title)), QMessageBox::Ok);
        box.exec();
        return 1;
    }
    QApplication::setWindowIcon(QIcon(":/plotwise.png"));

    plotwise::ui::QtDialogs dialogs;
    std::unique_ptr<plotwise::ui::TMainForm> main_form;
    try {
        main_form = std::make_unique<plotwise::ui::TMainForm>(dialogs);
    } catch (const plotwise::FileError& error) {
        // Started in a folder that no longer exists: there is no start folder
        // for the key files, icons and help.
        dialogs.ShowError(nullptr, QString::fromStdString(title),
                          QString::fromStdString(plotwise::WithFullStop(error.what()) + "\n" + error.path()));
        return 1;
    }
    main_form->show();
    return QApplication::exec();
}
