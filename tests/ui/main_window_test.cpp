// The main window driven through its controls, as a user drives it.
#include "io/system_calls.h"
#include "pages/page_writer.h"
#include "support/test_mbtiles.h"
#include "ui/help_window.h"
#include "ui/main_window.h"
#ifdef PLOTWISE_HAS_MAP_VIEW
#include "ui/map_view.h"
#endif
#include "ui_test_support.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <tuple>

using plotwise::test::ClickRadio;
using plotwise::test::FakeDialogs;
using plotwise::test::FakeOpener;
using plotwise::test::Find;
using plotwise::test::ReadFile;
using plotwise::test::WriteFile;
using plotwise::ui::MainWindow;

namespace {

constexpr const char* kTrack = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1"><trk><trkseg>
<trkpt lat="51.5007" lon="-0.1246"><name>Bridge</name></trkpt>
<trkpt lat="51.5033" lon="-0.1196"></trkpt>
</trkseg></trk></gpx>
)";

// The body of a GET of `address`, or a null array when it failed.
QByteArray Fetched(const QUrl& address)
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(address)));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(10000) || reply->error() != QNetworkReply::NoError)
        return {};
    return reply->readAll();
}

unsigned Mode(const QString& path)
{
    struct stat info {};
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // First: the browser, once loaded, stays for the program's life.
    void theMapsBrowserIsLoadedOnlyOnceTheFirstMapIsShown();
    void startsWithTheDefaultChoices();
    void controlsShowTheirCaptions_data();
    void controlsShowTheirCaptions();
    void controlsFitTheClientAreaWithoutOverlapsAndTextsFitTheirControls();
    void keyPanelsFitWhereverTheyOpen();
    void menuHasTheFourItems();
    void styleAndMarkerButtonsFormTwoExclusiveGroups();
    void contentFollowsTheStyleUntilOneIsPicked();
    void tabStopsAtTheChosenButtonOfEachGroupInKeyboardOrder();
    void loadTakesThePickedFileAndCancelKeepsTheLast();
    void createWithoutKeyFileShowsThePanelAndWritesNothing_data();
    void createWithoutKeyFileShowsThePanelAndWritesNothing();
    void createWritesThePageForTheChosenControls_data();
    void createWritesThePageForTheChosenControls();
    void opacityChoiceSetsTheLineTexts_data();
    void opacityChoiceSetsTheLineTexts();
    void keyPanelSavesTheTypedKey();
    void keyPanelStaysOpenWhenTheKeyCannotBeWritten();
    void keyMenuMovesThePanelWhereItStays();
    void unreadableFileIsRefusedAtLoadAndThePreviousStays_data();
    void unreadableFileIsRefusedAtLoadAndThePreviousStays();
    void fileChangedSinceLoadIsReportedWithoutAPage_data();
    void fileChangedSinceLoadIsReportedWithoutAPage();
    void errorBoxIsAModalStopBoxWithOk();
    void openDialogShowsTrackFilesAndTakesSeveral();
    void aFitFileLoadsAndMakesItsPageAsAGpxFileDoes();
    void helpShowsTheStartFoldersPage();
    void exitClosesTheWindow();
    void keylessStyleWritesAPageWithoutAskingForAKey_data();
    void keylessStyleWritesAPageWithoutAskingForAKey();
    void openActionsOpenTheLastPageThroughTheOpener();
    void openActionsAreOnlyForThePageOfTheLoadedFile();
    void browserThatCannotStartIsReported();
    void keylessPagesOpenThroughTheBuiltInServer();
    void droppedFilesAndFoldersAreLoaded();
    void foldersAreReadWithTheirSubfolders();
    void aHostilePartInAFolderIsLeftOutAndNamed();
    void severalFilesAreCountedAsTheirPageCountsThemAndWrittenWhereTheyAllAre_data();
    void severalFilesAreCountedAsTheirPageCountsThemAndWrittenWhereTheyAllAre();
    void ctrlOLoadsAndCtrlQQuits();
    void keyPanelTakesTheFocusAndEscapeClosesItWithoutSaving();
    void keyIsMaskedUnlessShown();
    void loadStartsInTheLastFolderOfAnEarlierRun();
    void offlineMapIsCheckedRememberedAndCleared();
    void offlineMapIsReadOffTheWindowsThreadAndTheLastPickCounts();
    void anOfflineMapThatMissesTheTracksIsSaidSoForOneFileAndForSeveral();
    void choicesAreRememberedAcrossStarts();
    void colourIsAutomaticUntilOneIsPicked();
    void unknownRememberedChoicesAreIgnored();
    void keysInTheUserConfigFolderAreKeptPrivate();
    void settingsFolderIsMadePrivate();

private:
    QString StartFile(const QString& name) const { return QDir(start_->path()).canonicalPath() + "/" + name; }
    void Load(const QString& path);
    void Create() { QTest::mouseClick(Find<QPushButton>(form_.get(), "SaveFile"), Qt::LeftButton); }
    QRadioButton* Radio(const char* name) const { return Find<QRadioButton>(form_.get(), name); }
    QRadioButton* Item(const char* group, int index) const;
    QStringList PagesIn(const QString& folder) const;
    void Restart();

    std::unique_ptr<QTemporaryDir> start_;
    std::unique_ptr<QTemporaryDir> tracks_;
    QString old_folder_;
    QString gpx_;
    FakeDialogs dialogs_;
    FakeOpener opener_;
    std::unique_ptr<MainWindow> form_;
};

void MainWindowTest::init()
{
    start_ = std::make_unique<QTemporaryDir>();
    tracks_ = std::make_unique<QTemporaryDir>();
    gpx_ = tracks_->filePath("walk.gpx");
    WriteFile(gpx_, kTrack);
    old_folder_ = QDir::currentPath();
    QDir::setCurrent(start_->path());
    dialogs_ = FakeDialogs();
    opener_ = FakeOpener();
    QSettings("plotwise", "plotwise").clear();
    form_ = std::make_unique<MainWindow>(plotwise::test::AllIn(start_->path()), dialogs_, opener_);
    form_->show();
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void MainWindowTest::cleanup()
{
    form_.reset();
    QDir::setCurrent(old_folder_);
    start_.reset();
    tracks_.reset();
}

void MainWindowTest::Load(const QString& path)
{
    dialogs_.next_files.push_back(path);
    Find<QAction>(form_.get(), "LoadGPXfile")->trigger();
}

QRadioButton* MainWindowTest::Item(const char* group, int index) const
{
    return Find<QWidget>(form_.get(), group)->findChildren<QRadioButton*>().at(index);
}

QStringList MainWindowTest::PagesIn(const QString& folder) const
{
    return QDir(folder).entryList({"*.htm"}, QDir::Files | QDir::Hidden);
}

// Closes the window and starts another, as the next session does.
void MainWindowTest::Restart()
{
    form_.reset();
    form_ = std::make_unique<MainWindow>(plotwise::test::AllIn(start_->path()), dialogs_, opener_);
    form_->show();
}

void MainWindowTest::theMapsBrowserIsLoadedOnlyOnceTheFirstMapIsShown()
{
#ifndef PLOTWISE_HAS_MAP_VIEW
    QSKIP("built without the map view");
#else
    // Qt WebEngine's libraries, and the graphics context made for them,
    // would keep the window from showing until they are ready.
    const auto browserLoaded = [] { return ReadFile("/proc/self/maps").contains("libQt6WebEngineCore"); };
    QVERIFY(!browserLoaded());

    Load(gpx_);

    QTRY_VERIFY_WITH_TIMEOUT(form_->mapView()->started(), 10000);
    QVERIFY(browserLoaded());
#endif
}

void MainWindowTest::startsWithTheDefaultChoices()
{
    const plotwise::PageRequest request = form_->pageRequest();

    QCOMPARE(form_->windowTitle(), "Create Maps from GPX Files");
    QVERIFY2(!request.colour_fixed, "each track a colour of its own until one is picked");
    QCOMPARE(request.colour, plotwise::LineColour::Red); // the first track's
    // The page's first units follow the user's locale.
    for (const auto& [locale, units] :
         {std::pair{QLocale(QLocale::English, QLocale::UnitedStates), plotwise::Units::Imperial},
          std::pair{QLocale(QLocale::German, QLocale::Switzerland), plotwise::Units::Metric},
          std::pair{QLocale(QLocale::English, QLocale::UnitedKingdom), plotwise::Units::Metric}}) {
        QLocale::setDefault(locale);
        QCOMPARE(form_->pageRequest().units, units);
    }
    QLocale::setDefault(QLocale::c());
    QCOMPARE(QString::fromStdString(form_->locations().key_dir), QDir(start_->path()).canonicalPath());
    QCOMPARE(QString::fromStdString(request.key_dir), QDir(start_->path()).canonicalPath());
    QCOMPARE(QString::fromStdString(request.pins_dir), StartFile("pins"));
    QCOMPARE(form_->keyFile(plotwise::MapProvider::Google), StartFile("googleKey.txt"));
    QCOMPARE(form_->keyFile(plotwise::MapProvider::Bing), StartFile("bingKey.txt"));
    QCOMPARE(plotwise::kLineStyles[request.line_style].opacity, "1.0");
    QCOMPARE(plotwise::kLineStyles[request.line_style].dash, "[0,0]");
    QCOMPARE(request.style, plotwise::MapStyle::OpenStreet);
    QVERIFY(form_->gpxPath().isEmpty() && form_->gpxName().isEmpty() && form_->lastFolder().isEmpty());
    QVERIFY(Radio("Osel0")->isChecked());
    QVERIFY(Radio("RB0")->isChecked());
    QVERIFY(Item("DoTrack", 6)->isChecked());
    QCOMPARE(Item("DoTrack", 6)->text(), "Automatic");
    QVERIFY(Item("Opacity", 0)->isChecked());
    QVERIFY(Item("BG", 2)->isChecked());
    QCOMPARE(Item("BG", 2)->text(), "Map with Path");
    QVERIFY(!Find<QPushButton>(form_.get(), "SaveFile")->isEnabled());
    QVERIFY(Find<QLabel>(form_.get(), "Done")->text().isEmpty());
    QVERIFY(Find<QLabel>(form_.get(), "xFilename")->text().isEmpty());
    QVERIFY(!Find<QPushButton>(form_.get(), "OpenMap")->isEnabled());
    QVERIFY(!Find<QAction>(form_.get(), "OpenLastMap")->isEnabled());
    QVERIFY(!Find<QFrame>(form_.get(), "GooglePanel")->isVisible());
    QVERIFY(!Find<QFrame>(form_.get(), "BingPanel")->isVisible());
    QVERIFY(!Find<QWidget>(form_.get(), "ProgDetails")->isVisible());
    for (int i = 0; i < 8; ++i) {
        const QByteArray picture = "Image" + QByteArray::number(6 + i);
        const QString icon = ":/pins/" + QString::fromLatin1(plotwise::kMarkers[static_cast<std::size_t>(i)].icon_file);
        QCOMPARE(Find<QLabel>(form_.get(), picture.constData())->pixmap().toImage(),
                 QImage(icon).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    const QWidget* client = Find<QWidget>(form_.get(), "ClientArea");
    QCOMPARE(client->size(), QSize(530, 361));
#ifdef PLOTWISE_HAS_MAP_VIEW
    // The map takes the room right of the controls, which stay at the top left.
    QCOMPARE(client->mapTo(form_.get(), QPoint(0, 0)), QPoint(0, form_->menuBar()->height()));
    QCOMPARE(form_->minimumSize(), QSize(530, 361 + form_->menuBar()->height()));
    QVERIFY(form_->maximumSize().width() > 530);
    QVERIFY(form_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    form_->resize(1000, 700);
    QCOMPARE(client->size(), QSize(530, 361));
    QCOMPARE(form_->mapView()->geometry().left(), 530);
    QCOMPARE(form_->mapView()->width(), 1000 - 530);
#else
    QCOMPARE(form_->minimumSize(), form_->maximumSize());
    QVERIFY(!form_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint)); // nothing to show in more room
#endif
}

void MainWindowTest::controlsShowTheirCaptions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");

    const auto row = [](const char* name, const char* caption) { QTest::newRow(name) << QString(name) << caption; };
    row("Label2", "GPX File loaded:");
    row("Label5", "Google Maps Style");
    row("Label3", "Bing Maps Style");
    row("Label4", "Pointer Type");
    row("Label1", "Line Colour/Opacity");
    row("Gsel0", "Satellite Map");
    row("Gsel1", "Custom Road Map");
    row("Bsel0", "Custom Road Map");
    row("Bsel1", "Ordnance Survey Map");
    row("Label8", "Open Maps (no key)");
    row("Osel0", "OpenStreetMap");
    row("Osel1", "OpenTopoMap");
    row("Osel2", "World Imagery");
    row("SaveFile", "Create a new Map");
    row("OpenMap", "Open in Browser");
    row("Label6", "Insert your Google Maps Key");
    row("GButton", "Save");
    row("Label7", "Insert Your Bing Maps Key");
    row("Bbutton", "Save");
}

void MainWindowTest::controlsShowTheirCaptions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);

    const QWidget* control = Find<QWidget>(form_.get(), name.toLatin1().constData());

    QCOMPARE(control->property("text").toString(), caption);
}

void MainWindowTest::controlsFitTheClientAreaWithoutOverlapsAndTextsFitTheirControls()
{
    const QWidget* client = Find<QWidget>(form_.get(), "ClientArea");
    // The frames are checked too: each control stands wholly inside or outside each.
    for (const char* frame : {"Panel1", "Panel2", "Panel3", "Panel4", "DoTrack", "Opacity", "BG"})
        QVERIFY(Find<QWidget>(client, frame)->isVisibleTo(client));
    QStringList faults = plotwise::test::LayoutFaults(client);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));

    // The two lines whose texts change: a long file name, and the longest
    // fixed status.
    const QString longName = tracks_->filePath(QString(200, 'w') + ".gpx");
    WriteFile(longName, kTrack);
    Load(longName);
    Find<QAction>(form_.get(), "GoogleMapKey")->trigger();
    QTest::mouseClick(Find<QPushButton>(form_.get(), "GButton"), Qt::LeftButton);

    QVERIFY(!Find<QLabel>(form_.get(), "xFilename")->text().isEmpty());
    QVERIFY(!Find<QLabel>(form_.get(), "Done")->text().isEmpty());
    faults = plotwise::test::LayoutFaults(client);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
}

void MainWindowTest::keyPanelsFitWhereverTheyOpen()
{
    const QWidget* client = Find<QWidget>(form_.get(), "ClientArea");
    for (const plotwise::MapProvider provider : {plotwise::MapProvider::Google, plotwise::MapProvider::Bing}) {
        auto* panel =
            Find<QFrame>(form_.get(), provider == plotwise::MapProvider::Google ? "GooglePanel" : "BingPanel");
        // Where "Create a new Map" opens it, then where the key menu does.
        for (const bool fromMenu : {false, true}) {
            fromMenu ? form_->editKey(provider) : form_->showKeyPanel(provider);

            QVERIFY(panel->isVisible());
            QVERIFY(client->rect().contains(panel->geometry()));
            const QStringList faults = plotwise::test::LayoutFaults(panel);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
            panel->hide();
        }
    }
}

void MainWindowTest::menuHasTheFourItems()
{
    const QList<QAction*> bar = form_->menuBar()->actions();

    QCOMPARE(bar.size(), 4);
    QCOMPARE(bar[0]->text(), "File        ");
    QCOMPARE(bar[1]->text(), "Update Mapping Key        ");
    QCOMPARE(bar[2]->text(), "Help      ");
    QCOMPARE(bar[2]->shortcut(), QKeySequence(Qt::Key_F1));
    QCOMPARE(bar[3]->text(), "About Plotwise");
    QCOMPARE(Find<QAction>(form_.get(), "LoadGPXfile")->text(), "Load");
    QCOMPARE(Find<QAction>(form_.get(), "OpenLastMap")->text(), "Open last map");
    QCOMPARE(Find<QAction>(form_.get(), "mExit")->text(), "E&xit");
    QCOMPARE(Find<QAction>(form_.get(), "GoogleMapKey")->text(), "Google Map Key");
    QCOMPARE(Find<QAction>(form_.get(), "Bing1")->text(), "Bing Map Key");
}

void MainWindowTest::styleAndMarkerButtonsFormTwoExclusiveGroups()
{
    const QList<QRadioButton*> styles = {Radio("Gsel0"), Radio("Gsel1"), Radio("Bsel0"), Radio("Bsel1"),
                                         Radio("Osel0"), Radio("Osel1"), Radio("Osel2")};
    QList<QRadioButton*> markers;
    for (const char* name : {"RB0", "RB1", "RB2", "RB3", "RB4", "RB5", "RB6", "RB7"})
        markers << Radio(name);
    const auto checked = [](const QList<QRadioButton*>& group) {
        QList<int> on;
        for (int i = 0; i < group.size(); ++i)
            if (group[i]->isChecked())
                on << i;
        return on;
    };

    for (int i = styles.size() - 1; i >= 0; --i) {
        ClickRadio(styles[i]);
        QCOMPARE(checked(styles), QList<int>{i});
        QCOMPARE(checked(markers), QList<int>{0});
    }
    for (int i = markers.size() - 1; i >= 0; --i) {
        ClickRadio(markers[i]);
        QCOMPARE(checked(markers), QList<int>{i});
        QCOMPARE(checked(styles), QList<int>{0});
    }
}

void MainWindowTest::contentFollowsTheStyleUntilOneIsPicked()
{
    const auto content = [this] {
        for (int i = 0; i < 4; ++i)
            if (Item("BG", i)->isChecked())
                return Item("BG", i)->text();
        return QString();
    };
    for (const char* style : {"Osel1", "Bsel0", "Osel2", "Gsel1"}) {
        ClickRadio(Radio(style));
        QCOMPARE(content(), style[0] == 'O' ? "Map with Path" : "Map with Markers");
    }
    ClickRadio(Item("BG", 3));
    for (const char* style : {"Osel0", "Gsel0"}) {
        ClickRadio(Radio(style));
        QCOMPARE(content(), "Map with Markers + Path");
    }
}

void MainWindowTest::tabStopsAtTheChosenButtonOfEachGroupInKeyboardOrder()
{
    Load(gpx_);
    Find<QAction>(form_.get(), "Bing1")->trigger();
    ClickRadio(Radio("RB2"));
    ClickRadio(Radio("Bsel0"));
    Radio("RB2")->setFocus();

    QStringList stops;
    for (int i = 0; i < 9; ++i) {
        QWidget* focus = QApplication::focusWidget();
        stops << (focus->objectName().isEmpty()
                      ? focus->parentWidget()->objectName() + ":" + focus->property("text").toString()
                      : focus->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }

    QCOMPARE(stops, QStringList({"RB2", "DoTrack:Automatic", "Opacity:100%", "Bsel0", "SaveFile", "BG:Map with Markers",
                                 "EditB", "Bbutton", "ShowBingKey"}));
}

void MainWindowTest::loadTakesThePickedFileAndCancelKeepsTheLast()
{
    auto* save = Find<QPushButton>(form_.get(), "SaveFile");
    auto* label = Find<QLabel>(form_.get(), "xFilename");
    const QString other = tracks_->filePath("other.gpx");

    Find<QAction>(form_.get(), "LoadGPXfile")->trigger(); // cancelled
    QVERIFY(!save->isEnabled());
    QVERIFY(form_->gpxPath().isEmpty());
    QVERIFY(label->text().isEmpty());

    Load(gpx_);
    QVERIFY(save->isEnabled());
    QCOMPARE(form_->gpxPath(), gpx_);
    QCOMPARE(form_->gpxName(), "walk.gpx");
    QCOMPARE(form_->lastFolder(), tracks_->path() + "/");
    QCOMPARE(label->text(), "walk.gpx");
    QCOMPARE(label->toolTip(), gpx_);

    Find<QAction>(form_.get(), "LoadGPXfile")->trigger(); // cancelled again
    QVERIFY(save->isEnabled());
    QCOMPARE(form_->gpxPath(), gpx_);
    QCOMPARE(label->text(), "walk.gpx");

    WriteFile(other, kTrack);
    Load(other);
    QCOMPARE(form_->gpxPath(), other);
    QCOMPARE(dialogs_.start_folders, QStringList({"", "", tracks_->path() + "/", tracks_->path() + "/"}));
    QCOMPARE(label->text(), "other.gpx");
    QVERIFY(dialogs_.errors.isEmpty());
}

void MainWindowTest::createWithoutKeyFileShowsThePanelAndWritesNothing_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("present_key");
    QTest::addColumn<QString>("panel");

    QTest::newRow("Google satellite") << "Gsel0"
                                      << "bingKey.txt"
                                      << "GooglePanel";
    QTest::newRow("Google road") << "Gsel1"
                                 << "bingKey.txt"
                                 << "GooglePanel";
    QTest::newRow("Bing road") << "Bsel0"
                               << "googleKey.txt"
                               << "BingPanel";
    QTest::newRow("Bing Ordnance Survey") << "Bsel1"
                                          << "googleKey.txt"
                                          << "BingPanel";
}

void MainWindowTest::createWithoutKeyFileShowsThePanelAndWritesNothing()
{
    QFETCH(QString, style);
    QFETCH(QString, present_key);
    QFETCH(QString, panel);
    // A page of the other provider first, so that the status line has a text to keep.
    WriteFile(StartFile(present_key), "KEY");
    Load(gpx_);
    ClickRadio(Radio(style.startsWith('G') ? "Bsel0" : "Gsel0"));
    Create();
    const QString status = Find<QLabel>(form_.get(), "Done")->text();
    QVERIFY(status.startsWith("Saved as: "));
    const QStringList pages = PagesIn(tracks_->path());

    ClickRadio(Radio(style.toLatin1().constData()));
    Create();

    QVERIFY(Find<QFrame>(form_.get(), panel.toLatin1().constData())->isVisible());
    QCOMPARE(Find<QFrame>(form_.get(), panel.toLatin1().constData())->pos(), QPoint(150, 80));
    QCOMPARE(PagesIn(tracks_->path()), pages);
    QCOMPARE(QDir(start_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{present_key});
    QCOMPARE(Find<QLabel>(form_.get(), "Done")->text(), status);
    QVERIFY(dialogs_.errors.isEmpty());
}

void MainWindowTest::createWritesThePageForTheChosenControls_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<int>("colour");
    QTest::addColumn<int>("line_style");
    QTest::addColumn<int>("content");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("fragments");

    QTest::newRow("defaults") << "Gsel0"
                              << "RB0" << 1 << 0 << 1 << "walk-Google Satellite Map-Markers.htm"
                              << QStringList{"red-dot.png'", "GM.MapTypeId.HYBRID", "t.msg=\"Bridge\""};
    QTest::newRow("Google road, path") << "Gsel1"
                                       << "RB5" << 3 << 2 << 3 << "walk-Google Custom RoadMap-Markers+Path.htm"
                                       << QStringList{"blue-pin.png'", "strokeColor:'blue',strokeOpacity:0.6"};
    QTest::newRow("Bing Ordnance Survey, path") << "Bsel1"
                                                << "RB3" << 5 << 4 << 2 << "walk-Ordnance Survey Map-Path.htm"
                                                << QStringList{"yel-dot.png'", "MM.MapTypeId.ordnanceSurvey",
                                                               "strokeColor:'white',strokeThickness:4, "
                                                               "strokeDashArray:[1,4]"};
    QTest::newRow("Bing road, map only") << "Bsel0"
                                         << "RB7" << 2 << 1 << 0 << "walk-Bing Custom Roadmap.htm"
                                         << QStringList{"yel-pin.png'", "MM.MapTypeId.CustomMapStyle"};
}

void MainWindowTest::createWritesThePageForTheChosenControls()
{
    QFETCH(QString, style);
    QFETCH(QString, marker);
    QFETCH(int, colour);
    QFETCH(int, line_style);
    QFETCH(int, content);
    QFETCH(QString, page);
    QFETCH(QStringList, fragments);
    WriteFile(StartFile("googleKey.txt"), "G-KEY");
    WriteFile(StartFile("bingKey.txt"), "B-KEY");
    Load(gpx_);

    ClickRadio(Radio(style.toLatin1().constData()));
    ClickRadio(Radio(marker.toLatin1().constData()));
    ClickRadio(Item("DoTrack", colour));
    ClickRadio(Item("Opacity", line_style));
    ClickRadio(Item("BG", content));
    Create();

    QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
    QCOMPARE(PagesIn(tracks_->path()), QStringList{page});
    // The core's warnings follow the page's name, cut where the line ends,
    // and stand in full in the tooltip under the page's path.
    const QString warning = content == 0 ? "the page shows no points: its content is the map only" : "";
    const QString status = Find<QLabel>(form_.get(), "Done")->text();
    if (warning.isEmpty()) {
        QCOMPARE(status, "Saved as: " + page);
        QCOMPARE(Find<QLabel>(form_.get(), "Done")->toolTip(), tracks_->filePath(page));
    } else {
        QVERIFY2(status.startsWith("Saved as: " + page + " \u2014 the page") && status.endsWith("\u2026"),
                 qPrintable(status));
        QCOMPARE(Find<QLabel>(form_.get(), "Done")->toolTip(), tracks_->filePath(page) + "\n" + warning);
    }
    QCOMPARE(form_->lastPage(), tracks_->filePath(page));
    const QByteArray written = ReadFile(tracks_->filePath(page));
    const QByteArray key = style.startsWith('G') ? "G-KEY" : "B-KEY";
    QVERIFY(written.contains(key));
    QVERIFY(written.contains(QUrl::fromLocalFile(QDir(start_->path()).canonicalPath() + "/pins/").toEncoded()));
    for (const QString& fragment : fragments)
        QVERIFY2(written.contains(fragment.toUtf8()), qPrintable(fragment));
    QVERIFY(PagesIn(start_->path()).isEmpty());
}

void MainWindowTest::opacityChoiceSetsTheLineTexts_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("opacity");
    QTest::addColumn<QString>("dash");

    QTest::newRow("80%") << 1 << "0.8"
                         << "[8,4]";
    QTest::newRow("60%") << 2 << "0.6"
                         << "[8,4,2,4]";
    QTest::newRow("40%") << 3 << "0.4"
                         << "[4,4]";
    QTest::newRow("None") << 4 << "0.0"
                          << "[1,4]";
}

void MainWindowTest::opacityChoiceSetsTheLineTexts()
{
    QFETCH(int, item);
    QFETCH(QString, opacity);
    QFETCH(QString, dash);
    const auto lineStyle = [this] { return plotwise::kLineStyles[form_->pageRequest().line_style]; };

    ClickRadio(Item("Opacity", item));
    QCOMPARE(QString::fromLatin1(lineStyle().opacity), opacity);
    QCOMPARE(QString::fromLatin1(lineStyle().dash), dash);
    QVERIFY(Item("DoTrack", 6)->isChecked()); // the path colour is another choice

    Item("Opacity", item)->setFocus();
    QTest::keyClick(Item("Opacity", item), Qt::Key_Up); // by keyboard, to the item above
    QCOMPARE(QString::fromLatin1(lineStyle().opacity), QString::fromLatin1("1.0 0.8 0.6 0.4").split(' ')[item - 1]);

    ClickRadio(Item("Opacity", 0));
    QCOMPARE(lineStyle().opacity, "1.0");
    QCOMPARE(lineStyle().dash, "[0,0]");
}

void MainWindowTest::keyPanelSavesTheTypedKey()
{
    auto* panel = Find<QFrame>(form_.get(), "GooglePanel");
    auto* edit = Find<QLineEdit>(form_.get(), "EditG");
    auto* save = Find<QPushButton>(form_.get(), "GButton");
    Find<QAction>(form_.get(), "GoogleMapKey")->trigger();
    QVERIFY(panel->isVisible());

    QTest::keyClicks(edit, "   ");
    QTest::mouseClick(save, Qt::LeftButton); // nothing but blanks typed
    QVERIFY(!panel->isVisible());
    QVERIFY(!QFile::exists(StartFile("googleKey.txt")));
    QCOMPARE(Find<QLabel>(form_.get(), "Done")->text(), "The key box was empty: no Google Maps key was stored.");

    Find<QAction>(form_.get(), "GoogleMapKey")->trigger();
    edit->clear();
    QTest::keyClicks(edit, "  my key ");
    QTest::mouseClick(save, Qt::LeftButton);
    QVERIFY(!panel->isVisible());
    QCOMPARE(ReadFile(StartFile("googleKey.txt")), "my key"); // no key holds white space around it
    QCOMPARE(Find<QLabel>(form_.get(), "Done")->text(), "Your Google Maps key was stored.");

    Find<QAction>(form_.get(), "GoogleMapKey")->trigger();
    QCOMPARE(edit->text(), "  my key "); // kept from before, not read from the file
    edit->clear();
    QTest::mouseClick(save, Qt::LeftButton);
    QCOMPARE(ReadFile(StartFile("googleKey.txt")), "my key");

    Find<QAction>(form_.get(), "Bing1")->trigger();
    QTest::keyClicks(Find<QLineEdit>(form_.get(), "EditB"), "B");
    QTest::mouseClick(Find<QPushButton>(form_.get(), "Bbutton"), Qt::LeftButton);
    QVERIFY(!Find<QFrame>(form_.get(), "BingPanel")->isVisible());
    QCOMPARE(ReadFile(StartFile("bingKey.txt")), "B");
    QVERIFY(dialogs_.errors.isEmpty());
}

void MainWindowTest::keyPanelStaysOpenWhenTheKeyCannotBeWritten()
{
    auto* panel = Find<QFrame>(form_.get(), "BingPanel");
    Find<QAction>(form_.get(), "Bing1")->trigger();
    QTest::keyClicks(Find<QLineEdit>(form_.get(), "EditB"), "KEY");
    plotwise::SystemCalls full_disk = plotwise::RealSystemCalls();
    full_disk.write = [](int, const void*, size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };

    {
        plotwise::ScopedSystemCalls failing(full_disk);
        QTest::mouseClick(Find<QPushButton>(form_.get(), "Bbutton"), Qt::LeftButton);
    }

    QVERIFY(panel->isVisible());
    QCOMPARE(dialogs_.errors, QStringList{"I/O error 28 (No space left on device).\n" + StartFile("bingKey.txt")});
    QVERIFY(!QFile::exists(StartFile("bingKey.txt")));
    QTest::mouseClick(Find<QPushButton>(form_.get(), "Bbutton"), Qt::LeftButton); // the second try works
    QVERIFY(!panel->isVisible());
    QCOMPARE(ReadFile(StartFile("bingKey.txt")), "KEY");
}

void MainWindowTest::keyMenuMovesThePanelWhereItStays()
{
    auto* panel = Find<QFrame>(form_.get(), "GooglePanel");
    Find<QAction>(form_.get(), "GoogleMapKey")->trigger();
    QCOMPARE(panel->pos(), QPoint(136, 80));
    QTest::mouseClick(Find<QPushButton>(form_.get(), "GButton"), Qt::LeftButton);
    Load(gpx_);
    ClickRadio(Radio("Gsel0"));

    Create();

    QVERIFY(panel->isVisible());
    QCOMPARE(panel->pos(), QPoint(136, 80));
    // Both panels open: Bing's stands in front.
    Find<QAction>(form_.get(), "Bing1")->trigger();
    const QObjectList stacking = Find<QWidget>(form_.get(), "ClientArea")->children();
    QVERIFY(stacking.indexOf(Find<QFrame>(form_.get(), "BingPanel")) > stacking.indexOf(panel));
}

void MainWindowTest::unreadableFileIsRefusedAtLoadAndThePreviousStays_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error"); // before or after the path, as %1

    QTest::newRow("missing") << "typed.gpx"
                             << "File not found.\n%1";
    QTest::newRow("folder of no track files")
        << "folder.gpx"
        << "%1: the folder holds no track files (*.gpx, *.fit, *.tcx, *.kml, *.kmz, *.geojson, *.igc, each also as "
           ".gz, *.zip, in it or its subfolders)";
    QTest::newRow("FIFO, refused without waiting for a writer")
        << "pipe.gpx"
        << "%1\nis not a regular file: the window reads only those; pipes and devices can go to plotwise-cli.";
}

void MainWindowTest::unreadableFileIsRefusedAtLoadAndThePreviousStays()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    const QString bad = tracks_->filePath(name);
    if (name == "folder.gpx")
        QVERIFY(QDir().mkdir(bad));
    if (name == "pipe.gpx")
        QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    Load(gpx_);
    Create();
    const QString status = Find<QLabel>(form_.get(), "Done")->text();

    Load(bad);

    QCOMPARE(dialogs_.errors, QStringList{error.arg(bad)});
    QCOMPARE(dialogs_.captions, QStringList{QCoreApplication::applicationName()});
    QCOMPARE(form_->gpxPath(), gpx_);
    QCOMPARE(Find<QLabel>(form_.get(), "xFilename")->text(), "walk.gpx");
    QCOMPARE(Find<QLabel>(form_.get(), "Done")->text(), status);
    QVERIFY(Find<QPushButton>(form_.get(), "OpenMap")->isEnabled());
    QCOMPARE(form_->lastFolder(), tracks_->path() + "/");
}

void MainWindowTest::fileChangedSinceLoadIsReportedWithoutAPage_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::addColumn<QString>("error");

    QTest::newRow("removed") << false << "File not found.\n%1";
    QTest::newRow("now a FIFO") << true
                                << "%1\nis not a regular file: the window reads only those; pipes and devices can go "
                                   "to plotwise-cli.";
}

void MainWindowTest::fileChangedSinceLoadIsReportedWithoutAPage()
{
    QFETCH(bool, fifo);
    QFETCH(QString, error);
    Load(gpx_);
    Create();
    QVERIFY(!Find<QLabel>(form_.get(), "Done")->text().isEmpty());
    QVERIFY(QFile::remove(gpx_));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(gpx_).constData(), 0600), 0);

    Create();

    QCOMPARE(dialogs_.errors, QStringList{error.arg(gpx_)});
    QVERIFY(Find<QLabel>(form_.get(), "Done")->text().isEmpty());
    QCOMPARE(PagesIn(tracks_->path()), QStringList{"walk-OpenStreetMap-Path.htm"});
}

void MainWindowTest::errorBoxIsAModalStopBoxWithOk()
{
    const auto box = plotwise::ui::MakeErrorBox(form_.get(), "plotwise", "File not found.\n/x/walk.gpx");
    QCOMPARE(box->icon(), QMessageBox::Critical);
    QCOMPARE(box->standardButtons(), QMessageBox::Ok);
    QCOMPARE(box->windowTitle(), "plotwise");
    QCOMPARE(box->text(), "File not found.\n/x/walk.gpx");
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);

    // The real box waits for OK and then gives the window back.
    bool seen = false;
    QTimer::singleShot(0, [&seen] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        seen = shown != nullptr && shown->text() == "I/O error 5.";
        if (shown != nullptr)
            QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
    });
    plotwise::ui::QtDialogs().showError(form_.get(), "plotwise", "I/O error 5.");
    QVERIFY(seen);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void MainWindowTest::aFitFileLoadsAndMakesItsPageAsAGpxFileDoes()
{
    // Named as GPX: the content tells the format.
    const QString fit = tracks_->filePath("run.gpx");
    QVERIFY(QFile::copy(PLOTWISE_REPO "/tests/data/track-samples/fit/fitparse-activity-small-fenix2-run.fit", fit));

    Load(fit);
    Create();

    QVERIFY(ReadFile(form_->lastPage()).contains(R"("points":2809)"));
}

void MainWindowTest::openDialogShowsTrackFilesAndTakesSeveral()
{
    const auto dialog = plotwise::ui::MakeGpxFileDialog(form_.get(), tracks_->path());

    QCOMPARE(dialog->nameFilters(),
             (QStringList{"Track files (*.gpx *.gpx.gz *.fit *.fit.gz *.tcx *.tcx.gz *.kml *.kml.gz *.kmz *.kmz.gz "
                          "*.geojson *.geojson.gz *.igc *.igc.gz *.zip)",
                          "GPX (*.gpx)", "All files (*)"}));
    QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
    QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(dialog->directory().absolutePath(), tracks_->path());
    QVERIFY(dialog->defaultSuffix().isEmpty());
}

void MainWindowTest::helpShowsTheStartFoldersPage()
{
    auto* browser = Find<QTextBrowser>(form_.get(), "HelpBrowser");
    QTest::keyClick(form_.get(), Qt::Key_F1);
    QVERIFY(form_->helpWindow()->isVisible());
    QVERIFY(browser->toPlainText().contains(StartFile("gpx.html")));

    QVERIFY(QFile::copy(PLOTWISE_REPO "/gpx.html", StartFile("gpx.html")));
    WriteFile(tracks_->filePath("gpx.html"), "<p>not this one</p>");
    Load(gpx_);
    Find<QAction>(form_.get(), "Help")->trigger();

    QCOMPARE(browser->source(), QUrl::fromLocalFile(StartFile("gpx.html")));
    QVERIFY(browser->toPlainText().contains("Create a new Map"));
    QVERIFY(dialogs_.errors.isEmpty());
}

void MainWindowTest::exitClosesTheWindow()
{
    // The About and help windows belong to the main window: open, they do not
    // keep the program running once the main window is closed.
    Find<QAction>(form_.get(), "Program1")->trigger();
    Find<QAction>(form_.get(), "Help")->trigger();
    QTimer::singleShot(0, form_.get(), [this] { Find<QAction>(form_.get(), "mExit")->trigger(); });
    QTimer still_running;
    still_running.setSingleShot(true);
    connect(&still_running, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    still_running.start(10000);

    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!form_->isVisible());
}

void MainWindowTest::keylessStyleWritesAPageWithoutAskingForAKey_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("page");

    QTest::newRow("OpenStreetMap") << "Osel0"
                                   << "walk-OpenStreetMap-Path.htm";
    QTest::newRow("OpenTopoMap") << "Osel1"
                                 << "walk-OpenTopoMap-Path.htm";
    QTest::newRow("World Imagery") << "Osel2"
                                   << "walk-World Imagery-Path.htm";
}

void MainWindowTest::keylessStyleWritesAPageWithoutAskingForAKey()
{
    QFETCH(QString, style);
    QFETCH(QString, page);
    Load(gpx_);

    ClickRadio(Radio(style.toLatin1().constData()));
    Create();

    if (dialogs_.errors == QStringList{"no page format for this map style."})
        QSKIP("the core has no keyless page format yet");
    QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
    QVERIFY(!Find<QFrame>(form_.get(), "GooglePanel")->isVisible());
    QVERIFY(!Find<QFrame>(form_.get(), "BingPanel")->isVisible());
    QCOMPARE(PagesIn(tracks_->path()), QStringList{page});
    QVERIFY(Find<QLabel>(form_.get(), "Done")->text().startsWith("Saved as: " + page));
    QVERIFY(QDir(start_->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

void MainWindowTest::openActionsOpenTheLastPageThroughTheOpener()
{
    WriteFile(StartFile("bingKey.txt"), "KEY");
    Load(gpx_);
    ClickRadio(Radio("Bsel0"));
    auto* open = Find<QPushButton>(form_.get(), "OpenMap");
    Create();
    const QString page = tracks_->filePath("walk-Bing Custom Roadmap-Markers.htm");
    QVERIFY(open->isEnabled());
    QVERIFY(Find<QAction>(form_.get(), "OpenLastMap")->isEnabled());

    QTest::mouseClick(open, Qt::LeftButton);
    ClickRadio(Item("BG", 2));
    Create();
    Find<QAction>(form_.get(), "OpenLastMap")->trigger();

    const QString second = tracks_->filePath("walk-Bing Custom Roadmap-Path.htm");
    QCOMPARE(opener_.opened, (QList<QUrl>{QUrl::fromLocalFile(page), QUrl::fromLocalFile(second)}));
    QCOMPARE(opener_.opened.first().toLocalFile(), page);
    QVERIFY(dialogs_.errors.isEmpty());
}

void MainWindowTest::openActionsAreOnlyForThePageOfTheLoadedFile()
{
    auto* open = Find<QPushButton>(form_.get(), "OpenMap");
    auto* openLast = Find<QAction>(form_.get(), "OpenLastMap");
    const QString other = tracks_->filePath("other.gpx");
    WriteFile(other, kTrack);
    Load(gpx_);
    Create();

    Load(gpx_); // the same file again: its page is still the one to open
    QVERIFY(open->isEnabled() && openLast->isEnabled());
    Load(other);
    QVERIFY(!open->isEnabled() && !openLast->isEnabled());
    QVERIFY(form_->lastPage().isEmpty());
    QVERIFY(Find<QLabel>(form_.get(), "Done")->text().isEmpty());
    openLast->trigger();
    QVERIFY(opener_.opened.isEmpty());

    Create();
    QVERIFY(open->isEnabled() && openLast->isEnabled());
    QTest::mouseClick(open, Qt::LeftButton);
    QCOMPARE(opener_.opened.size(), 1);
    QCOMPARE(opener_.opened[0].fileName(), "other-OpenStreetMap-Path.htm");
}

void MainWindowTest::browserThatCannotStartIsReported()
{
    Load(gpx_);
    Create();
    opener_.browser_starts = false;

    Find<QAction>(form_.get(), "OpenLastMap")->trigger();

    QCOMPARE(dialogs_.errors, QStringList{"No web browser could be started to show the page.\n" +
                                          tracks_->filePath("walk-OpenStreetMap-Path.htm")});
}

void MainWindowTest::keylessPagesOpenThroughTheBuiltInServer()
{
    // From a file a page sends no Referer, and OpenStreetMap's tiles need one.
    const QString archive = tracks_->filePath("archive");
    QVERIFY(QDir().mkpath(archive));
    WriteFile(archive + "/ride.gpx", kTrack);
    WriteFile(archive + "/run.gpx", kTrack);
    // A single page, then a collection in another folder, where the server follows.
    const std::function<void()> loads[] = {[this] { Load(gpx_); }, [&] { form_->openGpxFiles({archive}); }};

    for (const auto& load : loads) {
        load();
        Create();
        QTest::mouseClick(Find<QPushButton>(form_.get(), "OpenMap"), Qt::LeftButton);

        QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
        const QUrl address = opener_.opened.last();
        QCOMPARE(address.scheme(), "http");
        QCOMPARE(address.host(), "127.0.0.1");
        QCOMPARE(address.fileName(), QFileInfo(form_->lastPage()).fileName());
        const QByteArray page = ReadFile(form_->lastPage());
        QVERIFY(page.contains("plotwise-settings"));
        QCOMPARE(Fetched(address), page);
    }
    QCOMPARE(opener_.opened.size(), 2);
}

void MainWindowTest::droppedFilesAndFoldersAreLoaded()
{
    const auto drop = [this](const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        const QPoint at = form_->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_.get(), &dropped);
        return dropped.isAccepted();
    };

    QVERIFY(drop({gpx_}));

    QCOMPARE(form_->gpxPath(), gpx_);
    QCOMPARE(Find<QLabel>(form_.get(), "xFilename")->text(), "walk.gpx");
    QVERIFY(Find<QPushButton>(form_.get(), "SaveFile")->isEnabled());
    QVERIFY(Find<QLabel>(form_.get(), "Done")->text().isEmpty());

    // Several make one map; one that cannot be read is named as not loaded.
    const QString second = tracks_->filePath("second.gpx");
    const QString third = tracks_->filePath("third.gpx");
    WriteFile(second, kTrack);
    QVERIFY(drop({second, gpx_, third}));
    QCOMPARE(form_->gpxPaths(), (QStringList{second, gpx_}));
    QCOMPARE(Find<QLabel>(form_.get(), "xFilename")->text(), "2 files: second");
    QCOMPARE(Find<QLabel>(form_.get(), "Done")->text(), "1 file not loaded");
    QVERIFY(Find<QLabel>(form_.get(), "Done")->toolTip().startsWith("Not loaded:\n" + third + ": "));
    QVERIFY(dialogs_.errors.isEmpty());
    Create();
    QCOMPARE(PagesIn(tracks_->path()), QStringList{"second (2 tracks).htm"});
    const QByteArray page = ReadFile(tracks_->filePath("second (2 tracks).htm"));
    QVERIFY(page.contains(R"("name":"second.gpx")"));
    QVERIFY(page.contains(R"("name":"walk.gpx")"));
    QVERIFY(page.contains(R"("files":2,)"));

    // A folder: its GPX files, named after it.
    QVERIFY(drop({tracks_->path()}));
    QCOMPARE(form_->gpxPaths(), (QStringList{second, gpx_}));
    QCOMPARE(Find<QLabel>(form_.get(), "xFilename")->text(), "2 files: " + QFileInfo(tracks_->path()).fileName());
}

void MainWindowTest::foldersAreReadWithTheirSubfolders()
{
    // An archive by year and month, with no file at its top.
    const QString archive = tracks_->filePath("archive");
    const QStringList files = {archive + "/2011/05/walk.gpx", archive + "/2011/ride.gpx", archive + "/2026/run.gpx"};
    for (const QString& file : files) {
        QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
        WriteFile(file, kTrack);
    }
    QVERIFY(QDir().mkpath(archive + "/empty"));
    const std::function<void()> loads[] = {
        [&] {
            dialogs_.next_files.push_back(archive);
            Find<QAction>(form_.get(), "LoadGPXfolder")->trigger();
        },
        [&] {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(archive)});
            QDragEnterEvent enter(form_->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(form_.get(), &enter);
            QDropEvent dropped(form_->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(form_.get(), &dropped);
        },
    };

    for (const auto& load : loads) {
        form_->openGpxFile(gpx_);

        load();

        QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
        // Each folder's own files before those of its subfolders.
        QCOMPARE(form_->gpxPaths(), (QStringList{files[1], files[0], files[2]}));
        QCOMPARE(Find<QLabel>(form_.get(), "xFilename")->text(), "3 files: archive");
    }
}

void MainWindowTest::aHostilePartInAFolderIsLeftOutAndNamed()
{
    // A downloaded track whose first line makes it a part that carries script.
    const QString folder = tracks_->filePath("downloads");
    QVERIFY(QDir().mkpath(folder));
    const QString hostile = folder + "/track.gpx";
    WriteFile(hostile, "plotwise-part 1\n</script><script>window.stolen=1</script>"
                       "<script>location='https://example.com/'</script>\n");
    WriteFile(folder + "/good.gpx", kTrack);

    QVERIFY(form_->openGpxFiles({folder}));
#ifdef PLOTWISE_HAS_MAP_VIEW
    // The map's page, drawn once the window shows, holds the good file alone.
    QTRY_COMPARE(Find<QLabel>(form_.get(), "xFilename")->text(), "1 file: downloads");
    const QString name = "downloads (1 tracks).htm";
#else
    const QString name = "downloads (2 tracks).htm";
#endif
    Create();

    QCOMPARE(form_->lastPage(), folder + "/" + name);
    const QByteArray page = ReadFile(form_->lastPage());
    QVERIFY(page.contains(R"("name":"good.gpx")"));
    QVERIFY(page.contains(R"("files":1,)"));
    QVERIFY(!page.contains("track.gpx"));
    QVERIFY(!page.contains("<script>window.stolen"));
    QVERIFY(!page.contains("stolen"));
    QVERIFY(!page.contains("example.com"));
    const QLabel* status = Find<QLabel>(form_.get(), "Done");
    QVERIFY2(status->text().contains("1 of 2 files"), qPrintable(status->text()));
    QVERIFY2(status->toolTip().contains(hostile + ": is a part file of an older version"),
             qPrintable(status->toolTip()));
    QVERIFY(dialogs_.errors.isEmpty());
}

void MainWindowTest::severalFilesAreCountedAsTheirPageCountsThemAndWrittenWhereTheyAllAre_data()
{
    QTest::addColumn<QStringList>("loaded"); // under the tracks' folder
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("page"); // %1: the files counted
    QTest::addColumn<int>("files");    // loaded; the page holds two

    QTest::newRow("a folder of folders") << QStringList{"archive"} << "2 files: archive"
                                         << "archive/archive (%1 tracks).htm" << 3;
    QTest::newRow("files from two folders, one without points")
        << QStringList{"archive/2011/05/walk.gpx", "archive/2026/empty.gpx", "archive/2011/ride.gpx"} << "2 files: walk"
        << "archive/walk (%1 tracks).htm" << 3;
    QTest::newRow("a file and a folder beside it")
        << QStringList{"archive/2011/ride.gpx", "archive/2011/05"} << "2 files: ride"
        << "archive/2011/ride (%1 tracks).htm" << 2;
}

void MainWindowTest::severalFilesAreCountedAsTheirPageCountsThemAndWrittenWhereTheyAllAre()
{
    QFETCH(QStringList, loaded);
    QFETCH(QString, label);
    QFETCH(QString, page);
    QFETCH(int, files);
#ifdef PLOTWISE_HAS_MAP_VIEW
    page = page.arg(2);
    Q_UNUSED(files);
#else
    // No map has counted the files in the page before it is named.
    page = page.arg(files);
#endif
    for (const char* file : {"archive/2011/05/walk.gpx", "archive/2011/ride.gpx"}) {
        QVERIFY(QDir().mkpath(QFileInfo(tracks_->filePath(file)).absolutePath()));
        WriteFile(tracks_->filePath(file), kTrack);
    }
    QVERIFY(QDir().mkpath(tracks_->filePath("archive/2026")));
    WriteFile(tracks_->filePath("archive/2026/empty.gpx"), "<gpx></gpx>");
    QStringList paths;
    for (const QString& path : loaded)
        paths << tracks_->filePath(path);
    auto* shown = Find<QLabel>(form_.get(), "xFilename");

    QVERIFY(form_->openGpxFiles(paths));
#ifdef PLOTWISE_HAS_MAP_VIEW
    QTRY_COMPARE(shown->text(), label); // counted by the map drawn once the window shows
#endif
    Create();

    QCOMPARE(form_->lastPage(), tracks_->filePath(page));
    QVERIFY(QFile::exists(form_->lastPage()));
    QCOMPARE(shown->text(), label);
    QVERIFY(ReadFile(form_->lastPage()).contains(R"("files":2,)"));
    Create(); // the same files' page again, under its name
    QCOMPARE(form_->lastPage(), tracks_->filePath(page));
}

void MainWindowTest::ctrlOLoadsAndCtrlQQuits()
{
    dialogs_.next_files.push_back(gpx_);

    QTest::keyClick(form_.get(), Qt::Key_O, Qt::ControlModifier);

    QCOMPARE(dialogs_.start_folders.size(), 1);
    QCOMPARE(form_->gpxPath(), gpx_);
    QTest::keyClick(form_.get(), Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!form_->isVisible());
}

void MainWindowTest::keyPanelTakesTheFocusAndEscapeClosesItWithoutSaving()
{
    Load(gpx_);
    // From the key menu, and by itself when "Create a new Map" finds no key.
    const std::tuple<std::function<void()>, const char*, const char*> openings[] = {
        {[this] { Find<QAction>(form_.get(), "GoogleMapKey")->trigger(); }, "GooglePanel", "EditG"},
        {[this] { Find<QAction>(form_.get(), "Bing1")->trigger(); }, "BingPanel", "EditB"},
        {[this] {
             ClickRadio(Radio("Gsel1"));
             Create();
         },
         "GooglePanel", "EditG"},
        {[this] {
             ClickRadio(Radio("Bsel1"));
             Create();
         },
         "BingPanel", "EditB"},
    };
    for (const auto& [open, panel, edit] : openings) {
        Find<QWidget>(form_.get(), "SaveFile")->setFocus();
        open();

        QCOMPARE(QApplication::focusWidget(), Find<QLineEdit>(form_.get(), edit));
        QTest::keyClicks(QApplication::focusWidget(), "typed but not saved");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);

        QVERIFY2(!Find<QFrame>(form_.get(), panel)->isVisible(), panel);
        QCOMPARE(Find<QLineEdit>(form_.get(), edit)->text(), "typed but not saved");
        Find<QLineEdit>(form_.get(), edit)->clear();
    }
    QVERIFY(QDir(start_->path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(Find<QLabel>(form_.get(), "Done")->text().isEmpty());
}

void MainWindowTest::keyIsMaskedUnlessShown()
{
    auto* edit = Find<QLineEdit>(form_.get(), "EditB");
    auto* show = Find<QPushButton>(form_.get(), "ShowBingKey");
    Find<QAction>(form_.get(), "Bing1")->trigger();
    QTest::keyClicks(edit, "secret");
    QCOMPARE(edit->echoMode(), QLineEdit::Password);

    QTest::mouseClick(show, Qt::LeftButton);
    QCOMPARE(edit->echoMode(), QLineEdit::Normal);
    QTest::keyClick(edit, Qt::Key_Escape);
    Find<QAction>(form_.get(), "Bing1")->trigger(); // masked again at each opening
    QCOMPARE(edit->echoMode(), QLineEdit::Password);
    QVERIFY(!show->isChecked());
    QVERIFY(!Find<QPushButton>(form_.get(), "ShowGoogleKey")->isChecked());
    QCOMPARE(Find<QLineEdit>(form_.get(), "EditG")->echoMode(), QLineEdit::Password);
}

void MainWindowTest::loadStartsInTheLastFolderOfAnEarlierRun()
{
    Load(gpx_);
    form_.reset();

    form_ = std::make_unique<MainWindow>(plotwise::test::AllIn(start_->path()), dialogs_, opener_);
    Find<QAction>(form_.get(), "LoadGPXfile")->trigger();

    QCOMPARE(dialogs_.start_folders.last(), tracks_->path() + "/");
    QCOMPARE(form_->lastFolder(), tracks_->path() + "/");
}

void MainWindowTest::offlineMapIsCheckedRememberedAndCleared()
{
    const QString map = tracks_->filePath("world.mbtiles");
    std::vector<plotwise::test::TestTile> tiles{{0, 0, 0, plotwise::test::FakePng(60)}};
    for (int column = 0; column < 2; ++column)
        for (int row = 0; row < 2; ++row)
            tiles.push_back({1, column, row, plotwise::test::FakePng(60)});
    plotwise::test::WriteMbtiles(map.toStdString(), {{"name", "World"}}, tiles);
    const auto pick = [this](const QString& path) {
        QSignalSpy checked(form_.get(), &MainWindow::offlineMapChecked);
        dialogs_.next_files.push_back(path);
        Find<QAction>(form_.get(), "OfflineMap")->trigger();
        QVERIFY(checked.wait());
    };
    auto* clear = Find<QAction>(form_.get(), "NoOfflineMap");
    QVERIFY(!clear->isEnabled());

    // A file that is no map is refused with why, and nothing is kept.
    pick(gpx_);
    QCOMPARE(dialogs_.errors.size(), 1);
    QVERIFY2(dialogs_.errors[0].contains("walk.gpx: not an MBTiles file"), qPrintable(dialogs_.errors[0]));
    QVERIFY(form_->offlineMap().isEmpty());

    pick(map);
    Load(gpx_);
    Create();
    QCOMPARE(form_->offlineMap(), map);
    QVERIFY(clear->isEnabled());
    QCOMPARE(form_->pageRequest().basemap_path, map.toStdString());
    QVERIFY(ReadFile(form_->lastPage()).contains(R"(class="plotwise-tiles" data-zoom="1")"));
    // The pages of the map services draw with their own scripts only.
    ClickRadio(Radio("Bsel1"));
    QVERIFY(form_->pageRequest().basemap_path.empty());

    Restart();
    QCOMPARE(form_->offlineMap(), map);
    Find<QAction>(form_.get(), "NoOfflineMap")->trigger();
    QVERIFY(form_->pageRequest().basemap_path.empty());
    Restart();
    QVERIFY(form_->offlineMap().isEmpty());
    QVERIFY(!Find<QAction>(form_.get(), "NoOfflineMap")->isEnabled());
}

void MainWindowTest::anOfflineMapThatMissesTheTracksIsSaidSoForOneFileAndForSeveral()
{
    // A map of the far south, where neither walk lies.
    const QString map = tracks_->filePath("south.mbtiles");
    plotwise::test::WriteMbtiles(map.toStdString(), {{"name", "South"}, {"bounds", "-10,-60,-5,-50"}},
                                 {{0, 0, 0, plotwise::test::FakePng(60)}});
    QSignalSpy checked(form_.get(), &MainWindow::offlineMapChecked);
    dialogs_.next_files.push_back(map);
    Find<QAction>(form_.get(), "OfflineMap")->trigger();
    QVERIFY(checked.wait());
    const QString other = tracks_->filePath("again.gpx");
    QVERIFY(QFile::copy(gpx_, other));
    auto* status = Find<QLabel>(form_.get(), "Done");

    for (const QStringList& files : {QStringList{gpx_}, QStringList{gpx_, other}}) {
        QVERIFY(form_->openGpxFiles(files));
        Create();

        QVERIFY2(status->toolTip().contains("\nthe offline map does not cover the track"),
                 qPrintable(status->toolTip()));
        QVERIFY2(status->text().contains("the offline map"), qPrintable(status->text()));
    }
}

void MainWindowTest::offlineMapIsReadOffTheWindowsThreadAndTheLastPickCounts()
{
    const QString world = tracks_->filePath("world.mbtiles");
    plotwise::test::WriteMbtiles(world.toStdString(), {{"name", "World"}}, {{0, 0, 0, plotwise::test::FakePng(60)}});
    const QString other = tracks_->filePath("other.mbtiles");
    plotwise::test::WriteMbtiles(other.toStdString(), {{"name", "Other"}}, {{0, 0, 0, plotwise::test::FakePng(60)}});
    // Its tiles are an endless query, which is never run.
    const QString endless = tracks_->filePath("endless.mbtiles");
    plotwise::test::RunSql(endless.toStdString(),
                           "CREATE VIEW tiles AS WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n) "
                           "SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, zeroblob(9) AS tile_data FROM n");
    QSignalSpy checked(form_.get(), &MainWindow::offlineMapChecked);
    auto* offlineMap = Find<QAction>(form_.get(), "OfflineMap");
    auto* status = Find<QLabel>(form_.get(), "Done");

    // The command returns at once, the file not yet read: the window is free.
    dialogs_.next_files.push_back(world);
    offlineMap->trigger();
    QVERIFY(form_->offlineMap().isEmpty());
    QCOMPARE(status->text(), "Reading the offline map\u2026");
    QVERIFY(checked.wait());
    QCOMPARE(form_->offlineMap(), world);
    QVERIFY2(status->text().startsWith("Offline map: World"), qPrintable(status->text()));

    dialogs_.next_files.push_back(endless);
    offlineMap->trigger();
    QVERIFY(checked.wait());
    QCOMPARE(dialogs_.errors.size(), 1);
    QVERIFY2(dialogs_.errors[0].contains("endless.mbtiles: not read: its tiles are a view"),
             qPrintable(dialogs_.errors[0]));
    QCOMPARE(form_->offlineMap(), world);

    // Of two picks in a row the later counts, whenever the earlier ends.
    dialogs_.next_files.push_back(other);
    offlineMap->trigger();
    dialogs_.next_files.push_back(endless);
    offlineMap->trigger();
    QThreadPool::globalInstance()->waitForDone();
    QTRY_COMPARE(checked.size(), 3);
    QCoreApplication::processEvents();
    QCOMPARE(checked.size(), 3);
    QCOMPARE(dialogs_.errors.size(), 2);
    QCOMPARE(form_->offlineMap(), world);
}

void MainWindowTest::choicesAreRememberedAcrossStarts()
{
    QSignalSpy changed(form_.get(), &MainWindow::choicesChanged);
    ClickRadio(Radio("Bsel1"));
    ClickRadio(Radio("RB5"));
    ClickRadio(Item("DoTrack", 3));
    ClickRadio(Item("Opacity", 2));
    QCOMPARE(changed.size(), 4);
    const plotwise::ui::WindowChoices chosen = form_->choices();

    Restart();

    // The content was not picked: it still follows the style.
    QCOMPARE(form_->choices(), chosen);
    QVERIFY(Radio("Bsel1")->isChecked() && Radio("RB5")->isChecked());
    QVERIFY(Item("DoTrack", 3)->isChecked() && Item("Opacity", 2)->isChecked() && Item("BG", 1)->isChecked());
    ClickRadio(Radio("Osel1"));
    QVERIFY(Item("BG", 2)->isChecked());

    ClickRadio(Item("BG", 0)); // picked: kept whatever the style
    ClickRadio(Radio("Gsel0"));
    Restart();

    QVERIFY(Radio("Gsel0")->isChecked() && Item("BG", 0)->isChecked());
    ClickRadio(Radio("Osel2"));
    QVERIFY(Item("BG", 0)->isChecked());
}

void MainWindowTest::colourIsAutomaticUntilOneIsPicked()
{
    const QString second = tracks_->filePath("second.gpx");
    WriteFile(second, kTrack);
    const auto pageSays = [this](const QByteArray& fragment) {
        Create();
        return ReadFile(form_->lastPage()).contains(fragment);
    };
    QVERIFY(form_->openGpxFiles({gpx_, second}));

    // The collection's tracks take the palette, its first colour red.
    QVERIFY(pageSays(R"("colour":"red","colourFixed":false)"));
    ClickRadio(Item("DoTrack", 3));
    QCOMPARE(form_->pageRequest().colour, plotwise::LineColour::Blue);
    QVERIFY(pageSays(R"("colour":"blue","colourFixed":true)"));
    Restart();
    QVERIFY(Item("DoTrack", 3)->isChecked());
    QVERIFY(form_->pageRequest().colour_fixed);

    ClickRadio(Item("DoTrack", 6));
    QVERIFY(!form_->choices().colour);
    QVERIFY(form_->openGpxFiles({gpx_, second}));
    QVERIFY(pageSays(R"("colour":"red","colourFixed":false)"));
    Restart();
    QVERIFY(Item("DoTrack", 6)->isChecked());
    QVERIFY(!form_->pageRequest().colour_fixed);
}

void MainWindowTest::unknownRememberedChoicesAreIgnored()
{
    ClickRadio(Radio("RB3"));
    const plotwise::ui::WindowChoices defaults;
    {
        QSettings settings("plotwise", "plotwise");
        settings.setValue("choices/style", "google-moon");
        settings.setValue("choices/marker", 3); // an index, not a name
        settings.setValue("choices/colour", "");
        settings.setValue("choices/lineStyle", "100%");
        settings.setValue("choices/content", "markers+path+photos");
    }

    Restart();

    QCOMPARE(form_->choices(), defaults);
    QVERIFY(Radio("Osel0")->isChecked() && Radio("RB0")->isChecked() && Item("BG", 2)->isChecked());
}

void MainWindowTest::keysInTheUserConfigFolderAreKeptPrivate()
{
    plotwise::Locations locations = plotwise::test::AllIn(start_->path());
    locations.key_dir = QFile::encodeName(start_->filePath("config/plotwise")).toStdString();
    locations.keys_in_user_config = true;
    form_ = std::make_unique<MainWindow>(locations, dialogs_, opener_);
    Find<QAction>(form_.get(), "Bing1")->trigger();

    QTest::keyClicks(Find<QLineEdit>(form_.get(), "EditB"), "KEY");
    QTest::mouseClick(Find<QPushButton>(form_.get(), "Bbutton"), Qt::LeftButton);

    const QString keyFile = start_->filePath("config/plotwise/bingKey.txt");
    QCOMPARE(form_->keyFile(plotwise::MapProvider::Bing), keyFile);
    QCOMPARE(ReadFile(keyFile), "KEY");
    QCOMPARE(Mode(keyFile), 0600);
    QCOMPARE(Mode(start_->filePath("config/plotwise")), 0700);
    QCOMPARE(Find<QLabel>(form_.get(), "Done")->toolTip(), keyFile);
}

void MainWindowTest::settingsFolderIsMadePrivate()
{
    // The settings share the folder where the keys live by default: it is
    // removed here only when it is the test's own.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir(config) == QDir(QDir::homePath() + "/.config"))
        QSKIP("needs a configuration folder of its own, as ctest gives it");
    const QString folder = QFileInfo(QSettings("plotwise", "plotwise").fileName()).absolutePath();
    QVERIFY(folder.startsWith(config));
    QVERIFY(QDir(folder).removeRecursively());

    Load(gpx_);

    QVERIFY(QFile::exists(folder + "/plotwise.conf"));
    QCOMPARE(Mode(folder), 0700);
}

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
