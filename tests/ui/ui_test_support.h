#pragma once

#include "state/locations.h"
#include "ui/user_dialogs.h"

#include <QFile>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <deque>
#include <optional>

namespace plotwise::test {

/// Dialogs that answer from a script: the next file names to pick (nothing
/// for Cancel), and a record of what was asked and shown.
class FakeDialogs final : public ui::UserDialogs {
public:
    std::optional<QString> openGpxFile(QWidget*, const QString& folder) override
    {
        start_folders << folder;
        if (next_files.empty())
            return std::nullopt;
        const std::optional<QString> picked = next_files.front();
        next_files.pop_front();
        return picked;
    }

    void showError(QWidget*, const QString& caption, const QString& text) override
    {
        captions << caption;
        errors << text;
    }

    std::deque<std::optional<QString>> next_files;
    QStringList start_folders;
    QStringList captions;
    QStringList errors;
};

/// Records the pages it is asked to open instead of starting a browser.
class FakeOpener final : public ui::PageOpener {
public:
    bool openPage(const QUrl& page) override
    {
        opened << page;
        return browser_starts;
    }

    QList<QUrl> opened;
    bool browser_starts = true;
};

/// Locations with everything in `folder`, as --start-dir gives them.
inline Locations AllIn(const QString& folder)
{
    return FindLocations(QFile::encodeName(folder).toStdString(), ThisProcessSources());
}

/// The child of `root` named `name`; fails the test when there is none.
template <typename T = QWidget>
T* Find(const QObject* root, const char* name)
{
    T* found = root->findChild<T*>(name);
    if (found == nullptr)
        qFatal("no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

/// Clicks a radio button on its indicator, where a user clicks.
inline void ClickRadio(QRadioButton* button)
{
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace plotwise::test
