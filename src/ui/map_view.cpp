#include "ui/map_view.h"

#include "version.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QHash>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace plotwise::ui {
namespace {

constexpr char kScheme[] = "plotwise";
constexpr char kHost[] = "map";

// Serves each view's current page from memory, at plotwise://map/VIEW-SERIAL.htm:
// a new serial makes a new address, so that the view loads the page again.
class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void setPage(int view, const QString& path, const QByteArray& html) { pages_[view] = {path, html}; }
    void removePage(int view) { pages_.remove(view); }

    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const QString path = job->requestUrl().path();
        const int view = path.mid(1).section('-', 0, 0).toInt();
        const auto page = pages_.constFind(view);
        if (page == pages_.cend() || page->path != path) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* body = new QBuffer(job);
        body->setData(page->html);
        job->reply("text/html", body);
    }

private:
    struct Page {
        QString path;
        QByteArray html;
    };
    QHash<int, Page> pages_;
};

// Links in a page (a map's attribution, a service's terms) open in the
// user's browser; the view keeps the map.
class MapPage final : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (type == NavigationTypeLinkClicked && isMainFrame) {
            QDesktopServices::openUrl(url);
            return false;
        }
        return true;
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// Tile servers ask for a Referer naming the site that shows their tiles, and
// a page served from memory has none; the project's address stands in for it.
// Only HTTPS requests carry it: the page's referrer policy forbids sending an
// HTTPS address to a plain HTTP server, and the browser cancels a request that
// carries a Referer its policy forbids. The address is an origin alone, which
// is what the policy sends to another site.
class RefererInterceptor final : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (info.requestUrl().scheme() == QLatin1String("https") &&
            info.resourceType() != QWebEngineUrlRequestInfo::ResourceTypeMainFrame)
            info.setHttpHeader("Referer", referer_);
    }

private:
    const QByteArray referer_ =
        QUrl(QString::fromUtf8(kProjectAddress))
            .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toEncoded() +
        '/';
};

bool sandboxOffForRoot = false;

// Files dropped on the map are loaded, as on the controls: the view leaves
// them to the window rather than opening them as pages.
class MapWebView final : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { event->ignore(); }
    void dragMoveEvent(QDragMoveEvent* event) override { event->ignore(); }
    void dropEvent(QDropEvent* event) override { event->ignore(); }
};

} // namespace

// The loaded tracks' lines, fitted to the map's place, on the grey of a map
// whose tiles have not come yet.
class SketchOverlay final : public QWidget {
public:
    SketchOverlay(QWidget* parent, std::function<void()> drawn) : QWidget(parent), drawn_(std::move(drawn))
    {
        setObjectName("MapSketch");
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void setSketch(TrackSketch sketch)
    {
        sketch_ = std::move(sketch);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0xdd, 0xdd, 0xdd));
        QPointF low(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity());
        QPointF high = -low;
        for (const auto& line : sketch_.lines)
            for (const QPointF& point : line) {
                low = QPointF(std::min(low.x(), point.x()), std::min(low.y(), point.y()));
                high = QPointF(std::max(high.x(), point.x()), std::max(high.y(), point.y()));
            }
        if (low.x() <= high.x()) {
            // As the page fits the tracks, with some room around them; a
            // single place at a street's scale.
            const QRectF room = QRectF(rect()).adjusted(24, 24, -24, -24);
            const double width = std::max(high.x() - low.x(), 1e-5);
            const double height = std::max(high.y() - low.y(), 1e-5);
            // At a zoom level, as the map shows them: the pixels at zoom 0 doubled.
            const double scale =
                std::exp2(std::floor(std::log2(std::min(room.width() / width, room.height() / height))));
            const QPointF shift = room.center() - (low + high) / 2 * scale;
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(sketch_.colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            for (const auto& line : sketch_.lines) {
                QPolygonF shown;
                shown.reserve(static_cast<qsizetype>(line.size()));
                for (const QPointF& point : line)
                    shown << point * scale + shift;
                if (shown.size() == 1)
                    painter.drawPoint(shown.first());
                else
                    painter.drawPolyline(shown);
            }
        }
        drawn_();
    }

private:
    TrackSketch sketch_;
    std::function<void()> drawn_;
};

namespace {

PageSchemeHandler* Pages()
{
    static PageSchemeHandler* handler = nullptr;
    if (handler == nullptr)
        handler = new PageSchemeHandler(QCoreApplication::instance());
    return handler;
}

} // namespace

bool TurnOffMapSandboxForRoot(bool root)
{
    // Read by Qt WebEngine when its browser starts, with the first map.
    if (root)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    sandboxOffForRoot = root;
    return root;
}

bool MapSandboxOffForRoot()
{
    return sandboxOffForRoot;
}

void RegisterMapPageScheme()
{
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, as the page comes from the program itself; else the browser
    // would keep it from asking servers on the user's own network for tiles.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
    // The browser draws with the window's graphics context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QWebEngineProfile* MapProfile()
{
    static QWebEngineProfile* profile = nullptr;
    if (profile != nullptr)
        return profile;
    profile = new QWebEngineProfile("plotwise", QCoreApplication::instance());
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/plotwise");
    profile->setCachePath(folder + "/tiles");
    profile->setPersistentStoragePath(folder + "/profile");
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setHttpUserAgent(QStringLiteral("Plotwise/%1 (+%2)").arg(kVersion, kProjectAddress));
    profile->setUrlRequestInterceptor(new RefererInterceptor(profile));
    profile->installUrlSchemeHandler(kScheme, Pages());
    return profile;
}

MapView::MapView(QWidget* parent) : QWidget(parent)
{
    static int views = 0;
    number_ = ++views;
    setObjectName("MapView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    sketch_ = new SketchOverlay(this, [this] {
        // After the frame is on the screen, not within its drawing.
        if (draw_)
            QTimer::singleShot(0, this, [this] {
                if (const std::function<void()> draw = std::exchange(draw_, nullptr))
                    draw();
            });
    });
}

void MapView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    sketch_->setGeometry(rect());
}

void MapView::showSketch(TrackSketch sketch)
{
    if (started() && sketch_->isHidden())
        return;
    sketch_->setSketch(std::move(sketch));
    sketch_->raise();
    sketch_->show();
}

bool MapView::sketchShown() const
{
    return !sketch_->isHidden();
}

void MapView::whenDrawn(std::function<void()> draw)
{
    draw_ = std::move(draw);
    sketch_->update();
}

MapView::~MapView()
{
    Pages()->removePage(number_);
}

void MapView::showPage(const QByteArray& html)
{
    if (view_ == nullptr) {
        view_ = new MapWebView(this);
        view_->setPage(new MapPage(MapProfile(), view_));
        connect(view_, &QWebEngineView::loadFinished, this, &MapView::pageLoaded);
        // The map takes the sketch's place once its first page has loaded.
        connect(view_, &QWebEngineView::loadFinished, sketch_, &QWidget::hide, Qt::SingleShotConnection);
        layout()->addWidget(view_);
        sketch_->raise();
    }
    const QString path = QStringLiteral("/%1-%2.htm").arg(number_).arg(++serial_);
    Pages()->setPage(number_, path, html);
    QUrl address;
    address.setScheme(kScheme);
    address.setHost(kHost);
    address.setPath(path);
    view_->load(address);
}

} // namespace plotwise::ui
