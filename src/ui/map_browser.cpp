// The map's module, plotwise-map.so: the browser that shows the window's
// map, loaded by the window once it shows (map_browser.h).
#include "ui/map_browser.h"

#include "version.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDropEvent>
#include <QHash>
#include <QStandardPaths>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace plotwise::map_module {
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

PageSchemeHandler* Pages()
{
    static PageSchemeHandler* handler = nullptr;
    if (handler == nullptr)
        handler = new PageSchemeHandler(QCoreApplication::instance());
    return handler;
}

// Registers the scheme under which views are given their pages, before the
// browser starts with the profile.
void RegisterPageScheme()
{
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    // Secure, as the page comes from the program itself; else the browser
    // would keep it from asking servers on the user's own network for tiles.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// The browser profile of every view: it names the program (User-Agent) and
// the project (Referer) to the map servers and keeps their tiles on disk
// under ~/.cache/plotwise.
QWebEngineProfile* Profile()
{
    static QWebEngineProfile* profile = nullptr;
    if (profile != nullptr)
        return profile;
    RegisterPageScheme();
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

// Files dropped on the map are loaded, as on the controls: the view leaves
// them to the window rather than opening them as pages.
class MapWebView final : public QWebEngineView {
public:
    explicit MapWebView(QWidget* parent) : QWebEngineView(parent)
    {
        static int views = 0;
        number_ = ++views;
        setObjectName("MapBrowser");
        setPage(new MapPage(Profile(), this));
    }
    ~MapWebView() override { Pages()->removePage(number_); }

    // Serves `html` at a new address of this view, and loads it.
    void showPage(const QByteArray& html)
    {
        const QString path = QStringLiteral("/%1-%2.htm").arg(number_).arg(++serial_);
        Pages()->setPage(number_, path, html);
        QUrl address;
        address.setScheme(kScheme);
        address.setHost(kHost);
        address.setPath(path);
        load(address);
    }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { event->ignore(); }
    void dragMoveEvent(QDragMoveEvent* event) override { event->ignore(); }
    void dropEvent(QDropEvent* event) override { event->ignore(); }

private:
    int number_ = 0;
    int serial_ = 0;
};

QWidget* MakeView(QWidget* parent)
{
    return new MapWebView(parent);
}

void ShowPage(QWidget* view, const QByteArray& html)
{
    static_cast<MapWebView*>(view)->showPage(html);
}

constexpr Browser kBrowser{MakeView, ShowPage};

} // namespace
} // namespace plotwise::map_module

extern "C" __attribute__((visibility("default"))) const plotwise::map_module::Browser* plotwise_map_browser() noexcept
{
    return &plotwise::map_module::kBrowser;
}
