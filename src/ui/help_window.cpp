#include "ui/help_window.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace plotwise::ui {

HelpWindow::HelpWindow(QWidget* mainWindow) : QWidget(mainWindow, Qt::Window), browser_(new QTextBrowser(this))
{
    setObjectName("HelpWindow");
    setWindowTitle("Plotwise Help");
    browser_->setObjectName("HelpBrowser");
    browser_->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(640, 560);
}

void HelpWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        close();
    else
        QWidget::keyPressEvent(event);
}

void HelpWindow::showFile(const QString& path)
{
    const QFileInfo file(path);
    if (file.isFile() && file.isReadable()) {
        browser_->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
        // Reload, so that a page edited since it was last shown is shown as it is now.
        browser_->reload();
    } else {
        browser_->clear();
        browser_->setPlainText(QString("The help file could not be found:\n%1").arg(path));
    }
    show();
    raise();
    activateWindow();
}

} // namespace plotwise::ui
