#include "ui/about_dialog.h"

#include "ui/fonts.h"
#include "version.h"

#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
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

AboutDialog::AboutDialog(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("ProgDetails");
    setWindowTitle("About Plotwise");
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

    programName_ = MakeLabel(panel, "progname", {96, 8, 137, 25}, Qt::AlignHCenter, true);
    QFont nameFont = SansSerifFont(11);
    nameFont.setBold(true);
    programName_->setFont(nameFont);
    version_ = MakeLabel(panel, "Version", {96, 34, 131, 17}, Qt::AlignHCenter, false);
    date_ = MakeLabel(panel, "Date", {96, 58, 131, 17}, Qt::AlignHCenter, false);
    QLabel* credit = MakeLabel(panel, "Label3", {7, 91, 234, 22}, Qt::AlignHCenter, false);
    credit->setText("Written by the Plotwise developers");
    QLabel* purpose = MakeLabel(panel, "Label1", {8, 128, 233, 73}, Qt::AlignLeft, true);
    purpose->setText("Makes web pages of GPX tracks on a map, with profile and summary. OpenStreetMap and "
                     "others need no key; Google and Bing use yours.");

    auto* closeButton = new QPushButton("&Close", this);
    closeButton->setObjectName("Button1");
    closeButton->setGeometry(104, 234, 56, 22);
    closeButton->setFont(ArialFont(13, true));
    // Enter presses the button only while it has the focus; Escape closes the
    // window, as it closes any box. Closing hides it.
    closeButton->setAutoDefault(true);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    setStartValues();
}

void AboutDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        close();
    else
        QWidget::keyPressEvent(event);
}

void AboutDialog::setStartValues()
{
    programName_->setText("Plotwise");
    version_->setText(QString("Version ") + kVersion);
    date_->setText(QString("\u00a9 ") + kBuildYear);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
}

} // namespace plotwise::ui
