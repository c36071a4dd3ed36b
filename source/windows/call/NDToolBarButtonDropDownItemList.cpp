/*
 * Shows a drop-down panel whose list rows can carry checkboxes for choosing several shares at
 * once. The list turns a left press and release on one row into a selection signal, and the panel
 * turns that signal into a toolbar message or a flip of the row's checkbox. Checkbox clicks arrive
 * through a signal mapper, refresh the cached "any checked" state and recolour the start-sharing
 * row. Whether a share is running comes from a lookup function that must be installed first; until
 * then, checked-set messages are not sent. A delegate paints the rows, reading separators and
 * centred titles from markers in the row text.
 */
#include "NDToolBarButtonDropDownItemList.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "NDContainers.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDScreenAppShareManagerBase.h"

namespace
{
// The delegate's lower separator sits at a fixed offset of 24, the last pixel line of a 25-pixel
// row, so the two values must change together.
constexpr int kRowHeight = 25;
// Compared with the number a row stores under Qt::UserRole. A row with no stored number reads as
// 0, so it is not mistaken for this one.
constexpr int kStartSharingRowId = -2;
const QColor kStartSharingActive(173, 221, 80, 255);
const QColor kStartSharingInactive(128, 128, 80, 128);
const QColor kSeparator(127, 127, 127, 200);
const QColor kHoverBackground(127, 127, 127, 200);
const QColor kHoverText(250, 250, 250, 255);
const QColor kText(101, 104, 83, 255);

NDSharesInProgressLookup& Lookup()
{
    // Being local to the function, the lookup is built on first use, so it can be set or read
    // during static initialisation elsewhere.
    static NDSharesInProgressLookup lookup;
    return lookup;
}

// False outside the desktop program.
bool SharesInProgress(QSharedPointer<NDScreenAppShareManagerBase>& list)
{
    // Cleared first, so a false result leaves the caller with a null pointer rather than a stale
    // one. A true result can still come with a null pointer, which callers treat as no share
    // running, so they test both.
    list.reset();
    const NDSharesInProgressLookup& lookup = Lookup();
    return lookup && lookup(list);
}

// A default QBrush has the style NoBrush, so rows reset by HandleItemClick count as uncoloured and
// get the hover colours again.
bool HasBackground(const QListWidgetItem* row)
{
    const QVariant data = row->data(Qt::BackgroundRole);
    if (!data.isValid())
        return false;
    const QBrush brush = data.value<QBrush>();
    return brush.style() != Qt::NoBrush && brush.color().isValid();
}
}  // namespace

void NDSetSharesInProgressLookup(NDSharesInProgressLookup lookup)
{
    Lookup() = std::move(lookup);
}

bool NDGetSharesInProgress(QSharedPointer<NDScreenAppShareManagerBase>& sharesInProgress)
{
    return SharesInProgress(sharesInProgress);
}

NDToolBarButtonDropDownItemListMenu::NDToolBarButtonDropDownItemListMenu(QWidget* owner)
    : QListWidget(owner), signalMapper(new QSignalMapper()), owner(owner)
{
    connect(signalMapper.data(), &QSignalMapper::mappedInt, this,
            &NDToolBarButtonDropDownItemListMenu::clickedButton);
    setGridSize(QSize(kRowHeight, kRowHeight));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
    setFrameStyle(0);
    setFocus();
    // The delegate paints the hovered row itself.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setItemDelegate(new NDToolBarButtonDropDownItemListMenuDelegate(this));
}

NDToolBarButtonDropDownItemListMenu::~NDToolBarButtonDropDownItemListMenu() = default;

void NDToolBarButtonDropDownItemListMenu::AddTextItem(const QString& text, const QIcon& icon)
{
    // Passing the list as parent already inserts the row; the listWidget() test in AddItem then
    // keeps it from being added a second time.
    auto* row = new QListWidgetItem(text, this);
    if (!icon.isNull())
        row->setIcon(icon);
    AddItem(row, nullptr, 0, true);
}

void NDToolBarButtonDropDownItemListMenu::AddItem(QListWidgetItem* row, QWidget* button, int id,
                                                  bool buttonVisible)
{
    // Enabled only, without the selectable flag: rows react to the mouse but never enter Qt's own
    // selection, and the choice is reported by selectionMade instead.
    row->setFlags(Qt::ItemIsEnabled);
    row->setSizeHint(QSize(kRowHeight, kRowHeight));
    if (button != nullptr)
    {
        button->setVisible(buttonVisible);
        signalMapper->setMapping(button, id);
        // A widget that is not a QAbstractButton is still shown or hidden, but it has no clicked
        // signal to connect, and the checked-state methods skip it.
        if (auto* clickable = qobject_cast<QAbstractButton*>(button))
            connect(clickable, &QAbstractButton::clicked, signalMapper.data(),
                    qOverload<>(&QSignalMapper::map));
    }
    if (row->listWidget() != this)
        addItem(row);
}

void NDToolBarButtonDropDownItemListMenu::GetCheckedIds(QVector<int>& out) const
{
    // The result replaces whatever the caller had in the vector. Ids come from the row's
    // Qt::UserRole, not from the signal mapper, so the row data must hold the right id for a
    // checked box to be reported properly.
    out.clear();
    for (int i = 0; i < count(); ++i)
    {
        auto* button = qobject_cast<QAbstractButton*>(GetButtonAt(i));
        if (button != nullptr && button->isChecked())
            out.append(item(i)->data(Qt::UserRole).toInt());
    }
}

// Finds the button through the row widget's NDHLayout. Null means that some link is missing: a row
// out of range, a plain text row, or a row widget with another kind of layout.
QWidget* NDToolBarButtonDropDownItemListMenu::GetButtonAt(int row) const
{
    if (row < 0)
        return nullptr;
    QListWidgetItem* entry = item(row);
    if (entry == nullptr)
        return nullptr;
    QWidget* rowWidget = itemWidget(entry);
    if (rowWidget == nullptr)
        return nullptr;
    auto* layout = qobject_cast<NDHLayout*>(rowWidget->layout());
    if (layout == nullptr)
        return nullptr;
    return layout->GetButton();
}

bool NDToolBarButtonDropDownItemListMenu::ToggleButtonAt(int row)
{
    auto* button = qobject_cast<QAbstractButton*>(GetButtonAt(row));
    if (button == nullptr)
        return false;
    // setChecked does not emit clicked, so the mapper stays silent and clickedButton has to be
    // called by hand. The flag around that call stops it from sending the message that
    // OnSelectionMade sends afterwards.
    button->setChecked(!button->isChecked());
    togglingForRowClick = true;
    clickedButton(row);
    togglingForRowClick = false;
    return true;
}

void NDToolBarButtonDropDownItemListMenu::HighlightStartSharingRow()
{
    // In an empty list this asks for row -1, which gives null. Only the last row is examined, so
    // the start-sharing row has to be added last to be coloured.
    QListWidgetItem* last = item(count() - 1);
    if (last == nullptr || last->data(Qt::UserRole).toInt() != kStartSharingRowId)
        return;
    last->setBackground(kStartSharingActive);
    last->setToolTip(
        QCoreApplication::translate("QTND", "APP_STRINGS_UND_MULTIPLE_SHARES_TOOLTIP"));
}

void NDToolBarButtonDropDownItemListMenu::DimStartSharingRow()
{
    QListWidgetItem* last = item(count() - 1);
    if (last == nullptr || last->data(Qt::UserRole).toInt() != kStartSharingRowId)
        return;
    last->setBackground(kStartSharingInactive);
}

bool NDToolBarButtonDropDownItemListMenu::AnyButtonChecked() const
{
    for (int i = 0; i < count(); ++i)
    {
        auto* button = qobject_cast<QAbstractButton*>(GetButtonAt(i));
        if (button != nullptr && button->isChecked())
            return true;
    }
    return false;
}

void NDToolBarButtonDropDownItemListMenu::clickedButton(int index)
{
    Q_UNUSED(index);
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, QStringLiteral("share checkbox clicked "));
    const bool any = AnyButtonChecked();
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("isAnyChecked boolean value is=%1 ").arg(any ? 1 : 0));
    // Stored before the lookup can end the method, because HandleItemClick relies on this value
    // even when no share information is available.
    SetAnyChecked(any);

    QSharedPointer<NDScreenAppShareManagerBase> sharesInProgress;
    if (!SharesInProgress(sharesInProgress))
        return;
    auto* panel = qobject_cast<NDToolBarButtonDropDownItemList*>(owner);
    if (!any)
    {
        DimStartSharingRow();
        // Clearing the last box while a share is running closes the panel. With no share running
        // it stays open, so another box can be ticked.
        if (panel != nullptr && !sharesInProgress.isNull())
            panel->hide();
    }
    else if (sharesInProgress.isNull())
    {
        HighlightStartSharingRow();
    }
    // Every change of the checked set is reported once: a row click reports it itself after the
    // flip, a click on the box itself here, whichever row the box is in.
    if (!togglingForRowClick && panel != nullptr)
        panel->SendMessageFromList();
}

void NDToolBarButtonDropDownItemListMenu::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
    {
        QListWidget::mousePressEvent(event);
        return;
    }
    // The left press is not passed to QListWidget, so its own press handling does not start; the
    // row is only remembered for the release.
    event->accept();
    pressedRow = itemAt(event->position().toPoint());
}

void NDToolBarButtonDropDownItemListMenu::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
    {
        event->accept();
        QListWidgetItem* row = itemAt(event->position().toPoint());
        // A click counts only if it ends on the row where it began: pressing on row 2 and
        // releasing on row 3 does nothing. The null test also rejects a press and release that
        // both land on empty space.
        const bool same = row != nullptr && row == pressedRow;
        // Forgotten before the handler runs, so one press can lead to at most one selection.
        pressedRow = nullptr;
        if (same)
        {
            clickedRow = row;
            HandleItemClick(row);
        }
    }
    QListWidget::mouseReleaseEvent(event);
}

void NDToolBarButtonDropDownItemListMenu::HandleItemClick(QListWidgetItem* row)
{
    // All row colours are dropped on each click, including the start-sharing highlight. If the
    // click then flips a checkbox, clickedButton sets the colour that fits the new state.
    for (int i = 0; i < count(); ++i) item(i)->setBackground(QBrush());
    // With no box checked there is nothing to start, so the row is dimmed and no selection is
    // emitted, which also leaves the panel open.
    if (!anyChecked && row->data(Qt::UserRole).toInt() == kStartSharingRowId)
    {
        row->setBackground(kStartSharingInactive);
        return;
    }
    emit selectionMade(row);
}

NDToolBarButtonDropDownItemListMenuDelegate::NDToolBarButtonDropDownItemListMenuDelegate(
    QObject* parent)
    : QStyledItemDelegate(parent)
{
}

void NDToolBarButtonDropDownItemListMenuDelegate::paint(QPainter* painter,
                                                        const QStyleOptionViewItem& option,
                                                        const QModelIndex& index) const
{
    auto* list = qobject_cast<NDToolBarButtonDropDownItemListMenu*>(parent());
    QListWidgetItem* row = list != nullptr ? list->item(index.row()) : nullptr;
    // Saved before the null test, so both ways out of the method restore exactly once.
    painter->save();
    if (row == nullptr)
    {
        painter->restore();
        return;
    }
    const QRect rect = option.rect;
    const int x = rect.x();
    const int y = rect.y();
    const int w = rect.width();
    const int h = rect.height();
    const bool coloured = HasBackground(row);
    // A row with its own background keeps it under the mouse, so the start-sharing colours stay
    // visible while hovering.
    if (option.state.testFlag(QStyle::State_MouseOver) && !coloured)
    {
        painter->fillRect(rect, kHoverBackground);
        painter->setPen(kHoverText);
    }
    else
    {
        if (coloured)
            painter->fillRect(rect, row->background());
        painter->setPen(kText);
    }

    const QIcon icon = row->icon();
    if (!icon.isNull())
    {
        const QPixmap pixmap = icon.pixmap(iconSize, QIcon::Normal, QIcon::Off);
        painter->drawPixmap(x + 7, static_cast<int>(y + h / 2.0 - iconSize.height() / 2.0), pixmap);
    }

    QString text = row->text();
    // The last three characters can be a marker: "Mute---" draws "Mute" with a line below,
    // "Mute===" the same with a line above. The marker is cut before the title test, so "-A----"
    // becomes "-A-" and is drawn centred with a line below. A bare "---" leaves only the line.
    const bool lineBelow = text.endsWith(QStringLiteral("---"));
    const bool lineAbove = !lineBelow && text.endsWith(QStringLiteral("==="));
    if (lineBelow || lineAbove)
        text.chop(3);
    if (text.startsWith(QLatin1Char('-')) && text.endsWith(QLatin1Char('-')))
    {
        const int tw = painter->fontMetrics().horizontalAdvance(text);
        painter->drawText(QRect(static_cast<int>(w / 2.0 - tw / 2.0), y + 5, tw, h - 5),
                          Qt::TextSingleLine, text);
    }
    else
    {
        const int left = x + (list->HasIconColumn() ? 35 : 5);
        painter->drawText(QRect(left, y + 5, w - 5, h - 5), Qt::TextSingleLine, text);
    }

    if (lineBelow || lineAbove)
    {
        const int lineY = lineBelow ? y + 24 : y;
        painter->setPen(kSeparator);
        painter->drawLine(x, lineY, x + w - 1, lineY);
    }
    painter->restore();
}

QSize NDToolBarButtonDropDownItemListMenuDelegate::sizeHint(const QStyleOptionViewItem&,
                                                            const QModelIndex&) const
{
    return QSize(100, kRowHeight);
}

bool NDToolBarButtonDropDownItemListMenuDelegate::editorEvent(QEvent*, QAbstractItemModel*,
                                                              const QStyleOptionViewItem&,
                                                              const QModelIndex&)
{
    // The delegate consumes no events; clicks are handled by the list's own mouse methods.
    return false;
}

NDToolBarButtonDropDownItemList::NDToolBarButtonDropDownItemList(QWidget* parent)
    : NDToolBarButtonDropDown(parent)
{
    listWidget = new NDToolBarButtonDropDownItemListMenu(this);
    listWidget->setObjectName(QStringLiteral("DropDownListWidget"));
    listWidget->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(listWidget, &NDToolBarButtonDropDownItemListMenu::selectionMade, this,
            &NDToolBarButtonDropDownItemList::OnSelectionMade);
}

NDToolBarButtonDropDownItemList::~NDToolBarButtonDropDownItemList() = default;

void NDToolBarButtonDropDownItemList::Setup()
{
    listWidget->move(5, 5);
    // Rows must exist before the measuring below, since the size is taken from their texts, icons
    // and number.
    SetupContent();
    listWidget->show();
    listWidget->adjustSize();

    const QFontMetrics metrics(listWidget->font());
    int widest = 0;
    bool anyIcon = false;
    const int rows = listWidget->count();
    for (int i = 0; i < rows; ++i)
    {
        QListWidgetItem* row = listWidget->item(i);
        // Measured on the full text, with any separator marker still attached.
        widest = std::max(widest, metrics.boundingRect(row->text()).width());
        anyIcon = anyIcon || !row->icon().isNull();
    }
    // One icon in any row widens the whole list. With a widest text of 80 pixels, four rows and an
    // icon, the list becomes 120 by 100; without icons it would be 92 wide.
    listWidget->resize(widest + (anyIcon ? 40 : 12), rows * listWidget->gridSize().height());
    const QRect contents = listWidget->contentsRect();
    resize(contents.width() + 10, contents.height() + 10);
}

void NDToolBarButtonDropDownItemList::SetupContent()
{
    listWidget->clear();
    listWidget->AddTextItem(QStringLiteral("Base Class Implementation"), QIcon());
}

void NDToolBarButtonDropDownItemList::ItemChosen(QListWidgetItem*) {}

void NDToolBarButtonDropDownItemList::SendMessageFromList()
{
    QSharedPointer<NDScreenAppShareManagerBase> sharesInProgress;
    if (!SharesInProgress(sharesInProgress))
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("application is null!!!"));
        return;
    }
    // Ticking boxes before a share is running sends nothing; the checked ids then travel with the
    // start-sharing row's message in OnSelectionMade.
    if (sharesInProgress.isNull())
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("last active share manager is null!!!"));
        return;
    }
    NDToolBarButtonMessage message;
    message.type = ND_TB_MSG_LIST_SELECTION;
    message.value = 0;
    // This message describes the whole checked set, not one row, so it carries no item and a value
    // of 0; fromList tells receivers which kind they have.
    message.item = nullptr;
    GetCheckedIds(message.checkedIds);
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("number of checked indexes in shared list is now=%1 ")
              .arg(message.checkedIds.size()));
    message.fromList = true;
    emit SendMessage(message);
}

void NDToolBarButtonDropDownItemList::GetCheckedIds(QVector<int>& out) const
{
    listWidget->GetCheckedIds(out);
}

void NDToolBarButtonDropDownItemList::OnSelectionMade(QListWidgetItem* item)
{
    NDToolBarButtonMessage message;
    message.type = ND_TB_MSG_LIST_SELECTION;
    message.value = listWidget->row(item);
    message.item = item;
    // Without multi-share, a click is a plain choice: the panel closes, the row is sent and
    // checkboxes are not touched.
    if (!NDCustomizationManager::IsMultiShareOn())
    {
        hide();
        emit SendMessage(message);
        ItemChosen(item);
        return;
    }
    const int id = item->data(Qt::UserRole).toInt();
    ItemChosen(item);
    // Flipped before SendMessageFromList, so the ids it gathers already include the change.
    const bool toggled = listWidget->ToggleButtonAt(listWidget->row(item));
    SendMessageFromList();
    // A row with a checkbox ends here and the panel stays open for more choices, unless
    // clickedButton hid it. Other rows close the panel and also send their own row message.
    if (toggled)
        return;
    hide();
    if (id == kStartSharingRowId)
    {
        // Only the start-sharing row adds the checked ids here, so the receiver learns which
        // shares to begin.
        GetCheckedIds(message.checkedIds);
        message.fromList = false;
    }
    emit SendMessage(message);
}

void NDToolBarButtonDropDownItemList::paintEvent(QPaintEvent* event)
{
    NDToolBarButtonDropDown::paintEvent(event);
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    QPainter painter(this);
    painter.save();
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(QColor(255, 255, 255, 255), Qt::SolidPattern));
    painter.drawRect(0, 0, width(), height() - 20);
    painter.restore();
}

void NDToolBarButtonDropDownItemList::resizeEvent(QResizeEvent* event)
{
    NDToolBarButtonDropDown::resizeEvent(event);
    listWidget->move(5, 5);
    // Keeps the 5-pixel margin at both sides: a panel 130 wide gives a list 120 wide.
    listWidget->resize(width() - 10, height() - 30);
    listWidget->scrollToTop();
}
