#pragma once

#include <QByteArray>
#include <QWidget>

class QWebEngineProfile;
class QWebEngineView;

namespace plotwise::ui {

/// Turns the map's browser sandbox off when `root`: Chromium refuses to start
/// with it as root, and the window would end at its first map. Call it before
/// the QApplication is made. Returns whether it did.
bool TurnOffMapSandboxForRoot(bool root);
/// Whether the last TurnOffMapSandboxForRoot turned the sandbox off.
bool MapSandboxOffForRoot();

/// Registers the scheme under which map views are given their pages. Call it
/// before the QApplication is made.
void RegisterMapPageScheme();

/// The browser profile of every map view: it names the program (User-Agent)
/// and the project (Referer) to the map servers and keeps their tiles on disk
/// under ~/.cache/plotwise.
QWebEngineProfile* MapProfile();

/// The map area of the window: shows a page held in memory, which nothing
/// writes to disk. The browser starts with the first page shown.
class MapView : public QWidget {
    Q_OBJECT

public:
    explicit MapView(QWidget* parent = nullptr);
    ~MapView() override;

    /// Shows `html` in place of the page shown before.
    void showPage(const QByteArray& html);
    /// The view showing the pages; null until the first is shown.
    QWebEngineView* view() const { return view_; }

signals:
    /// A page given to showPage() has loaded, or failed to.
    void pageLoaded(bool ok);

private:
    QWebEngineView* view_ = nullptr;
    int number_ = 0;
    int serial_ = 0;
};

} // namespace plotwise::ui
