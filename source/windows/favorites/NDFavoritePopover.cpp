/*
 * Builds, places and paints the popover that opens beside a favourites row, and turns its clicks
 * into signals for others to act on. The constructors copy the contacts; CreateControls() then
 * picks a kind from them, and that kind steers the layout, the painting and which buttons may be
 * clicked. Button widths decide CalculateSize(), whose result goes into CalculatePosition(); this
 * sets the content rectangle and arrow side that the layout, the mask and the painting share.
 * Portal and action states pass through UpdateActionButtons(). An application-wide event filter
 * and the loss of focus end in CloseAndNotify().
 */
#include "NDFavoritePopover.h"

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QCursor>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <algorithm>

#include "NDAttendee.h"
#include "NDContactsModel.h"
#include "NDControlsListView.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesListViewContext.h"
#include "NDFavoritesRowWidget.h"
#include "NDFavoritesWindow.h"
#include "NDImage.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDPopoverButton.h"
#include "NDSettings.h"

namespace
{
// The horizontal rule: right of the anchor when the popover fits before the screen's right edge,
// otherwise left of `leftAnchorX`.
int PopoverLeftEdge(const QRect& avail, int rightAnchorX, int leftAnchorX, int width)
{
    // The comparison is strict: on a screen from 0 to 1920 an anchor at 1500 takes a width of 400
    // (1900) but not 420 (1920), which goes left instead. The left result may lie off the screen;
    // the caller checks for that.
    if (rightAnchorX + width < avail.x() + avail.width())
        return rightAnchorX;
    return leftAnchorX - width;
}

const QString kPopoverImages = QStringLiteral(":/images/FavoritesWindow-4-2014/");
const QString kPopoverMuteImages = QStringLiteral(":images/FavoritesWindow-4-2014/PopoverMute/");
// The embedded UI family the program registers at its start.
const QString kPopoverUiFamily = QStringLiteral("Avenir");
// The bold span of an action text: the family's heavy face, bold.
const QString kPopoverBoldSpan =
    QStringLiteral("<span style=\"font-family:'Avenir'; font-weight:bold;\">");
// Serves both as the distance between owned-room buttons and as the height the popover gains for
// each, so the buttons below them move down by exactly one place.
constexpr int kPopoverRoomButtonStep = 51;
// The check box's label is painted by the popover; the blanks widen its clickable area.
constexpr int kPopoverShareBoxBlanks = 73;

QString PopoverText(const char* key)
{
    return NDCustomizationManager::GetText(key);
}

// The popover's texts use the old scale's weights 25 (light) and 50 (normal).
QFont PopoverFont(int pixelSize, int legacyWeight)
{
    QFont font(kPopoverUiFamily);
    font.setPixelSize(pixelSize);
    font.setWeight(legacyWeight <= 25 ? QFont::Light : QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// A stored preference: only a stored true counts, whatever else the file holds.
bool ReadPopoverPreference(const QString& key)
{
    const QVariant value = NDSettingsRead(QStringLiteral("callPref"), key);
    if (!value.isValid())
        return false;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Covers values that are not stored as booleans: " TRUE " and 1 count as true, while "yes" or
    // an empty text count as false.
    const QString text = value.toString().trimmed();
    return text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ||
           text == QStringLiteral("1");
}

void DrawPopoverLine(QPainter& painter, QRect rect, const QString& text, int elideWidth)
{
    // Measured with the painter's current font, so the caller has to set the font before this
    // call.
    const QString elided = painter.fontMetrics().elidedText(text, Qt::ElideRight, elideWidth);
    painter.drawText(rect, Qt::TextSingleLine, elided);
}

void DrawPopoverDivider(QPainter& painter, QRect rect)
{
    NDImage divider(QStringLiteral(":/images/FavoritesWindow/popover_divider.png"));
    divider.DrawAt(&painter, rect, 1.0);
}
}  // namespace

// Works out the place from its arguments alone; the caller supplies the screen area and the
// pointer. With a screen of 0,0 1920x1040, a right anchor of (300, 500) and a size of 400x300, x
// is 300 and y is 500 - 150 = 350. The arrow is on the left, the position becomes (310, 350) and
// the content rectangle is (20, 20, 360, 260).
NDFavoritePopoverPlacement NDFavoritePopoverPlace(const QRect& avail, QPoint pointer, QPoint left,
                                                  QPoint right, QSize size)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("avail geometry X=%1, Y=%2, W=%3, H=%4")
                             .arg(avail.x())
                             .arg(avail.y())
                             .arg(avail.width())
                             .arg(avail.height()));
    ND_LOG(ND_LOG_DEBUG,
           QStringLiteral("current mouse pos X=%1, Y=%2").arg(pointer.x()).arg(pointer.y()));

    int x = PopoverLeftEdge(avail, right.x(), left.x(), size.width());
    // Centred on the row: half the height in floating point, truncated toward zero.
    int y = int(right.y() + size.height() / -2.0);
    // The arrow is on the left when the popover stands to the right of its anchor. After a
    // placement to the left, x is the left anchor less the width, which falls short of the right
    // anchor.
    bool arrowOnLeft = right.x() <= x;
    // Happens with a row nearly as wide as the screen: on 0 to 1920, with anchors at 100 and 1700
    // and a width of 400, the right side ends at 2100 and the left side starts at -300. A pointer
    // at 900 then gives x = 900.
    if (x < avail.x())
    {
        // The row leaves no room on either side: the pointer stands for both anchors.
        x = PopoverLeftEdge(avail, pointer.x(), pointer.x(), size.width());
        arrowOnLeft = pointer.x() <= x;
    }
    // A margin at the top only; the bottom rule wins over it.
    if (y < avail.y() + 20)
        y = avail.y() + 20;
    // With a height of 300 on a screen 1040 high, an anchor at y = 1000 gives 850, whose bottom
    // would be 1150, so the popover moves up to 740.
    if (y + size.height() > avail.y() + avail.height())
        y = avail.y() + avail.height() - size.height();

    NDFavoritePopoverPlacement placement;
    // Moves the window 10 pixels away from the anchor, on whichever side it stands.
    placement.position = QPoint(arrowOnLeft ? x + 10 : x - 10, y);
    placement.arrowOnLeft = arrowOnLeft;
    // In the popover's own coordinates. The 20 pixels left free on each side hold the arrow and
    // the transparent border around the frame.
    placement.contentRect = QRect(20, 20, size.width() - 40, size.height() - 40);
    return placement;
}

// Keeps a copy of the contact, and the click signals point at that copy. A null contact is logged
// and leaves the list empty: no action buttons are created and CalculateSize() gives 0x0.
NDFavoritePopover::NDFavoritePopover(NDContact* contact, NDWindowOwner* controller,
                                     bool forcedRoomFlag, bool openedFromSearchFlag)
    : NDControlledWindowWidget(nullptr, controller),
      forcedRoom(forcedRoomFlag),
      openedFromSearch(openedFromSearchFlag)
{
    if (contact == nullptr)
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL contact passed"));
    else
        contacts.push_back(*contact);
    // The context stays unset without a favourites window, so each use of it checks for null
    // first.
    if (controller != nullptr && controller->GetFavoritesWindow() != nullptr)
        modelContext = controller->GetFavoritesWindow()->GetListContext();
    Initialize();
}

// Keeps just the members that are available, so the list can end up shorter than the one given. If
// three are given and one is available, the popover becomes an ordinary single-member one, because
// CreateControls() looks at the filtered list.
NDFavoritePopover::NDFavoritePopover(NDContacts* given, NDWindowOwner* controller,
                                     bool forcedRoomFlag, bool openedFromSearchFlag)
    : NDControlledWindowWidget(nullptr, controller),
      forcedRoom(forcedRoomFlag),
      openedFromSearch(openedFromSearchFlag)
{
    if (given == nullptr)
        ND_LOG(ND_LOG_ERROR, QStringLiteral("null contacts passed"));
    else if (given->isEmpty())
        ND_LOG(ND_LOG_ERROR, QStringLiteral("empty contacts passed"));
    else
        for (const NDContact& contact : *given)
            if (contact.GetEntityType() == ND_ENTITY_TYPE_MEMBER && contact.IsAvailable())
                contacts.push_back(contact);
    if (controller != nullptr && controller->GetFavoritesWindow() != nullptr)
        modelContext = controller->GetFavoritesWindow()->GetListContext();
    Initialize();
}

NDFavoritePopover::~NDFavoritePopover()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Destroying: ") +
                             (contacts.isEmpty() ? QString() : contacts.first().GetDisplayName()));
    // Taken off before the controls go, so that events caused by their deletion do not come back
    // into eventFilter().
    qApp->removeEventFilter(this);
    // These are deleted by hand although they are child widgets: a deleted child leaves its
    // parent's list, so QWidget's own clean-up does not meet it again. The share box and the
    // rotation timers are left to that clean-up. The badge images are a member and go after this
    // body, hence after the buttons that were given pointers to them.
    delete primaryButton;
    delete secondaryButton;
    delete callLabel;
    delete joinLabel;
    // The rows point into the model's contacts: the context and the rows go before the model.
    delete memberListContext;
    memberListContext = nullptr;
    if (memberListView != nullptr)
    {
        memberListView->ClearRows();
        delete memberListView;
    }
    delete contactsModel;
    delete removeContactButton;
    delete roomDetailsButton;
    delete inviteByEmailButton;
    delete lockRoomButton;
    delete muteCameraButton;
    delete muteMicButton;
    delete muteSpeakerButton;
    delete participantsArea;
    for (NDPopoverButton* button : ownedRoomButtons) delete button;
    ownedRoomButtons.clear();
}

void NDFavoritePopover::Initialize()
{
    SetSaveWindowBounds(false);
    setWindowFlags(Qt::FramelessWindowHint);
    // The area outside the frame has to stay see-through, so no system background is painted and
    // the window has an alpha channel; paintEvent() clears it itself.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // Opening the popover does not take the activation away from the window the user is working
    // in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    memberListView = nullptr;
    memberListContext = nullptr;
    CreateControls();
    // Installed on the application, so that eventFilter() also sees focus, key and resize events
    // of widgets outside the popover. It comes after CreateControls(), when the members it may
    // lead to are set.
    qApp->installEventFilter(this);
}

// Formats the same text twice, once with the bold span and once plain, and hands both to the
// button. A null contact is allowed and gives an empty name.
NDPopoverButton* NDFavoritePopover::MakeActionButton(QPoint topLeft, const char* key,
                                                     NDContact* contact)
{
    const QString text = PopoverText(key);
    return new NDPopoverButton(this, topLeft, FormatActionText(text, contact, false),
                               FormatActionText(text, contact, true));
}

// Chooses by the number of contacts first, then by what the single contact is. More than one gives
// the list with a conference button, a typed address gives its own form, and otherwise a member or
// a room gets its buttons here. With no contact at all, just the empty model is created.
void NDFavoritePopover::CreateControls()
{
    contactsModel = new NDContactsModel(nullptr, ND_CONTACTS_MODEL_POPOVER);
    if (contacts.size() > 1)
        CreateSeveralContactsControls();
    else if (contacts.size() == 1 && contacts[0].IsExternalEntry())
        CreateTypedAddressControls();
    else if (contacts.size() == 1)
    {
        NDContact* contact = &contacts[0];
        const bool ownRoom = contact->IsRoomEntry() && contact->IsOwnedByMe();
        if (ownRoom)
        {
            popoverKind = KIND_OWN_ROOM;
            CreateOwnRoomIconButtons();
            CreateShareCheckbox();
            // A bare widget laid over the participants line, which is painted and so cannot carry
            // a tool tip itself. Its first text says the room is empty; AddRoomParticipant()
            // replaces that text with the first name.
            participantsArea = new QWidget(this);
            participantsArea->setToolTip(PopoverText("APP_STRINGS_UND_ROOM_EMPTY_OF_PARTICIPANTS"));
            participantsArea->setGeometry(10, 282, 180, 27);
        }
        else if (contact->GetIsInMyContacts() && !openedFromSearch)
        {
            AddRemoveContactButton(contact);
        }
        if (contact->IsMemberEntry())
        {
            popoverKind = KIND_MEMBER;
            primaryButton = MakeActionButton(QPoint(30, 125),
                                             "APP_STRINGS_UND_CONNECT_TO_MEMBER_ROOM", contact);
            primaryButton->SetClickable(true);
            connect(primaryButton, &NDPopoverButton::clicked, this,
                    &NDFavoritePopover::OnClickedJoinRoom);
            DecorateRoomActionButton(primaryButton, contact);
            secondaryButton = MakeActionButton(
                QPoint(30, 175), "APP_STRINGS_UND_CONNECT_WITH_MEMBER_DIRECTLY", contact);
            secondaryButton->SetClickable(contact->IsAvailable());
            connect(secondaryButton, &NDPopoverButton::clicked, this,
                    &NDFavoritePopover::OnClickedCallDirect);
            // Both buttons take the width of the longer caption so that they line up. Widths of
            // 240 and 280 both become 280, and CalculateSize() then gives a popover 340 wide.
            const int wider = std::max(primaryButton->width(), secondaryButton->width());
            primaryButton->resize(wider, primaryButton->height());
            secondaryButton->resize(wider, secondaryButton->height());
            CreateShareCheckbox();
        }
        else if (contact->IsRoomEntry())
        {
            if (ownRoom)
            {
                // The user's own room gets no badge: the lock button shows its state, and
                // UpdateActionButtons() asks for nothing but readiness.
                primaryButton = MakeActionButton(QPoint(30, 125),
                                                 "APP_STRINGS_UND_CONNECT_TO_YOUR_ROOM", contact);
            }
            else
            {
                popoverKind = KIND_OTHERS_ROOM;
                primaryButton =
                    MakeActionButton(QPoint(30, 125), "APP_STRINGS_UND_CONNECT_TO_MEMBER", contact);
                DecorateRoomActionButton(primaryButton, contact);
                CreateShareCheckbox();
            }
            primaryButton->SetClickable(true);
            connect(primaryButton, &NDPopoverButton::clicked, this,
                    &NDFavoritePopover::OnClickedJoinRoom);
        }
    }
    // Has the last word on what can be clicked: for the kinds it knows it replaces the values set
    // above, including those from DecorateRoomActionButton(), with values that also take the
    // portal state into account.
    UpdateActionButtons();
}

void NDFavoritePopover::CreateSeveralContactsControls()
{
    popoverKind = KIND_SEVERAL;
    const QString conference = PopoverText("APP_STRINGS_UND_CONFERENCE");
    primaryButton = new NDPopoverButton(this, QPoint(30, 234), conference, conference);
    primaryButton->show();
    // Also creates memberListContext, which the refresh at the end needs, so this has to come
    // before it.
    CreateListView(QRect(30, 25, 340, 200));
    connect(primaryButton, &NDPopoverButton::clicked, this,
            &NDFavoritePopover::OnClickedInviteToRoom);
    for (const NDContact& contact : contacts)
    {
        // The list shows copies under a type of its own. The entries in contacts keep their real
        // type, and those are what InviteToRoom hands out.
        NDContact copy(contact);
        copy.SetEntityType(ND_ENTITY_TYPE_POPOVER_MEMBER);
        contactsModel->AddContact(&copy);
    }
    // One refresh after the whole model is filled, instead of one for each contact.
    memberListContext->RefreshView(true);
}

void NDFavoritePopover::CreateTypedAddressControls()
{
    popoverKind = KIND_TYPED_ADDRESS;
    NDContact* contact = &contacts[0];
    if (contact->GetIsInMyContacts() && !openedFromSearch)
        AddRemoveContactButton(contact);
    const QFont captionFont = PopoverFont(15, 25);
    const QString captionStyle = QStringLiteral("QLabel { color : rgb(108,108,108); }");
    callLabel = new QLabel(this);
    callLabel->setFont(captionFont);
    callLabel->setGeometry(31, 123, 340, 20);
    callLabel->setStyleSheet(captionStyle);
    callLabel->setText(PopoverText("APP_STRINGS_UND_CALL_H323_SIP_LABEL"));
    callLabel->show();
    const QString call = PopoverText("APP_STRINGS_UND_CALL");
    primaryButton = new NDPopoverButton(this, QPoint(30, 145), call, call);
    connect(primaryButton, &NDPopoverButton::clicked, this,
            &NDFavoritePopover::OnClickedCallDirect);
    primaryButton->show();
    // Such an address can be reached in two ways, so a second caption and button offer joining it
    // as a room. The primary button above still calls it directly.
    if (contact->IsExtensionRoom() || contact->IsOtherPortalRoom())
    {
        joinLabel = new QLabel(this);
        joinLabel->setFont(captionFont);
        joinLabel->setGeometry(31, 193, 340, 20);
        joinLabel->setStyleSheet(captionStyle);
        joinLabel->setText(contact->IsExtensionRoom()
                               ? PopoverText("APP_STRINGS_UND_JOIN_ROOM_BY_EXTENSION")
                               : PopoverText("APP_STRINGS_UND_CALL_ROOM_ANOTHER_PORTAL_LABEL"));
        joinLabel->show();
        secondaryButton = new NDPopoverButton(this);
        secondaryButton->setGeometry(31, 214, 340, 40);
        secondaryButton->SetText(PopoverText("APP_STRINGS_BTN_JOIN_ROOM"));
        connect(secondaryButton, &NDPopoverButton::clicked, this,
                &NDFavoritePopover::OnClickedJoinIPCRoom);
        secondaryButton->show();
    }
    CreateShareCheckbox();
}

NDImageButton* NDFavoritePopover::MakeIconButton(const QString& name)
{
    auto* button = new NDImageButton(this);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    // A button that accepted focus could take it from the popover when clicked, and
    // focusOutEvent() would then close the popover.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

void NDFavoritePopover::CreateOwnRoomIconButtons()
{
    roomDetailsButton = MakeIconButton(QStringLiteral("roomDetailsBtn"));
    // The positions in this method are provisional; LayoutChildren() moves the three buttons to
    // the right end of the content once the size is known.
    roomDetailsButton->setGeometry(318, 361, 62, 34);
    roomDetailsButton->setToolTip(PopoverText("APP_STRINGS_ROOMDTLS_ROOMSETTINGS"));
    roomDetailsButton->SetImages(kPopoverImages + QStringLiteral("btn_more.png"),
                                 kPopoverImages + QStringLiteral("btn_more_rollover.png"));
    roomDetailsButton->SetHeldDownImage(kPopoverImages + QStringLiteral("btn_more_tap.png"));
    connect(roomDetailsButton, &NDImageButton::clicked, this,
            &NDFavoritePopover::OnClickedRoomDetails);
    roomDetailsButton->show();

    inviteByEmailButton = MakeIconButton(QStringLiteral("inviteByEmail"));
    inviteByEmailButton->setGeometry(255, 361, 62, 34);
    inviteByEmailButton->setToolTip(PopoverText("APP_STRINGS_UND_INVITE_OTHERS_BY_EMAIL"));
    inviteByEmailButton->SetImages(kPopoverImages + QStringLiteral("btn_mail.png"),
                                   kPopoverImages + QStringLiteral("btn_mail_rollover.png"));
    inviteByEmailButton->SetHeldDownImage(kPopoverImages + QStringLiteral("btn_mail_tap.png"));
    connect(inviteByEmailButton, &NDImageButton::clicked, this,
            &NDFavoritePopover::OnClickedInviteByEmail);
    inviteByEmailButton->show();

    lockRoomButton = MakeIconButton(QStringLiteral("lockRoom"));
    lockRoomButton->setGeometry(192, 361, 62, 34);
    // Has to be set before ShowLockState(), which picks the pictures and the tool tip from it.
    roomLocked = contacts[0].IsRoomLocked();
    ShowLockState();
    connect(lockRoomButton, &NDImageButton::clicked, this, &NDFavoritePopover::OnClickedRoomLock);
    if (openedFromSearch)
        lockRoomButton->setEnabled(false);
    lockRoomButton->show();
}

void NDFavoritePopover::ShowLockState()
{
    const QString state =
        roomLocked ? QStringLiteral("btn_lock_on") : QStringLiteral("btn_lock_off");
    lockRoomButton->SetImages(kPopoverImages + state + QStringLiteral(".png"),
                              kPopoverImages + state + QStringLiteral("_rollover.png"));
    lockRoomButton->SetHeldDownImage(kPopoverImages + state + QStringLiteral("_tap.png"));
    lockRoomButton->setToolTip(roomLocked ? PopoverText("APP_STRINGS_UND_UNLOCK_ROOM")
                                          : PopoverText("APP_STRINGS_UND_LOCK_ROOM"));
}

void NDFavoritePopover::CreateShareCheckbox()
{
    shareScreenCheckbox = new QCheckBox(this);
    shareScreenCheckbox->setObjectName(QStringLiteral("ShareScreenCheckbox"));
    connect(shareScreenCheckbox, &QCheckBox::clicked, this,
            &NDFavoritePopover::OnShareCheckboxClicked);
    shareScreenCheckbox->setText(QString(kPopoverShareBoxBlanks, QLatin1Char(' ')));
    // The box is hidden, not left out, when sharing is disabled: the layout can still place it,
    // and IsShareTicked() then reads an unticked box.
    shareScreenCheckbox->setVisible(NDCustomizationManager::IsStartShareEnabled());
    // Loads the stored mute flags and, on this first call, creates the three mute buttons. This is
    // how each kind that has a share box gets them; the popover for several contacts has neither.
    UpdateMuteButtons(false);
}

void NDFavoritePopover::AddRemoveContactButton(NDContact* contact)
{
    if (contact == nullptr || !contact->GetIsInMyContacts())
        return;
    removeContactButton = MakeIconButton(QStringLiteral("removeContactBtn"));
    removeContactButton->SetImages(kPopoverImages + QStringLiteral("star_on.png"),
                                   kPopoverImages + QStringLiteral("star_on_rollover.png"));
    // The x is provisional, because the popover has no final width yet. LayoutChildren() replaces
    // it and keeps the y of 24.
    removeContactButton->setGeometry(width() - 200, 24, 25, 25);
    removeContactButton->setToolTip(PopoverText("APP_STRINGS_BTN_REMOVE_FROM_CONTACTS"));
    connect(removeContactButton, &NDImageButton::clicked, this,
            &NDFavoritePopover::OnClickedRemoveFromContacts);
    removeContactButton->show();
}

void NDFavoritePopover::CreateListView(QRect geometry)
{
    memberListView = new NDControlsListView(this);
    memberListView->setObjectName(QStringLiteral("PopoverListView"));
    memberListView->setGeometry(geometry);
    memberListView->show();
    // The context learns the connectivity once, as it is at this moment. It is given its model
    // before the first refresh.
    memberListContext = new NDFavoritesListViewContext(memberListView, IsConnectivityLost());
    memberListContext->SetModel(contactsModel);
    connect(memberListContext, &NDFavoritesListViewContext::PopoverRoomClicked, this,
            &NDFavoritePopover::OnPopoverRoomClicked);
    memberListView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    memberListView->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    memberListView->setSelectionMode(QAbstractItemView::NoSelection);
}

// Fills a caption's markers. For "Call {BOLD}[MEMBER]{ENDBOLD}" and the name Ann the plain form is
// "Call Ann", and the rich form puts Ann inside the bold span. The text is a copy, so replacing in
// place does not touch the caller's string.
QString NDFavoritePopover::FormatActionText(QString text, NDContact* contact, bool plain)
{
    const QString name = contact != nullptr ? contact->GetDisplayName() : QString();
    // The markers go first, so that a name that happens to hold one stays text.
    if (plain)
    {
        text.remove(QStringLiteral("{BOLD}"));
        text.remove(QStringLiteral("{ENDBOLD}"));
        text.replace(QStringLiteral("[MEMBER]"), name);
        return text;
    }
    text.replace(QStringLiteral("{BOLD}"), kPopoverBoldSpan);
    text.replace(QStringLiteral("{ENDBOLD}"), QStringLiteral("</span>"));
    // Names come from the portal's directory, chosen by other users: in the rich caption they
    // must read as text, never as markup (an image tag would load a local file).
    text.replace(QStringLiteral("[MEMBER]"), name.toHtmlEscaped());
    return text;
}

// Adds at most one badge, the first that applies: locked goes before full, and full before a PIN.
// A locked and full room thus shows the lock. A PIN leaves the button clickable, since the room
// can still be joined; a room with none of the three is left unchanged.
void NDFavoritePopover::DecorateRoomActionButton(NDPopoverButton* button, NDContact* contact)
{
    if (button == nullptr || contact == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Null button or contact"));
        return;
    }
    QString badge;
    if (contact->IsRoomLocked())
    {
        badge = QStringLiteral("list_room_lock.png");
        button->setToolTip(
            QStringLiteral("This room is locked. Connecting to it at this point is impossible."));
        button->SetClickable(false);
    }
    else if (contact->IsRoomFull())
    {
        badge = QStringLiteral("list_room_full.png");
        button->setToolTip(
            QStringLiteral("This room is full. Connecting to it at this point is impossible."));
        button->SetClickable(false);
    }
    else if (contact->GetHasPIN())
    {
        badge = QStringLiteral("list_room_pin.png");
        button->setToolTip(QStringLiteral("This room requires a pin to connect to."));
    }
    else
    {
        return;
    }
    // Each image is allocated on its own, so the pointer given to a button stays valid when the
    // vector grows for the next badge.
    badges.push_back(std::make_unique<NDImage>(kPopoverImages + badge));
    button->SetCustomImage(badges.back().get(), QRect(5, 5, 29, 29));
}

// Has to run after the controls exist, since the width comes from the buttons. The extra 60 is 30
// on each side: the 20-pixel border plus 10 inside the content, which puts buttons at x = 30.
QSize NDFavoritePopover::CalculateSize()
{
    if (contacts.size() > 1)
        return QSize(400, 300);
    if (contacts.isEmpty())
        return QSize(0, 0);
    const NDContact& contact = contacts[0];
    const int primary = primaryButton != nullptr ? primaryButton->width() : 0;
    const int wider = std::max(primary, secondaryButton != nullptr ? secondaryButton->width() : 0);
    if (contact.IsMemberEntry())
        return QSize(wider + 60, 345);
    // Tested before the general room case, which would also match the user's own room but is
    // lower: 287 instead of 325.
    if (popoverKind == KIND_OWN_ROOM)
        return QSize(primary + 60, 325);
    if (contact.IsRoomEntry() && !contact.IsExternalEntry())
        return QSize(primary + 60, 287);
    if (contact.IsExtensionRoom() || contact.IsOtherPortalRoom())
        return QSize(wider + 60, 365);
    if (contact.GetEntityType() == ND_ENTITY_TYPE_LEGACY)
        return QSize(primary + 60, 292);
    // No form is known for such a contact, so nothing is given a size.
    return QSize(0, 0);
}

// Returns where to put the window and keeps the anchors, the arrow side and the content rectangle
// for later. It does not lay out the children itself, so it has to run before the resize that
// does: LayoutChildren() works from the contentRect set here.
QPoint NDFavoritePopover::CalculatePosition(QPoint left, QPoint right, QSize size)
{
    leftMost = left;
    rightMost = right;
    // There is no screen at a point that lies off all of them, for instance for a row dragged
    // partly out of view; the primary screen is used then.
    QScreen* screen = QGuiApplication::screenAt(left);
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    const QRect avail = screen != nullptr ? screen->availableGeometry() : QRect();
    const NDFavoritePopoverPlacement placement =
        NDFavoritePopoverPlace(avail, QCursor::pos(), left, right, size);
    arrowOnLeft = placement.arrowOnLeft;
    contentRect = placement.contentRect;
    UpdateShape();
    return placement.position;
}

// Takes effect at the next click on the lock button, which reads both values when it starts the
// timers.
void NDFavoritePopover::SetRotationIntervals(int stepMs, int durationMs)
{
    rotationStepMs = stepMs;
    rotationDurationMs = durationMs;
}

// Signals and slots.

void NDFavoritePopover::OnClickedRoomDetails()
{
    if (!contacts.isEmpty())
        emit DisplayRoomDetails(&contacts[0]);
}

void NDFavoritePopover::OnClickedInviteByEmail()
{
    if (!contacts.isEmpty())
        emit InviteByEmail(contacts[0].GetEntityID());
}

void NDFavoritePopover::OnClickedRemoveFromContacts()
{
    if (!contacts.isEmpty())
        emit RemoveFromContacts(&contacts[0]);
}

// Serves two buttons: the second one of a member and the first one of a typed address. The mute
// flags and the share box go along as they are at the moment of the click.
void NDFavoritePopover::OnClickedCallDirect()
{
    if (!contacts.isEmpty())
        emit CallDirect(&contacts[0], muteCamera, muteMic, muteSpeaker, IsShareTicked());
}

void NDFavoritePopover::OnClickedJoinRoom()
{
    if (!contacts.isEmpty())
        emit JoinRoom(&contacts[0], muteCamera, muteMic, muteSpeaker, IsShareTicked());
}

void NDFavoritePopover::OnClickedJoinIPCRoom()
{
    NDContact* contact = nullptr;
    // An entry in the model goes before the popover's own contact. The typed-address form does not
    // fill the model itself, so unless something else does, contacts[0] goes out.
    if (contactsModel != nullptr && contactsModel->GetCount() > 0)
        contact = contactsModel->GetContactAt(0);
    else if (!contacts.isEmpty())
        contact = &contacts[0];
    if (contact != nullptr)
        emit JoinRoom(contact, muteCamera, muteMic, muteSpeaker, IsShareTicked());
}

void NDFavoritePopover::OnClickedInviteToRoom()
{
    // Hands out the whole list of original contacts, not the retyped copies that the list view
    // shows.
    emit InviteToRoom(&contacts, muteCamera, muteMic, muteSpeaker, IsShareTicked());
}

void NDFavoritePopover::OnPopoverRoomClicked(NDContact* contact)
{
    emit JoinRoom(contact, muteCamera, muteMic, muteSpeaker, IsShareTicked());
}

void NDFavoritePopover::OnClickedWithInternalContact(NDContact* contact)
{
    emit JoinRoom(contact, muteCamera, muteMic, muteSpeaker, IsShareTicked());
}

void NDFavoritePopover::OnClickedJoinRoomWithInstantShare()
{
    if (!contacts.isEmpty())
        emit JoinRoomInstantShare(&contacts[0], muteCamera, muteMic, muteSpeaker);
}

void NDFavoritePopover::OnMemberRoomsUpdated() {}

// Sends the lock request and turns the icon while it is under way. The picture does not change
// here; that happens when UpdateRoomLockState() reports the result. With a step of 50 ms and a
// duration of 2000 ms the icon makes about 40 steps before OnRotationTimeout() ends the turn.
void NDFavoritePopover::OnClickedRoomLock()
{
    if (lockRoomButton == nullptr || contacts.isEmpty())
        return;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Lock/Unlock"));
    // Made once: a second click restarts them instead of adding deliveries.
    if (rotationTimer == nullptr)
    {
        rotationTimer = new QTimer(this);
        rotationTimeoutTimer = new QTimer(this);
        rotationTimeoutTimer->setSingleShot(true);
    }
    rotationTimer->setInterval(rotationStepMs);
    rotationTimer->setSingleShot(false);
    // The connection is made again at each click, and UniqueConnection refuses the duplicate;
    // without it the second click would turn the icon two steps per tick.
    connect(rotationTimer, &QTimer::timeout, lockRoomButton, &NDImageButton::OnLoaderImageRotation,
            Qt::UniqueConnection);
    rotationTimer->start();
    connect(this, &NDFavoritePopover::RotateIconBack, lockRoomButton,
            &NDImageButton::OnResetImageRotation, Qt::UniqueConnection);
    rotationTimeoutTimer->setInterval(rotationDurationMs);
    connect(rotationTimeoutTimer, &QTimer::timeout, this, &NDFavoritePopover::OnRotationTimeout,
            Qt::UniqueConnection);
    rotationTimeoutTimer->start();
    // Blocks further requests until OnRotationTimeout() enables the button again.
    lockRoomButton->setEnabled(false);
    emit RoomLock(contacts[0].GetEntityID());
}

// Ends the turn by time, whether or not an answer has come. The step timer stops before the icon
// is reset, so no late step can turn it away from its upright position.
void NDFavoritePopover::OnRotationTimeout()
{
    if (rotationTimer != nullptr)
        rotationTimer->stop();
    emit RotateIconBack();
    if (rotationTimeoutTimer != nullptr)
        rotationTimeoutTimer->stop();
    if (lockRoomButton != nullptr)
    {
        lockRoomButton->setEnabled(true);
        lockRoomButton->update();
    }
}

void NDFavoritePopover::UpdateRoomLockState(bool locked, QString roomId)
{
    if (contacts.isEmpty())
        return;
    // The picture changes just for this popover's own room; a report about another room leaves the
    // button alone.
    if (lockRoomButton != nullptr && contacts[0].GetEntityID() == roomId)
    {
        roomLocked = locked;
        ND_LOG(ND_LOG_DEBUG, locked ? QStringLiteral("Locked") : QStringLiteral("Unlocked"));
        ShowLockState();
        repaint();
    }
    if (modelContext != nullptr)
    {
        // The owner's row is connected before the signal below is emitted, so it hears of this
        // very change. UniqueConnection keeps later reports from reaching it twice.
        if (NDFavoritesRowWidget* row = modelContext->GetRowForEntityID(contacts[0].GetOwnerID()))
            connect(this, &NDFavoritePopover::lockStatusChanged, row,
                    &NDFavoritesRowWidget::OnLockStatusChanged, Qt::UniqueConnection);
    }
    emit lockStatusChanged(locked, &contacts[0]);
}

// Adds a button for a room owned by the member shown, and makes the popover one step taller. The
// button takes the place of the direct-call button, which moves down. In a popover 345 high the
// first room goes to y = 175, and the direct call moves from 305 - 130 = 175 to 356 - 130 = 226; a
// second room then goes to 226 and the call to 277.
void NDFavoritePopover::AddContactToList(NDContact room)
{
    if (!room.IsRoomEntry())
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("Non-Room submitted to list of owned rooms by member"));
        return;
    }
    // Rooms of other owners are ignored without a message, so the caller may offer rooms without
    // sorting them first.
    if (contacts.isEmpty() || room.GetOwnerID() != contacts[0].GetEntityID())
        return;
    // Taken before the resize below, because the content rectangle has to grow by the difference.
    const int previousWidth = width();
    const int index = static_cast<int>(ownedRoomButtons.size());
    NDPopoverButton* button =
        MakeActionButton(QPoint(contentRect.x() + 10, 175 + kPopoverRoomButtonStep * index),
                         "APP_STRINGS_UND_CONNECT_TO_MEMBER", &room);
    DecorateRoomActionButton(button, &room);
    button->SetClickable(room.IsAvailable());
    // The room travels with its button and comes back in the click signal, so JoinRoom gets this
    // room instead of the member in contacts[0].
    button->SetInternalContact(room);
    connect(button, &NDPopoverButton::clickedWithInternalContact, this,
            &NDFavoritePopover::OnClickedWithInternalContact);
    button->show();
    ownedRoomButtons.push_back(button);

    int common = 0;
    std::vector<NDPopoverButton*> all = ownedRoomButtons;
    if (primaryButton != nullptr)
        all.push_back(primaryButton);
    if (secondaryButton != nullptr)
        all.push_back(secondaryButton);
    // A new, longer caption widens the older buttons as well. If the widest was 280 and the new
    // one is 300, all become 300, the popover goes from 340 to 360 and the content from 300 to
    // 320.
    for (NDPopoverButton* each : all) common = std::max(common, each->width());
    for (NDPopoverButton* each : all) each->resize(common, each->height());

    resize(common + 60, height() + kPopoverRoomButtonStep);
    contentRect.setHeight(contentRect.height() + kPopoverRoomButtonStep);
    contentRect.setWidth(contentRect.width() + (common + 60 - previousWidth));
    // Needed although resizeEvent() lays out too: on a visible popover that runs inside resize(),
    // while contentRect still has its old size.
    LayoutChildren();
    update();
}

// Takes one of two ways. The user's own room collects the names in a tool tip and counts them for
// the painted line; the other kinds add an entry to the member list, if they have one.
void NDFavoritePopover::AddRoomParticipant(NDAttendee participant)
{
    if (popoverKind != KIND_OWN_ROOM)
    {
        // An entry with the ID NONE stands for an empty room, so it has to go before the first
        // real participant is added.
        if (contactsModel != nullptr && contactsModel->GetCount() > 0 &&
            contactsModel->GetContactAt(0)->GetEntityID() == QStringLiteral("NONE"))
        {
            contactsModel->Clear();
            if (memberListContext != nullptr)
                memberListContext->RefreshView(false);
        }
        if (contactsModel != nullptr && memberListContext != nullptr)
        {
            NDContact entry;
            entry.SetDisplayName(participant.GetDisplayName());
            entry.SetEntityType(ND_ENTITY_TYPE_POPOVER_ENTRY);
            entry.SetEntityID(participant.GetUri());
            contactsModel->AddContact(&entry);
            memberListContext->RefreshView(true);
            // Taken from the model instead of counted up, so entries that were there before are
            // included.
            participantCount = contactsModel->GetCount();
        }
        return;
    }
    if (participantsArea != nullptr)
    {
        QString tip = participantsArea->toolTip();
        // The first participant replaces the "room is empty" text with a heading; later ones add
        // their line to what is there.
        if (participantCount == 0)
            tip = PopoverText("APP_STRINGS_ROOMSTATUS_USERSINROOM") + QStringLiteral(":\r\n\r\n");
        tip += QStringLiteral("- ") + participant.GetDisplayName() + QStringLiteral("\r\n");
        participantsArea->setToolTip(tip);
    }
    ++participantCount;
}

// Replaces the single contact when the ID matches, and otherwise passes the update on to the
// member list, if there is one. The buttons are checked again in both cases, since a room may have
// become full or a member available.
void NDFavoritePopover::UpdateContact(NDContact* contact)
{
    if (contact == nullptr)
        return;
    if (contacts.size() <= 1 && !contacts.isEmpty() &&
        contacts[0].GetEntityID() == contact->GetEntityID())
    {
        // Assigned in place, so the list keeps its size and contacts[0] stays the entry that the
        // click signals point at.
        contacts[0] = *contact;
    }
    else if (contactsModel != nullptr && memberListContext != nullptr)
    {
        contactsModel->Update(*contact);
        memberListContext->RefreshView(true);
    }
    UpdateActionButtons();
}

// Mute preferences and the share box.

void NDFavoritePopover::LoadCallPreferences()
{
    muteCamera = ReadPopoverPreference(QStringLiteral("cameraMute"));
    muteMic = ReadPopoverPreference(QStringLiteral("micMute"));
    muteSpeaker = ReadPopoverPreference(QStringLiteral("speakerMute"));
}

// Stores one flag: 1 is the camera, 2 the microphone and 3 the speaker; other numbers store
// nothing. The other two flags are left out on purpose of the write, as ticking the share box may
// have changed them just for this call.
void NDFavoritePopover::SaveCallPreference(int which)
{
    const QString group = QStringLiteral("callPref");
    if (which == 1)
        NDSettingsWrite(group, QStringLiteral("cameraMute"), muteCamera);
    else if (which == 2)
        NDSettingsWrite(group, QStringLiteral("micMute"), muteMic);
    else if (which == 3)
        NDSettingsWrite(group, QStringLiteral("speakerMute"), muteSpeaker);
}

// Shows the mute flags on the buttons and creates the buttons on first use. With keepFlags false
// the stored preferences are read again, which drops changes that were not saved; with true the
// current flags stay.
void NDFavoritePopover::UpdateMuteButtons(bool keepFlags)
{
    if (!keepFlags)
        LoadCallPreferences();
    struct Toggle
    {
        // Points at the member that holds the button, so that the loop can store a newly created
        // one there. The flag, in contrast, is a copy, which is why the table is filled after the
        // preferences are loaded.
        NDImageButton** button;
        const char* name;
        bool flag;
        void (NDFavoritePopover::*slot)();
        const char* offTip;
        const char* offImage;
        const char* onTip;
        const char* onImage;
    };
    // QT_TRANSLATE_NOOP just marks the keys for the translation tools; the text itself is looked
    // up in the loop.
    const Toggle toggles[] = {
        {&muteCameraButton, "muteCameraButton", muteCamera, &NDFavoritePopover::OnClickMuteCamera,
         QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_CAMERA_OFF_UPON_CONNECTION"),
         "tb_camera_useroff",
         QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_CAMERA_ON_UPON_CONNECTION"), "tb_camera_on"},
        {&muteMicButton, "muteMicButton", muteMic, &NDFavoritePopover::OnClickMuteMic,
         QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_MIC_OFF_UPON_CONNECTION"), "tb_mic_user_mute",
         QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_MIC_ON_UPON_CONNECTION"), "tb_mic_on"},
        {&muteSpeakerButton, "muteSpeakerButton", muteSpeaker,
         &NDFavoritePopover::OnClickMuteSpeaker,
         QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_SPEAKER_OFF_UPON_CONNECTION"), "tb_volume_mute",
         QT_TRANSLATE_NOOP("QTND", "APP_STRINGS_UND_SPEAKER_ON_UPON_CONNECTION"), "tb_volume_on"},
    };
    for (const Toggle& toggle : toggles)
    {
        if (*toggle.button == nullptr)
        {
            *toggle.button = MakeIconButton(QString::fromLatin1(toggle.name));
            connect(*toggle.button, &NDImageButton::clicked, this, toggle.slot);
            (*toggle.button)->show();
        }
        // A set flag means muted and picks the "off" entries: a muted camera shows
        // tb_camera_useroff_reg.png, an open one tb_camera_on_reg.png.
        const QString image = kPopoverMuteImages +
                              QString::fromLatin1(toggle.flag ? toggle.offImage : toggle.onImage);
        (*toggle.button)->setToolTip(PopoverText(toggle.flag ? toggle.offTip : toggle.onTip));
        (*toggle.button)
            ->SetImages(image + QStringLiteral("_reg.png"), image + QStringLiteral("_press.png"));
        (*toggle.button)->repaint();
    }
}

// Flips the flag, stores it and then redraws with keepFlags true, so the buttons show the flags in
// memory. The other two mute slots work the same way.
void NDFavoritePopover::OnClickMuteCamera()
{
    muteCamera = !muteCamera;
    SaveCallPreference(1);
    UpdateMuteButtons(true);
}

void NDFavoritePopover::OnClickMuteMic()
{
    muteMic = !muteMic;
    SaveCallPreference(2);
    UpdateMuteButtons(true);
}

void NDFavoritePopover::OnClickMuteSpeaker()
{
    muteSpeaker = !muteSpeaker;
    SaveCallPreference(3);
    UpdateMuteButtons(true);
}

// Ticking mutes all three without storing it; unticking reads the stored preferences back. With
// just the microphone stored as muted, a tick gives true, true, true and an untick gives false,
// true, false. A mute button clicked while the box is ticked does store its own flag, so that
// choice outlives the untick.
void NDFavoritePopover::OnShareCheckboxClicked()
{
    if (shareScreenCheckbox == nullptr)
        return;
    if (shareScreenCheckbox->checkState() == Qt::Checked)
    {
        // Sharing upon connection starts with everything else off; not a preference.
        muteCamera = true;
        muteMic = true;
        muteSpeaker = true;
        UpdateMuteButtons(true);
    }
    else
    {
        UpdateMuteButtons(false);
    }
}

bool NDFavoritePopover::IsShareTicked() const
{
    // Without a box, as in the popover for several contacts, the answer is no.
    return shareScreenCheckbox != nullptr && shareScreenCheckbox->checkState() == Qt::Checked;
}

// States.

bool NDFavoritePopover::IsConnectivityLost() const
{
    return portalState == ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY ||
           portalState == ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP;
}

// Needs both an idle, signed-in controller and a portal that is logged in; a call already in
// progress thus blocks the buttons even while the portal is reachable.
bool NDFavoritePopover::IsReady() const
{
    return actionState == ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN &&
           (portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
            portalState == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE);
}

// Sets which buttons can be clicked from the controller's states and the current contact. It may
// run at any time and as often as wanted, as it works from the present values alone. The kinds
// that read contacts[0] are set just when there is such a contact.
void NDFavoritePopover::UpdateActionButtons()
{
    const bool ready = IsReady();
    switch (popoverKind)
    {
        case KIND_OWN_ROOM:
        case KIND_SEVERAL:
            if (primaryButton != nullptr)
                primaryButton->SetClickable(ready);
            break;
        case KIND_OTHERS_ROOM:
            if (primaryButton != nullptr)
                primaryButton->SetClickable(ready && contacts[0].CanEnterRoom());
            break;
        case KIND_MEMBER:
            // The direct call depends on the member being available, while the button for the
            // member's room depends on the room: it can be joined even if the member is away.
            if (secondaryButton != nullptr)
                secondaryButton->SetClickable(ready && contacts[0].IsAvailable());
            if (primaryButton != nullptr)
                primaryButton->SetClickable(ready && !contacts[0].IsRoomFull() &&
                                            !contacts[0].IsRoomLocked());
            break;
        case KIND_TYPED_ADDRESS:
            if (primaryButton != nullptr)
            {
                primaryButton->SetClickable(ready);
                if (secondaryButton != nullptr)
                    secondaryButton->SetClickable(primaryButton->IsClickable());
            }
            break;
        default:
            break;
    }
}

// The new state is not taken from the argument: UpdateActionButtons() reads the stored states, so
// these have to be up to date before this is called. The same holds for ActionStateChanged().
void NDFavoritePopover::PortalStateChanged(NDControllerPortalState)
{
    UpdateActionButtons();
}

void NDFavoritePopover::ActionStateChanged(NDControllerActionState)
{
    UpdateActionButtons();
}

// Closing.

void NDFavoritePopover::CloseAndNotify()
{
    // Every path may fire again while the popover is already closed (a key travels up its
    // widgets, a focus change follows the close): the favourites window hears of it once.
    if (!isVisible())
        return;
    // Closed before the signal goes out, so whatever its receivers set off finds the popover
    // hidden and returns at the check above.
    close();
    emit PopoverClosed();
}

bool NDFavoritePopover::event(QEvent* event)
{
    return QWidget::event(event);
}

// Watches the whole application for reasons to close and holds back no event itself: the base
// class answers, so each event still reaches its target.
bool NDFavoritePopover::eventFilter(QObject* object, QEvent* event)
{
    switch (event->type())
    {
        case QEvent::FocusIn:
        {
            // Focus events also go to objects that are not widgets, such as window handles; those
            // are passed over. Focus moving to one of the popover's own children does not close
            // it.
            auto* widget = object->isWidgetType() ? static_cast<QWidget*>(object) : nullptr;
            if (widget != nullptr && widget != this && !isAncestorOf(widget))
                CloseAndNotify();
            break;
        }
        case QEvent::Resize:
            // Resizing the favourites window moves its rows away from the place the arrow points
            // at; other widgets may change size freely.
            if (qobject_cast<NDFavoritesWindow*>(object) != nullptr)
                CloseAndNotify();
            break;
        case QEvent::ApplicationDeactivate:
        // A press on a window's title bar need not move the focus, so it is caught separately.
        case QEvent::NonClientAreaMouseButtonPress:
            CloseAndNotify();
            break;
        case QEvent::KeyPress:
            // Seen here whichever widget has the focus, so Escape works although the popover opens
            // without being activated.
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                CloseAndNotify();
            break;
        default:
            break;
    }
    return QObject::eventFilter(object, event);
}

void NDFavoritePopover::focusOutEvent(QFocusEvent* event)
{
    NDControlledWindowWidget::focusOutEvent(event);
    CloseAndNotify();
}

void NDFavoritePopover::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
}

// Layout and painting.

void NDFavoritePopover::resizeEvent(QResizeEvent* event)
{
    NDControlledWindowWidget::resizeEvent(event);
    LayoutChildren();
    UpdateShape();
}

void NDFavoritePopover::moveEvent(QMoveEvent* event)
{
    NDControlledWindowWidget::moveEvent(event);
    // The arrow's place within the popover depends on the window's y, so a move alone can change
    // the mask.
    UpdateShape();
}

// Turns the row's screen position into the popover's coordinates and centres the 23-pixel arrow on
// it. With the row at 500 and the popover at 350 the arrow starts at 500 - 350 - 12 = 138. In a
// popover 300 high it may reach down to 270, so a row at 650 gives 247 instead of 288.
QRect NDFavoritePopover::ArrowRect() const
{
    const int w = width();
    const int h = height();
    QRect arrow(arrowOnLeft ? 8 : w - 20, leftMost.y() - y() - 12, 13, 23);
    // Kept beside the lower part of the frame.
    if (arrow.y() + arrow.height() > h - 30)
        arrow.moveTop(h - 30 - arrow.height());
    return arrow;
}

// Cuts the window to the frame and the arrow, so that clicks on the transparent border go to what
// lies behind it. It has to follow each change of size, position or arrow side.
void NDFavoritePopover::UpdateShape()
{
    const int w = width();
    const int h = height();
    // With no room left inside the border there is no frame to cut out, so an earlier mask is
    // removed.
    if (w <= 40 || h <= 40)
    {
        clearMask();
        return;
    }
    // The frame with its outline, which is drawn on the rectangle's right and bottom edge too.
    QRegion shape(20, 20, w - 38, h - 38);
    if (!suppressArrow)
    {
        // The arrow's own outline: its picture's opaque pixels where it is drawn.
        const QRect arrow = ArrowRect();
        QImage picture(arrow.size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            // The inner block ends the painter before the picture's alpha channel is read.
            QPainter painter(&picture);
            NDImage image(kPopoverImages + (arrowOnLeft
                                                ? QStringLiteral("popover_left_arrow.png")
                                                : QStringLiteral("popover_right_arrow.png")));
            image.DrawAt(&painter, QRect(QPoint(0, 0), arrow.size()), 1.0);
        }
        const QBitmap opaque =
            QBitmap::fromImage(picture.createAlphaMask(Qt::ThresholdAlphaDither));
        shape += QRegion(opaque).translated(arrow.topLeft());
    }
    // Moves and resizes come here often; setting an equal mask again would be needless work for
    // the window system.
    if (shape != mask())
        setMask(shape);
}

// Places the children from contentRect and the kind, so both have to be set first. It can run
// again at any time, and controls that the kind does not have are skipped.
void NDFavoritePopover::LayoutChildren()
{
    const int cx = contentRect.x();
    const int cw = contentRect.width();
    const int ch = contentRect.height();
    if (removeContactButton != nullptr)
        removeContactButton->move(cw - 15, removeContactButton->y());
    if (shareScreenCheckbox != nullptr)
    {
        // Stays -1 for a kind without a share box, which then is not placed.
        int y = -1;
        if (popoverKind == KIND_OWN_ROOM || popoverKind == KIND_OTHERS_ROOM)
            y = 190;
        else if (popoverKind == KIND_MEMBER)
            y = ch - 61;
        else if (popoverKind == KIND_TYPED_ADDRESS)
            y = ch - 50;
        if (y != -1)
            shareScreenCheckbox->setGeometry(cx + 10, y, cw - 20, 27);
    }
    if (secondaryButton != nullptr && !contacts.isEmpty() && contacts[0].IsMemberEntry())
        secondaryButton->move(cx + 10, ch - 130);
    // The distance of the mute buttons from the content height. The user's own room needs the
    // largest, to stay above its row of icons: with a height of 285 the buttons go to 229, and the
    // icons start at 271.
    int d = 0;
    bool placeToggles = true;
    if (popoverKind == KIND_OWN_ROOM)
        d = -56;
    else if (popoverKind == KIND_OTHERS_ROOM || popoverKind == KIND_TYPED_ADDRESS)
        d = -22;
    else if (popoverKind == KIND_MEMBER)
        d = -20;
    else
        placeToggles = false;
    if (placeToggles)
    {
        // From the popover's left edge, not from the content's.
        if (muteCameraButton != nullptr)
            muteCameraButton->setGeometry(cw - 118, ch + d, 30, 30);
        if (muteMicButton != nullptr)
            muteMicButton->setGeometry(cw - 74, ch + d, 30, 30);
        if (muteSpeakerButton != nullptr)
            muteSpeakerButton->setGeometry(cw - 34, ch + d, 34, 30);
    }
    if (popoverKind == KIND_OWN_ROOM)
    {
        if (roomDetailsButton != nullptr)
            roomDetailsButton->setGeometry(cx + cw - 62, 271, 62, 34);
        if (inviteByEmailButton != nullptr)
            inviteByEmailButton->setGeometry(cx + cw - 125, 271, 62, 34);
        if (lockRoomButton != nullptr)
            lockRoomButton->setGeometry(cx + cw - 188, 271, 62, 34);
    }
}

// Finds the owner through the favourites list. It gives null without a list context, a contact or
// a row for the owner, and callers have to expect that. The contact belongs to the row, so it is
// looked up anew at each use.
NDContact* NDFavoritePopover::OwnerRowContact() const
{
    if (modelContext == nullptr || contacts.isEmpty())
        return nullptr;
    NDFavoritesRowWidget* row = modelContext->GetRowForEntityID(contacts[0].GetOwnerID());
    return row != nullptr ? row->GetContact() : nullptr;
}

QString NDFavoritePopover::GetParticipantsLine() const
{
    return PopoverText("APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM") + QLatin1Char(' ') +
           (participantCount < 1 ? PopoverText("APP_STRINGS_UND_NONE")
                                 : QString::number(participantCount));
}

void NDFavoritePopover::paintEvent(QPaintEvent* event)
{
    // Set before the first image is drawn, so that the pictures below are chosen for the display
    // the popover is on now.
    if (NDImageResourceManager* cache = NDCurrentImageResourceManager())
        cache->SetHighDensityDisplay(IsHighDensityDisplay() ? 1 : 0);
    NDContact* first = contacts.isEmpty() ? nullptr : &contacts[0];
    const bool forced = forcedRoom && first != nullptr;
    const int typeBefore = first != nullptr ? first->GetEntityType() : 0;
    if (forced)
    {
        first->SetEntityType(ND_ENTITY_TYPE_ROOM);
        first->UpdateStatusPresentation();
    }
    // Comes after the forced type, so that a contact painted as a room gets a room's status.
    // Unlike the type, this status is not put back after painting; UpdateContact() replaces it
    // with a newer one.
    if (IsConnectivityLost() && first != nullptr)
    {
        if (first->IsMemberEntry())
            first->SetMemberStatus(2);
        else if (first->IsRoomEntry())
            first->SetRoomStatus(4);
        first->UpdateStatusPresentation();
    }
    QWidget::paintEvent(event);
    QPainter painter(this);
    // In Source mode the transparent fill overwrites the old pixels; in the usual SourceOver mode
    // it would change nothing and earlier frames would show through.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const int w = width();
    const int h = height();
    // drawRect() paints its outline one pixel beyond this size: at a width of 400 the frame is 361
    // wide and the outline covers 362 pixels, which is the w - 38 that UpdateShape() keeps.
    const QRect frame(20, 20, w - 39, h - 39);
    NDImage fill(QStringLiteral(":/images/FavoritesWindow/popover_fill.png"));
    fill.DrawAt(&painter, frame, 1.0);
    painter.setPen(QColor(150, 150, 150));
    painter.drawRect(frame);

    if (!suppressArrow)
    {
        // The same rectangle as in UpdateShape(), so the arrow is drawn exactly where the mask
        // lets it show.
        const QRect arrow = ArrowRect();
        NDImage image(kPopoverImages + (arrowOnLeft ? QStringLiteral("popover_left_arrow.png")
                                                    : QStringLiteral("popover_right_arrow.png")));
        image.DrawAt(&painter, arrow, 1.0);
    }
    // Several contacts are shown by the list view, a child widget, so nothing but the frame is
    // painted for them.
    if (contacts.size() == 1)
        PaintContact(painter, contentRect.x(), contentRect.y(), contentRect.width(),
                     contentRect.height());
    painter.end();
    if (forced)
    {
        // Painted as a room only: the contact stays what it is.
        first->SetEntityType(typeBefore);
        first->UpdateStatusPresentation();
    }
}

// Collects the small lines under the name in the order they are painted: status, then owner or
// e-mail address, extension and tenant. The second is present for each contact and says "not
// available" when it has no value; the others are left out when empty.
QStringList NDFavoritePopover::GetDetailLines() const
{
    if (contacts.isEmpty())
        return {};
    const NDContact& contact = contacts[0];
    const QString separator = QStringLiteral(": ");
    const QString notAvailable = PopoverText("APP_STRINGS_UND_STRING_NOT_AVAILABLE");
    QStringList lines;
    if (!contact.GetStatusText().isEmpty())
        lines << PopoverText("APP_STRINGS_UND_STATUS") + separator + contact.GetStatusText();
    if (contact.IsRoomEntry())
    {
        // The owner's row names the owner; the user's own room is owned by the user, whose own
        // entry the list need not hold.
        const NDContact* owner = OwnerRowContact();
        QString ownerName = owner != nullptr ? owner->GetDisplayName() : QString();
        if (ownerName.isEmpty() && contact.IsOwnedByMe())
            ownerName = NDContact::SignedInDisplayName();
        lines << PopoverText("APP_STRINGS_UND_ROOM_OWNER") + separator +
                     (ownerName.isEmpty() ? notAvailable : ownerName);
    }
    else
    {
        lines << PopoverText("APP_STRINGS_UND_EMAIL_ADDRESS") + separator +
                     (contact.GetEmailAddress().isEmpty() ? notAvailable
                                                          : contact.GetEmailAddress());
    }
    if (!contact.GetExtension().isEmpty())
        lines << PopoverText("APP_STRINGS_UND_EXTENSION") + separator + contact.GetExtension();
    if (!contact.GetTenant().isEmpty())
        lines << PopoverText("APP_STRINGS_UND_TENANT") + separator + contact.GetTenant();
    return lines;
}

// Paints the details of the single contact and the texts that belong to child widgets. Horizontal
// positions start from the content's left edge, while many vertical ones are fixed and count from
// the popover's top; they have to match the numbers in LayoutChildren().
void NDFavoritePopover::PaintContact(QPainter& painter, int cx, int cy, int cw, int ch)
{
    const NDContact& contact = contacts[0];
    // Drawn with the grey pen that paintEvent() left set; the darker pen for the texts comes
    // later. The icon is 62 wide and sits 9 pixels inside this box of 80.
    painter.drawRect(QRect(cx + 10, cy + 10, 80, 80));
    QString icon = contact.GetDetailIcon();
    if (icon.isEmpty())
        icon = kPopoverImages + QStringLiteral("detail_contact_external.png");
    NDImage(icon).DrawAt(&painter, QRect(cx + 19, cy + 19, 62, 62), 1.0);

    const bool member = contact.IsMemberEntry();
    // The divider under the name lies 19 below this value: 35 and 54 for a member, 31 and 50
    // otherwise.
    const int y0 = member ? 35 : 31;
    painter.setFont(PopoverFont(16, 50));
    painter.setPen(QColor(83, 83, 83));
    DrawPopoverLine(painter, QRect(cx + 100, y0, 200, 30), contact.GetDisplayName(), 200);

    if (member)
    {
        DrawPopoverDivider(painter, QRect(cx + 100, 54, cw - 110, 1));
        DrawPopoverDivider(painter, QRect(cx + 10, ch - 72, cw - 20, 1));
    }
    else
    {
        DrawPopoverDivider(painter, QRect(cx + 100, 50, cw - 110, 1));
    }

    painter.setFont(PopoverFont(11, 25));
    const QStringList lines = GetDetailLines();
    // A member's lines thus start at 57, 72, 87 and 102.
    int y = y0 + 22;
    for (const QString& line : lines)
    {
        DrawPopoverLine(painter, QRect(cx + 100, y, 200, 30), line, 200);
        y += 15;
    }

    const bool startShare = NDCustomizationManager::IsStartShareEnabled();
    const QString shareText = PopoverText("APP_STRINGS_UND_SHARE_SCREEN_UPON_CONNECTION");
    if (member && startShare)
    {
        painter.setFont(PopoverFont(16, 25));
        // Painted over the blanks of the share box, which starts 30 pixels further left and 6
        // higher, so a click on this text also toggles the box.
        painter.drawText(QRect(cx + 40, ch - 55, cw - 40, 27), Qt::TextSingleLine, shareText);
    }
    else if (popoverKind == KIND_OWN_ROOM && startShare)
    {
        painter.setFont(PopoverFont(14, 25));
        DrawPopoverLine(painter, QRect(cx + 10, 282, cw - 20, 30), GetParticipantsLine(), 200);
        painter.setFont(PopoverFont(16, 25));
        painter.drawText(QRect(cx + 40, 196, cw - 40, 27), Qt::TextSingleLine, shareText);
    }
    if (popoverKind == KIND_OWN_ROOM)
    {
        DrawPopoverDivider(painter, QRect(cx + 10, 180, cw - 20, 1));
        DrawPopoverDivider(painter, QRect(cx, 270, cw, 1));
        // These fall into the one-pixel gaps between the icon buttons: the rightmost button starts
        // 62 from the edge, and its divider stands at 63.
        for (int offset : {63, 126, 189})
            DrawPopoverDivider(painter, QRect(cx + cw - offset, 271, 1, 34));
    }
    const bool external = contact.IsExternalEntry();
    // Members and the user's own room had their share text above, so this covers the rest. For a
    // typed address it follows the bottom edge, because that form has two heights; in another
    // person's room it stands at a fixed place.
    if (startShare && ((contact.IsRoomEntry() && !contact.IsOwnedByMe()) || external))
    {
        DrawPopoverDivider(painter, QRect(cx + 10, external ? ch - 60 : 180, cw - 20, 1));
        painter.setFont(PopoverFont(16, 25));
        painter.drawText(QRect(cx + 40, external ? ch - 45 : 196, cw - 40, 27), Qt::TextSingleLine,
                         shareText);
    }
}
