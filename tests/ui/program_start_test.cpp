// How the window starts: one copy per user session, files given at start or
// handed over by a later copy, and no display. Checked with real processes.
#include "ui/instance_server.h"
#include "ui/main_window.h"
#include "ui/program_start.h"
#include "ui/single_instance.h"
#include "ui_test_support.h"
#include "version.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSettings>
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

void StartWindow(QProcess& process, const QString& runtime_folder, const QStringList& arguments = {},
                 const QString& working_folder = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime_folder);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(working_folder.isEmpty() ? runtime_folder : working_folder);
    process.start(PLOTWISE_WINDOW, arguments);
}

constexpr const char* kTrack = R"(<gpx><wpt lat="1" lon="2"/></gpx>)";

} // namespace

class ProgramStartTest : public QObject {
    Q_OBJECT

private slots:
    void secondCopyEndsSilentlyAndADeadCopyBlocksNothing();
    void lockIsTakenOncePerFolder();
    void lockThatCannotBeTakenIsReported();
    void programTitleComesFromTheFileName_data();
    void programTitleComesFromTheFileName();
    void commandLineGivesTheStartFolderAndTheFile_data();
    void commandLineGivesTheStartFolderAndTheFile();
    void fileGivenAtStartIsLoaded();
    void fileHandedOverByASecondCopyIsLoadedByTheFirst();
    void withoutADisplayOneLineSaysWhatToDo();
    void versionIsTheProjects();
};

void ProgramStartTest::secondCopyEndsSilentlyAndADeadCopyBlocksNothing()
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

void ProgramStartTest::lockIsTakenOncePerFolder()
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

void ProgramStartTest::lockThatCannotBeTakenIsReported()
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

void ProgramStartTest::programTitleComesFromTheFileName_data()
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

void ProgramStartTest::programTitleComesFromTheFileName()
{
    QFETCH(QString, program);
    QFETCH(QString, title);

    QCOMPARE(QString::fromStdString(plotwise::ui::ProgramTitle(program.toStdString())), title);
}

void ProgramStartTest::commandLineGivesTheStartFolderAndTheFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("start_dir"); // "-" for none
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");

    const QString here = QDir::currentPath();
    QTest::newRow("nothing") << QStringList{} << "-"
                             << ""
                             << "";
    QTest::newRow("relative file") << QStringList{"walk.gpx"} << "-" << here + "/walk.gpx"
                                   << "";
    QTest::newRow("absolute file, first of two") << QStringList{"/t/a.gpx", "b.gpx"} << "-"
                                                 << "/t/a.gpx"
                                                 << "";
    QTest::newRow("start folder") << QStringList{"--start-dir", "maps", "/t/a.gpx"} << "maps"
                                  << "/t/a.gpx"
                                  << "";
    QTest::newRow("start folder, joined") << QStringList{"--start-dir=/m"} << "/m"
                                          << ""
                                          << "";
    QTest::newRow("file after --") << QStringList{"--", "--odd.gpx"} << "-" << here + "/--odd.gpx"
                                   << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "-"
                                    << ""
                                    << "unknown option --bogus";
    QTest::newRow("start folder missing") << QStringList{"--start-dir"} << "-"
                                          << ""
                                          << "--start-dir needs a folder";
}

void ProgramStartTest::commandLineGivesTheStartFolderAndTheFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, start_dir);
    QFETCH(QString, file);
    QFETCH(QString, error);

    const plotwise::ui::WindowArguments parsed =
        plotwise::ui::ParseWindowArguments(QStringList{"plotwise"} + arguments);

    QCOMPARE(parsed.start_dir ? QString::fromStdString(*parsed.start_dir) : QString("-"), start_dir);
    QCOMPARE(parsed.gpx_file, file);
    QCOMPARE(parsed.error, error);
}

void ProgramStartTest::fileGivenAtStartIsLoaded()
{
    QTemporaryDir folder;
    plotwise::test::WriteFile(folder.filePath("walk.gpx"), kTrack);
    plotwise::test::FakeDialogs dialogs;
    plotwise::test::FakeOpener opener;
    plotwise::ui::WindowArguments arguments;
    arguments.start_dir = QFile::encodeName(folder.path()).toStdString();
    arguments.gpx_file = folder.filePath("walk.gpx");

    const auto window =
        plotwise::ui::StartMainWindow(arguments, plotwise::ThisProcessSources(), dialogs, opener, nullptr);

    QCOMPARE(window->gpxPath(), folder.filePath("walk.gpx"));
    QCOMPARE(plotwise::test::Find<QLabel>(window.get(), "xFilename")->text(), "walk.gpx");
    QVERIFY(plotwise::test::Find<QWidget>(window.get(), "SaveFile")->isEnabled());
    QCOMPARE(QString::fromStdString(window->locations().key_dir), folder.path());
}

void ProgramStartTest::fileHandedOverByASecondCopyIsLoadedByTheFirst()
{
    // This process is the first copy: it holds the lock and listens, as the
    // program does; the real program is started as the second.
    QTemporaryDir runtime;
    QTemporaryDir tracks;
    plotwise::test::WriteFile(tracks.filePath("walk.gpx"), kTrack);
    const std::string folder = QFile::encodeName(runtime.path()).toStdString();
    QCOMPARE(plotwise::ui::TakeInstanceLock(folder).outcome, InstanceLock::Outcome::Acquired);
    plotwise::ui::InstanceServer server;
    QVERIFY(server.listen(QString::fromStdString(plotwise::ui::HandOverSocketPath(folder))));
    plotwise::test::FakeDialogs dialogs;
    plotwise::test::FakeOpener opener;
    plotwise::ui::WindowArguments arguments;
    arguments.start_dir = QFile::encodeName(tracks.path()).toStdString();
    const auto window =
        plotwise::ui::StartMainWindow(arguments, plotwise::ThisProcessSources(), dialogs, opener, &server);
    window->show();

    QProcess second;
    StartWindow(second, runtime.path(), {"walk.gpx"}, tracks.path()); // relative to the second copy's folder
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);

    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray());
    QCOMPARE(window->gpxPath(), tracks.filePath("walk.gpx"));
    QCOMPARE(plotwise::test::Find<QLabel>(window.get(), "xFilename")->text(), "walk.gpx");

    QProcess third; // without a file: the window only comes forward
    StartWindow(third, runtime.path());
    QTRY_COMPARE_WITH_TIMEOUT(third.state(), QProcess::NotRunning, 10000);
    QCOMPARE(third.exitCode(), 0);
    QCOMPARE(window->gpxPath(), tracks.filePath("walk.gpx"));
    QVERIFY(window->isVisible());
}

void ProgramStartTest::withoutADisplayOneLineSaysWhatToDo()
{
    QTemporaryDir runtime;
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    window.setProcessEnvironment(environment);

    window.start(PLOTWISE_WINDOW, {});
    QVERIFY(window.waitForFinished(10000));

    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 1);
    const QString error = QString::fromUtf8(window.readAllStandardError());
    QCOMPARE(error.count('\n'), 1);
    QVERIFY2(error.startsWith("plotwise: no display found"), qPrintable(error));
    QVERIFY2(error.contains("xvfb-run plotwise") && error.contains("QT_QPA_PLATFORM=offscreen"), qPrintable(error));
    QVERIFY(!IsHeldElsewhere(runtime.path())); // ended before taking the lock
}

void ProgramStartTest::versionIsTheProjects()
{
    QProcess window;
    window.start(PLOTWISE_WINDOW, {"--version"});
    QVERIFY(window.waitForFinished(10000));

    QCOMPARE(window.exitCode(), 0);
    QCOMPARE(window.readAllStandardOutput(), QByteArray("plotwise ") + plotwise::kVersion + "\n");
}

QTEST_MAIN(ProgramStartTest)
#include "program_start_test.moc"
