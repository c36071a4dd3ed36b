#pragma once
// The side bar of the configuration window: one tile per section (0 Status, 1 Network, 2 Devices,
// 3 Video, 4 Options, 5 About), an icon above a caption, and the delegate that paints the tiles.
//
// The window makes the six items in section order, so an item's section is its row, and installs
// one delegate on the list once the items are in it. The delegate has no parent object: whoever
// creates it keeps it alive as long as the list. GUI thread only.

#include <QListWidgetItem>
#include <QStyledItemDelegate>

class QListWidget;

class NDConfigurationWindowSectionListItem : public QListWidgetItem
{
public:
    // Appends itself to the list (as a list item made with its list does), then SetSection.
    NDConfigurationWindowSectionListItem(int section, QListWidget* view, int type);
    ~NDConfigurationWindowSectionListItem() override;

    // The section's translated caption and its icon; the About icon is the brandable 32 x 32
    // logo, looked up again at every call so a branded file is used. Any other section leaves the
    // item as it is.
    void SetSection(int section);
};

class NDConfigurationWindowSectionListItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // The list is not owned.
    explicit NDConfigurationWindowSectionListItemDelegate(QListWidget* list);

    // The tile: for a selected one a grey gradient and a white caption over a shadow, the icon,
    // and a dotted line on the last row. Only the selected state is looked at, so hover and focus
    // change nothing.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // 100 x 65 for every tile.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QListWidget* list;
};
