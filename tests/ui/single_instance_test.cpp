// Without a usable runtime folder the lock and the socket go to /tmp, where
// anyone may make a name first: whatever another user puts there, every copy
// of the window still finds one folder of its user's own.
#include "ui/single_instance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using plotwise::ui::InstanceLock;

namespace {

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void fallbackFolderIsTheUsersOwnWhateverTakesItsName_data();
    void fallbackFolderIsTheUsersOwnWhateverTakesItsName();
};

void SingleInstanceTest::fallbackFolderIsTheUsersOwnWhateverTakesItsName_data()
{
    // What is found in /tmp under the folder's name before the first copy starts.
    QTest::addColumn<QString>("squat");
    QTest::addColumn<bool>("name_kept");

    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("the user's own folder") << "private folder" << true;
    QTest::newRow("a folder others can write") << "open folder" << false;
    QTest::newRow("another user's folder") << "another user's folder" << false;
    QTest::newRow("a link to a folder of the user's") << "link" << false;
    QTest::newRow("a file") << "file" << false;
}

void SingleInstanceTest::fallbackFolderIsTheUsersOwnWhateverTakesItsName()
{
    QFETCH(QString, squat);
    QFETCH(bool, name_kept);
    QTemporaryDir temp; // stands for /tmp
    const std::string root = QFile::encodeName(temp.path()).toStdString();
    const uid_t user = getuid();
    const std::string name = root + "/plotwise-" + std::to_string(user);
    namespace fs = std::filesystem;
    if (squat == "private folder") {
        QCOMPARE(mkdir(name.c_str(), 0700), 0);
    } else if (squat == "open folder" || squat == "another user's folder") {
        QCOMPARE(mkdir(name.c_str(), 0700), 0);
        if (squat == "open folder") {
            QCOMPARE(chmod(name.c_str(), 0777), 0);
        } else if (geteuid() != 0 || chown(name.c_str(), user + 4321, user + 4321) != 0) {
            QSKIP("only root can give a folder to another user");
        }
    } else if (squat == "link") {
        fs::create_directory(root + "/mine");
        fs::create_directory_symlink(root + "/mine", name);
    } else if (squat == "file") {
        QFile(QString::fromStdString(name)).open(QIODevice::WriteOnly);
    }
    // The squatter has made names such as the fallback's own too.
    fs::create_directory(name + "-AAAAAA");
    fs::permissions(name + "-AAAAAA", fs::perms::all);
    fs::create_directory(name + "-0");

    const std::string first = plotwise::ui::FallbackLockFolder(user, root);
    const std::string second = plotwise::ui::FallbackLockFolder(user, root);

    QCOMPARE(first == name, name_kept);
    QVERIFY2(plotwise::ui::IsPrivateFolder(first, user), first.c_str());
    QCOMPARE(second, first);
    QCOMPARE(plotwise::ui::TakeInstanceLock(first).outcome, InstanceLock::Outcome::Acquired);
    QCOMPARE(plotwise::ui::TakeInstanceLock(second).outcome, InstanceLock::Outcome::AlreadyRunning);
    if (squat == "another user's folder")
        QCOMPARE(chown(name.c_str(), user, user), 0); // for QTemporaryDir to remove it
}

} // namespace

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
