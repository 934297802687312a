#pragma once

#include "state/locations.h"
#include "state/page_request.h"
#include "ui/window_choices.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace plotwise {
struct CollectionResult;
}

namespace plotwise::ui {

class AboutDialog;
class HelpWindow;
class MapView;
class PageOpener;
class RadioGroup;
class ServedPages;
class UserDialogs;

/// The main window: the map choices, Load and "Create a new Map", the status
/// line, the key panels and the menu. It builds a page request from its
/// controls; the core writes the page.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    MainWindow(Locations locations, UserDialogs& dialogs, PageOpener& opener, QWidget* parent = nullptr);
    ~MainWindow() override;

    const Locations& locations() const { return locations_; }
    QString keyFile(MapProvider provider) const;
    /// The page that "Create a new Map" would ask for now.
    PageRequest pageRequest() const;
    /// The choices the controls show now.
    WindowChoices choices() const;
    /// Shows `choices` in the controls; out-of-range values are left as they are.
    void setChoices(const WindowChoices& choices);
    const QString& gpxPath() const { return gpxPath_; }
    /// Every file loaded: several make one map; one is gpxPath().
    const QStringList& gpxPaths() const { return gpxPaths_; }
    const QString& gpxName() const { return gpxName_; }
    /// The folder of the last GPX file loaded, with a trailing separator; kept across runs.
    const QString& lastFolder() const { return lastFolder_; }
    /// The page written last, or empty.
    const QString& lastPage() const { return lastPage_; }
    /// The MBTiles file whose tiles the open-* pages carry, or empty; kept across runs.
    const QString& offlineMap() const { return offlineMap_; }
    AboutDialog* aboutDialog() const { return about_; }
    HelpWindow* helpWindow() const { return help_; }
    /// The map beside the controls, or null when the program is built without it.
    MapView* mapView() const { return mapView_; }

public slots:
    /// Asks for GPX files with the open dialog; Cancel keeps those loaded.
    void loadGpxFile();
    /// Asks for a folder and loads its GPX files, those of its subfolders too.
    void loadGpxFolder();
    /// Takes `path` as the GPX file, as if picked in the open dialog, once it
    /// could be read; else shows why and keeps the file loaded before. Returns
    /// whether it was taken.
    bool openGpxFile(const QString& path);
    /// Takes `paths` (files, and folders for the *.gpx files in them and
    /// their subfolders): one file as
    /// openGpxFile does; several, once read, as one map of them all. Files
    /// that cannot be read are named in the status line; none read keeps
    /// what was loaded before. Returns whether any was taken.
    bool openGpxFiles(const QStringList& paths);
    /// Writes the page for the checked style, or opens the key panel when its key is missing.
    void createMap();
    /// Opens the last page written in the default browser: a keyless page
    /// through the built-in server, so that it shows the map layers the
    /// window shows; a Google or Bing page, whose icons are files, from its file.
    void openLastMap();
    /// Asks for an MBTiles file and takes it as the offline map once it
    /// reads as one; else shows why and keeps the map before. The file is
    /// read on a thread of its own; offlineMapChecked() tells the end.
    void chooseOfflineMap();
    /// Pages carry no offline map from now on.
    void clearOfflineMap();
    /// Moves the key panel of `provider` to where the key menu shows it, and shows it.
    void editKey(MapProvider provider);
    /// Shows the key panel of `provider` where it stands.
    void showKeyPanel(MapProvider provider);
    /// Stores the key typed in the panel of `provider` and hides the panel.
    void saveKey(MapProvider provider);
    void showHelp();
    void showAbout();
    /// Brings the window to the front, as when another copy of the program was started.
    void bringToFront();

signals:
    /// A choice changed, by the user or by setChoices().
    void choicesChanged();
    /// The offline map picked last was read: taken, or refused with why.
    void offlineMapChecked();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildControls();
    void buildMenu();
    void setStartValues();
    void showDefaultContentOf(MapStyle style);
    /// Shows the page of the loaded file with the current choices in the map view.
    void showMapOfChoices();
    /// Draws that page in the map view now.
    void drawMap();
    /// Keeps the user's change of a choice for the next session and tells observers.
    void choiceChanged();
    /// Runs a command; a failure ends it and is shown in one error box.
    void runCommand(const std::function<void()>& command);
    void showStatus(const QString& text, const QString& toolTip = QString());
    /// The file several loaded files' map is written to.
    QString collectionPagePath();
    /// Takes `files`, already read, as the files loaded, named `name`, their page going into `folder`.
    void takeFiles(const QStringList& files, const QString& name, const QString& folder);
    /// Names the files loaded in the line "GPX File loaded:".
    void showFilesLoaded();
    /// Takes the count of files in a page of the files loaded.
    void countFilesInPage(const CollectionResult& result);
    QFrame* keyPanel(MapProvider provider) const;
    QLineEdit* keyEdit(MapProvider provider) const;

    Locations locations_;
    UserDialogs& dialogs_;
    PageOpener& opener_;
    QString gpxPath_;
    QString gpxName_;
    QStringList gpxPaths_;
    // Several files' map is named after this: their folder, or the first file.
    QString collectionName_;
    // Where several files' map is written: the folder holding them all.
    QString collectionFolder_;
    // The files a page of the files loaded holds, once one is made.
    std::optional<std::uint64_t> filesInPage_;
    // The file name of their page, once one is written.
    QString collectionPageName_;
    QString lastFolder_;
    QString lastPage_;
    QString offlineMap_;
    bool lastPageServed_ = false; // opened through the built-in server
    std::unique_ptr<ServedPages> servedPages_;
    int offlineMapChecks_ = 0; // started; only the last one's result counts

    QLabel* fileLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    /// One button per map style, in the order of the style table.
    std::array<QRadioButton*, kMapStyles.size()> styleButtons_{};
    std::array<QRadioButton*, kMarkers.size()> markerButtons_{};
    RadioGroup* lineColours_ = nullptr;
    RadioGroup* lineStyles_ = nullptr;
    RadioGroup* contents_ = nullptr;
    bool contentChosen_ = false;   // by the user, since the window started
    bool followingStyle_ = false;  // the content is being set to the style's
    bool applyingChoices_ = false; // setChoices() is at work
    QPushButton* createButton_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QAction* openLastMapAction_ = nullptr;
    QAction* noOfflineMapAction_ = nullptr;
    QFrame* googlePanel_ = nullptr;
    QFrame* bingPanel_ = nullptr;
    QLineEdit* googleKeyEdit_ = nullptr;
    QLineEdit* bingKeyEdit_ = nullptr;
    QPushButton* showGoogleKey_ = nullptr;
    QPushButton* showBingKey_ = nullptr;
    AboutDialog* about_ = nullptr;
    HelpWindow* help_ = nullptr;
    MapView* mapView_ = nullptr;
};

} // namespace plotwise::ui
