#include "ui/radio_group.h"

#include <QButtonGroup>
#include <QFrame>
#include <QRadioButton>

namespace plotwise::ui {

void TabStopAtCheckedButton(QButtonGroup* group)
{
    const auto update = [group] {
        for (QAbstractButton* button : group->buttons())
            button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    update();
    QObject::connect(group, &QButtonGroup::buttonToggled, group, update);
}

RadioGroup::RadioGroup(const QStringList& items, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)), frame_(new QFrame(this))
{
    frame_->setFrameStyle(QFrame::Box | QFrame::Sunken);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        group_->addButton(button, i);
    }
    TabStopAtCheckedButton(group_);
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked)
            emit itemChosen(id);
    });
}

int RadioGroup::itemIndex() const
{
    return group_->checkedId();
}

void RadioGroup::setItemIndex(int index)
{
    if (QAbstractButton* button = group_->button(index))
        button->setChecked(true);
}

QRadioButton* RadioGroup::button(int index) const
{
    return static_cast<QRadioButton*>(group_->button(index));
}

int RadioGroup::count() const
{
    return static_cast<int>(group_->buttons().size());
}

void RadioGroup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The frame starts half a text line down, where a title would stand; the
    // items share the height below the title line equally.
    const int text_height = fontMetrics().height();
    frame_->setGeometry(0, text_height / 2, width(), height() - text_height / 2);
    const int count = this->count();
    if (count == 0)
        return;
    const int usable = height() - text_height - 5;
    const int item_height = usable / count;
    const int top = text_height + 1 + (usable % count) / 2;
    for (int i = 0; i < count; ++i)
        button(i)->setGeometry(8, top + i * item_height, width() - 10, item_height);
}

} // namespace plotwise::ui
