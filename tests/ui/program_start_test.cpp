// One copy per user session, checked with real processes.
#include "ui/single_instance.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using plotwise::ui::InstanceLock;

namespace {

QString LockPath(const QString& folder)
{
    return folder + "/" + QString::fromLatin1(plotwise::ui::kInstanceGuid.data()) + ".lock";
}

// Whether another process holds the lock, found without keeping it.
bool IsHeldElsewhere(const QString& folder)
{
    const int fd = open(QFile::encodeName(LockPath(folder)).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd); // also drops the lock, when this process got it
    return held;
}

bool WaitUntilHeld(const QString& folder)
{
    return QTest::qWaitFor([&] { return IsHeldElsewhere(folder); }, 10000);
}

void StartWindow(QProcess& process, const QString& runtime_folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime_folder);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(runtime_folder);
    process.start(PLOTWISE_WINDOW, {});
}

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void secondCopyEndsSilentlyAndADeadCopyBlocksNothing();
    void lockIsTakenOncePerFolder();
    void lockThatCannotBeTakenIsReported();
    void programTitleComesFromTheFileName_data();
    void programTitleComesFromTheFileName();
};

void SingleInstanceTest::secondCopyEndsSilentlyAndADeadCopyBlocksNothing()
{
    QTemporaryDir runtime;
    QProcess first;
    StartWindow(first, runtime.path());
    QVERIFY(WaitUntilHeld(runtime.path()));

    QProcess second;
    StartWindow(second, runtime.path());
    QVERIFY(second.waitForFinished(10000));

    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QCOMPARE(second.readAllStandardError(), QByteArray());
    QCOMPARE(first.state(), QProcess::Running);

    first.kill(); // as in a crash: nothing is cleaned up
    QVERIFY(first.waitForFinished(10000));
    QProcess third;
    StartWindow(third, runtime.path());
    QVERIFY(WaitUntilHeld(runtime.path()));
    QCOMPARE(third.state(), QProcess::Running);
    third.terminate();
    QVERIFY(third.waitForFinished(10000));
}

void SingleInstanceTest::lockIsTakenOncePerFolder()
{
    QTemporaryDir runtime;
    const QString folder = runtime.filePath("not-yet-there");

    const InstanceLock first = plotwise::ui::TakeInstanceLock(QFile::encodeName(folder).toStdString());
    const InstanceLock second = plotwise::ui::TakeInstanceLock(QFile::encodeName(folder).toStdString());

    QCOMPARE(first.outcome, InstanceLock::Outcome::Acquired);
    QCOMPARE(QString::fromStdString(first.path), LockPath(folder));
    QCOMPARE(QFile::permissions(folder) & (QFile::ReadGroup | QFile::WriteOther), QFile::Permissions());
    QCOMPARE(second.outcome, InstanceLock::Outcome::AlreadyRunning);
}

void SingleInstanceTest::lockThatCannotBeTakenIsReported()
{
    QTemporaryDir runtime;
    const QString file = runtime.filePath("a-file");
    QFile(file).open(QIODevice::WriteOnly);

    const InstanceLock lock = plotwise::ui::TakeInstanceLock(QFile::encodeName(file + "/run").toStdString());

    QCOMPARE(lock.outcome, InstanceLock::Outcome::Failed);
    QCOMPARE(lock.error_code, ENOTDIR);
    QCOMPARE(QString::fromStdString(plotwise::ui::InstanceLockErrorText(lock, "plotwise")),
             "Exception LockError in module plotwise at TakeInstanceLock: " + LockPath(file + "/run") +
                 "\nSystem Error.  Code: 20.\nNot a directory.");
    InstanceLock without_code = lock;
    without_code.error_code = 0;
    QVERIFY(QString::fromStdString(plotwise::ui::InstanceLockErrorText(without_code, "plotwise"))
                .endsWith("\nA call to an OS function failed."));
}

void SingleInstanceTest::programTitleComesFromTheFileName_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");

    QTest::newRow("plain") << "/usr/bin/plotwise"
                           << "plotwise";
    QTest::newRow("upper case") << "/opt/PLOTWISE"
                                << "Plotwise";
    QTest::newRow("dotted") << "build/PlotWise.app.bin"
                            << "Plotwise";
    QTest::newRow("no folder") << "pLOT"
                               << "plot";
}

void SingleInstanceTest::programTitleComesFromTheFileName()
{
    QFETCH(QString, program);
    QFETCH(QString, title);

    QCOMPARE(QString::fromStdString(plotwise::ui::ProgramTitle(program.toStdString())), title);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
