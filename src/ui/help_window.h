#pragma once

#include <QWidget>

class QTextBrowser;

namespace plotwise::ui {

/// Shows the program's help page, an HTML file, inside the program.
class HelpWindow : public QWidget {
    Q_OBJECT

public:
    explicit HelpWindow(QWidget* mainWindow);

    /// Shows the page at `path`, or says that it is missing and where it was looked for.
    void showFile(const QString& path);
    QTextBrowser* browser() const { return browser_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QTextBrowser* browser_;
};

} // namespace plotwise::ui
