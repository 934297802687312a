#include "ui/map_view.h"

#include "io/program_modules.h"
#include "ui/map_browser.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Qt WebEngine shares the window's graphics context through Qt GUI's own
// functions, which it declares so too; the program made it before the
// QApplication, when Qt WebEngine was loaded with the program.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
QT_END_NAMESPACE

namespace plotwise::ui {
namespace {

bool sandboxOffForRoot = false;

QtMessageHandler shownMessages = nullptr;

// Lets the window's graphics share the context. Qt warns that the attribute
// belongs before the QApplication, where it would make the context at start;
// it is read when a view is made, and that warning alone is left unsaid.
void ShareOpenGLContexts()
{
    shownMessages = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& where, const QString& text) {
        if (!text.contains(QLatin1String("AA_ShareOpenGLContexts")) && shownMessages != nullptr)
            shownMessages(type, where, text);
    });
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    qInstallMessageHandler(shownMessages);
}

// Loads the module once, and keeps it: its views' code lives there. Throws
// std::runtime_error when it cannot be loaded.
const map_module::Browser& LoadedBrowser()
{
    static const map_module::Browser* const browser = [] {
        // Made before Qt WebEngine is loaded, which takes it then, as Qt
        // WebEngine makes it when linked with the program: kept even where
        // there is no OpenGL to create it with, and the browser draws without.
        if (qt_gl_global_share_context() == nullptr) {
            auto* context = new QOpenGLContext(QCoreApplication::instance());
            context->create();
            qt_gl_set_global_share_context(context);
            ShareOpenGLContexts();
        }
        const ModuleEntry module =
            LoadModuleEntry("plotwise-map.so", PLOTWISE_MAP_MODULE_FROM_BIN, map_module::kBrowserEntry);
        if (module.entry == nullptr)
            throw std::runtime_error("the map's module (plotwise-map.so) cannot be loaded: " + module.why);
        return reinterpret_cast<map_module::BrowserEntry>(module.entry)();
    }();
    return *browser;
}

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

MapView::MapView(QWidget* parent) : QWidget(parent)
{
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

MapView::~MapView() = default;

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

void MapView::showPage(const QByteArray& html)
{
    const map_module::Browser& browser = LoadedBrowser();
    if (view_ == nullptr) {
        view_ = browser.make_view(this);
        // By name: the view's class lives in the module.
        connect(view_, SIGNAL(loadFinished(bool)), this, SIGNAL(pageLoaded(bool)));
        // The map takes the sketch's place once its first page has loaded.
        connect(view_, SIGNAL(loadFinished(bool)), sketch_, SLOT(hide()), Qt::SingleShotConnection);
        layout()->addWidget(view_);
        sketch_->raise();
    }
    browser.show_page(view_, html);
}

} // namespace plotwise::ui
