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
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <memory>

using plotwise::ui::MainWindow;
using plotwise::ui::MapView;

namespace {

// An HTTP server answering every GET with one small PNG that may be cached
// for a day; it keeps the request heads it was sent.
class TileServer final : public QObject {
public:
    TileServer()
    {
        QImage tile(256, 256, QImage::Format_RGB32);
        tile.fill(Qt::lightGray);
        QBuffer png(&png_);
        png.open(QIODevice::WriteOnly);
        tile.save(&png, "PNG");
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
    }

    QString address() const { return QString("http://127.0.0.1:%1").arg(server_.serverPort()); }

    QStringList heads;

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
                          "Content-Length: " +
                          QByteArray::number(png_.size()) + "\r\n\r\n" + png_);
        }
    }

    QTcpServer server_;
    QByteArray png_;
    QHash<QTcpSocket*, QByteArray> received_;
};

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

private slots:
    void init();
    void cleanup();
    void loadingAFileShowsItsPageAndAChoiceRedrawsIt();
    void aFileThatCannotBeReadLeavesTheMapShown();
    void tileRequestsNameTheProgramAndAreCached();

private:
    // The settings of the page the view shows, once it has loaded.
    QJsonObject ShownSettings();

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

void MapViewTest::tileRequestsNameTheProgramAndAreCached()
{
    // A plain HTTP server: Chromium keeps no response from a server whose
    // certificate it had to overlook, so a test certificate would defeat the
    // cache. The User-Agent is the profile's, for HTTPS as well.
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
    MapViewTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "map_view_test.moc"
