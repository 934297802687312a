#include "ui/about.h"

#include "ui/fonts.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

namespace plotwise::ui {
namespace {

QLabel* MakeLabel(QWidget* parent, const char* name, QRect geometry, Qt::Alignment alignment, bool wraps)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setAlignment(alignment | Qt::AlignTop);
    label->setWordWrap(wraps);
    return label;
}

} // namespace

TProgDetails::TProgDetails(QWidget* main_form)
    : QWidget(main_form, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("ProgDetails");
    setWindowTitle("ProgDetails");
    setFont(SansSerifFont(13));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setFixedSize(261, 272);

    auto* panel = new QFrame(this);
    panel->setObjectName("Panel1");
    panel->setGeometry(7, 7, 250, 218);
    panel->setFrameStyle(QFrame::Box | QFrame::Sunken);

    auto* image = new QLabel(panel);
    image->setObjectName("Image1");
    image->setGeometry(16, 16, 64, 64);
    image->setPixmap(QPixmap(":/plotwise.png"));

    progname_ = MakeLabel(panel, "progname", {96, 8, 137, 25}, Qt::AlignHCenter, true);
    QFont name_font = SansSerifFont(11);
    name_font.setBold(true);
    progname_->setFont(name_font);
    Version_ = MakeLabel(panel, "Version", {96, 34, 131, 17}, Qt::AlignHCenter, false);
    Date_ = MakeLabel(panel, "Date", {96, 58, 131, 14}, Qt::AlignHCenter, false);
    QLabel* credit = MakeLabel(panel, "Label3", {7, 91, 234, 22}, Qt::AlignHCenter, false);
    credit->setText("Written by the Plotwise developers");
    QLabel* purpose = MakeLabel(panel, "Label1", {8, 128, 233, 73}, Qt::AlignLeft, true);
    purpose->setText("This program extracts waypoint Latitude and Longitude data from .GPX files and uses them to "
                     "create Google and Bing Maps showing the path taken.");

    auto* close_button = new QPushButton("&Close", this);
    close_button->setObjectName("Button1");
    close_button->setGeometry(104, 234, 56, 22);
    close_button->setFont(ArialFont(13, true));
    // Enter presses the button only while it has the focus; the window has
    // no default or cancel button, so Escape leaves it open.
    close_button->setAutoDefault(true);
    connect(close_button, &QPushButton::clicked, this, &TProgDetails::Button1Click);

    FormCreate();
}

void TProgDetails::FormCreate()
{
    progname_->setText("Plotwise");
    Version_->setText("Version 2.20");
    Date_->setText("October 26, 2024");
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

void TProgDetails::Button1Click()
{
    close();
}

} // namespace plotwise::ui
