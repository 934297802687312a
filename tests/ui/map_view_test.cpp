// The map inside the window: the loaded track's page shown from memory, drawn
// again as choices change, and tile requests that name the program and the
// project and are kept on disk.
#include "support/test_mbtiles.h"
#include "ui/main_window.h"
#include "ui/map_view.h"
#include "ui_test_support.h"
#include "version.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

using plotwise::ui::MainWindow;
using plotwise::ui::MapView;

namespace {

// A tile server on 127.0.0.1, over HTTP or, given a TLS configuration, over
// HTTPS, answering every GET with one small PNG that may be cached for a day;
// it keeps the request heads it was sent.
class TileServer final : public QTcpServer {
public:
    explicit TileServer(std::optional<QSslConfiguration> tls = std::nullopt) : tls_(std::move(tls))
    {
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(Qt::lightGray);
        QBuffer png(&png_);
        png.open(QIODevice::WriteOnly);
        tile.save(&png, "PNG");
        listen(QHostAddress::LocalHost);
    }

    QString address() const { return QString("http://127.0.0.1:%1").arg(serverPort()); }

    QStringList heads;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket = tls_ ? new QSslSocket(this) : new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
            secure->setSslConfiguration(*tls_);
            secure->startServerEncryption();
        }
    }

private:
    void answer(QTcpSocket* socket)
    {
        QByteArray& pending = received_[socket];
        pending += socket->readAll();
        qsizetype end = 0;
        while ((end = pending.indexOf("\r\n\r\n")) >= 0) {
            heads << QString::fromLatin1(pending.left(end));
            pending.remove(0, end + 4);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nCache-Control: max-age=86400\r\n"
                          "Access-Control-Allow-Origin: *\r\nContent-Length: " +
                          QByteArray::number(png_.size()) + "\r\n\r\n" + png_);
        }
    }

    std::optional<QSslConfiguration> tls_;
    QByteArray png_;
    QHash<QTcpSocket*, QByteArray> received_;
};

// Makes `home` trusted by the browser for `host`: a certificate authority of
// the test's own, in the NSS database the browser reads from $HOME, signs the
// certificate of the server configuration returned. A trusted certificate, not
// one overlooked, so that the browser keeps the server's answers in its cache.
std::optional<QSslConfiguration> TrustedServer(const QString& home, const QString& host)
{
    const QString authority = home + "/authority.pem";
    const QString authorityKey = home + "/authority-key.pem";
    const QString request = home + "/server.csr";
    const QString certificate = home + "/server.pem";
    const QString key = home + "/server-key.pem";
    const QString extensions = home + "/server.ext";
    const QString database = "sql:" + home + "/.pki/nssdb";
    QFile extensionFile(extensions);
    if (!QDir().mkpath(home + "/.pki/nssdb") || !extensionFile.open(QIODevice::WriteOnly) ||
        extensionFile.write("basicConstraints=CA:FALSE\nsubjectAltName=DNS:" + host.toUtf8() + "\n") < 0)
        return std::nullopt;
    extensionFile.close();
    const QStringList ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    const QList<std::pair<QString, QStringList>> commands = {
        {"openssl", QStringList{"req", "-x509"} + ecKey +
                        QStringList{"-days", "2", "-subj", "/CN=Plotwise test authority", "-keyout", authorityKey,
                                    "-out", authority}},
        {"openssl", QStringList{"req"} + ecKey + QStringList{"-subj", "/CN=" + host, "-keyout", key, "-out", request}},
        {"openssl",
         {"x509", "-req", "-in", request, "-CA", authority, "-CAkey", authorityKey, "-CAcreateserial", "-days", "1",
          "-extfile", extensions, "-out", certificate}},
        {"certutil", {"-N", "-d", database, "--empty-password"}},
        {"certutil", {"-A", "-d", database, "-n", "Plotwise test authority", "-t", "C,,", "-i", authority}},
    };
    for (const auto& [program, arguments] : commands) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
            qWarning("%s failed", qPrintable(program + ' ' + arguments.join(' ')));
            return std::nullopt;
        }
    }
    QFile keyFile(key);
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificate);
    if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificates.first());
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    return tls;
}

// The value of header `name` in a request head, or a null string.
QString Header(const QString& head, const QString& name)
{
    for (const QString& line : head.split("\r\n"))
        if (line.section(':', 0, 0).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.section(':', 1).trimmed();
    return {};
}

QString UserAgent()
{
    return QString("Plotwise/%1 (+%2)").arg(plotwise::kVersion, plotwise::kProjectAddress);
}

// The project's address as a Referer: its origin alone.
QString ProjectOrigin()
{
    return QUrl(plotwise::kProjectAddress).resolved(QUrl("/")).toString();
}

// The browser of a window's map: a view the map's module made.
QWebEngineView* Browser(const MainWindow* window)
{
    return qobject_cast<QWebEngineView*>(window->mapView()->view());
}

QVariant RunScript(QWebEngineView* view, const QString& script)
{
    QVariant result;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qWarning("the script did not answer: %s", qPrintable(script));
    return result;
}

} // namespace

class MapViewTest : public QObject {
    Q_OBJECT

public:
    // `osm` stands in for OpenStreetMap's tile server; null when no test
    // certificate could be made.
    explicit MapViewTest(TileServer* osm) : osm_(osm) {}

private slots:
    void init();
    void cleanup();
    void loadingAFileShowsItsPageAndAChoiceRedrawsIt();
    void theTrackIsDrawnAtOnceAndTheMapLaidOverItOnceLoaded();
    void aFileThatCannotBeReadLeavesTheMapShown();
    void severalFilesShowOneMapOfThemAll();
    void tileRequestsOfTheShownPageNameTheProgramAndTheProject();
    void aTileOnceFetchedComesFromTheDiskCache();
    void aPlainHttpServerGetsTheUserAgentButNoReferer();
    void asRootTheMapRunsWithoutItsSandboxAndSaysSoOnce();
    void aDropOnTheMapIsLoadedAsOnTheControls();
    void anOfflineMapsNameRunsNoScriptWhenTheWindowStartsAgain();

private:
    // The settings of the page the view shows, once it has loaded.
    QJsonObject ShownSettings();

    TileServer* osm_;
    std::unique_ptr<QTemporaryDir> start_;
    plotwise::test::FakeDialogs dialogs_;
    plotwise::test::FakeOpener opener_;
    std::unique_ptr<MainWindow> form_;
};

void MapViewTest::init()
{
    start_ = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(start_->filePath("pins")));
    form_ = std::make_unique<MainWindow>(plotwise::test::AllIn(start_->path()), dialogs_, opener_);
    form_->show();
    QVERIFY(form_->mapView() != nullptr);
}

void MapViewTest::cleanup()
{
    plotwise::ui::TurnOffMapSandboxForRoot(false);
    form_.reset();
    start_.reset();
}

QJsonObject MapViewTest::ShownSettings()
{
    QSignalSpy loaded(form_->mapView(), &MapView::pageLoaded);
    if (!loaded.wait(30000) || !loaded.first().first().toBool())
        return {};
    const QString json =
        RunScript(Browser(form_.get()), "document.getElementById('plotwise-settings').textContent").toString();
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

void MapViewTest::loadingAFileShowsItsPageAndAChoiceRedrawsIt()
{
    const QString walk = QString(PLOTWISE_REPO) + "/examples/walk.gpx";
    const QStringList before = QDir(start_->path()).entryList(QDir::Files);

    QVERIFY(form_->openGpxFile(walk));
    QJsonObject settings = ShownSettings();
    QCOMPARE(settings["points"].toInt(), 40);
    QCOMPARE(settings["colour"].toString(), "red");
    // The page's script ran: the track's canvas is on the map.
    QTRY_VERIFY_WITH_TIMEOUT(
        RunScript(Browser(form_.get()), "document.querySelector('canvas.plotwise-track') !== null").toBool(), 10000);

    if (const QByteArray shot = qgetenv("PLOTWISE_WINDOW_SCREENSHOT"); !shot.isEmpty()) {
        QTest::qWait(1000);
        QVERIFY(form_->grab().save(QString::fromLocal8Bit(shot)));
    }

    plotwise::ui::WindowChoices choices = form_->choices();
    choices.colour = plotwise::LineColour::Blue;
    form_->setChoices(choices);
    settings = ShownSettings();
    QCOMPARE(settings["colour"].toString(), "blue");
    QCOMPARE(settings["points"].toInt(), 40);

    // Nothing was written for the view, neither beside the track nor here.
    QVERIFY(!QFileInfo::exists(QString(PLOTWISE_REPO) + "/examples/walk_osm_path.htm"));
    QCOMPARE(QDir(start_->path()).entryList(QDir::Files), before);
}

void MapViewTest::theTrackIsDrawnAtOnceAndTheMapLaidOverItOnceLoaded()
{
    MapView* map = form_->mapView();
    const auto redPixels = [map] {
        const QImage shot = map->grab().toImage();
        int red = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                red += shot.pixel(x, y) == qRgb(255, 0, 0);
        return red;
    };
    QSignalSpy loaded(map, &MapView::pageLoaded);

    QVERIFY(form_->openGpxFile(QString(PLOTWISE_REPO) + "/examples/walk.gpx"));

    // The track's line is drawn before the browser starts, which waits for
    // the window to be drawn.
    QVERIFY(!map->started());
    QVERIFY(map->sketchShown());
    QVERIFY2(redPixels() > 200, qPrintable(QString::number(redPixels())));
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QVERIFY(loaded.first().first().toBool());
    QVERIFY(!map->sketchShown());
    // A later file goes to the map at once.
    QVERIFY(form_->openGpxFile(QString(PLOTWISE_REPO) + "/tests/data/sensor-forms.gpx"));
    QVERIFY(!map->sketchShown());
    QVERIFY(ShownSettings()["points"].toInt() > 0);
}

void MapViewTest::severalFilesShowOneMapOfThemAll()
{
    const QString walk = QString(PLOTWISE_REPO) + "/examples/walk.gpx";
    const QString sensors = QString(PLOTWISE_REPO) + "/tests/data/sensor-forms.gpx";
    QVERIFY(form_->openGpxFiles({walk, sensors}));
    const QJsonObject settings = ShownSettings();
    QVERIFY(settings["collection"].toBool());
    QCOMPARE(settings["files"].toInt(), 2);
    // The page's script read both files: its totals are of two.
    QTRY_VERIFY_WITH_TIMEOUT(
        RunScript(Browser(form_.get()), "(document.getElementById('plotwise-totals') || {}).textContent || ''")
            .toString()
            .startsWith("2 of 2"),
        10000);
}

void MapViewTest::aFileThatCannotBeReadLeavesTheMapShown()
{
    QVERIFY(form_->openGpxFile(QString(PLOTWISE_REPO) + "/examples/walk.gpx"));
    QCOMPARE(ShownSettings()["points"].toInt(), 40);

    QVERIFY(!form_->openGpxFile(start_->filePath("nothere.gpx")));
    QSignalSpy loaded(form_->mapView(), &MapView::pageLoaded);
    QVERIFY(!loaded.wait(1000));
    QCOMPARE(dialogs_.errors.size(), 1);
}

void MapViewTest::tileRequestsOfTheShownPageNameTheProgramAndTheProject()
{
    QVERIFY2(osm_ != nullptr, "no trusted test server: see the warnings above");

    QVERIFY(form_->openGpxFile(QString(PLOTWISE_REPO) + "/examples/walk.gpx"));

    QTRY_VERIFY_WITH_TIMEOUT(!osm_->heads.isEmpty(), 30000);
    for (const QString& head : std::as_const(osm_->heads)) {
        QVERIFY2(head.startsWith("GET /") && head.section(' ', 1, 1).endsWith(".png"), qPrintable(head));
        QCOMPARE(Header(head, "User-Agent"), UserAgent());
        QCOMPARE(Header(head, "Referer"), ProjectOrigin());
    }
}

void MapViewTest::aTileOnceFetchedComesFromTheDiskCache()
{
    QVERIFY2(osm_ != nullptr, "no trusted test server: see the warnings above");
    const QByteArray page = "<!DOCTYPE html><html><body><img src='https://tile.openstreetmap.org/3/4/2.png' "
                            "onload='document.title=\"drawn\"'></body></html>";
    const auto fetched = [this] {
        return std::count_if(osm_->heads.cbegin(), osm_->heads.cend(),
                             [](const QString& head) { return head.startsWith("GET /3/4/2.png "); });
    };
    form_->mapView()->showPage(page);
    QTRY_COMPARE_WITH_TIMEOUT(Browser(form_.get())->title(), "drawn", 30000);
    QCOMPARE(fetched(), 1);

    // A window started later, with a browser page of its own, finds the tile
    // in the profile's disk cache.
    form_.reset();
    auto later = std::make_unique<MainWindow>(plotwise::test::AllIn(start_->path()), dialogs_, opener_);
    later->show();
    later->mapView()->showPage(page);

    QTRY_COMPARE_WITH_TIMEOUT(Browser(later.get())->title(), "drawn", 30000);
    QCOMPARE(fetched(), 1);
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME") + "/plotwise/tiles";
    QVERIFY2(!QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(), qPrintable(cache));
}

void MapViewTest::aPlainHttpServerGetsTheUserAgentButNoReferer()
{
    // The page's referrer policy sends no HTTPS address to a plain HTTP
    // server, and the browser cancels a request whose Referer it forbids.
    TileServer server;
    const QByteArray page = "<!DOCTYPE html><html><body><img src='" + server.address().toUtf8() +
                            "/3/4/2.png' onload='document.title=\"drawn\"'></body></html>";

    form_->mapView()->showPage(page);

    QTRY_COMPARE_WITH_TIMEOUT(Browser(form_.get())->title(), "drawn", 30000);
    QCOMPARE(server.heads.size(), 1);
    QCOMPARE(Header(server.heads.first(), "User-Agent"), UserAgent());
    QVERIFY(Header(server.heads.first(), "Referer").isNull());
}

void MapViewTest::asRootTheMapRunsWithoutItsSandboxAndSaysSoOnce()
{
    // Whether the program runs as root is given, as a test may not be root.
    const QByteArray environment = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    QVERIFY(!plotwise::ui::TurnOffMapSandboxForRoot(false));
    QVERIFY(!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    QVERIFY(!plotwise::ui::MapSandboxOffForRoot());
    QVERIFY(plotwise::ui::TurnOffMapSandboxForRoot(true));
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
    QVERIFY(plotwise::ui::MapSandboxOffForRoot());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", environment);
    const auto* status = plotwise::test::Find<QLabel>(form_.get(), "Done");
    const QString note = "As root, the map runs without the browser's sandbox";

    QSignalSpy loaded(form_->mapView(), &MapView::pageLoaded);

    // Said when the map's browser starts, after what the load said.
    QVERIFY(form_->openGpxFiles({QString(PLOTWISE_REPO) + "/examples/walk.gpx", start_->filePath("nothere.gpx")}));
    QTRY_COMPARE(status->text(), "1 file not loaded \u2014 " + note);
    QVERIFY(status->toolTip().contains("Qt WebEngine refuses to start its sandbox for root"));
    QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 30000);
    QVERIFY(loaded.first().first().toBool());

    // Once: neither the next file nor a choice says it again.
    QVERIFY(form_->openGpxFile(QString(PLOTWISE_REPO) + "/tests/data/sensor-forms.gpx"));
    plotwise::ui::WindowChoices choices = form_->choices();
    choices.colour = plotwise::LineColour::Blue;
    form_->setChoices(choices);
    QVERIFY(!ShownSettings().isEmpty());
    QVERIFY(status->text().isEmpty());
}

void MapViewTest::aDropOnTheMapIsLoadedAsOnTheControls()
{
    QVERIFY(form_->openGpxFile(QString(PLOTWISE_REPO) + "/examples/walk.gpx"));
    QCOMPARE(ShownSettings()["points"].toInt(), 40);
    const QString archive = start_->filePath("archive");
    QVERIFY(QDir().mkpath(archive + "/2011"));
    QVERIFY(QFile::copy(QString(PLOTWISE_REPO) + "/tests/data/sensor-forms.gpx", archive + "/2011/ride.gpx"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(archive)});
    // Where the window system sends it: the innermost widget there that takes drops.
    const QPoint at = form_->mapView()->mapTo(form_.get(), form_->mapView()->rect().center());
    QWidget* target = form_->childAt(at);
    while (target != nullptr && !target->acceptDrops())
        target = target->parentWidget();
    QVERIFY(target != nullptr);
    const QPoint inTarget = target->mapFrom(form_.get(), at);

    QDragEnterEvent enter(inTarget, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent dropped(inTarget, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);

    QCOMPARE(form_->gpxPaths(), QStringList{archive + "/2011/ride.gpx"});
    QVERIFY(!ShownSettings().isEmpty());
    QCOMPARE(Browser(form_.get())->url().scheme(), "plotwise");
}

void MapViewTest::anOfflineMapsNameRunsNoScriptWhenTheWindowStartsAgain()
{
    // The name's markup, were it written as markup, would count a run and
    // send the page to another address.
    TileServer elsewhere;
    const QString run = "window.scriptRuns = (window.scriptRuns || 0) + 1; fetch('" + elsewhere.address() + "/page')";
    const QString name = "<img src=x onerror=\"" + run + "\">Hostile";
    const QString map = start_->filePath("hostile.mbtiles");
    QString html = name;
    plotwise::test::WriteMbtiles(map.toStdString(),
                                 {{"name", html.replace("<", "&lt;").replace(">", "&gt;").toStdString()}},
                                 {{0, 0, 0, plotwise::test::FakePng(60)}});
    const auto forget = qScopeGuard([this] { form_->clearOfflineMap(); });
    QSignalSpy checked(form_.get(), &MainWindow::offlineMapChecked);
    dialogs_.next_files.push_back(map);
    form_->chooseOfflineMap();
    QVERIFY(checked.wait());
    QCOMPARE(form_->offlineMap(), map);

    form_ = std::make_unique<MainWindow>(plotwise::test::AllIn(start_->path()), dialogs_, opener_);
    form_->show();
    QVERIFY(form_->openGpxFile(QString(PLOTWISE_REPO) + "/examples/walk.gpx"));
    QVERIFY(ShownSettings().contains("basemap"));

    QWebEngineView* view = Browser(form_.get());
    QTRY_COMPARE_WITH_TIMEOUT(
        RunScript(view, "(document.querySelector('.leaflet-control-layers-base label') || {}).textContent || ''")
            .toString()
            .trimmed(),
        name, 10000);
    QTest::qWait(500);
    QCOMPARE(RunScript(view, "window.scriptRuns || 0").toInt(), 0);
    QVERIFY2(elsewhere.heads.isEmpty(), qPrintable(elsewhere.heads.join('\n')));
}

int main(int argc, char** argv)
{
    // A cache of its own, empty at start, so that the first tile is fetched.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QApplication app(argc, argv);
    // OpenStreetMap's tiles come from a local HTTPS server that the browser
    // trusts. The browser reads $HOME and its flags when the first view starts.
    QTemporaryDir home;
    std::unique_ptr<TileServer> osm;
    if (auto tls = TrustedServer(home.path(), "tile.openstreetmap.org")) {
        osm = std::make_unique<TileServer>(std::move(tls));
        qputenv("HOME", QFile::encodeName(home.path()));
        // Quoted whole, as the rule holds spaces.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") +
                                                  " \"--host-resolver-rules=MAP tile.openstreetmap.org 127.0.0.1:" +
                                                  QByteArray::number(osm->serverPort()) + '"');
    }
    MapViewTest test(osm.get());
    return QTest::qExec(&test, argc, argv);
}

#include "map_view_test.moc"
