#pragma once

#include "state/locations.h"
#include "ui/user_dialogs.h"

#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include <deque>
#include <optional>
#include <tuple>

namespace plotwise::test {

/// Dialogs that answer from a script: the next file names to pick (nothing
/// for Cancel), and a record of what was asked and shown.
class FakeDialogs final : public ui::UserDialogs {
public:
    /// Several files are picked as one entry, separated by new lines.
    QStringList openGpxFiles(QWidget* parent, const QString& folder) override
    {
        const std::optional<QString> picked = openMapFile(parent, folder);
        return picked ? picked->split('\n') : QStringList();
    }

    std::optional<QString> openGpxFolder(QWidget* parent, const QString& folder) override
    {
        return openMapFile(parent, folder);
    }

    std::optional<QString> openMapFile(QWidget*, const QString& folder) override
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

/// A control shows a text or takes input; any other widget (a frame, a
/// group of buttons) is a container, which may hold controls drawn over it.
inline bool IsControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) != nullptr || qobject_cast<const QLabel*>(widget) != nullptr ||
           qobject_cast<const QLineEdit*>(widget) != nullptr;
}

inline QString Describe(const QWidget* widget)
{
    const QString name =
        widget->objectName().isEmpty() ? QString("unnamed ") + widget->metaObject()->className() : widget->objectName();
    const QRect at = widget->geometry();
    return QString("%1 (%2,%3 %4x%5)").arg(name).arg(at.x()).arg(at.y()).arg(at.width()).arg(at.height());
}

/// Where the text of `widget` is drawn, with the flags it is drawn with; an
/// empty text for widgets without one.
inline std::tuple<QString, QRect, int> TextRoom(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        const int margin = label->margin();
        const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
        return {label->text(), room, label->wordWrap() ? int{Qt::TextWordWrap} : 0};
    }
    const auto* button = qobject_cast<const QAbstractButton*>(widget);
    if (button == nullptr)
        return {};
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    QStyle::SubElement contents = QStyle::SE_PushButtonContents;
    if (qobject_cast<const QRadioButton*>(button) != nullptr)
        contents = QStyle::SE_RadioButtonContents;
    else if (qobject_cast<const QCheckBox*>(button) != nullptr)
        contents = QStyle::SE_CheckBoxContents;
    else if (const auto* push = qobject_cast<const QPushButton*>(button); push != nullptr && push->autoDefault())
        option.features |= QStyleOptionButton::AutoDefaultButton;
    return {button->text(), button->style()->subElementRect(contents, &option, button), int{Qt::TextShowMnemonic}};
}

/// What is wrong with the layout of the widgets shown inside `area`: a widget
/// reaching outside its parent (so cut off, or outside the area), two that
/// overlap where neither is a container wholly holding the other, a text
/// larger than the room its control gives it in its own font. Empty when
/// nothing is.
inline QStringList LayoutFaults(const QWidget* area)
{
    QList<const QWidget*> shown;
    for (const QWidget* widget : area->findChildren<QWidget*>()) {
        bool insideControl = false;
        for (const QWidget* up = widget->parentWidget(); up != area; up = up->parentWidget())
            insideControl = insideControl || IsControl(up);
        if (widget->isVisibleTo(area) && !insideControl)
            shown << widget;
    }
    const auto inArea = [area](const QWidget* widget) {
        return QRect(widget->mapTo(area, QPoint(0, 0)), widget->size());
    };

    QStringList faults;
    for (const QWidget* widget : shown) {
        if (!widget->parentWidget()->rect().contains(widget->geometry()))
            faults << Describe(widget) + " reaches outside " + Describe(widget->parentWidget());
        const auto [text, room, flags] = TextRoom(widget);
        if (text.isEmpty())
            continue;
        const QSize needed =
            QFontMetrics(widget->font()).boundingRect(QRect(QPoint(), room.size()), flags, text).size();
        if (needed.width() > room.width() || needed.height() > room.height())
            faults << QString("%1: \"%2\" needs %3x%4, has %5x%6")
                          .arg(Describe(widget), text)
                          .arg(needed.width())
                          .arg(needed.height())
                          .arg(room.width())
                          .arg(room.height());
    }
    for (qsizetype i = 0; i < shown.size(); ++i) {
        for (qsizetype j = i + 1; j < shown.size(); ++j) {
            const QWidget* a = shown[i];
            const QWidget* b = shown[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a) || !inArea(a).intersects(inArea(b)))
                continue;
            if ((!IsControl(a) && inArea(a).contains(inArea(b))) || (!IsControl(b) && inArea(b).contains(inArea(a))))
                continue;
            faults << Describe(a) + " overlaps " + Describe(b);
        }
    }
    return faults;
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
