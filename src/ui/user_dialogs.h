#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QFileDialog;
class QMessageBox;
class QUrl;
class QWidget;

namespace plotwise::ui {

/// The modal dialogs the main window opens. Tests replace them, so that the
/// window's commands run without a person at the screen.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    /// The GPX files the user picked, starting in `folder`; none when cancelled.
    virtual QStringList openGpxFiles(QWidget* parent, const QString& folder) = 0;
    /// The folder the user picked, starting in `folder`; nothing when cancelled.
    virtual std::optional<QString> openGpxFolder(QWidget* parent, const QString& folder) = 0;
    /// The MBTiles map file the user picked, starting in `folder`; nothing when cancelled.
    virtual std::optional<QString> openMapFile(QWidget* parent, const QString& folder) = 0;
    /// Shows `text` in an error box captioned `caption`, until the user dismisses it.
    virtual void showError(QWidget* parent, const QString& caption, const QString& text) = 0;
};

/// The real dialogs.
class QtDialogs final : public UserDialogs {
public:
    QStringList openGpxFiles(QWidget* parent, const QString& folder) override;
    std::optional<QString> openGpxFolder(QWidget* parent, const QString& folder) override;
    std::optional<QString> openMapFile(QWidget* parent, const QString& folder) override;
    void showError(QWidget* parent, const QString& caption, const QString& text) override;
};

/// Opens written pages in the user's browser. Tests replace it, so that no
/// browser starts.
class PageOpener {
public:
    virtual ~PageOpener() = default;
    /// Opens `page`; false when no browser could be started.
    virtual bool openPage(const QUrl& page) = 0;
};

/// Opens pages with the desktop's default browser.
class DesktopPageOpener final : public PageOpener {
public:
    bool openPage(const QUrl& page) override;
};

/// The open dialog for GPX files: one filter, any typed name accepted as it
/// is (no existence check, no extension added).
std::unique_ptr<QFileDialog> MakeGpxFileDialog(QWidget* parent, const QString& folder);

/// The error box: stop icon, OK, modal for the whole program.
std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& caption, const QString& text);

} // namespace plotwise::ui
