#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace plotwise::ui {

/// The About window: the program's name, version, date and purpose. Created
/// hidden with the main window and only hidden again when closed, so it lives
/// as long as the program.
class TProgDetails : public QWidget {
    Q_OBJECT

public:
    /// `main_form` owns the window; the window manager keeps it above the main
    /// window but lets other programs and the program's own boxes cover it.
    explicit TProgDetails(QWidget* main_form);

    /// "&Close": hides the window; it can be shown again.
    void Button1Click();

private:
    void FormCreate();

    QLabel* progname_;
    QLabel* Version_;
    QLabel* Date_;
};

} // namespace plotwise::ui
