// How the window starts: one copy per user session, files given at start or
// handed over by a later copy, and no display. Checked with real processes.
#include "ui/instance_server.h"
#include "ui/main_window.h"
#include "ui/program_start.h"
#include "ui/single_instance.h"
#include "ui_test_support.h"
#include "version.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLocalSocket>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using plotwise::ui::InstanceLock;

namespace {

// The tests build the lock's path here on their own, so the path that TakeInstanceLock reports is
// compared with a second derivation: the GUID plus ".lock", directly inside the folder.
QString LockPath(const QString& folder)
{
    return folder + "/" + QString::fromLatin1(plotwise::ui::kInstanceGuid.data()) + ".lock";
}

// Whether another process holds the lock, found without keeping it.
bool IsHeldElsewhere(const QString& folder)
{
    // Without O_CREAT the probe never makes the file itself: while no copy has created it yet,
    // open fails and the folder counts as free. O_CLOEXEC keeps the descriptor out of programs the
    // test starts, where an inherited copy would keep the same flock alive.
    const int fd = open(QFile::encodeName(LockPath(folder)).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // LOCK_NB makes flock answer at once. Only EWOULDBLOCK means that someone holds the lock; any
    // other failure counts as not held. A flock belongs to one opening of the file, so this new
    // descriptor also conflicts with a lock taken earlier in the same process.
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
    // The copy inherits the test's own environment, display settings included, and only the
    // runtime folder is replaced. Copies given the same folder therefore compete for one lock,
    // while tests with different folders do not disturb each other.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", runtime_folder);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(working_folder.isEmpty() ? runtime_folder : working_folder);
    // This returns before the program has done anything, so each caller has to wait for the state
    // it needs, such as the held lock or the end of the process.
    process.start(PLOTWISE_WINDOW, arguments);
}

constexpr const char* kTrack = R"(<gpx><wpt lat="1" lon="2"/></gpx>)";

std::string Native(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A hand-over message as a later copy writes it: the length it claims, then
// `bytes` (which may fall short of the claim).
QByteArray Message(quint32 claimed_length, const QByteArray& bytes)
{
    char length[4];
    // The length goes out in big-endian order, so 10 becomes the bytes 00 00 00 0a. The explicit
    // size 4 in the next line matters because of those zeros: without it QByteArray would stop at
    // the first one.
    qToBigEndian(claimed_length, length);
    return QByteArray(length, 4) + bytes;
}

// A server of this process listening in a fresh folder, for `user`.
struct HandOverBench {
    // Members are set up in the order of their declaration: the folder, the path inside it, the
    // server, then the spy on that server. Moving one up would use another before it exists. The
    // spy is attached before listen, so no hand-over can slip past it, and tests check `listening`
    // first because a constructor cannot fail a test.
    explicit HandOverBench(uid_t user = getuid())
        : server(nullptr, user), handed_over(&server, &plotwise::ui::InstanceServer::handedOver)
    {
        listening = server.listen(socket_path);
    }

    QTemporaryDir folder;
    QString socket_path = folder.filePath("hand-over.socket");
    plotwise::ui::InstanceServer server;
    QSignalSpy handed_over;
    bool listening = false;
};

// Hands `file` over from another thread, as a later copy does from its own
// process, while this thread's event loop lets the server answer.
bool HandOverFromAnotherThread(const QString& path, const QString& file)
{
    // The server lives in this thread, so a blocking call here would keep it from ever answering.
    // The async policy is needed too: a deferred task would never report ready in the poll below.
    // Both strings are captured by value, so the thread has copies of its own.
    auto taken = std::async(std::launch::async, [=] { return plotwise::ui::HandOverToRunningCopy(path, file, 5000); });
    const bool ended =
        QTest::qWaitFor([&] { return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000);
    // When the wait ran out, get is not called and the result is false. The future of std::async
    // still waits for its thread when it is destroyed, so the thread does not outlive this
    // function.
    return ended && taken.get();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data fills
// the table for the test of the same name, which then runs once per row. Some tests call the
// functions in this process, others start the program at PLOTWISE_WINDOW.
class ProgramStartTest : public QObject {
    Q_OBJECT

private slots:
    void secondCopyEndsSilentlyAndADeadCopyBlocksNothing();
    void lockIsTakenOncePerFolder();
    void lockThatCannotBeTakenIsReported();
    void runtimeFolderIsUsedOnlyWhenPrivate_data();
    void runtimeFolderIsUsedOnlyWhenPrivate();
    void lockIsRefusedInAFolderOthersCanWrite();
    void handOverMessageIsTakenUpToItsLimit_data();
    void handOverMessageIsTakenUpToItsLimit();
    void handOverFromAnotherUserIsDropped();
    void programTitleComesFromTheFileName_data();
    void programTitleComesFromTheFileName();
    void commandLineGivesTheStartFolderAndTheFile_data();
    void commandLineGivesTheStartFolderAndTheFile();
    void fileGivenAtStartIsLoaded();
    void fileHandedOverByASecondCopyIsLoadedByTheFirst();
    void withoutADisplayOneLineSaysWhatToDo();
    void versionIsTheProjects();
    void asRootTheWindowShowsItsMap();
};

void ProgramStartTest::secondCopyEndsSilentlyAndADeadCopyBlocksNothing()
{
    QTemporaryDir runtime;
    QProcess first;
    StartWindow(first, runtime.path());
    // The second copy may start only once the first holds the lock; otherwise either of them could
    // win.
    QVERIFY(WaitUntilHeld(runtime.path()));

    QProcess second;
    StartWindow(second, runtime.path());
    QVERIFY(second.waitForFinished(10000));

    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QCOMPARE(second.readAllStandardError(), QByteArray());
    QCOMPARE(first.state(), QProcess::Running);

    // The lock file stays behind after SIGKILL, but the kernel drops the flock with the process's
    // last descriptor. The third copy must therefore go by the lock and not by the file's
    // existence.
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
    // The folder does not exist yet, so the first call has to create it, and to create it private,
    // as the permission check below shows.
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
    // A path below a regular file fails with ENOTDIR for root as well, whereas a folder without
    // write permission would not stop root. ENOTDIR is 20 on Linux, which is the code in the
    // expected text.
    const QString file = runtime.filePath("a-file");
    QFile(file).open(QIODevice::WriteOnly);

    const InstanceLock lock = plotwise::ui::TakeInstanceLock(QFile::encodeName(file + "/run").toStdString());

    QCOMPARE(lock.outcome, InstanceLock::Outcome::Failed);
    QCOMPARE(lock.error_code, ENOTDIR);
    QCOMPARE(QString::fromStdString(plotwise::ui::InstanceLockErrorText(lock, "plotwise")),
             "Exception LockError in module plotwise at TakeInstanceLock: " + LockPath(file + "/run") +
                 "\nSystem Error.  Code: 20.\nNot a directory.");
    // Code 0 stands for a failure without a system error; the text then ends in a general sentence
    // instead of a number and its description.
    InstanceLock without_code = lock;
    without_code.error_code = 0;
    QVERIFY(QString::fromStdString(plotwise::ui::InstanceLockErrorText(without_code, "plotwise"))
                .endsWith("\nA call to an OS function failed."));
}

void ProgramStartTest::runtimeFolderIsUsedOnlyWhenPrivate_data()
{
    QTest::addColumn<QString>("kind"); // folder, symlink (to a private folder), relative or missing
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("another_user");
    QTest::addColumn<bool>("used");

    QTest::newRow("private") << "folder" << 0700 << false << true;
    // Reading is harmless here: with 0755 only the owner can create or remove names in the folder.
    // What rules a folder out is write permission for the group or for others.
    QTest::newRow("readable by all") << "folder" << 0755 << false << true;
    QTest::newRow("writable by all") << "folder" << 0777 << false << false;
    // The sticky bit keeps others from removing files that are not theirs, but not from creating a
    // name first, so the folder is still refused.
    QTest::newRow("writable by all, sticky") << "folder" << 01777 << false << false;
    QTest::newRow("writable by the group") << "folder" << 0730 << false << false;
    QTest::newRow("another user's") << "folder" << 0700 << true << false;
    // The target would pass each check, so this row holds only if the link itself is examined and
    // not followed.
    QTest::newRow("symlink to a private folder") << "symlink" << 0700 << false << false;
    QTest::newRow("relative") << "relative" << 0700 << false << false;
    QTest::newRow("missing") << "missing" << 0700 << false << false;
}

void ProgramStartTest::runtimeFolderIsUsedOnlyWhenPrivate()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(bool, another_user);
    QFETCH(bool, used);
    QTemporaryDir temporary;
    const QString folder = temporary.filePath("runtime");
    QVERIFY(QDir().mkdir(folder));
    // The mode given to mkdir is cut by the umask; chmod sets exactly the bits of the row.
    QCOMPARE(chmod(QFile::encodeName(folder).constData(), static_cast<mode_t>(mode)), 0);
    QString runtime = folder;
    const QString old_folder = QDir::currentPath();
    if (kind == "symlink") {
        runtime = temporary.filePath("link");
        QVERIFY(QFile::link(folder, runtime));
    } else if (kind == "relative") {
        // From here "runtime" names the real, private folder, so the refusal comes from the path
        // being relative and not from a missing folder.
        QDir::setCurrent(temporary.path());
        runtime = "runtime";
    } else if (kind == "missing") {
        runtime = temporary.filePath("gone");
    }
    // The owner cannot be changed without root; the user it is checked against can.
    const uid_t user = another_user ? getuid() + 1 : getuid();

    const std::string chosen = plotwise::ui::InstanceLockFolder(Native(runtime).c_str(), user);
    // The old folder is restored before any comparison, because a failing QCOMPARE returns at once
    // and would leave later tests in a temporary folder that has been removed.
    QDir::setCurrent(old_folder);

    QCOMPARE(QString::fromStdString(chosen),
             used ? runtime : QString::fromStdString(plotwise::ui::FallbackLockFolder()));
    // A null pointer is what getenv gives for an unset variable; it must lead to the fallback as
    // an unusable folder does.
    QCOMPARE(plotwise::ui::InstanceLockFolder(nullptr, getuid()), plotwise::ui::FallbackLockFolder());
}

void ProgramStartTest::lockIsRefusedInAFolderOthersCanWrite()
{
    QTemporaryDir runtime;
    QCOMPARE(chmod(QFile::encodeName(runtime.path()).constData(), 0777), 0);

    const InstanceLock lock = plotwise::ui::TakeInstanceLock(Native(runtime.path()));

    QCOMPARE(lock.outcome, InstanceLock::Outcome::Failed);
    QCOMPARE(lock.error_code, EACCES);
    // The refusal has to come before the lock file is created, so nothing is left in the shared
    // folder.
    QVERIFY(!QFile::exists(LockPath(runtime.path())));
}

void ProgramStartTest::handOverMessageIsTakenUpToItsLimit_data()
{
    QTest::addColumn<quint32>("claimed_length");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("taken");

    // The slash and kMaxHandOverBytes - 1 letters make exactly kMaxHandOverBytes bytes; the row
    // "one byte over" adds one letter and claims one byte more.
    const QByteArray longest = "/" + QByteArray(plotwise::ui::kMaxHandOverBytes - 1, 'a');
    QTest::newRow("a path") << quint32{10} << QByteArray("/t/a b.gpx") << true;
    // The length 0xffffffff is a mark and not a size: it says that no file comes with the message,
    // and the hand-over is taken with an empty path.
    QTest::newRow("no file") << quint32{0xffffffff} << QByteArray() << true;
    QTest::newRow("at the limit") << plotwise::ui::kMaxHandOverBytes << longest << true;
    QTest::newRow("one byte over") << plotwise::ui::kMaxHandOverBytes + 1 << longest + "a" << false;
    // Refused from the length alone, without waiting for the bytes.
    QTest::newRow("2 GB claimed") << quint32{0x80000000} << QByteArray("/t/a.gpx") << false;
    // One below the mark for "no file", this is an ordinary claim of 4294967294 bytes and must be
    // refused. The claim above, 0x80000000, is the first value that turns negative in a signed
    // 32-bit integer, so a limit compared as signed would let it through.
    QTest::newRow("4 GB claimed") << quint32{0xfffffffe} << QByteArray() << false;
}

void ProgramStartTest::handOverMessageIsTakenUpToItsLimit()
{
    QFETCH(quint32, claimed_length);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, taken);
    HandOverBench bench;
    QVERIFY(bench.listening);
    QLocalSocket client;
    client.connectToServer(bench.socket_path);
    QVERIFY(client.waitForConnected(1000));
    // The clock starts after the connection is made and measures only the answer. The bound of 2
    // seconds lies below the 5 seconds of the wait, so a slow refusal fails the test too.
    QElapsedTimer clock;
    clock.start();

    client.write(Message(claimed_length, bytes));
    // The wait ends on either outcome, an answer byte or a closed connection. A server that does
    // neither leaves `answered` false.
    const bool answered = QTest::qWaitFor(
        [&] { return client.bytesAvailable() > 0 || client.state() == QLocalSocket::UnconnectedState; }, 5000);

    QVERIFY(answered);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed()) + " ms"));
    if (taken) {
        QCOMPARE(client.read(1), QByteArray("\x06"));
        QCOMPARE(bench.handed_over.size(), 1);
        // The first index picks the signal, the second its argument. For the row without a file,
        // empty bytes decode to an empty path, yet the signal must still be sent once.
        QCOMPARE(bench.handed_over[0][0].toString(), QFile::decodeName(bytes));
    } else {
        QCOMPARE(client.state(), QLocalSocket::UnconnectedState);
        // A refused client gets no byte at all; the closed connection is its only answer.
        QCOMPARE(client.bytesAvailable(), qint64{0});
        QCOMPARE(bench.handed_over.size(), 0);
    }
}

void ProgramStartTest::handOverFromAnotherUserIsDropped()
{
    // As root the peer cannot be made another user; the server can be told to
    // expect one instead.
    HandOverBench bench(getuid() + 1);
    QVERIFY(bench.listening);
    QElapsedTimer clock;
    clock.start();

    const bool taken = HandOverFromAnotherThread(bench.socket_path, "/t/a.gpx");

    QVERIFY(!taken);
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed()) + " ms"));
    QCOMPARE(bench.handed_over.size(), 0);
    // The counter-check: the same message to a server that expects this user is taken, so the
    // refusal above came from the user id and not from the path or the thread.
    HandOverBench ours;
    QVERIFY(ours.listening);
    QVERIFY(HandOverFromAnotherThread(ours.socket_path, "/t/a.gpx"));
    QCOMPARE(ours.handed_over.size(), 1);
}

void ProgramStartTest::programTitleComesFromTheFileName_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("title");

    // Together the rows fix the rule: the folder is dropped, the name is cut at its first dot, the
    // first letter keeps its case and the rest becomes lower case. "build/PlotWise.app.bin" gives
    // "PlotWise" and then "Plotwise", while "pLOT" gives "plot".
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
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("error");

    // Files become absolute against the folder the command was typed in, because a running copy
    // that receives them may have another one. The start folder stays as typed: "maps" is expected
    // back as "maps".
    const QString here = QDir::currentPath();
    QTest::newRow("nothing") << QStringList{} << "-" << QStringList{} << "";
    QTest::newRow("relative file") << QStringList{"walk.gpx"} << "-" << QStringList{here + "/walk.gpx"} << "";
    QTest::newRow("absolute file, then a relative one")
        << QStringList{"/t/a.gpx", "b.gpx"} << "-" << QStringList{"/t/a.gpx", here + "/b.gpx"} << "";
    QTest::newRow("start folder") << QStringList{"--start-dir", "maps", "/t/a.gpx"} << "maps" << QStringList{"/t/a.gpx"}
                                  << "";
    QTest::newRow("start folder, joined") << QStringList{"--start-dir=/m"} << "/m" << QStringList{} << "";
    // After "--" nothing is read as an option, so "--odd.gpx" is a file; without it the same word
    // would be an unknown option.
    QTest::newRow("file after --") << QStringList{"--", "--odd.gpx"} << "-" << QStringList{here + "/--odd.gpx"} << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "-" << QStringList{} << "unknown option --bogus";
    QTest::newRow("start folder missing")
        << QStringList{"--start-dir"} << "-" << QStringList{} << "--start-dir needs a folder";
}

void ProgramStartTest::commandLineGivesTheStartFolderAndTheFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, start_dir);
    QFETCH(QStringList, files);
    QFETCH(QString, error);

    // The parser expects the program's name as the first entry, as in argv, and it must not appear
    // among the files.
    const plotwise::ui::WindowArguments parsed =
        plotwise::ui::ParseWindowArguments(QStringList{"plotwise"} + arguments);

    QCOMPARE(parsed.start_dir ? QString::fromStdString(*parsed.start_dir) : QString("-"), start_dir);
    QCOMPARE(parsed.gpx_files, files);
    QCOMPARE(parsed.error, error);
}

void ProgramStartTest::fileGivenAtStartIsLoaded()
{
    QTemporaryDir folder;
    plotwise::test::WriteFile(folder.filePath("walk.gpx"), kTrack);
    plotwise::test::WriteFile(folder.filePath("ride.gpx"), kTrack);
    plotwise::test::FakeDialogs dialogs;
    plotwise::test::FakeOpener opener;
    plotwise::ui::WindowArguments arguments;
    arguments.start_dir = QFile::encodeName(folder.path()).toStdString();
    // As the menu entry passes them, %F: every file picked in the file manager.
    arguments.gpx_files = QStringList{folder.filePath("walk.gpx"), folder.filePath("ride.gpx")};

    const auto window =
        plotwise::ui::StartMainWindow(arguments, plotwise::ThisProcessSources(), dialogs, opener, nullptr);

    // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma in the list would split the macro's arguments.
    QCOMPARE(window->gpxPaths(), (QStringList{folder.filePath("walk.gpx"), folder.filePath("ride.gpx")}));
    // With several files the label shows their number and the first one's name without its ending;
    // a single file is shown by its full name, as "walk.gpx" in the next test.
    QCOMPARE(plotwise::test::Find<QLabel>(window.get(), "xFilename")->text(), "2 files: walk");
    QVERIFY(plotwise::test::Find<QLabel>(window.get(), "Done")->text().isEmpty());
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
    // The returned object is dropped at once, yet the lock must stay held for the rest of the
    // test. If an InstanceLock released it on destruction, the second program would become a first
    // copy and never end.
    QCOMPARE(plotwise::ui::TakeInstanceLock(folder).outcome, InstanceLock::Outcome::Acquired);
    // The window gets a pointer to this server, so the server is declared first and destroyed
    // after the window.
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
    // The wait has to run this thread's event loop, since the server that answers the second copy
    // lives here. A plain waitForFinished would block both sides.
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
    // A hand-over without a file must not clear or replace the track that is already loaded.
    QCOMPARE(window->gpxPath(), tracks.filePath("walk.gpx"));
    QVERIFY(window->isVisible());
}

void ProgramStartTest::withoutADisplayOneLineSaysWhatToDo()
{
    QTemporaryDir runtime;
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All three are removed because the test run may itself use a display or a chosen platform,
    // and either would let the window start. StartWindow passes them on, so it is not used here.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    window.setProcessEnvironment(environment);

    window.start(PLOTWISE_WINDOW, {});
    QVERIFY(window.waitForFinished(10000));

    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 1);
    const QString error = QString::fromUtf8(window.readAllStandardError());
    // Exactly one line break also means that no messages of Qt's own may appear beside the
    // program's line.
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
    // The expected number comes from version.h, so the test needs no edit when the version
    // changes, and the whole output is compared, line break included.
    QCOMPARE(window.readAllStandardOutput(), QByteArray("plotwise ") + plotwise::kVersion + "\n");
}

// Whether a process that `parent` started runs the program `name`.
bool HasChildNamed(qint64 parent, const QByteArray& name)
{
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        const QByteArray stat = plotwise::test::ReadFile("/proc/" + entry + "/stat");
        // The command name stands in parentheses and may itself contain spaces or ")", so only the
        // last ")" is sure to end it. Entries without one, such as those that are no process, are
        // skipped.
        const qsizetype end = stat.lastIndexOf(')');
        if (end < 0)
            continue;
        const QByteArray command = stat.mid(stat.indexOf('(') + 1, end - stat.indexOf('(') - 1);
        // Skipping ") " leaves the state as field 0 and the parent's id as field 1: "42 (cat) S 7
        // ..." gives "S" and "7". Only direct children match, not grandchildren.
        const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == parent && command.startsWith(name))
            return true;
    }
    return false;
}

void ProgramStartTest::asRootTheWindowShowsItsMap()
{
#ifndef PLOTWISE_HAS_MAP_VIEW
    QSKIP("built without the map view");
#endif
    if (::geteuid() != 0)
        QSKIP("needs root; map_view_test checks the switch with root given");
    QTemporaryDir runtime;
    plotwise::test::WriteFile(runtime.filePath("walk.gpx"), kTrack);
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // As a user starts it: ctest turns the sandbox off for every test.
    environment.remove("QTWEBENGINE_DISABLE_SANDBOX");
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    // Settings and cache go into the temporary folder too, so the run neither reads nor changes
    // those of the real user.
    environment.insert("XDG_CONFIG_HOME", runtime.filePath("config"));
    environment.insert("XDG_CACHE_HOME", runtime.filePath("cache"));
    window.setProcessEnvironment(environment);
    window.setWorkingDirectory(runtime.path());

    window.start(PLOTWISE_WINDOW, {"--start-dir", runtime.path(), "walk.gpx"});

    // The map's browser runs in helper processes, started with the first map.
    QVERIFY(window.waitForStarted(10000));
    // The kernel keeps only 15 characters of a command name, so QtWebEngineProcess shows up as
    // "QtWebEngineProc". The wait also ends when the window exits, so an early end is reported at
    // once, with the tail of its error output, and not after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        window.state() == QProcess::NotRunning || HasChildNamed(window.processId(), "QtWebEngineProc"), 30000);
    QVERIFY2(window.state() == QProcess::Running, window.readAllStandardError().right(500).constData());
    window.terminate();
    QVERIFY(window.waitForFinished(10000));
}

// The generated moc file is included below because the class with Q_OBJECT is declared in a source
// file and not in a header.
QTEST_MAIN(ProgramStartTest)
#include "program_start_test.moc"
