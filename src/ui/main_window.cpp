#include "ui/read_gpx.h"

#include "io/file_error.h"
#include "pages/page_writer.h"
#include "state/key_file.h"
#include "ui/about.h"
#include "ui/fonts.h"
#include "ui/help_window.h"
#include "ui/radio_group.h"
#include "ui/user_dialogs.h"

#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include <exception>

namespace plotwise::ui {
namespace {

constexpr int kClientWidth = 530;
constexpr int kClientHeight = 361;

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

} // namespace

TMainForm::TMainForm(UserDialogs& dialogs, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dialogs_(dialogs)
{
    setObjectName("MainForm");
    setWindowTitle("MainForm");
    setFont(ArialFont(13));
    BuildControls();
    BuildMenu();
    // The client area below the menu bar is fixed; so is the window.
    setFixedSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
    FormCreate();
    ProgDetails_ = new TProgDetails(this);
    help_ = new HelpWindow(this);
}

void TMainForm::BuildControls()
{
    auto* client = new QWidget(this);
    client->setObjectName("ClientArea");
    client->setFixedSize(kClientWidth, kClientHeight);
    client->setBackgroundRole(QPalette::Button);
    client->setAutoFillBackground(true);
    setCentralWidget(client);

    // Created in keyboard order; later controls stand in front of earlier ones.
    const QColor navy(0x00, 0x00, 0x80);
    Label2_ = MakeLabel(client, "Label2", "GPX File loaded:", {16, 8}, ArialFont(16, true), Qt::black);
    Label2_->resize(137, 18);
    xFilename_ = MakeLabel(client, "xFilename", "", {152, 8}, ArialFont(16, true), QColor(0x80, 0x00, 0x00));
    xFilename_->resize(385, 18);
    Done_ = MakeLabel(client, "Done", "", {8, 216}, ArialFont(15, true), Qt::red);
    Done_->setGeometry(8, 216, 505, 17);
    Done_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    auto* options = MakeBevel(client, "", {10, 40, 512, 169}, QFrame::Sunken);
    MakeLabel(options, "Label5", "Google Maps Style", {8, 4}, ArialFont(15, true), navy);
    MakeLabel(options, "Label3", "Bing Maps Style", {8, 86}, ArialFont(15, true), navy);
    MakeLabel(options, "Label4", "Pointer Type", {225, 4}, ArialFont(15, true), navy);
    MakeLabel(options, "Label1", "Line Colour/Opacity", {364, 4}, ArialFont(15, true), navy);

    auto* panel3 = MakeBevel(options, "Panel3", {184, 28, 168, 130}, QFrame::Raised);
    static constexpr const char* kImageNames[] = {"Image6",  "Image7",  "Image8",  "Image9",
                                                  "Image10", "Image11", "Image12", "Image13"};
    static constexpr const char* kButtonNames[] = {"RB0", "RB1", "RB2", "RB3", "RB4", "RB5", "RB6", "RB7"};
    for (int i = 0; i < 8; ++i) {
        const int column = i % 4;
        const int row = i / 4;
        auto* image = new QLabel(panel3);
        image->setObjectName(kImageNames[i]);
        image->setGeometry(8 + 40 * column, row == 0 ? 10 : 72, 32, 32);
        image->setPixmap(QPixmap(":/pins/" + Text(kMarkers[static_cast<std::size_t>(i)].icon_file)));
        RB_[static_cast<std::size_t>(i)] =
            MakeRadio(panel3, kButtonNames[i], "", {16 + 40 * column, row == 0 ? 44 : 108, 20, 17});
    }
    // Explicit groups: Qt's automatic grouping by parent would also take in
    // the marker buttons of Panel3, a child of the options panel.
    auto* markers = new QButtonGroup(panel3);
    for (QRadioButton* button : RB_)
        markers->addButton(button);
    TabStopAtCheckedButton(markers);

    QStringList colours;
    for (const LineColourInfo& colour : kLineColours)
        colours << Text(colour.caption);
    DoTrack_ = MakeGroup(options, "DoTrack", colours, {362, 22, 72, 136});
    DoTrack_->setFont(ArialFont(13));
    QStringList line_styles;
    for (const LineStyleInfo& style : kLineStyles)
        line_styles << Text(style.caption);
    Opacity_ = MakeGroup(options, "Opacity", line_styles, {432, 22, 72, 136});
    connect(Opacity_, &RadioGroup::ItemChosen, this, [this] { Run(&TMainForm::OpacityClick); });

    // Frames only: the style buttons stand in front of them but belong to the
    // options panel, where all four form one group.
    MakeBevel(options, "Panel1", {8, 28, 168, 48}, QFrame::Sunken);
    MakeBevel(options, "Panel2", {8, 112, 168, 48}, QFrame::Sunken);
    const auto caption = [](MapStyle style) { return Text(Info(style).caption); };
    Gsel0_ = MakeRadio(options, "Gsel0", caption(MapStyle::GoogleSatellite), {16, 34, 113, 17});
    Gsel1_ = MakeRadio(options, "Gsel1", caption(MapStyle::GoogleRoad), {16, 54, 153, 17});
    Bsel0_ = MakeRadio(options, "Bsel0", caption(MapStyle::BingRoad), {16, 116, 145, 17});
    Bsel1_ = MakeRadio(options, "Bsel1", caption(MapStyle::BingOrdnanceSurvey), {16, 138, 152, 17});
    auto* styles = new QButtonGroup(options);
    for (QRadioButton* button : {Gsel0_, Gsel1_, Bsel0_, Bsel1_})
        styles->addButton(button);
    TabStopAtCheckedButton(styles);

    SaveFile_ = new QPushButton("Create a new Map", client);
    SaveFile_->setObjectName("SaveFile");
    SaveFile_->setGeometry(192, 328, 185, 25);
    SaveFile_->setFont(ArialFont(13, true));
    SaveFile_->setEnabled(false);
    connect(SaveFile_, &QPushButton::clicked, this, [this] { Run(&TMainForm::SaveFileClick); });

    QStringList contents;
    for (const ContentModeInfo& mode : kContentModes)
        contents << Text(mode.caption);
    BG_ = MakeGroup(client, "BG", contents, {192, 232, 185, 89});

    const auto make_key_panel = [client](const char* name, const char* label_name, const QString& prompt,
                                         QRect label_at, const char* edit_name, const char* button_name,
                                         QRect button_at, QLineEdit*& edit) {
        auto* panel = new QFrame(client);
        panel->setObjectName(name);
        panel->setGeometry(150, 80, 260, 105);
        panel->setFrameStyle(QFrame::Box | QFrame::Plain);
        panel->setBackgroundRole(QPalette::Button);
        panel->setAutoFillBackground(true);
        auto* label = new QLabel(prompt, panel);
        label->setObjectName(label_name);
        label->setGeometry(label_at);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        edit = new QLineEdit(panel);
        edit->setObjectName(edit_name);
        edit->setGeometry(8, 32, 241, 24);
        auto* button = new QPushButton("Save", panel);
        button->setObjectName(button_name);
        button->setGeometry(button_at);
        panel->hide();
        return std::pair{panel, button};
    };
    auto [google_panel, google_save] = make_key_panel("GooglePanel", "Label6", "Insert your Google Maps Key",
                                                      {40, 8, 185, 25}, "EditG", "GButton", {96, 72, 75, 25}, EditG_);
    auto [bing_panel, bing_save] = make_key_panel("BingPanel", "Label7", "Insert Your Bing Maps Key", {16, 8, 225, 25},
                                                  "EditB", "Bbutton", {88, 72, 75, 25}, EditB_);
    GooglePanel_ = google_panel;
    BingPanel_ = bing_panel;
    connect(google_save, &QPushButton::clicked, this, [this] { Run(&TMainForm::GButtonClick); });
    connect(bing_save, &QPushButton::clicked, this, [this] { Run(&TMainForm::BbuttonClick); });

    // Keyboard order, as the controls were created.
    QList<QWidget*> order;
    for (QRadioButton* button : RB_)
        order << button;
    for (RadioGroup* group : {DoTrack_, Opacity_})
        for (int i = 0; i < group->Count(); ++i)
            order << group->Button(i);
    order << Gsel0_ << Gsel1_ << Bsel0_ << Bsel1_ << SaveFile_;
    for (int i = 0; i < BG_->Count(); ++i)
        order << BG_->Button(i);
    order << EditG_ << google_save << EditB_ << bing_save;
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TMainForm::BuildMenu()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    const auto item = [this](QWidget* owner, const char* name, const QString& caption, void (TMainForm::*command)()) {
        auto* action = new QAction(caption, owner);
        action->setObjectName(name);
        owner->addAction(action);
        connect(action, &QAction::triggered, this, [this, command] { Run(command); });
        return action;
    };

    QMenu* file = bar->addMenu("File        ");
    file->setObjectName("File1");
    item(file, "LoadGPXfile", "Load", &TMainForm::LoadGPXfileClick);
    item(file, "mExit", "E&xit", &TMainForm::mExitClick);

    QMenu* keys = bar->addMenu("Update Mapping Key        ");
    keys->setObjectName("UpdateMappingKey1");
    item(keys, "GoogleMapKey", "Google Map Key", &TMainForm::GoogleMapKeyClick);
    item(keys, "Bing1", "Bing Map Key", &TMainForm::Bing1Click);

    QAction* help = item(bar, "Help", "Help      ", &TMainForm::HelpClick);
    help->setShortcut(Qt::Key_F1);
    // F1 works in every window of the program, the About window included.
    help->setShortcutContext(Qt::ApplicationShortcut);
    item(bar, "Program1", "About Plotwise", &TMainForm::Program1Click);
}

void TMainForm::FormCreate()
{
    state_ = MakeRunState(".");
    setWindowTitle("Create Maps from GPX Files");
    xFilename_->clear();
    RB_[0]->setChecked(true);
    DoTrack_->SetItemIndex(static_cast<int>(kDefaultLineColour));
    Opacity_->SetItemIndex(static_cast<int>(kDefaultLineStyle));
    state_.GpxName.clear();
    state_.GpxPath.clear();
    BG_->SetItemIndex(static_cast<int>(kDefaultContentMode));
    Gsel0_->setChecked(true);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

void TMainForm::Run(void (TMainForm::*command)())
{
    QString message;
    try {
        (this->*command)();
        return;
    } catch (const FileError& error) {
        message = QString::fromStdString(WithFullStop(error.what())) + "\n" + FromPath(error.path());
    } catch (const std::exception& error) {
        message = QString::fromStdString(WithFullStop(error.what()));
    }
    dialogs_.ShowError(this, QCoreApplication::applicationName(), message);
}

MapChoices TMainForm::ReadChoices() const
{
    MapChoices choices;
    const std::array<std::pair<QRadioButton*, MapStyle>, 4> styles{{
        {Gsel0_, MapStyle::GoogleSatellite},
        {Gsel1_, MapStyle::GoogleRoad},
        {Bsel0_, MapStyle::BingRoad},
        {Bsel1_, MapStyle::BingOrdnanceSurvey},
    }};
    for (const auto& [button, style] : styles)
        if (button->isChecked())
            choices.style = style;
    choices.marker.reset();
    for (std::size_t i = 0; i < RB_.size(); ++i)
        if (RB_[i]->isChecked())
            choices.marker = static_cast<int>(i);
    choices.colour = static_cast<LineColour>(DoTrack_->ItemIndex());
    choices.content = static_cast<ContentMode>(BG_->ItemIndex());
    return choices;
}

void TMainForm::WriteMap(std::string (*writer)(RunState&, const MapChoices&, const std::string&))
{
    // The page goes beside its GPX file. The status line shows the status
    // text also after a failure, which has cleared it.
    try {
        writer(state_, ReadChoices(), FolderOf(state_.GpxPath));
    } catch (...) {
        Done_->setText(QString::fromStdString(state_.StatusText));
        throw;
    }
    Done_->setText(QString::fromStdString(state_.StatusText));
}

void TMainForm::LoadGPXfileClick()
{
    if (const auto picked = dialogs_.OpenGpxFile(this, FromPath(state_.LastFolder)))
        ChooseGpxFile(state_, ToPath(*picked));
    if (!state_.GpxPath.empty())
        SaveFile_->setEnabled(true);
}

void TMainForm::SaveFileClick()
{
    if (Gsel0_->isChecked() || Gsel1_->isChecked()) {
        if (IsExistingFile(state_.GoogleKeyFile))
            WriteMap(&MakeGM);
        else
            LoadGoogleKey();
    }
    if (Bsel0_->isChecked() || Bsel1_->isChecked()) {
        if (IsExistingFile(state_.BingKeyFile))
            WriteMap(&MakeBM);
        else
            LoadBingKey();
    }
}

void TMainForm::LoadGoogleKey()
{
    GooglePanel_->show();
}

void TMainForm::LoadBingKey()
{
    BingPanel_->show();
}

void TMainForm::OpacityClick()
{
    ApplyLineStyle(state_, Opacity_->ItemIndex());
}

void TMainForm::mExitClick()
{
    close();
}

void TMainForm::GoogleMapKeyClick()
{
    GooglePanel_->move(136, 80);
    GooglePanel_->show();
}

void TMainForm::Bing1Click()
{
    BingPanel_->move(136, 80);
    BingPanel_->show();
}

void TMainForm::GButtonClick()
{
    // A failed write ends the command here, so the panel stays open for another try.
    if (!EditG_->text().isEmpty())
        WriteKeyFile(state_.GoogleKeyFile, EditG_->text().toStdString());
    GooglePanel_->hide();
}

void TMainForm::BbuttonClick()
{
    if (!EditB_->text().isEmpty())
        WriteKeyFile(state_.BingKeyFile, EditB_->text().toStdString());
    BingPanel_->hide();
}

void TMainForm::HelpClick()
{
    // Looked for in the start folder, wherever the GPX files are.
    help_->ShowFile(FromPath(JoinPath(state_.StartDir, "gpx.html")));
}

void TMainForm::Program1Click()
{
    ProgDetails_->show();
    ProgDetails_->raise();
    ProgDetails_->activateWindow();
}

} // namespace plotwise::ui
