#include "ui/user_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace plotwise::ui {

std::unique_ptr<QFileDialog> MakeGpxFileDialog(QWidget* parent, const QString& folder)
{
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("GPX (*.gpx)"));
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

std::optional<QString> QtDialogs::OpenGpxFile(QWidget* parent, const QString& folder)
{
    const auto dialog = MakeGpxFileDialog(parent, folder);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().first();
}

void QtDialogs::ShowError(QWidget* parent, const QString& caption, const QString& text)
{
    MakeErrorBox(parent, caption, text)->exec();
}

} // namespace plotwise::ui
