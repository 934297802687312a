// The map inside the window: the loaded track's page shown from memory, drawn
// again as choices change, and tile requests that name the program and are
// kept on disk.
#include "ui/main_window.h"
#include "ui/map_view.h"
#include "ui_test_support.h"
#include "version.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

// A server configuration with a certificate for `host`, made by openssl in
// `folder`; the browser is told to overlook that nobody vouches for it.
std::optional<QSslConfiguration> TestCertificate(const QString& folder, const QString& host)
{
    const QString key = folder + "/key.pem";
    const QString certificate = folder + "/certificate.pem";
    const int status =
        QProcess::execute("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                      "-nodes", "-days", "1", "-subj", "/CN=" + host, "-addext",
                                      "subjectAltName=DNS:" + host, "-keyout", key, "-out", certificate});
    QFile keyFile(key);
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificate);
    if (status != 0 || certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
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
    void aFileThatCannotBeReadLeavesTheMapShown();
    void tileRequestsOfTheShownPageNameTheProgramAndTheProject();
    void tileRequestsNameTheProgramAndAreCached();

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
    form_.reset();
    start_.reset();
}

QJsonObject MapViewTest::ShownSettings()
{
    QSignalSpy loaded(form_->mapView(), &MapView::pageLoaded);
    if (!loaded.wait(30000) || !loaded.first().first().toBool())
        return {};
    const QString json =
        RunScript(form_->mapView()->view(), "document.getElementById('plotwise-settings').textContent").toString();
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
        RunScript(form_->mapView()->view(), "document.querySelector('canvas.plotwise-track') !== null").toBool(),
        10000);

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
    QVERIFY2(osm_ != nullptr, "openssl made no test certificate");
    osm_->heads.clear();

    QVERIFY(form_->openGpxFile(QString(PLOTWISE_REPO) + "/examples/walk.gpx"));

    QTRY_VERIFY_WITH_TIMEOUT(!osm_->heads.isEmpty(), 30000);
    const QString project = QUrl(plotwise::kProjectAddress).resolved(QUrl("/")).toString();
    for (const QString& head : std::as_const(osm_->heads)) {
        QVERIFY2(head.startsWith("GET /") && head.section(' ', 1, 1).endsWith(".png"), qPrintable(head));
        QCOMPARE(Header(head, "User-Agent"),
                 QString("Plotwise/%1 (+%2)").arg(plotwise::kVersion, plotwise::kProjectAddress));
        QCOMPARE(Header(head, "Referer"), project);
    }
}

void MapViewTest::tileRequestsNameTheProgramAndAreCached()
{
    // A plain HTTP server: the browser keeps no response from a server whose
    // certificate it had to overlook, so the test's HTTPS server cannot show
    // the cache. Nor does a plain HTTP server get the Referer, which the
    // page's referrer policy keeps from HTTP servers.
    TileServer server;
    const QByteArray page = "<!DOCTYPE html><html><body><img id=tile src='" + server.address().toUtf8() +
                            "/3/4/2.png' onload='document.title=\"drawn\"'></body></html>";
    MapView* view = form_->mapView();
    view->showPage(page);
    QTRY_COMPARE_WITH_TIMEOUT(view->view()->title(), "drawn", 30000);
    QCOMPARE(server.heads.size(), 1);
    const QString head = server.heads.first();
    QVERIFY2(head.startsWith("GET /3/4/2.png "), qPrintable(head));
    QCOMPARE(Header(head, "User-Agent"),
             QString("Plotwise/%1 (+%2)").arg(plotwise::kVersion, plotwise::kProjectAddress));
    QVERIFY(Header(head, "Referer").isNull());

    // A window started later, with a browser page of its own, finds the tile
    // in the profile's disk cache.
    form_.reset();
    auto later = std::make_unique<MainWindow>(plotwise::test::AllIn(start_->path()), dialogs_, opener_);
    later->show();
    later->mapView()->showPage(page);
    QTRY_COMPARE_WITH_TIMEOUT(later->mapView()->view()->title(), "drawn", 30000);
    QCOMPARE(server.heads.size(), 1);
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME") + "/plotwise/tiles";
    QVERIFY2(!QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(), qPrintable(cache));
}

int main(int argc, char** argv)
{
    // A cache of its own, empty at start, so that the first tile is fetched.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    plotwise::ui::RegisterMapPageScheme();
    QApplication app(argc, argv);
    // OpenStreetMap's tiles come from a local HTTPS server with a certificate
    // of the test's own. The browser reads its flags when the first view starts.
    QTemporaryDir keys;
    std::unique_ptr<TileServer> osm;
    if (auto tls = TestCertificate(keys.path(), "tile.openstreetmap.org")) {
        osm = std::make_unique<TileServer>(std::move(tls));
        // Quoted whole, as the rule holds spaces.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") +
                                                  " --ignore-certificate-errors \"--host-resolver-rules=MAP "
                                                  "tile.openstreetmap.org 127.0.0.1:" +
                                                  QByteArray::number(osm->serverPort()) + '"');
    }
    MapViewTest test(osm.get());
    return QTest::qExec(&test, argc, argv);
}

#include "map_view_test.moc"
