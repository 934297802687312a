/*
 * Runs Qt's dialogs for picking files, folders and maps and for errors, and hands pages to the
 * desktop. The track dialog and the error box are built, unshown, by free functions and then run
 * by QtDialogs, while the folder and map pickers use Qt's static calls. Both ways block until the
 * user is done, and a cancelled pick comes back as an empty list or no value.
 */
#include "ui/user_dialogs.h"

#include "io/track_inputs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace plotwise::ui {

std::unique_ptr<QFileDialog> MakeGpxFileDialog(QWidget* parent, const QString& folder)
{
    // A Qt parent deletes its children too, so the caller must let go of the dialog before
    // `parent` is destroyed.
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    // Every file a folder would give, as the content tells the format; GPX
    // alone, and anything, for a file named otherwise.
    QStringList patterns;
    for (const std::string_view suffix : kTrackFileSuffixes) {
        const QString pattern = "*" + QString::fromLatin1(suffix.data(), static_cast<qsizetype>(suffix.size()));
        patterns << pattern << pattern + ".gz";
    }
    patterns << QStringLiteral("*.zip");
    // Qt takes the patterns from the brackets, split at spaces, and starts with the first filter.
    dialog->setNameFilters(
        {"Track files (" + patterns.join(' ') + ")", QStringLiteral("GPX (*.gpx)"), QStringLiteral("All files (*)")});
    if (!folder.isEmpty())
        dialog->setDirectory(folder);
    return dialog;
}

std::unique_ptr<QMessageBox> MakeErrorBox(QWidget* parent, const QString& caption, const QString& text)
{
    auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

QStringList QtDialogs::openGpxFiles(QWidget* parent, const QString& folder)
{
    const auto dialog = MakeGpxFileDialog(parent, folder);
    if (dialog->exec() != QDialog::Accepted)
        return {};
    return dialog->selectedFiles();
}

std::optional<QString> QtDialogs::openGpxFolder(QWidget* parent, const QString& folder)
{
    const QString picked = QFileDialog::getExistingDirectory(parent, QStringLiteral("Folder of GPX files"), folder);
    if (picked.isEmpty())
        return std::nullopt;
    return picked;
}

std::optional<QString> QtDialogs::openMapFile(QWidget* parent, const QString& folder)
{
    const QString picked = QFileDialog::getOpenFileName(parent, QStringLiteral("Offline map"), folder,
                                                        QStringLiteral("MBTiles maps (*.mbtiles);;All files (*)"));
    if (picked.isEmpty())
        return std::nullopt;
    return picked;
}

void QtDialogs::showError(QWidget* parent, const QString& caption, const QString& text)
{
    // The temporary box lives to the end of the full expression, so through all of exec().
    MakeErrorBox(parent, caption, text)->exec();
}

bool DesktopPageOpener::openPage(const QUrl& page)
{
    return QDesktopServices::openUrl(page);
}

} // namespace plotwise::ui
