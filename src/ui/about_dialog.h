#pragma once

#include <QWidget>

class QLabel;

namespace plotwise::ui {

/// The About window: the program's name, version, year and purpose. Created
/// hidden with the main window and only hidden again when closed, so it lives
/// as long as the program.
class AboutDialog : public QWidget {
    Q_OBJECT

public:
    /// `mainWindow` owns the window; the window manager keeps it above the main
    /// window but lets other programs and the program's own boxes cover it.
    explicit AboutDialog(QWidget* mainWindow);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setStartValues();

    QLabel* programName_;
    QLabel* version_;
    QLabel* date_;
};

} // namespace plotwise::ui
