// plotwise: the desktop window for writing map pages from GPX files.
#include "ui/read_gpx.h"
#include "ui/single_instance.h"
#include "ui/user_dialogs.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

int main(int argc, char** argv)
{
    using plotwise::ui::InstanceLock;

    // One copy per user session. The lock is taken before anything else, so a
    // second copy ends at once, without a window or a message.
    const InstanceLock lock = plotwise::ui::TakeInstanceLock(plotwise::ui::InstanceLockFolder());
    if (lock.outcome == InstanceLock::Outcome::AlreadyRunning)
        return 0;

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
    plotwise::ui::TMainForm main_form(dialogs);
    main_form.show();
    return QApplication::exec();
}
