/*
 * Paints one contact as a list row and turns mouse input on it into signals. A paint picks the
 * branch by entity type, fills the background by hover, selection and enabled state, then draws
 * icon and name, with the list mode deciding the columns. Clicks go out as selection and popover
 * signals in the ordinary lists and as a room click in the popover. The contact pointer is shared
 * by all of this and may be null, so the entry points check it before the drawing helpers rely on
 * it.
 */
#include "NDFavoritesRowWidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "NDContact.h"
#include "NDImage.h"
#include "NDImageButton.h"
#include "NDLog.h"

namespace
{
// English stands in where no catalogue has the key.
QString Text(const char* key, const char* english)
{
    // translate() hands back its source text when it finds no translation, so a result equal to
    // the key means that the key is missing and the English text is used.
    const QString translated = QCoreApplication::translate("QTND", key);
    return translated == QLatin1String(key) ? QString::fromUtf8(english) : translated;
}
// Rows of these two types are plain lines of the popover: no icon, no hover colour, no click, and
// a name placed further left and higher.
bool IsPopoverType(int type)
{
    return type == ND_ENTITY_TYPE_POPOVER_MEMBER || type == ND_ENTITY_TYPE_POPOVER_ENTRY;
}

// The embedded UI face comes with the program's start-up; until it is registered the
// application font's family stands in.
QFont UiFont(int pixelSize, QFont::Weight weight)
{
    QFont font(QApplication::font().family());
    // The size is in pixels, not points, so the text keeps its proportion to the fixed 31 pixel
    // row whatever the screen's logical DPI is.
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

const QString kGreenCheck = QStringLiteral(":/images/FavoritesWindow/green_check.png");
}  // namespace

NDFavoritesRowWidget::NDFavoritesRowWidget(QWidget* parent, NDContact* rowContact,
                                           ContactsModelMode rowMode)
    : NDControlsListViewBackgroundRowWidget(parent)
{
    // Without a contact the mode argument is not taken over either: the row stays in its default
    // favourites mode, and painting it only logs an error.
    if (rowContact != nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
              QStringLiteral("Adding row for entityID=%1 and displayname=%2")
                  .arg(rowContact->GetEntityID(), rowContact->GetDisplayName()));
        contact = rowContact;
        mode = rowMode;
        if (mode == ND_CONTACTS_MODEL_POPOVER && !IsPopoverType(contact->GetEntityType()))
            setCursor(Qt::PointingHandCursor);
    }
    SetBackgroundStyle(2);
    SetBaseColor(QColor(251, 251, 251));
    SetExpandOnHover(false);
    // Both heights are the same and match sizeHint(), so expanding or collapsing a row does not
    // change the room it takes.
    SetExpandedHeight(31);
    SetCollapsedHeight(31);
}

NDFavoritesRowWidget::~NDFavoritesRowWidget()
{
    // The button is also a child widget of the row. Deleting it here takes it out of the child
    // list, so the QWidget destructor does not delete it a second time; for a row without a button
    // this deletes null, which does nothing.
    delete addToFavoritesButton;
}

QSize NDFavoritesRowWidget::sizeHint() const
{
    return QSize(20, 31);
}

// Static, so the question can be asked for a contact and a mode without a row. A null candidate is
// answered with false before anything else is read.
bool NDFavoritesRowWidget::CanOfferAddToFavorites(const NDContact* candidate,
                                                  ContactsModelMode listMode)
{
    return candidate != nullptr && listMode == ND_CONTACTS_MODEL_SEARCH &&
           !candidate->GetIsInMyContacts() && !candidate->IsOtherPortalRoom() &&
           !candidate->IsTypedAddress() && candidate->GetEntityType() != ND_ENTITY_TYPE_BANNER;
}

// A second call would make another button over the first and lose the pointer to the first one,
// hence the single call. Rows without a contact get no controls.
void NDFavoritesRowWidget::CreateControls()
{
    if (contact == nullptr)
        return;
    if (CanOfferAddToFavorites(contact, mode))
    {
        addToFavoritesButton = new NDImageButton(this);
        addToFavoritesButton->setObjectName(QStringLiteral("rowAddToFavButton"));
        addToFavoritesButton->setCursor(Qt::PointingHandCursor);
        addToFavoritesButton->setFocusPolicy(Qt::NoFocus);
        addToFavoritesButton->SetImages(
            QStringLiteral(":/images/FavoritesWindow/add_fav.png"),
            QStringLiteral(":/images/FavoritesWindow/add_fav_pressed.png"));
        // The button covers x 6 to 24. Search rows draw their icon from x 40, so the two do not
        // overlap.
        addToFavoritesButton->setGeometry(6, 4, 19, 19);
        connect(addToFavoritesButton, &NDImageButton::clicked, this,
                &NDFavoritesRowWidget::OnAddToFavoritesPressed);
        // Other users choose their display names: escaped, a name cannot turn the tooltip into
        // markup that loads files.
        addToFavoritesButton->setToolTip(
            Text("APP_STRINGS_UND_CONTACTS_TIP_ADD_X_TO_FAVS", "Click to Add %1 to My Contacts")
                .arg(contact->GetDisplayName().toHtmlEscaped()));
        addToFavoritesButton->show();
    }
    if ((mode == ND_CONTACTS_MODEL_INVITEES || mode == ND_CONTACTS_MODEL_INVITEE_SEARCH) &&
        contact->GetEntityType() == ND_ENTITY_TYPE_INVITEE_MEMBER && !contact->IsRoomEntry() &&
        !contact->GetEmailAddress().isEmpty())
    {
        // The two-argument arg() fills both places in one pass, so a display name that itself
        // contains "%2" is not replaced by the address.
        setToolTip(QStringLiteral("%1 [%2]").arg(contact->GetDisplayName().toHtmlEscaped(),
                                                 contact->GetEmailAddress().toHtmlEscaped()));
    }
}

void NDFavoritesRowWidget::OnAddToFavoritesPressed()
{
    if (addToFavoritesButton == nullptr)
        return;
    // The same picture serves both button states, so pressing or hovering the button afterwards
    // still shows the check mark.
    addToFavoritesButton->SetImages(kGreenCheck, kGreenCheck);
    addToFavoritesButton->setToolTip(QString(""));
    addToFavoritesButton->setCursor(Qt::ArrowCursor);
    // Painted at once rather than scheduled, so the check mark is there before the slots connected
    // to the signal below start their work.
    addToFavoritesButton->repaint();
    emit AddToFavorites(contact);
}

void NDFavoritesRowWidget::OnDropDownHintPressed() {}

// The contact argument is ignored: the change is applied to the row's own contact. The lock flag
// has to be set before the presentation is updated, because the icon that is painted next comes
// from that update.
void NDFavoritesRowWidget::OnLockStatusChanged(bool roomLocked, NDContact*)
{
    if (contact == nullptr)
        return;
    contact->SetIsLocked(roomLocked);
    contact->UpdateStatusPresentation();
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("SetStatusMessageAndIcon row widget contact"));
    repaint();
}

void NDFavoritesRowWidget::OnRowEnabledChanged(bool enabled)
{
    if (mode == ND_CONTACTS_MODEL_POPOVER)
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void NDFavoritesRowWidget::RemoveSubContact(const NDContact* subContact)
{
    // Only the pointers leave the list; the contact itself is not freed here.
    std::erase(subContacts, subContact);
}

void NDFavoritesRowWidget::AddSubListItem(NDFavoritesRowWidget* row)
{
    if (row == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("NULL sub list item"));
        return;
    }
    // The link is kept in both directions, as raw pointers without a change of ownership. Nothing
    // looks for duplicates, so a row added twice is listed twice.
    subListItems.push_back(row);
    row->parentRow = this;
}

void NDFavoritesRowWidget::enterEvent(QEnterEvent*)
{
    hovered = true;
    repaint();
}

void NDFavoritesRowWidget::leaveEvent(QEvent*)
{
    hovered = false;
    repaint();
}

// Banners and rows without a contact ignore the click. In the ordinary lists the popover is
// requested for the other rows, while selection is left out when Ctrl is held or when an invitee
// member is not available.
void NDFavoritesRowWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (contact == nullptr || contact->GetEntityType() == ND_ENTITY_TYPE_BANNER)
        return;
    if (mode != ND_CONTACTS_MODEL_POPOVER)
    {
        // The popover's two possible anchors lie at half the row's height, in global coordinates.
        // For a row 300 wide and 31 high they are the local points (25, 15) and (288, 15),
        // wherever the click itself fell.
        const int h = height() / 2;
        const QPoint leftMost = mapToGlobal(QPoint(25, h));
        const QPoint rightMost = mapToGlobal(QPoint(width() - 12, h));
        if ((contact->GetEntityType() != ND_ENTITY_TYPE_INVITEE_MEMBER || contact->IsAvailable()) &&
            !(event->modifiers() & Qt::ControlModifier))
            emit FavoriteRowSelected(this);
        emit ActivatePopover(contact, leftMost, rightMost, false);
        return;
    }
    if (!IsPopoverType(contact->GetEntityType()) && hovered && GetIsRowEnabled())
        emit PopoverRoomClicked(contact);
}

// The order of the tests is the priority: disabled beats everything, then the popover's own
// colours, which ignore selection, then hover and selection combined before each alone. The
// contact must not be null here; paintEvent has checked that before it calls.
QColor NDFavoritesRowWidget::FillColour() const
{
    const bool selected = GetIsSelected();
    if (!GetIsRowEnabled())
        return QColor(231, 231, 231);
    if (mode == ND_CONTACTS_MODEL_POPOVER)
    {
        if (IsPopoverType(contact->GetEntityType()))
            return QColor(251, 251, 251);
        return hovered ? QColor(211, 211, 211) : QColor(231, 231, 231);
    }
    if (hovered && selected)
        return QColor(221, 221, 221);
    if (hovered)
        return QColor(245, 245, 245);
    if (selected)
        return QColor(231, 231, 231);
    return QColor(251, 251, 251);
}

void NDFavoritesRowWidget::paintEvent(QPaintEvent* event)
{
    // This writes into the contact, not just into the picture: the status stays changed after the
    // paint and is seen by everyone who shares the contact. It comes first so that the drawing
    // below already works with the new status.
    if (connectivityLost && contact != nullptr)
    {
        if (contact->IsMemberEntry())
            contact->SetMemberStatus(2);
        else if (contact->IsRoomEntry())
            contact->SetRoomStatus(4);
    }
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    if (contact == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("NULL_CONTACT"));
        return;
    }
    NDControlsListViewBackgroundRowWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();
    const int w = width();
    const int h = height();
    const int type = contact->GetEntityType();
    // Types matched by neither branch get only what the base class has painted.
    if (type == ND_ENTITY_TYPE_BANNER || type == 7 || type == 9)
    {
        painter.fillRect(0, 0, w, h, QColor(231, 231, 231));
        painter.setFont(UiFont(14, QFont::Light));
        const QString name =
            painter.fontMetrics().elidedText(contact->GetDisplayName(), Qt::ElideRight, w - 10);
        painter.setPen(QColor(103, 103, 103));
        painter.drawText(QRect(8, 7, w - 10, h - 5), Qt::TextSingleLine, name);
        painter.setPen(QColor(204, 204, 204));
        // The two separator lines take the last two pixel rows, 29 and 30 at a height of 31.
        painter.drawLine(0, h - 2, w, h - 2);
        painter.setPen(QColor(217, 217, 217));
        painter.drawLine(0, h - 1, w, h - 1);
    }
    else if ((type >= 1 && type <= 5) || (type >= 11 && type <= 13))
    {
        // The fill must come before icon and name, which it would otherwise cover.
        painter.fillRect(0, 0, w, h, FillColour());
        if (contact->IsMemberEntry() || IsPopoverType(type))
            DrawMember(&painter, geometry());
        else if (contact->IsRoomEntry())
            DrawRoom(&painter, geometry());
        else if (contact->IsExternalEntry())
            DrawMember(&painter, geometry());
        if (mode != ND_CONTACTS_MODEL_POPOVER)
        {
            painter.setPen(QColor(234, 234, 234));
            painter.drawLine(0, h - 2, w, h - 2);
            painter.drawLine(0, h - 1, w, h - 1);
        }
    }
    painter.restore();
}

void NDFavoritesRowWidget::DrawMember(QPainter* painter, QRect rect)
{
    if (painter == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("Null painter"));
        return;
    }
    painter->save();
    if (!IsPopoverType(contact->GetEntityType()))
    {
        NDImage icon(contact->GetListIcon());
        if (mode != ND_CONTACTS_MODEL_POPOVER)
        {
            // Outside favourites the icon moves 30 to the right, the same shift DrawDisplayName
            // gives the name. The 29 pixel icon ends at 39 or 69, which leaves a gap of 4 before
            // the name at 43 or 73.
            const int x = mode == ND_CONTACTS_MODEL_FAVORITES ? 10 : 40;
            icon.DrawAt(painter, QRect(x, 0, 29, 29), 1.0);
        }
    }
    DrawDisplayName(painter, rect);
    painter->restore();
}

void NDFavoritesRowWidget::DrawRoom(QPainter* painter, QRect rect)
{
    if (painter == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("Null painter"));
        return;
    }
    painter->save();
    NDImage icon(contact->GetListIcon());
    if (mode != ND_CONTACTS_MODEL_POPOVER)
    {
        const int x = mode == ND_CONTACTS_MODEL_FAVORITES ? 10 : 40;
        icon.DrawAt(painter, QRect(x, 0, 29, 29), 1.0);
    }
    DrawDisplayName(painter, rect);
    painter->restore();
}

void NDFavoritesRowWidget::DrawDisplayName(QPainter* painter, QRect rect)
{
    if (painter == nullptr)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_ERROR, QStringLiteral("NULL painter"));
        return;
    }
    painter->save();
    painter->setFont(UiFont(14, QFont::Thin));
    painter->setPen(QColor(83, 83, 83));
    QString shown = contact->GetDisplayName();
    const QString email = contact->GetEmailAddress();
    if (!contact->IsRoomEntry() && contact->GetHasDuplicateDisplayName() && !email.isEmpty())
    {
        const int at = email.indexOf(QLatin1Char('@'));
        const QString address = contact->GetHideEmailDomain() && at >= 0 ? email.left(at) : email;
        shown = QStringLiteral("%1 [%2]").arg(contact->GetDisplayName(), address);
    }
    const int type = contact->GetEntityType();
    if (type == ND_ENTITY_TYPE_POPOVER_MEMBER && !contact->GetEntityID().isEmpty() &&
        !contact->IsAvailable())
    {
        shown += QStringLiteral(" ( ") + Text("APP_STRINGS_UND_STATUS_BUSY", "Busy") +
                 QStringLiteral(")");
        // The pen stays red for the single drawText call below, so the name turns red together
        // with the mark.
        painter->setPen(QColor(160, 0, 0));
    }
    // The width is measured with the font set above, so the font has to be chosen first. A row 300
    // wide leaves 230 pixels for the text, mark and address included.
    const QString elided =
        painter->fontMetrics().elidedText(shown, Qt::ElideRight, rect.width() - 70);
    int offset =
        (mode == ND_CONTACTS_MODEL_FAVORITES || mode == ND_CONTACTS_MODEL_POPOVER) ? 0 : 30;
    if (IsPopoverType(type))
        offset = -20;
    if (mode == ND_CONTACTS_MODEL_POPOVER)
        offset -= 20;
    // The name starts at 43 in favourites, at 73 in search and invitee lists, at 43 - 20 = 23 for
    // a room in the popover and at 43 - 20 - 20 = 3 for the popover's own member and entry rows.
    const int x = 43 + offset;
    const int y = IsPopoverType(type) ? 2 : 8;
    painter->drawText(QRect(x, y, rect.width() - 10, rect.height() - 3), Qt::TextSingleLine,
                      elided);
    painter->restore();
}
