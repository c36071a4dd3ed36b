/*
 * Turns a section number into a tile's text and icon, and later draws that tile by hand. An item
 * copies its caption and icon out of a fixed table when SetSection runs, so what the view shows
 * changes only through the item. At paint time the delegate goes from the index's row back to the
 * list's item and reads both from there. It then draws from back to front: gradient, caption,
 * icon, dividing line. The pixel constants at the top fix the layout inside the tile that sizeHint
 * reports.
 */
#include "NDConfigurationWindowSectionList.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>

#include "NDCustomizationManager.h"

namespace
{
// Must stay the index of the table row whose icon is nullptr, because SetSection takes the logo
// path for this section instead of reading the table's icon.
constexpr int kSectionAbout = 5;
// The About tile shows the brandable 32 x 32 logo.
constexpr int kSectionAboutLogo = 3;

struct SectionTile
{
    const char* key;
    const char* icon;
};

// Indexed by section number, so the order of the rows is the order of the sections. The length
// also sets the range SetSection accepts, here 0 to 5.
const SectionTile kSectionTiles[] = {
    {"APP_STRINGS_CASWT_STATUS", ":/images/config_section_status.png"},
    {"APP_STRINGS_CASWT_NETWORK", ":/images/config_section_network.png"},
    {"APP_STRINGS_CASWT_DEVICES", ":/images/config_section_devices.png"},
    {"APP_STRINGS_CASWT_VIDEO", ":/images/config_section_video.png"},
    {"APP_STRINGS_CASWT_OPTIONS", ":/images/config_section_options.png"},
    {"APP_STRINGS_CASWT_ABOUT", nullptr},
};

constexpr QSize kTileSize(100, 65);
constexpr int kCaptionTop = 48;
constexpr int kCaptionHeight = 20;
// Taken off the tile width before the caption is elided: a tile 100 wide leaves 85 pixels for
// text.
constexpr int kCaptionMargin = 15;
// The white caption stands this far right of and above its shadow.
constexpr int kShadowOffset = 2;
constexpr int kIconTop = 15;
constexpr int kIconSize = 32;
}  // namespace

NDConfigurationWindowSectionListItem::NDConfigurationWindowSectionListItem(int section,
                                                                           QListWidget* view,
                                                                           int type)
    : QListWidgetItem(QString(), view, type)
{
    SetSection(section);
}

NDConfigurationWindowSectionListItem::~NDConfigurationWindowSectionListItem() = default;

void NDConfigurationWindowSectionListItem::SetSection(int section)
{
    // Section 6 or -1 ends here. An item constructed with such a number is still in its list, with
    // empty text and no icon.
    if (section < 0 || section >= int(std::size(kSectionTiles)))
        return;
    const SectionTile& tile = kSectionTiles[section];
    setText(QCoreApplication::translate("QTND", tile.key));
    const QString icon = section == kSectionAbout
                             ? *NDCustomizationManager::GetImagePath(kSectionAboutLogo)
                             : QString::fromLatin1(tile.icon);
    setIcon(QIcon(icon));
}

NDConfigurationWindowSectionListItemDelegate::NDConfigurationWindowSectionListItemDelegate(
    QListWidget* list)
    : QStyledItemDelegate(nullptr), list(list)
{
}

void NDConfigurationWindowSectionListItemDelegate::paint(QPainter* painter,
                                                         const QStyleOptionViewItem& option,
                                                         const QModelIndex& index) const
{
    painter->save();
    QListWidgetItem* item = list != nullptr ? list->item(index.row()) : nullptr;
    if (item == nullptr)
    {
        painter->restore();
        return;
    }
    const QRect r = option.rect;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (selected)
    {
        // Runs from top to bottom. In a tile 65 high it stays clear down to about row 13, is
        // strongest near row 54 and fades again towards the last row.
        QLinearGradient gradient(r.topLeft(), r.bottomLeft());
        gradient.setColorAt(0.0, QColor(127, 127, 127, 0));
        gradient.setColorAt(0.2, QColor(127, 127, 127, 0));
        gradient.setColorAt(0.7, QColor(127, 127, 127, 70));
        gradient.setColorAt(0.85, QColor(127, 127, 127, 150));
        gradient.setColorAt(1.0, QColor(127, 127, 127, 70));
        painter->fillRect(r, QBrush(gradient));
    }
    const QString caption = painter->fontMetrics().elidedText(item->text(), Qt::ElideRight,
                                                              r.width() - kCaptionMargin, 0);
    const int flags = Qt::AlignHCenter | Qt::TextSingleLine;
    // Drawn with the pen the caller left in the painter. In a selected tile this same text becomes
    // the shadow, so it has to come before the white copy.
    painter->drawText(QRect(r.left(), r.top() + kCaptionTop, r.width(), kCaptionHeight), flags,
                      caption);
    if (selected)
    {
        painter->setPen(Qt::white);
        painter->drawText(QRect(r.left() + kShadowOffset, r.top() + kCaptionTop - kShadowOffset,
                                r.width(), kCaptionHeight),
                          flags, caption);
    }
    // Counted from the view's left edge, where every row of the one-column list begins.
    const int iconLeft = int(r.width() / 2.0 - kIconSize / 2.0);
    item->icon().paint(painter, QRect(iconLeft, r.top() + kIconTop, kIconSize, kIconSize),
                       Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    painter->setPen(
        QPen(QBrush(Qt::gray, Qt::SolidPattern), 1.0, Qt::DotLine, Qt::SquareCap, Qt::RoundJoin));
    // QRect counts from the top row, so a tile at 0 with height 65 has its last row at 64.
    const int lastRow = r.top() + r.height() - 1;
    painter->drawLine(QPoint(r.left(), lastRow), QPoint(r.width() - 1, lastRow));
    painter->restore();
}

QSize NDConfigurationWindowSectionListItemDelegate::sizeHint(const QStyleOptionViewItem&,
                                                             const QModelIndex&) const
{
    return kTileSize;
}
