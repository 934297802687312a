#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QFrame;
class QRadioButton;

namespace plotwise::ui {

/// Lets the Tab key stop only at the checked button of `group`; the arrow
/// keys still move among all of its buttons.
void TabStopAtCheckedButton(QButtonGroup* group);

/// A framed column of radio buttons of which one item is chosen, spread
/// evenly over the frame's height below a (here always empty) title line.
class RadioGroup : public QWidget {
    Q_OBJECT

public:
    RadioGroup(const QStringList& items, QWidget* parent);

    /// The chosen item, or -1 before one is chosen.
    int itemIndex() const;
    /// Chooses item `index`; choosing the chosen item again changes nothing.
    void setItemIndex(int index);
    QRadioButton* button(int index) const;
    int count() const;

signals:
    /// The chosen item changed, by mouse, keyboard or setItemIndex.
    void itemChosen(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QButtonGroup* group_;
    QFrame* frame_;
};

} // namespace plotwise::ui
