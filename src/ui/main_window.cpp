#include "ui/main_window.h"

#include "io/file_error.h"
#include "io/files.h"
#include "io/track_inputs.h"
#include "pages/basemap.h"
#include "pages/collection_page.h"
#include "pages/page_writer.h"
#include "serve/page_server.h"
#include "state/key_file.h"
#include "ui/about_dialog.h"
#include "ui/fonts.h"
#include "ui/help_window.h"
#ifdef PLOTWISE_HAS_MAP_VIEW
#include "ui/map_view.h"
#endif
#include "ui/radio_group.h"
#include "ui/served_pages.h"
#include "ui/track_sketch.h"
#include "ui/user_dialogs.h"
#include "ui/window_choices.h"

#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <utility>

namespace plotwise::ui {
namespace {

constexpr int kClientWidth = 530;
constexpr int kClientHeight = 361;
#ifdef PLOTWISE_HAS_MAP_VIEW
// The room the map first takes beside the controls.
constexpr int kMapWidth = 640;
constexpr int kMapHeight = 480;
constexpr Qt::WindowFlags kResizing = Qt::WindowMaximizeButtonHint;
// Files up to this size are sketched while the map's browser starts; the
// page of larger ones takes long anyway.
constexpr std::uint64_t kSketchBytes = 16 * 1024 * 1024;

// Collects a page in memory.
class ByteArrayWriter final : public ByteWriter {
public:
    explicit ByteArrayWriter(QByteArray& bytes) : bytes_(bytes) {}
    void Write(std::string_view bytes) override { bytes_.append(bytes.data(), static_cast<qsizetype>(bytes.size())); }

private:
    QByteArray& bytes_;
};
#else
constexpr Qt::WindowFlags kResizing = {};
#endif

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QPoint at, const QFont& font,
                  const QColor& colour)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->move(at);
    label->adjustSize();
    return label;
}

QFrame* MakeBevel(QWidget* parent, const char* name, QRect geometry, QFrame::Shadow shadow)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setGeometry(geometry);
    frame->setFrameStyle(QFrame::Box | shadow);
    return frame;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, const QString& caption, QRect geometry)
{
    auto* button = new QRadioButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

RadioGroup* MakeGroup(QWidget* parent, const char* name, const QStringList& items, QRect geometry)
{
    auto* group = new RadioGroup(items, parent);
    group->setObjectName(name);
    group->setGeometry(geometry);
    return group;
}

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString FromPath(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string ToPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// The colour group's item "Automatic", after one item a colour.
constexpr int kAutomaticColour = static_cast<int>(kLineColours.size());

// The desktop's keys for `key`, or `usual` where it names none: Qt gives no
// Quit key where it takes the desktop for a Windows one.
QList<QKeySequence> StandardKeys(QKeySequence::StandardKey key, const QKeySequence& usual)
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    if (keys.isEmpty())
        keys << usual;
    return keys;
}

constexpr auto kLastFolderKey = "window/lastFolder";
constexpr auto kOfflineMapKey = "window/offlineMap";

// A pipe, FIFO or device could keep the window waiting for a writer; the
// command line reads those.
void RefuseSpecialFile(const std::string& path)
{
    if (IsExistingFile(path) && !IsRegularFile(path))
        throw std::runtime_error(path + "\nis not a regular file: the window reads only those; pipes and devices can "
                                        "go to plotwise-cli");
}

// Reads the first bytes of `path`, so that a file that is missing, unreadable
// or a folder is reported when it is loaded rather than when its map is made.
void CheckReadable(const std::string& path)
{
    RefuseSpecialFile(path);
    InputFile file(path);
    char first = 0;
    file.Read(&first, 1);
    file.Close();
}

} // namespace

MainWindow::MainWindow(Locations locations, UserDialogs& dialogs, PageOpener& opener, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | kResizing),
      locations_(std::move(locations)), dialogs_(dialogs), opener_(opener)
{
    setObjectName("MainForm");
    setWindowTitle("MainForm");
    setFont(ArialFont(13));
    setAcceptDrops(true);
    buildControls();
    buildMenu();
    const int menuHeight = menuBar()->sizeHint().height();
#ifdef PLOTWISE_HAS_MAP_VIEW
    // The controls keep their place and size; the map takes the room left.
    setMinimumSize(kClientWidth, kClientHeight + menuHeight);
    resize(kClientWidth + kMapWidth, std::max(kClientHeight, kMapHeight) + menuHeight);
    connect(this, &MainWindow::choicesChanged, this, &MainWindow::showMapOfChoices);
#else
    // The client area below the menu bar is fixed; so is the window.
    setFixedSize(kClientWidth, kClientHeight + menuHeight);
#endif
    setStartValues();
    about_ = new AboutDialog(this);
    help_ = new HelpWindow(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls()
{
    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    client->setFixedSize(kClientWidth, kClientHeight);
    client->setBackgroundRole(QPalette::Button);
    client->setAutoFillBackground(true);
#ifdef PLOTWISE_HAS_MAP_VIEW
    auto* area = new QWidget(this);
    area->setObjectName("WindowArea");
    auto* layout = new QHBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(client, 0, Qt::AlignTop);
    mapView_ = new MapView(area);
    mapView_->setMinimumSize(0, 0);
    layout->addWidget(mapView_, 1);
    setCentralWidget(area);
#else
    setCentralWidget(client);
#endif

    // Created in keyboard order; later controls stand in front of earlier ones.
    const QColor navy(0x00, 0x00, 0x80);
    MakeLabel(client, "Label2", "GPX File loaded:", {16, 8}, ArialFont(16, true), Qt::black)->resize(137, 18);
    fileLabel_ = MakeLabel(client, "xFilename", "", {153, 8}, ArialFont(16, true), QColor(0x80, 0x00, 0x00));
    fileLabel_->resize(369, 18);
    statusLabel_ = MakeLabel(client, "Done", "", {8, 215}, ArialFont(15, true), Qt::red);
    statusLabel_->setGeometry(8, 215, 505, 17);
    statusLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto* options = MakeBevel(client, "", {10, 40, 512, 169}, QFrame::Sunken);
    MakeLabel(options, "Label5", "Google Maps Style", {8, 4}, ArialFont(15, true), navy);
    MakeLabel(options, "Label3", "Bing Maps Style", {8, 86}, ArialFont(15, true), navy);
    MakeLabel(options, "Label4", "Pointer Type", {225, 4}, ArialFont(15, true), navy);
    MakeLabel(options, "Label1", "Line Colour/Opacity", {358, 4}, ArialFont(15, true), navy);

    auto* markerPanel = MakeBevel(options, "Panel3", {184, 28, 168, 130}, QFrame::Raised);
    static constexpr const char* kImageNames[] = {"Image6",  "Image7",  "Image8",  "Image9",
                                                  "Image10", "Image11", "Image12", "Image13"};
    static constexpr const char* kButtonNames[] = {"RB0", "RB1", "RB2", "RB3", "RB4", "RB5", "RB6", "RB7"};
    // Explicit groups: Qt's automatic grouping by parent would also take in
    // the marker buttons of Panel3, a child of the options panel.
    auto* markers = new QButtonGroup(markerPanel);
    for (int i = 0; i < 8; ++i) {
        const int column = i % 4;
        const int row = i / 4;
        auto* image = new QLabel(markerPanel);
        image->setObjectName(kImageNames[i]);
        image->setGeometry(8 + 40 * column, row == 0 ? 10 : 72, 32, 32);
        image->setPixmap(QPixmap(":/pins/" + Text(kMarkers[static_cast<std::size_t>(i)].icon_file)));
        auto* button = MakeRadio(markerPanel, kButtonNames[i], "", {16 + 40 * column, row == 0 ? 44 : 108, 20, 17});
        markerButtons_[static_cast<std::size_t>(i)] = button;
        markers->addButton(button, i);
    }
    TabStopAtCheckedButton(markers);

    QStringList colours;
    for (const LineColourInfo& colour : kLineColours)
        colours << Text(colour.caption);
    // Last, after the colours' own items, whose places match the table.
    colours << "Automatic";
    lineColours_ = MakeGroup(options, "DoTrack", colours, {355, 22, 88, 136});
    lineColours_->setFont(ArialFont(13));
    QStringList lineStyles;
    for (const LineStyleInfo& style : kLineStyles)
        lineStyles << Text(style.caption);
    lineStyles_ = MakeGroup(options, "Opacity", lineStyles, {443, 22, 64, 136});

    // Frames only: the style buttons stand in front of them but belong to the
    // options panel. All styles, the keyless ones below the panel included,
    // form one group.
    MakeBevel(options, "Panel1", {8, 28, 168, 48}, QFrame::Sunken);
    MakeBevel(options, "Panel2", {8, 112, 168, 48}, QFrame::Sunken);
    const auto style = [this](MapStyle style, QWidget* parent, const char* name, QRect geometry) {
        styleButtons_[static_cast<std::size_t>(style)] = MakeRadio(parent, name, Text(Info(style).caption), geometry);
    };
    style(MapStyle::GoogleSatellite, options, "Gsel0", {16, 34, 113, 17});
    style(MapStyle::GoogleRoad, options, "Gsel1", {16, 54, 153, 17});
    style(MapStyle::BingRoad, options, "Bsel0", {16, 116, 145, 17});
    style(MapStyle::BingOrdnanceSurvey, options, "Bsel1", {16, 138, 152, 17});
    // The styles that need no key, in the room below the Bing group.
    MakeLabel(client, "Label8", "Open Maps (no key)", {18, 240}, ArialFont(15, true), navy);
    MakeBevel(client, "Panel4", {18, 264, 168, 68}, QFrame::Sunken);
    style(MapStyle::OpenStreet, client, "Osel0", {26, 269, 150, 17});
    style(MapStyle::OpenTopo, client, "Osel1", {26, 289, 150, 17});
    style(MapStyle::OpenImagery, client, "Osel2", {26, 309, 150, 17});
    auto* styles = new QButtonGroup(options);
    for (QRadioButton* button : styleButtons_)
        styles->addButton(button);
    TabStopAtCheckedButton(styles);

    createButton_ = new QPushButton("Create a new Map", client);
    createButton_->setObjectName("SaveFile");
    createButton_->setGeometry(192, 328, 185, 25);
    createButton_->setFont(ArialFont(13, true));
    createButton_->setEnabled(false);
    connect(createButton_, &QPushButton::clicked, this, [this] { runCommand([this] { createMap(); }); });

    QStringList contents;
    for (const ContentModeInfo& mode : kContentModes)
        contents << Text(mode.caption);
    contents_ = MakeGroup(client, "BG", contents, {192, 232, 185, 89});
    // Until the user picks a content, it follows the style: a keyless map
    // shows the track's path first, the others their markers.
    connect(contents_, &RadioGroup::itemChosen, this, [this] {
        if (!followingStyle_)
            contentChosen_ = true;
    });
    for (std::size_t i = 0; i < styleButtons_.size(); ++i)
        connect(styleButtons_[i], &QRadioButton::toggled, this, [this, i](bool checked) {
            if (checked && !contentChosen_)
                showDefaultContentOf(static_cast<MapStyle>(i));
        });
    // After the content has followed the style, so that the change is seen whole.
    for (QRadioButton* button : styleButtons_)
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                choiceChanged();
        });
    for (QRadioButton* button : markerButtons_)
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                choiceChanged();
        });
    for (RadioGroup* group : {lineColours_, lineStyles_, contents_})
        connect(group, &RadioGroup::itemChosen, this, [this] {
            if (!followingStyle_)
                choiceChanged();
        });

    openButton_ = new QPushButton("Open in Browser", client);
    openButton_->setObjectName("OpenMap");
    openButton_->setGeometry(392, 328, 130, 25);
    openButton_->setFont(ArialFont(13, true));
    openButton_->setEnabled(false);
    connect(openButton_, &QPushButton::clicked, this, [this] { runCommand([this] { openLastMap(); }); });

    const auto makeKeyPanel = [this, client](MapProvider provider, const char* name, const char* labelName,
                                             const QString& prompt, QRect labelAt, const char* editName,
                                             const char* buttonName, QRect buttonAt, const char* showName,
                                             QLineEdit*& edit, QPushButton*& show) {
        auto* panel = new QFrame(client);
        panel->setObjectName(name);
        panel->setGeometry(150, 80, 260, 105);
        panel->setFrameStyle(QFrame::Box | QFrame::Plain);
        panel->setBackgroundRole(QPalette::Button);
        panel->setAutoFillBackground(true);
        auto* label = new QLabel(prompt, panel);
        label->setObjectName(labelName);
        label->setGeometry(labelAt);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        edit = new QLineEdit(panel);
        edit->setObjectName(editName);
        edit->setGeometry(8, 32, 241, 24);
        edit->setEchoMode(QLineEdit::Password);
        auto* save = new QPushButton("Save", panel);
        save->setObjectName(buttonName);
        save->setGeometry(buttonAt);
        connect(save, &QPushButton::clicked, this,
                [this, provider] { runCommand([this, provider] { saveKey(provider); }); });
        // The key is hidden from onlookers unless the user asks to check it.
        show = new QPushButton("Show", panel);
        show->setObjectName(showName);
        show->setGeometry(184, 72, 65, 25);
        show->setCheckable(true);
        show->setToolTip("Show the key as typed");
        connect(show, &QPushButton::toggled, edit,
                [edit](bool shown) { edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
        // Escape closes the panel and stores nothing.
        auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
        cancel->setContext(Qt::WidgetWithChildrenShortcut);
        connect(cancel, &QShortcut::activated, panel, &QWidget::hide);
        panel->hide();
        return std::pair{panel, save};
    };
    auto [googlePanel, googleSave] =
        makeKeyPanel(MapProvider::Google, "GooglePanel", "Label6", "Insert your Google Maps Key", {40, 8, 185, 24},
                     "EditG", "GButton", {96, 72, 75, 25}, "ShowGoogleKey", googleKeyEdit_, showGoogleKey_);
    auto [bingPanel, bingSave] =
        makeKeyPanel(MapProvider::Bing, "BingPanel", "Label7", "Insert Your Bing Maps Key", {16, 8, 225, 24}, "EditB",
                     "Bbutton", {88, 72, 75, 25}, "ShowBingKey", bingKeyEdit_, showBingKey_);
    googlePanel_ = googlePanel;
    bingPanel_ = bingPanel;

    // Keyboard order, as the controls were created.
    QList<QWidget*> order;
    for (QRadioButton* button : markerButtons_)
        order << button;
    for (RadioGroup* group : {lineColours_, lineStyles_})
        for (int i = 0; i < group->count(); ++i)
            order << group->button(i);
    for (QRadioButton* button : styleButtons_)
        order << button;
    order << createButton_;
    for (int i = 0; i < contents_->count(); ++i)
        order << contents_->button(i);
    order << openButton_ << googleKeyEdit_ << googleSave << showGoogleKey_ << bingKeyEdit_ << bingSave << showBingKey_;
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void MainWindow::buildMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    const auto item = [this](QWidget* owner, const char* name, const QString& caption, std::function<void()> command) {
        auto* action = new QAction(caption, owner);
        action->setObjectName(name);
        owner->addAction(action);
        connect(action, &QAction::triggered, this, [this, command] { runCommand(command); });
        return action;
    };

    QMenu* file = bar->addMenu("File        ");
    file->setObjectName("File1");
    item(file, "LoadGPXfile", "Load", [this] {
        loadGpxFile();
    })->setShortcuts(StandardKeys(QKeySequence::Open, Qt::CTRL | Qt::Key_O));
    item(file, "LoadGPXfolder", "Load folder\u2026", [this] { loadGpxFolder(); });
    openLastMapAction_ = item(file, "OpenLastMap", "Open last map", [this] { openLastMap(); });
    openLastMapAction_->setEnabled(false);
    item(file, "OfflineMap", "Offline map\u2026", [this] { chooseOfflineMap(); });
    noOfflineMapAction_ = item(file, "NoOfflineMap", "No offline map", [this] { clearOfflineMap(); });
    noOfflineMapAction_->setEnabled(false);
    item(file, "mExit", "E&xit", [this] {
        close();
    })->setShortcuts(StandardKeys(QKeySequence::Quit, Qt::CTRL | Qt::Key_Q));

    QMenu* keys = bar->addMenu("Update Mapping Key        ");
    keys->setObjectName("UpdateMappingKey1");
    item(keys, "GoogleMapKey", "Google Map Key", [this] { editKey(MapProvider::Google); });
    item(keys, "Bing1", "Bing Map Key", [this] { editKey(MapProvider::Bing); });

    QAction* help = item(bar, "Help", "Help      ", [this] { showHelp(); });
    help->setShortcut(Qt::Key_F1);
    // F1 works in every window of the program, the About window included.
    help->setShortcutContext(Qt::ApplicationShortcut);
    item(bar, "Program1", "About Plotwise", [this] { showAbout(); });
}

void MainWindow::setStartValues()
{
    setWindowTitle("Create Maps from GPX Files");
    fileLabel_->clear();
    const QSettings settings = WindowSettings();
    setChoices(ReadChoices(settings));
    lastFolder_ = settings.value(kLastFolderKey).toString();
    offlineMap_ = settings.value(kOfflineMapKey).toString();
    noOfflineMapAction_->setEnabled(!offlineMap_.isEmpty());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

void MainWindow::showDefaultContentOf(MapStyle style)
{
    followingStyle_ = true;
    contents_->setItemIndex(static_cast<int>(DefaultContentOf(style)));
    followingStyle_ = false;
}

WindowChoices MainWindow::choices() const
{
    WindowChoices choices;
    for (std::size_t i = 0; i < styleButtons_.size(); ++i)
        if (styleButtons_[i]->isChecked())
            choices.style = static_cast<MapStyle>(i);
    for (std::size_t i = 0; i < markerButtons_.size(); ++i)
        if (markerButtons_[i]->isChecked())
            choices.marker = i;
    if (const auto colour = static_cast<std::size_t>(lineColours_->itemIndex()); colour < kLineColours.size())
        choices.colour = static_cast<LineColour>(colour);
    choices.line_style = static_cast<std::size_t>(lineStyles_->itemIndex());
    if (contentChosen_)
        choices.content = static_cast<ContentMode>(contents_->itemIndex());
    return choices;
}

void MainWindow::setChoices(const WindowChoices& choices)
{
    applyingChoices_ = true;
    if (choices.marker < markerButtons_.size())
        markerButtons_[choices.marker]->setChecked(true);
    if (!choices.colour)
        lineColours_->setItemIndex(kAutomaticColour);
    else if (static_cast<std::size_t>(*choices.colour) < kLineColours.size())
        lineColours_->setItemIndex(static_cast<int>(*choices.colour));
    if (choices.line_style < kLineStyles.size())
        lineStyles_->setItemIndex(static_cast<int>(choices.line_style));
    contentChosen_ = false;
    if (static_cast<std::size_t>(choices.style) < styleButtons_.size())
        styleButtons_[static_cast<std::size_t>(choices.style)]->setChecked(true);
    if (choices.content && static_cast<std::size_t>(*choices.content) < kContentModes.size()) {
        followingStyle_ = true;
        contents_->setItemIndex(static_cast<int>(*choices.content));
        followingStyle_ = false;
        contentChosen_ = true;
    } else {
        showDefaultContentOf(this->choices().style);
    }
    applyingChoices_ = false;
    emit choicesChanged();
}

void MainWindow::choiceChanged()
{
    if (applyingChoices_)
        return;
    QSettings settings = WritableWindowSettings();
    WriteChoices(settings, choices());
    emit choicesChanged();
}

void MainWindow::runCommand(const std::function<void()>& command)
{
    QString message;
    try {
        command();
        return;
    } catch (const FileError& error) {
        message = QString::fromStdString(WithFullStop(error.what())) + "\n" + FromPath(error.path());
    } catch (const std::bad_alloc&) {
        message = (gpxPath_.isEmpty() ? QString() : gpxPath_ + ": ") + "out of memory.";
    } catch (const std::exception& error) {
        message = QString::fromStdString(WithFullStop(error.what()));
    }
    dialogs_.showError(this, QCoreApplication::applicationName(), message);
}

QString MainWindow::keyFile(MapProvider provider) const
{
    return FromPath(KeyFile(locations_, provider));
}

PageRequest MainWindow::pageRequest() const
{
    const WindowChoices chosen = choices();
    PageRequest request;
    request.gpx_path = ToPath(gpxPath_);
    request.key_dir = locations_.key_dir;
    request.pins_dir = locations_.pins_dir;
    request.style = chosen.style;
    request.marker = chosen.marker;
    // Automatic: every track a colour of its own, the first the usual red.
    request.colour = chosen.colour.value_or(static_cast<LineColour>(kDefaultLineColour));
    request.colour_fixed = chosen.colour.has_value();
    request.line_style = chosen.line_style;
    request.content = static_cast<ContentMode>(contents_->itemIndex());
    // A page opens in the units of the user's locale; its reader may switch.
    request.units = QLocale().measurementSystem() == QLocale::ImperialUSSystem ? Units::Imperial : Units::Metric;
    // Only the pages drawn by the page's own map script can carry tiles.
    if (!offlineMap_.isEmpty() && Info(chosen.style).family == PageFamily::Keyless)
        request.basemap_path = ToPath(offlineMap_);
    return request;
}

void MainWindow::showStatus(const QString& text, const QString& toolTip)
{
    statusLabel_->setText(text);
    statusLabel_->setToolTip(toolTip);
}

void MainWindow::loadGpxFile()
{
    openGpxFiles(dialogs_.openGpxFiles(this, lastFolder_));
}

void MainWindow::loadGpxFolder()
{
    if (const auto picked = dialogs_.openGpxFolder(this, lastFolder_))
        openGpxFiles({*picked});
}

bool MainWindow::openGpxFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    bool read = false;
    runCommand([&] {
        CheckReadable(ToPath(file.absoluteFilePath()));
        read = true;
    });
    if (!read)
        return false;
    if (QStringList{file.absoluteFilePath()} != gpxPaths_)
        showStatus(QString());
    takeFiles({file.absoluteFilePath()}, file.fileName(), file.absolutePath());
    return true;
}

void MainWindow::takeFiles(const QStringList& files, const QString& name, const QString& folder)
{
    if (files != gpxPaths_) {
        // The last page shows other files now.
        lastPage_.clear();
        openButton_->setEnabled(false);
        openLastMapAction_->setEnabled(false);
        filesInPage_.reset();
        collectionPageName_.clear();
    }
    gpxPaths_ = files;
    gpxPath_ = files.first();
    gpxName_ = QFileInfo(gpxPath_).fileName();
    collectionName_ = name;
    collectionFolder_ = folder;
    lastFolder_ = folder + "/";
    showFilesLoaded();
    createButton_->setEnabled(true);
    QSettings settings = WritableWindowSettings();
    settings.setValue(kLastFolderKey, lastFolder_);
    showMapOfChoices();
}

void MainWindow::showFilesLoaded()
{
    // Several files are counted as their page counts them, once it is made:
    // files without points are not in it.
    const qsizetype count = filesInPage_ ? static_cast<qsizetype>(*filesInPage_) : gpxPaths_.size();
    const QString shown = gpxPaths_.size() == 1 ? gpxName_
                          : count == 1          ? "1 file: " + collectionName_
                                                : QString("%1 files: %2").arg(count).arg(collectionName_);
    // A long name is shortened in the middle; the tooltip has the whole path.
    fileLabel_->setText(QFontMetrics(fileLabel_->font()).elidedText(shown, Qt::ElideMiddle, fileLabel_->width()));
    fileLabel_->setToolTip(gpxPaths_.join('\n'));
}

void MainWindow::countFilesInPage(const CollectionResult& result)
{
    filesInPage_ = result.files;
    showFilesLoaded();
}

namespace {

// The innermost folder that holds every one of `paths` (absolute; a folder
// holds itself); the first one's folder when only the root holds them all.
QString CommonFolder(const QStringList& paths)
{
    QStringList common;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QFileInfo path(paths[i]);
        QStringList parts = QDir::cleanPath(path.isDir() ? path.absoluteFilePath() : path.absolutePath())
                                .split('/', Qt::SkipEmptyParts);
        if (i == 0) {
            common = parts;
            continue;
        }
        qsizetype same = 0;
        while (same < common.size() && same < parts.size() && common[same] == parts[same])
            ++same;
        common.resize(same);
    }
    if (common.isEmpty())
        return QFileInfo(paths.first()).absolutePath();
    return "/" + common.join('/');
}

} // namespace

bool MainWindow::openGpxFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return false;
    if (paths.size() == 1 && !QFileInfo(paths.first()).isDir())
        return openGpxFile(paths.first());
    std::vector<std::string> named;
    for (const QString& path : paths)
        named.push_back(ToPath(QFileInfo(path).absoluteFilePath()));
    // A folder is read with its subfolders: an archive keeps its tracks by year and month.
    Inputs inputs = ExpandInputs(named, {}, true);
    QStringList files;
    QStringList refused;
    for (const InputProblem& problem : inputs.problems)
        refused << FromPath(problem.path) + ": " + QString::fromStdString(problem.message);
    for (const std::string& path : inputs.files) {
        try {
            CheckReadable(path);
            files << FromPath(path);
        } catch (const std::exception& error) {
            refused << FromPath(path) + ": " + QString::fromStdString(error.what());
        }
    }
    if (files.isEmpty()) {
        dialogs_.showError(this, QCoreApplication::applicationName(),
                           refused.isEmpty() ? QString("No GPX files were found.") : refused.join('\n'));
        return false;
    }
    // Named after the one folder they came from, else after the first file.
    const QFileInfo first(files.first());
    QString name = paths.size() == 1 ? QFileInfo(paths.first()).fileName() : first.completeBaseName();
    if (files.size() == 1)
        name = first.fileName();
    // Before the map is drawn, which may add to the line.
    if (refused.isEmpty())
        showStatus(QString());
    else
        showStatus(refused.size() == 1 ? QString("1 file not loaded")
                                       : QString("%1 files not loaded").arg(refused.size()),
                   "Not loaded:\n" + refused.join('\n'));
    // The page of several goes where they all are: the folder loaded, or the
    // one holding every file and folder dropped.
    takeFiles(files, name, files.size() == 1 ? first.absolutePath() : CommonFolder(paths));
    return true;
}

QString MainWindow::collectionPagePath()
{
    // Counted as the label counts them: the map drawn has counted the files
    // in the page; without it, the files loaded. Kept for the files loaded,
    // so that their pages keep one name.
    if (collectionPageName_.isEmpty()) {
        const qsizetype count = filesInPage_ ? static_cast<qsizetype>(*filesInPage_) : gpxPaths_.size();
        collectionPageName_ = collectionName_ + QString(" (%1 tracks).htm").arg(count);
    }
    return collectionFolder_ + "/" + collectionPageName_;
}

void MainWindow::createMap()
{
    if (gpxPaths_.size() > 1) {
        if (Info(pageRequest().style).family != PageFamily::Keyless) {
            showStatus("Several files make one map in the styles that need no key (OpenStreetMap, OpenTopoMap, "
                       "World Imagery)");
            return;
        }
        std::vector<std::string> inputs;
        for (const QString& path : gpxPaths_)
            inputs.push_back(ToPath(path));
        const CollectionResult result = MakeCollectionPage(pageRequest(), inputs, ToPath(collectionPagePath()));
        lastPage_ = FromPath(result.page_path);
        lastPageServed_ = true;
        countFilesInPage(result);
        QString status = "Saved as: " + QFileInfo(lastPage_).fileName();
        QString toolTip = lastPage_;
        for (const SectionResult& input : result.inputs) {
            if (input.error.empty())
                continue;
            toolTip += "\n" + FromPath(input.input) + ": " + QString::fromStdString(input.error);
            if (!input.failed_path.empty())
                toolTip += "\n  " + FromPath(input.failed_path);
        }
        if (!result.AllWhole())
            status += QString(" \u2014 %1 of %2 files").arg(result.files).arg(gpxPaths_.size());
        for (const std::string& warning : result.warnings) {
            status += " \u2014 " + QString::fromStdString(warning);
            toolTip += "\n" + QString::fromStdString(warning);
        }
        showStatus(QFontMetrics(statusLabel_->font()).elidedText(status, Qt::ElideRight, statusLabel_->width()),
                   toolTip);
        openButton_->setEnabled(true);
        openLastMapAction_->setEnabled(true);
        return;
    }
    PageResult result;
    try {
        // The file may have been replaced since it was loaded.
        RefuseSpecialFile(ToPath(gpxPath_));
        result = MakeMapPage(pageRequest());
    } catch (const MissingKeyError& error) {
        // The key is asked for; the user presses the button again once it is stored.
        showKeyPanel(error.provider());
        return;
    } catch (...) {
        showStatus(QString());
        throw;
    }
    lastPage_ = FromPath(result.page_path);
    lastPageServed_ = Info(pageRequest().style).family == PageFamily::Keyless;
    QString status = "Saved as: " + QFileInfo(lastPage_).fileName();
    QString toolTip = lastPage_;
    for (const std::string& warning : result.warnings) {
        status += " \u2014 " + QString::fromStdString(warning);
        toolTip += "\n" + QString::fromStdString(warning);
    }
    // Cut at the end where it is too long for the line, so that the page's
    // name stays in view; the tooltip has the path and every warning.
    showStatus(QFontMetrics(statusLabel_->font()).elidedText(status, Qt::ElideRight, statusLabel_->width()), toolTip);
    openButton_->setEnabled(true);
    openLastMapAction_->setEnabled(true);
}

void MainWindow::chooseOfflineMap()
{
    const QString folder = offlineMap_.isEmpty() ? lastFolder_ : QFileInfo(offlineMap_).absolutePath();
    const auto picked = dialogs_.openMapFile(this, folder);
    if (!picked || picked->isEmpty())
        return;
    const QString path = QFileInfo(*picked).absoluteFilePath();
    // A file that is no map is refused now, not at the next page. Reading it
    // may take seconds, so it is read on another thread and the window stays
    // free; a file picked later takes this one's place.
    struct Checked {
        std::string name;
        std::exception_ptr failure;
    };
    const int check = ++offlineMapChecks_;
    auto* watcher = new QFutureWatcher<Checked>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path, check] {
        watcher->deleteLater();
        if (check != offlineMapChecks_)
            return;
        const Checked checked = watcher->result();
        runCommand([&] {
            if (checked.failure) {
                showStatus(QString());
                std::rethrow_exception(checked.failure);
            }
            offlineMap_ = path;
            QSettings settings = WritableWindowSettings();
            settings.setValue(kOfflineMapKey, offlineMap_);
            noOfflineMapAction_->setEnabled(true);
            const QString name =
                checked.name.empty() ? QFileInfo(path).fileName() : QString::fromStdString(checked.name);
            showStatus("Offline map: " + name + " \u2014 the pages that need no key carry its tiles", path);
            showMapOfChoices();
        });
        emit offlineMapChecked();
    });
    showStatus("Reading the offline map\u2026", path);
    watcher->setFuture(QtConcurrent::run([file = ToPath(path)] {
        Checked checked;
        try {
            checked.name = MbtilesFile(file).name();
        } catch (...) {
            checked.failure = std::current_exception();
        }
        return checked;
    }));
}

void MainWindow::clearOfflineMap()
{
    offlineMap_.clear();
    QSettings settings = WritableWindowSettings();
    settings.remove(kOfflineMapKey);
    noOfflineMapAction_->setEnabled(false);
    showStatus("No offline map: pages load their maps from the network");
    showMapOfChoices();
}

void MainWindow::showMapOfChoices()
{
#ifdef PLOTWISE_HAS_MAP_VIEW
    if (gpxPath_.isEmpty())
        return;
    if (mapView_->started()) {
        drawMap();
        return;
    }
    // The map's browser takes a while to start: the first map is the
    // tracks' lines drawn at once, and its page is made once the window
    // shows them.
    const PageRequest request = pageRequest();
    const std::string_view word = Info(request.colour).word;
    const QColor colour =
        Info(request.content).path_asked && !word.empty() ? QColor(Text(word)) : QColor(0x55, 0x55, 0x55);
    mapView_->showSketch(SketchOf(gpxPaths_, colour, kSketchBytes));
    mapView_->whenDrawn([this] { drawMap(); });
#endif
}

void MainWindow::drawMap()
{
#ifdef PLOTWISE_HAS_MAP_VIEW
    if (gpxPath_.isEmpty())
        return;
    QByteArray page;
    try {
        ByteArrayWriter writer(page);
        if (gpxPaths_.size() > 1) {
            // Several files are one map of the style's family that needs no key.
            PageRequest request = pageRequest();
            if (Info(request.style).family != PageFamily::Keyless)
                request.style = MapStyle::OpenStreet;
            std::vector<std::string> inputs;
            for (const QString& path : gpxPaths_)
                inputs.push_back(ToPath(path));
            countFilesInPage(WriteCollectionPage(request, inputs, collectionName_.toStdString(), writer));
        } else {
            WriteMapPage(pageRequest(), writer);
        }
    } catch (const MissingKeyError&) {
        // The map shown stays until the key is stored.
        return;
    } catch (const std::exception& error) {
        showStatus("The map could not be shown: " + QString::fromStdString(error.what()));
        return;
    }
    const bool browserStarts = mapView_->view() == nullptr;
    try {
        mapView_->showPage(page);
    } catch (const std::exception& error) {
        // The sketch stays in the map's place.
        showStatus("The map could not be shown: " + QString::fromStdString(error.what()));
        return;
    }
    if (browserStarts && MapSandboxOffForRoot()) {
        const QString note = "As root, the map runs without the browser's sandbox";
        const QString shown = statusLabel_->text();
        showStatus(
            shown.isEmpty() ? note : shown + " \u2014 " + note,
            (statusLabel_->toolTip().isEmpty() ? QString() : statusLabel_->toolTip() + "\n") + note +
                ": Qt WebEngine refuses to start its sandbox for root; run Plotwise as your own user to keep it.");
    }
#endif
}

void MainWindow::openLastMap()
{
    if (lastPage_.isEmpty())
        return;
    QUrl address = QUrl::fromLocalFile(lastPage_);
    if (lastPageServed_) {
        try {
            if (!servedPages_)
                servedPages_ = std::make_unique<ServedPages>();
            address = servedPages_->addressOf(lastPage_);
        } catch (const ServeError& error) {
            // The page still opens, with the map layers a page from a file may show.
            showStatus("The page could not be served: opened from its file", QString::fromStdString(error.what()));
        }
    }
    if (!opener_.openPage(address))
        dialogs_.showError(this, QCoreApplication::applicationName(),
                           "No web browser could be started to show the page.\n" + lastPage_);
}

QFrame* MainWindow::keyPanel(MapProvider provider) const
{
    return provider == MapProvider::Google ? googlePanel_ : bingPanel_;
}

QLineEdit* MainWindow::keyEdit(MapProvider provider) const
{
    return provider == MapProvider::Google ? googleKeyEdit_ : bingKeyEdit_;
}

void MainWindow::editKey(MapProvider provider)
{
    keyPanel(provider)->move(136, 80);
    showKeyPanel(provider);
}

void MainWindow::showKeyPanel(MapProvider provider)
{
    (provider == MapProvider::Google ? showGoogleKey_ : showBingKey_)->setChecked(false);
    keyPanel(provider)->show();
    // Typing goes to the key at once, and Escape closes the panel.
    keyEdit(provider)->setFocus(Qt::OtherFocusReason);
}

void MainWindow::saveKey(MapProvider provider)
{
    const std::string key = TrimmedKey(keyEdit(provider)->text().toStdString());
    const QString service = provider == MapProvider::Google ? "Google Maps" : "Bing Maps";
    if (key.empty()) {
        keyPanel(provider)->hide();
        showStatus("The key box was empty: no " + service + " key was stored.");
        return;
    }
    // A failed write ends the command here, so the panel stays open for another try.
    if (locations_.keys_in_user_config)
        CreatePrivateFolder(locations_.key_dir);
    WriteKeyFile(KeyFile(locations_, provider), key);
    keyPanel(provider)->hide();
    showStatus("Your " + service + " key was stored.", keyFile(provider));
    showMapOfChoices();
}

void MainWindow::showHelp()
{
    help_->showFile(FromPath(locations_.help_file));
}

void MainWindow::showAbout()
{
    about_->show();
    about_->raise();
    about_->activateWindow();
}

void MainWindow::bringToFront()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

namespace {

// The local files and folders among dropped things.
QStringList DroppedFiles(const QMimeData* data)
{
    QStringList files;
    if (data == nullptr)
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!DroppedFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QStringList files = DroppedFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    openGpxFiles(files);
}

} // namespace plotwise::ui
