#pragma once

#include "ui/track_sketch.h"

#include <QByteArray>
#include <QWidget>

#include <functional>

namespace plotwise::ui {
class SketchOverlay;
}

namespace plotwise::ui {

/// Turns the map's browser sandbox off when `root`: Chromium refuses to start
/// with it as root, and the window would end at its first map. Call it before
/// the QApplication is made. Returns whether it did.
bool TurnOffMapSandboxForRoot(bool root);
/// Whether the last TurnOffMapSandboxForRoot turned the sandbox off.
bool MapSandboxOffForRoot();

/// The map area of the window: shows a page held in memory, which nothing
/// writes to disk, in the browser of the map's module (map_browser.h), which
/// is loaded and started with the first page shown; until that page has
/// loaded, a sketch of the tracks stands in its place.
class MapView : public QWidget {
    Q_OBJECT

public:
    explicit MapView(QWidget* parent = nullptr);
    ~MapView() override;

    /// Shows `html` in place of the page shown before. Throws
    /// std::runtime_error when the map's module cannot be loaded.
    void showPage(const QByteArray& html);
    /// Whether the browser has started, with the first page shown.
    bool started() const { return view_ != nullptr; }
    /// Draws `sketch` until the first page shown has loaded.
    void showSketch(TrackSketch sketch);
    /// Calls `draw` once the map's place has been drawn on the screen, so
    /// that the first page, and the browser with it, comes after the window
    /// shows. A later call replaces one not yet made.
    void whenDrawn(std::function<void()> draw);
    /// The view showing the pages, a QWebEngineView; null until the first is shown.
    QWidget* view() const { return view_; }
    /// Whether the sketch stands in the map's place.
    bool sketchShown() const;

signals:
    /// A page given to showPage() has loaded, or failed to.
    void pageLoaded(bool ok);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* view_ = nullptr;
    SketchOverlay* sketch_ = nullptr;
    std::function<void()> draw_;
};

} // namespace plotwise::ui
