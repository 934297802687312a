#pragma once

#include <QString>

#include <memory>
#include <optional>

class QFileDialog;
class QMessageBox;
class QWidget;

namespace plotwise::ui {

/// The modal dialogs the main window opens. Tests replace them, so that the
/// window's commands run without a person at the screen.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    /// The GPX file the user picked, starting in `folder`; nothing when cancelled.
    virtual std::optional<QString> OpenGpxFile(QWidget* parent, const QString& folder) = 0;
    /// Shows `text` in an error box captioned `caption`, until the user dismisses it.
    virtual void ShowError(QWidget* parent, const QString& caption, const QString& text) = 0;
};

/// The real dialogs.
class QtDialogs final : public UserDialogs {
public:
    std::optional<QString> OpenGpxFile(QWidget* parent, const QString& folder) override;
    void ShowError(QWidget* parent, const QString& caption, const QString& text) override;
};

/// The open dialog for GPX files: one filter, any typed name accepted as it
/// is (no existence check, no extension added).
std::unique_ptr<QFileDialog> MakeGpxFileDialog(QWidget* parent, const QString& folder);

/// The error box: stop icon, OK, modal for the whole program.
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& caption, const QString& text);

} // namespace plotwise::ui
