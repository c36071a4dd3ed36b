// The favourite popover offscreen: its placement rule (the screen's available geometry and the
// pointer given by the test), and the popover itself in a process whose application object is the
// program's own (signed in as "me-1" over the recording bridge) with the controller's favourites
// window: kinds, controls, texts, preferences, the lock, rooms, participants, states, layout and
// what it paints.

#include "NDFavoritePopover.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>
#include <memory>

#include "NDAttendee.h"
#include "NDClickableLabel.h"
#include "NDController.h"
#include "NDControlsListView.h"
#include "NDFavoritePopoverTestSupport.h"
#include "NDFavoritesRowWidget.h"
#include "NDImage.h"
#include "NDImageButton.h"
#include "NDImageTestSupport.h"
#include "NDLog.h"
#include "NDPopoverButton.h"
#include "NDSettings.h"
#include "NDTestSupport.h"

namespace
{
// The table calls NDFavoritePopoverPlace directly, so no window or real screen takes part.
// Together the rows show the order of choice: right of the row, then left of it, then beside the
// pointer. The vertical place follows the row's anchors in all three, kept at least 20 px below
// the screen's top and with the whole height above its bottom.
TEST(NDFavoritePopoverPlacementTest, OpensBesideTheRowInsideTheScreen)
{
    // The two anchors are the row's left and right points in screen coordinates. The pointer
    // matters only in the rows where neither side has room. arrowOnLeft is true when the popover
    // lies right of its anchor, because the arrow sits on the side facing it.
    struct Case
    {
        const char* name;
        QRect avail;
        QPoint pointer;
        QPoint left;
        QPoint right;
        QSize size;
        QPoint position;
        bool arrowOnLeft;
    };
    const QRect screen(0, 0, 1920, 1080);
    const QSize popover(400, 345);
    // The pointer's y differs from the anchors' 500 on purpose of the check: a rule that centred
    // on the pointer would give 640 - 172.5, so 467, where the table expects 327.
    const QPoint pointer(700, 640);
    const Case cases[] = {
        // 500 - 172.5 truncated toward zero; opens right of the row, 10 px off the anchor.
        {"room on the right", screen, pointer, {300, 500}, {600, 500}, popover, {610, 327}, true},
        // 1700 + 400 passes 1920: left of the left anchor, 10 px off it.
        {"no room on the right",
         screen,
         pointer,
         {1400, 500},
         {1700, 500},
         popover,
         {990, 327},
         false},
        // Exactly at the right edge does not fit (strictly before it).
        {"ends on the right edge",
         screen,
         pointer,
         {1200, 500},
         {1520, 500},
         popover,
         {790, 327},
         false},
        {"one short of the right edge",
         screen,
         pointer,
         {1200, 500},
         {1519, 500},
         popover,
         {1529, 327},
         true},
        {"raised to the top margin",
         screen,
         pointer,
         {300, 100},
         {600, 100},
         popover,
         {610, 20},
         true},
        {"kept inside the bottom",
         screen,
         pointer,
         {300, 1000},
         {600, 1000},
         popover,
         {610, 735},
         true},
        // Odd height: 500 - 172.5 and 500 - 173.5 truncate to 327 and 326.
        {"odd height", screen, pointer, {300, 500}, {600, 500}, {400, 347}, {610, 326}, true},
        // The left anchor is too close to the left edge and the right side has no room: the
        // pointer decides, here opening right of it.
        {"pointer opens right",
         screen,
         {700, 640},
         {100, 500},
         {1700, 500},
         popover,
         {710, 327},
         true},
        {"pointer opens left",
         screen,
         {1800, 640},
         {100, 500},
         {1700, 500},
         popover,
         {1390, 327},
         false},
        // A screen that does not start at the origin: its own edges and margins count.
        {"second screen, right",
         {1920, 100, 1280, 900},
         pointer,
         {2000, 110},
         {2300, 110},
         popover,
         {2310, 120},
         true},
        {"second screen, bottom",
         {1920, 100, 1280, 900},
         pointer,
         {2000, 990},
         {2300, 990},
         popover,
         {2310, 655},
         true},
        {"second screen, left edge falls back",
         {1920, 100, 1280, 900},
         {2500, 400},
         {2000, 500},
         {3000, 500},
         popover,
         {2510, 327},
         true},
    };
    // The clamps with their numbers: an anchor at y 100 gives a negative top, raised to 0 + 20. An
    // anchor at 1000 gives 827, and 827 + 345 passes 1080, so the top becomes 1080 - 345 = 735. On
    // the second screen the same limits are 100 + 20 = 120 and 100 + 900 - 345 = 655.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // For "pointer opens left", 1700 + 400 passes 1920 and 100 - 410 is negative, so the
        // pointer at 1800 takes over. There 1800 + 400 passes the edge too, which leaves 1800 -
        // 400 - 10 = 1390. On the second screen 2000 - 410 = 1590 lies before its left edge at
        // 1920, so the pointer at 2500 gives 2510.
        const NDFavoritePopoverPlacement placement =
            NDFavoritePopoverPlace(c.avail, c.pointer, c.left, c.right, c.size);
        EXPECT_EQ(placement.position, c.position);
        EXPECT_EQ(placement.arrowOnLeft, c.arrowOnLeft);
        // The content rectangle is in the popover's own coordinates, so it starts at (20, 20) on
        // the second screen as well. It depends on the size alone: 400 x 347 gives 360 x 307. The
        // margin around it is where the arrow is painted.
        EXPECT_EQ(placement.contentRect, QRect(20, 20, c.size.width() - 40, c.size.height() - 40));
    }
}

TEST(NDFavoritePopoverPlacementTest, ContentRectangleAndDebugLines)
{
    // The capture has to exist before the placement call, since the lines looked for below are
    // logged during that call.
    NDTestLogCapture log;
    const NDFavoritePopoverPlacement placement =
        NDFavoritePopoverPlace(QRect(0, 0, 1920, 1080), QPoint(700, 640), QPoint(300, 500),
                               QPoint(600, 500), QSize(400, 345));
    EXPECT_EQ(placement.contentRect, QRect(20, 20, 360, 305));
    // These lines report the inputs the rule was given, not its result. PositionAndLayout uses the
    // same line to tell which screen CalculatePosition chose.
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_DEBUG, "avail geometry X=0, Y=0, W=1920, H=1080"));
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_DEBUG, "current mouse pos X=700, Y=640"));
}
}  // namespace

namespace
{
using namespace NDPopoverTest;

// Base of the tests that need real popovers. The tests share one running application and
// controller, so a test that changes controller state puts it back: the display name, the portal
// state and the action state are all returned to what the next test or the next case starts from.
class NDFavoritePopoverSignedIn : public Fixture
{
protected:
    // GoogleTest runs this once before the suite's first test and its counterpart once after the
    // last, not around each test. What is set on the controller in one test is therefore still
    // there in the next.
    static void SetUpTestSuite() { SignedInApplication::Start(); }
    static void TearDownTestSuite() { SignedInApplication::Stop(); }

    NDController* Controller() { return SignedInApplication::Controller(); }
    // The favourites window with its list, so that the popover finds owners' rows.
    NDFavoritesWindow* Favorites(const std::vector<NDContact>& list = {})
    {
        return SignedInApplication::FavoritesWindow(list);
    }
    // The favourites window's calling order: size, position beside the row, geometry, show.
    static void Open(NDFavoritePopover& popover, QPoint left = {50, 300}, QPoint right = {150, 300})
    {
        // The size comes first because the placement needs it. CalculatePosition also has a
        // lasting effect: it stores both anchors and the side of the arrow in the popover, and
        // painting reads them, so it has to run before the popover is shown.
        const QSize size = popover.CalculateSize();
        popover.setGeometry(QRect(popover.CalculatePosition(left, right, size), size));
        popover.show();
        // Showing a widget leaves events waiting in the queue. Handling them here means the
        // geometry and pictures checked by the caller are the settled ones.
        QCoreApplication::processEvents();
    }
    static NDImageButton* Button(NDFavoritePopover& popover, const char* name)
    {
        // The search goes by object name and gives null when the popover built no such button.
        // Tests use the null to prove a control is absent, and those that go on to use the button
        // rely on the popover having it.
        return popover.findChild<NDImageButton*>(QString::fromLatin1(name));
    }
    static QCheckBox* ShareBox(NDFavoritePopover& popover)
    {
        // Null here means that the popover has no share box at all. A box that exists but is
        // switched off by the start-share setting is still found, and is told apart by isHidden.
        return popover.findChild<QCheckBox*>(QStringLiteral("ShareScreenCheckbox"));
    }
    // What a widget paints at a point.
    static QColor PixelOf(QWidget* widget, QPoint at) { return NDTestGrab(*widget).pixelColor(at); }
    static void StartShare(bool enabled)
    {
        // The tests write this setting before they construct the popover that should show its
        // effect. No test here expects a popover that is already open to follow a change.
        NDSettingsWrite(QStringLiteral("external"), QStringLiteral("EnableStartShare"), enabled);
    }
};

// Goes through the kinds a contact can lead to: 0 the user's own room, 1 another owner's room, 2 a
// member, 3 several members, 4 a typed address or legacy system, and -1 when nothing fits. The
// kind then decides which controls exist and how large the popover is.
TEST_F(NDFavoritePopoverSignedIn, KindsAndSizes)
{
    Favorites();
    NDContact shortMember = Member("m-1", "Alpha");
    NDContact longMember = Member("m-2", "Alphonse Bartholomew Carrington-Delacroix");
    NDContact ownRoom = Room("r-me", "me-1", "My Room");
    NDContact othersRoom = Room("r-1", "m-1", "Alpha's Room");
    NDContact extension = OfType(ND_ENTITY_TYPE_EXTENSION_ROOM, "x-4", "4711");
    NDContact otherPortal = OfType(ND_ENTITY_TYPE_OTHER_PORTAL_ROOM, "x-5", "room@other");
    NDContact legacy = OfType(ND_ENTITY_TYPE_LEGACY, "x-3", "h323:10.0.0.1");
    NDContact other = OfType(ND_ENTITY_TYPE_OTHER, "o-6", "Other");
    // The height is fixed per kind while the width follows the buttons, so a row names a width
    // rule instead of a number. Caption widths depend on the font, and fixed widths would tie the
    // long-name row to one machine.
    struct Case
    {
        const char* name;
        NDContact* contact;
        int kind;
        // 0: (primary + 60) wide, 1: (wider button + 60) wide, -1: 0 x 0.
        int widthRule;
        int height;
    };
    const Case cases[] = {
        {"member", &shortMember, 2, 1, 345},
        {"member with a long name", &longMember, 2, 1, 345},
        {"own room", &ownRoom, 0, 0, 325},
        {"another owner's room", &othersRoom, 1, 0, 287},
        {"room by extension", &extension, 4, 1, 365},
        {"room on another portal", &otherPortal, 4, 1, 365},
        {"legacy system", &legacy, 4, 0, 292},
        {"no kind covers it", &other, -1, -1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The third argument forces a member to be painted as a room, and the fourth says that the
        // popover was opened from the search results. Both are off here, as for a plain click in
        // the favourites list.
        NDFavoritePopover popover(c.contact, Controller(), false, false);
        EXPECT_EQ(popover.GetPopoverKind(), c.kind);
        const QSize size = popover.CalculateSize();
        if (c.widthRule < 0)
        {
            EXPECT_EQ(size, QSize(0, 0));
            EXPECT_EQ(popover.GetPrimaryButton(), nullptr);
            EXPECT_EQ(popover.GetSecondaryButton(), nullptr);
            EXPECT_TRUE(popover.findChildren<NDImageButton*>().isEmpty());
            EXPECT_EQ(ShareBox(popover), nullptr);
            // A popover without a kind has no primary button, so the checks below, which
            // dereference it, must not be reached for this row.
            continue;
        }
        ASSERT_NE(popover.GetPrimaryButton(), nullptr);
        int wide = popover.GetPrimaryButton()->width();
        if (c.widthRule == 1 && popover.GetSecondaryButton() != nullptr)
            wide = std::max(wide, popover.GetSecondaryButton()->width());
        // The 60 are 30 px on either side of the button, which starts at x 30. With the least
        // button width of 340 this makes the usual 400.
        EXPECT_EQ(size, QSize(wide + 60, c.height));
        EXPECT_GE(popover.GetPrimaryButton()->width(), 340);
    }
    {
        // Short captions keep the buttons' 340 pixels: the usual 400 x 345.
        NDFavoritePopover popover(&shortMember, Controller(), false, false);
        EXPECT_EQ(popover.CalculateSize(), QSize(400, 345));
    }
    {
        // Both buttons of a member take the wider one's width, each its own height.
        NDFavoritePopover popover(&longMember, Controller(), false, false);
        ASSERT_NE(popover.GetSecondaryButton(), nullptr);
        EXPECT_GT(popover.GetPrimaryButton()->width(), 340);
        EXPECT_EQ(popover.GetPrimaryButton()->width(), popover.GetSecondaryButton()->width());
        EXPECT_EQ(popover.CalculateSize(), QSize(popover.GetPrimaryButton()->width() + 60, 345));
    }

    // Several contacts: the available members only, as popover members.
    NDContact busy = Member("m-3", "Gamma");
    // Status 3 makes Gamma a member the popover does not count as available. Of the three contacts
    // passed in, two remain, and the next assertions check that the filtered list and the list
    // view's model agree on that.
    busy.SetMemberStatus(3);
    NDContacts three{shortMember, busy, Member("m-4", "Delta")};
    NDFavoritePopover several(&three, Controller(), false, false);
    EXPECT_EQ(several.GetPopoverKind(), 3);
    EXPECT_EQ(several.CalculateSize(), QSize(400, 300));
    ASSERT_EQ(several.GetContacts()->size(), 2);
    ASSERT_EQ(several.GetContactsModel()->GetCount(), 2);
    // The model holds copies retyped as popover members, which sets the entries apart from
    // ordinary member rows. UpdateContact has to keep this type when it replaces one of them, as
    // ButtonsFollowStatesAndContacts checks.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(several.GetContactsModel()->GetContactAt(i)->GetEntityType(),
                  ND_ENTITY_TYPE_POPOVER_MEMBER);
    // Gamma stood between the two, so index 1 being m-4 shows that the order of the input is kept
    // and the gap closed.
    EXPECT_EQ(several.GetContactsModel()->GetContactAt(1)->GetEntityID(), QStringLiteral("m-4"));
    ASSERT_NE(several.GetMemberListView(), nullptr);
    EXPECT_EQ(several.GetMemberListView()->objectName(), QStringLiteral("PopoverListView"));
    // The list reaches from y 25 to 225, and the button follows at 234 inside the 300 px height.
    // Its 340 px width equals the least width of a button, so both line up at x 30.
    EXPECT_EQ(several.GetMemberListView()->geometry(), QRect(30, 25, 340, 200));
    EXPECT_EQ(several.GetMemberListView()->count(), 2);
    EXPECT_EQ(several.GetPrimaryButton()->pos(), QPoint(30, 234));
    EXPECT_EQ(ShareBox(several), nullptr);

    // Filtered down to one member: that member's popover.
    NDContacts reduced{busy, Member("m-4", "Delta"), Room("r-2", "m-4", "Delta's Room")};
    // The busy member and the room both drop out, which leaves Delta alone. The kind is chosen
    // after filtering, so a list passed in with three entries still gives the single member's
    // popover with its two buttons.
    NDFavoritePopover single(&reduced, Controller(), false, false);
    EXPECT_EQ(single.GetPopoverKind(), 2);
    EXPECT_EQ(single.GetContacts()->first().GetEntityID(), QStringLiteral("m-4"));

    NDTestLogCapture log;
    NDContacts none;
    {
        // The casts choose between the two constructors: a bare nullptr would fit NDContact* and
        // NDContacts* equally and would not compile. Either null, like an empty list, must leave a
        // popover of kind -1 that can still be measured and painted.
        NDFavoritePopover nullContact(static_cast<NDContact*>(nullptr), Controller(), false, false);
        NDFavoritePopover nullContacts(static_cast<NDContacts*>(nullptr), Controller(), false,
                                       false);
        NDFavoritePopover emptyContacts(&none, Controller(), false, false);
        EXPECT_EQ(nullContact.GetPopoverKind(), -1);
        EXPECT_EQ(emptyContacts.CalculateSize(), QSize(0, 0));
        // Painting an empty popover paints only its frame.
        NDTestGrab(emptyContacts);
    }
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_ERROR, "NULL contact passed"));
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_ERROR, "null contacts passed"));
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_ERROR, "empty contacts passed"));
}

TEST_F(NDFavoritePopoverSignedIn, ControlsOfEachKind)
{
    Favorites();
    // The star: a favourite room of someone else from the favourites list only; never the own.
    NDContact favouriteRoom = Room("r-1", "m-1", "Alpha's Room");
    favouriteRoom.SetIsInMyContacts(true);
    NDContact ownRoom = Room("r-me", "me-1", "My Room");
    ownRoom.SetIsInMyContacts(true);
    struct Star
    {
        const char* name;
        NDContact* contact;
        bool fromSearch;
        bool star;
    };
    // Two conditions have to hold together for the star. The second row changes only the origin
    // and the third only the owner, so each shows one condition failing while the contact is still
    // marked as a favourite.
    for (const Star& s : {Star{"favourites list", &favouriteRoom, false, true},
                          Star{"search results", &favouriteRoom, true, false},
                          Star{"own room", &ownRoom, false, false}})
    {
        SCOPED_TRACE(s.name);
        NDFavoritePopover popover(s.contact, Controller(), false, s.fromSearch);
        NDImageButton* star = Button(popover, "removeContactBtn");
        EXPECT_EQ(star != nullptr, s.star);
        if (star != nullptr)
        {
            EXPECT_EQ(star->toolTip(), QStringLiteral("Remove from contacts"));
            QSignalSpy removed(&popover, &NDFavoritePopover::RemoveFromContacts);
            star->click();
            ASSERT_EQ(removed.size(), 1);
            // The signal hands over a contact pointer, so the spy's argument is unpacked as one
            // and recognised by its ID.
            EXPECT_EQ(removed[0][0].value<NDContact*>()->GetEntityID(), QStringLiteral("r-1"));
        }
    }

    // The own room's icon buttons with their pictures and tooltips.
    for (bool fromSearch : {false, true})
    {
        SCOPED_TRACE(fromSearch ? "from search" : "from favourites");
        NDFavoritePopover popover(&ownRoom, Controller(), false, fromSearch);
        struct Icon
        {
            const char* name;
            const char* tooltip;
            QColor picture;
        };
        for (const Icon& icon : {Icon{"roomDetailsBtn", "Room Settings", kMore},
                                 Icon{"inviteByEmail", "Invite by Email", kMail},
                                 Icon{"lockRoom", "Lock Room", kLockOff}})
        {
            SCOPED_TRACE(icon.name);
            NDImageButton* button = Button(popover, icon.name);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->toolTip(), QString::fromLatin1(icon.tooltip));
            EXPECT_EQ(button->size(), QSize(62, 34));
            EXPECT_EQ(button->cursor().shape(), Qt::PointingHandCursor);
            EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
            // From the search results the lock button is disabled, so its picture is left out of
            // the colour comparison. Its tooltip, size, cursor and focus policy are checked in
            // both states.
            if (button->isEnabled())
            {
                EXPECT_EQ(PixelOf(button, {31, 17}), icon.picture);
            }
        }
        EXPECT_EQ(Button(popover, "lockRoom")->isEnabled(), !fromSearch);
        EXPECT_TRUE(Button(popover, "roomDetailsBtn")->isEnabled());
        ASSERT_NE(popover.GetParticipantsArea(), nullptr);
        EXPECT_EQ(popover.GetParticipantsArea()->geometry(), QRect(10, 282, 180, 27));
        EXPECT_EQ(popover.GetParticipantsArea()->toolTip(),
                  QStringLiteral("Your room is currently empty of participants"));
        QSignalSpy details(&popover, &NDFavoritePopover::DisplayRoomDetails);
        QSignalSpy invite(&popover, &NDFavoritePopover::InviteByEmail);
        Button(popover, "roomDetailsBtn")->click();
        Button(popover, "inviteByEmail")->click();
        ASSERT_EQ(details.size(), 1);
        // The pointer is the address of the popover's own stored contact, not of the contact given
        // to the constructor by the test. A receiver may use it only as long as the popover keeps
        // that entry. InviteByEmail passes the room's ID as text and has no such limit.
        EXPECT_EQ(details[0][0].value<NDContact*>(), &popover.GetContacts()->first());
        ASSERT_EQ(invite.size(), 1);
        EXPECT_EQ(invite[0][0].toString(), QStringLiteral("r-me"));
    }
    {
        // Works on a copy, because ownRoom has to stay unlocked for the share box checks further
        // down.
        NDContact locked = ownRoom;
        locked.SetIsLocked(true);
        NDFavoritePopover popover(&locked, Controller(), false, false);
        EXPECT_TRUE(popover.IsRoomLocked());
        EXPECT_EQ(Button(popover, "lockRoom")->toolTip(), QStringLiteral("Unlock Room"));
        EXPECT_EQ(PixelOf(Button(popover, "lockRoom"), {31, 17}), kLockOn);
    }

    // Badges of another owner's room: the first matching condition only.
    struct Badge
    {
        const char* name;
        bool locked;
        bool full;
        bool pin;
        QColor badge;
        const char* tooltip;
        bool clickable;
    };
    const Badge badges[] = {
        {"locked with a PIN", true, false, true, kLockBadge,
         "This room is locked. Connecting to it at this point is impossible.", false},
        {"full with a PIN", false, true, true, kFullBadge,
         "This room is full. Connecting to it at this point is impossible.", true},
        {"PIN only", false, false, true, kPinBadge, "This room requires a pin to connect to.",
         true},
        {"nothing", false, false, false, kGreen, "", true},
    };
    for (const Badge& b : badges)
    {
        SCOPED_TRACE(b.name);
        NDContact room = Room("r-1", "m-1", "Alpha's Room");
        room.SetIsLocked(b.locked);
        // In these tests room status 2 stands for a full room and 1 for one that can take more
        // participants.
        room.SetRoomStatus(b.full ? 2 : 1);
        room.SetHasPIN(b.pin);
        // The badge goes with the popover, as every picture handle of its buttons.
        const int64_t handlesBefore = NDImage::LiveHandleCount();
        // Held by pointer so that it can be destroyed before the handle count is compared. As a
        // plain local it would live to the end of the loop body, and its pictures would still be
        // counted.
        auto popover = std::make_unique<NDFavoritePopover>(&room, Controller(), false, false);
        NDPopoverButton* join = popover->GetPrimaryButton();
        ASSERT_NE(join, nullptr);
        EXPECT_EQ(join->toolTip(), QString::fromLatin1(b.tooltip));
        // The badge at (5, 5, 29, 29), the button's own picture around it.
        const QImage grab = NDTestGrab(*join);
        // A badge 29 px wide starting at 5 covers pixels 5 to 33, so (33, 33) is its last corner
        // and (34, 34) already belongs to the button.
        EXPECT_EQ(grab.pixelColor(5, 5), b.badge);
        EXPECT_EQ(grab.pixelColor(33, 33), b.badge);
        // Without a badge the expected colour is the button's own green, and the pixel beyond the
        // corner is green too. The check for a different colour makes sense only when a badge was
        // drawn.
        if (b.badge != kGreen)
        {
            EXPECT_NE(grab.pixelColor(34, 34), b.badge);
        }
        // A full room that is not locked may still be entered: CanEnterRoom alone decides.
        EXPECT_EQ(join->IsClickable(), b.clickable);
        popover.reset();
        EXPECT_EQ(NDImage::LiveHandleCount(), handlesBefore);
    }
    {
        // The own room's join button is never decorated.
        NDContact locked = ownRoom;
        // Sets all three conditions that would decorate another owner's room. The button must stay
        // plain and clickable, so the owner can enter the room even when it is locked and full.
        locked.SetIsLocked(true);
        locked.SetHasPIN(true);
        locked.SetRoomStatus(2);
        NDFavoritePopover popover(&locked, Controller(), false, false);
        EXPECT_EQ(popover.GetPrimaryButton()->toolTip(), QString());
        EXPECT_EQ(NDTestGrab(*popover.GetPrimaryButton()).pixelColor(15, 15), kGreen);
        EXPECT_TRUE(popover.GetPrimaryButton()->IsClickable());
    }

    // The share box for kinds 0, 1, 2 and 4, shown only with start-share enabled.
    NDContact member = Member("m-1", "Alpha");
    NDContact legacy = OfType(ND_ENTITY_TYPE_LEGACY, "x-3", "h323:10.0.0.1");
    NDContacts several{member, Member("m-4", "Delta")};
    for (bool enabled : {true, false})
    {
        StartShare(enabled);
        for (NDContact* contact : {&ownRoom, &favouriteRoom, &member, &legacy})
        {
            SCOPED_TRACE(contact->GetDisplayName().toStdString() +
                         (enabled ? " with start-share" : " without"));
            NDFavoritePopover popover(contact, Controller(), false, false);
            QCheckBox* box = ShareBox(popover);
            ASSERT_NE(box, nullptr);
            // The box itself holds nothing but 73 spaces. The words beside it are not its own
            // text, which is why the painting tests look for them by counting pixels in the
            // popover's picture.
            EXPECT_EQ(box->text(), QString(73, QLatin1Char(' ')));
            // The popover is never shown here, so isVisible would be false in both rounds.
            // isHidden tells whether the box itself was hidden, whatever the state of its parent.
            EXPECT_EQ(box->isHidden(), !enabled);
        }
        NDFavoritePopover group(&several, Controller(), false, false);
        EXPECT_EQ(ShareBox(group), nullptr);
    }
}

// A button's caption exists in two forms: rich text for the label and plain text for measuring. A
// member's name comes from outside and must stay plain characters in both, whether it contains
// HTML or one of the template's own markers.
TEST_F(NDFavoritePopoverSignedIn, ActionTextsNameTheMemberAsText)
{
    Favorites();
    const QString roomTemplate = QStringLiteral("Connect to [MEMBER]'s {BOLD}Room{ENDBOLD}");
    NDContact alpha = Member("m-1", "Alpha");
    NDFavoritePopover popover(&alpha, Controller(), false, false);
    const QString caption = popover.GetPrimaryButton()->GetText();
    // The style attribute may hold other properties around the bold weight, so the pattern fixes
    // the words and the span but leaves the rest of the style open.
    const QRegularExpression rich(QStringLiteral(
        "^Connect to Alpha's <span style=\"[^\"]*font-weight:bold;[^\"]*\">Room</span>$"));
    EXPECT_TRUE(rich.match(caption).hasMatch()) << caption.toStdString();
    EXPECT_EQ(popover.GetPrimaryButton()->GetLabel()->text(), caption);
    // With true the markers are dropped and the plain wording is returned. With false the marked
    // part is wrapped in a styled span.
    EXPECT_EQ(NDFavoritePopover::FormatActionText(roomTemplate, &alpha, true),
              QStringLiteral("Connect to Alpha's Room"));
    EXPECT_TRUE(popover.GetSecondaryButton()->GetText().startsWith(
        QStringLiteral("Connect with Alpha <span")));

    // Measured on the plain text: a name long enough to pass the 340 pixels' minimum.
    NDContact longName = Member("m-2", "Alphonse Bartholomew Carrington-Delacroix");
    NDFavoritePopover wide(&longName, Controller(), false, false);
    // The width is taken from the plain wording, because the span's tags would otherwise count as
    // characters. Both captions are measured since the two buttons share one width: the wider text
    // plus 20 px, which the popover then widens by another 60.
    const int plain = NDPopoverButton::getTextExtent(
                          QStringLiteral("Connect to Alphonse Bartholomew Carrington-Delacroix's "
                                         "Room"))
                          .width();
    const int directly =
        NDPopoverButton::getTextExtent(QStringLiteral("Connect with Alphonse Bartholomew "
                                                      "Carrington-Delacroix Directly"))
            .width();
    EXPECT_EQ(wide.GetPrimaryButton()->width(), std::max(plain, directly) + 20);

    // A name with markup shows its characters: the label's rich text reads as the name.
    NDContact markup = Member("m-3", "<b>x</b><img src=\"/etc/hostname\">");
    NDFavoritePopover shown(&markup, Controller(), false, false);
    QTextDocument document;
    // QTextDocument reads the caption as rich text, much as the label does. Getting the name back
    // with its tags as characters shows that it was escaped; an unescaped name would have turned
    // into bold text and an image.
    document.setHtml(shown.GetPrimaryButton()->GetLabel()->text());
    EXPECT_EQ(document.toPlainText(),
              QStringLiteral("Connect to <b>x</b><img src=\"/etc/hostname\">'s Room"));
    EXPECT_FALSE(shown.GetPrimaryButton()->GetText().contains(QStringLiteral("<img")));
    // A name holding a marker stays text too.
    NDContact marker = Member("m-4", "{BOLD}y");
    EXPECT_EQ(NDFavoritePopover::FormatActionText(roomTemplate, &marker, true),
              QStringLiteral("Connect to {BOLD}y's Room"));
    EXPECT_TRUE(NDFavoritePopover::FormatActionText(roomTemplate, &marker, false)
                    .startsWith(QStringLiteral("Connect to {BOLD}y's <span")));
}

// Two sources feed the mute flags: the stored preferences, written by the toggles, and the share
// box, which overrides them while it is ticked. The test follows the flags, the tooltips and the
// stored values together, since ticking the box must change the first two and leave the last
// alone.
TEST_F(NDFavoritePopoverSignedIn, MutePreferencesAndTheShareBox)
{
    Favorites();
    NDContact alpha = Member("m-1", "Alpha");
    {
        NDFavoritePopover popover(&alpha, Controller(), false, false);
        NDImageButton* camera = Button(popover, "muteCameraButton");
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->toolTip(), QStringLiteral("Camera ON upon connection"));
        camera->click();
        EXPECT_TRUE(popover.GetMuteCamera());
        EXPECT_EQ(camera->toolTip(), QStringLiteral("Camera OFF upon connection"));
        EXPECT_EQ(NDTestConfigParserRead("callPref", "cameraMute"), "true");
        camera->click();
        EXPECT_EQ(NDTestConfigParserRead("callPref", "cameraMute"), "false");
        // A toggle writes its own key and no other. A key that was never written reads as
        // "<missing>" through this helper, which is different from a stored "false".
        EXPECT_EQ(NDTestConfigParserRead("callPref", "micMute"), "<missing>");
        Button(popover, "muteMicButton")->click();
        EXPECT_EQ(NDTestConfigParserRead("callPref", "micMute"), "true");
    }
    {
        // A popover opened afterwards shows what is stored.
        NDFavoritePopover popover(&alpha, Controller(), false, false);
        EXPECT_FALSE(popover.GetMuteCamera());
        EXPECT_TRUE(popover.GetMuteMic());
        EXPECT_FALSE(popover.GetMuteSpeaker());
        EXPECT_EQ(Button(popover, "muteCameraButton")->toolTip(),
                  QStringLiteral("Camera ON upon connection"));
        EXPECT_EQ(Button(popover, "muteMicButton")->toolTip(),
                  QStringLiteral("Microphone OFF upon connection"));
        EXPECT_EQ(Button(popover, "muteSpeakerButton")->toolTip(),
                  QStringLiteral("Speaker ON upon connection"));

        // Ticking the box turns everything off upon connection, without storing it.
        QCheckBox* box = ShareBox(popover);
        // Before the click just the microphone was off, so the camera and speaker flags show the
        // override. The stored values read afterwards are still those of the toggles.
        box->click();
        EXPECT_TRUE(popover.GetMuteCamera());
        EXPECT_TRUE(popover.GetMuteMic());
        EXPECT_TRUE(popover.GetMuteSpeaker());
        EXPECT_EQ(Button(popover, "muteSpeakerButton")->toolTip(),
                  QStringLiteral("Speaker OFF upon connection"));
        EXPECT_EQ(NDTestConfigParserRead("callPref", "cameraMute"), "false");
        EXPECT_EQ(NDTestConfigParserRead("callPref", "speakerMute"), "<missing>");

        // A join carries the four flags.
        QSignalSpy joins(&popover, &NDFavoritePopover::JoinRoom);
        QTest::mouseClick(popover.GetPrimaryButton(), Qt::LeftButton);
        ASSERT_EQ(joins.size(), 1);
        EXPECT_EQ(joins[0][0].value<NDContact*>()->GetEntityID(), QStringLiteral("m-1"));
        // Argument 0 is the contact. Arguments 1 to 3 are the camera, microphone and speaker
        // flags, and 4 says whether to share the screen. All are true here because the box is
        // ticked.
        for (int i = 1; i <= 4; ++i) EXPECT_TRUE(joins[0][i].toBool()) << i;

        // Cleared: the stored preferences again.
        box->click();
        // The mixed result of off, on, off shows that clearing the box goes back to the individual
        // preferences and does not simply clear all three flags.
        EXPECT_FALSE(popover.GetMuteCamera());
        EXPECT_TRUE(popover.GetMuteMic());
        EXPECT_FALSE(popover.GetMuteSpeaker());
        EXPECT_EQ(Button(popover, "muteCameraButton")->toolTip(),
                  QStringLiteral("Camera ON upon connection"));
    }
    // Only a stored true counts.
    NDSettingsWrite(QStringLiteral("callPref"), QStringLiteral("speakerMute"),
                    QStringLiteral("garbage"));
    {
        NDFavoritePopover popover(&alpha, Controller(), false, false);
        EXPECT_FALSE(popover.GetMuteSpeaker());
    }
}

// Follows the same flags through each way of connecting: direct call, join, instant share, a
// member's own room and the invitation. They are read at the click, so a toggle made between two
// clicks shows up in the second signal.
TEST_F(NDFavoritePopoverSignedIn, EveryConnectCarriesTheCurrentFlags)
{
    Favorites();
    // One preference is stored in advance so that the three flags differ. With false, true, false
    // a signal that mixed up their order would fail, which equal flags would not reveal.
    NDSettingsWrite(QStringLiteral("callPref"), QStringLiteral("micMute"), true);
    using Args = QList<QVariant>;
    // Checks three arguments in a row, beginning at the given index. The share flag after them is
    // checked apart, and JoinRoomInstantShare is checked without it.
    auto expectFlags = [](const Args& args, int first, bool camera, bool mic, bool speaker)
    {
        EXPECT_EQ(args[first].toBool(), camera);
        EXPECT_EQ(args[first + 1].toBool(), mic);
        EXPECT_EQ(args[first + 2].toBool(), speaker);
    };
    NDContact alpha = Member("m-1", "Alpha");
    NDFavoritePopover member(&alpha, Controller(), false, false);
    QSignalSpy calls(&member, &NDFavoritePopover::CallDirect);
    QSignalSpy joins(&member, &NDFavoritePopover::JoinRoom);
    QSignalSpy instant(&member, &NDFavoritePopover::JoinRoomInstantShare);
    QTest::mouseClick(member.GetSecondaryButton(), Qt::LeftButton);
    ASSERT_EQ(calls.size(), 1);
    expectFlags(calls[0], 1, false, true, false);
    EXPECT_FALSE(calls[0][4].toBool());
    Button(member, "muteSpeakerButton")->click();
    QTest::mouseClick(member.GetPrimaryButton(), Qt::LeftButton);
    ASSERT_EQ(joins.size(), 1);
    expectFlags(joins[0], 1, false, true, true);
    EXPECT_FALSE(joins[0][4].toBool());
    // Called directly, without going through a button. It emits its own signal and must carry the
    // flags as they stand after the speaker toggle above.
    member.OnClickedJoinRoomWithInstantShare();
    ASSERT_EQ(instant.size(), 1);
    expectFlags(instant[0], 1, false, true, true);
    // A room of the member: its own button joins that room.
    member.AddContactToList(Room("r-1", "m-1", "Alpha's Room"));
    // The buttons are indexed directly below, so the test has to stop here if the room was not
    // accepted.
    ASSERT_EQ(member.GetOwnedRoomButtons().size(), 1u);
    // The tick lies between adding the room and clicking its button. The room button therefore
    // reports all three flags as on and sharing as true, which shows that it reads the current
    // state and not the state at its creation.
    ShareBox(member)->click();
    QTest::mouseClick(member.GetOwnedRoomButtons()[0], Qt::LeftButton);
    ASSERT_EQ(joins.size(), 2);
    EXPECT_EQ(joins[1][0].value<NDContact*>()->GetEntityID(), QStringLiteral("r-1"));
    expectFlags(joins[1], 1, true, true, true);
    EXPECT_TRUE(joins[1][4].toBool());

    // A typed room address joins through its second button.
    NDContact extension = OfType(ND_ENTITY_TYPE_EXTENSION_ROOM, "x-4", "4711");
    NDFavoritePopover typed(&extension, Controller(), false, false);
    QSignalSpy typedJoins(&typed, &NDFavoritePopover::JoinRoom);
    QSignalSpy typedCalls(&typed, &NDFavoritePopover::CallDirect);
    // The roles are the reverse of a member's: here the second button joins and the first calls
    // directly, while for a member the first joins and the second calls.
    QTest::mouseClick(typed.GetSecondaryButton(), Qt::LeftButton);
    QTest::mouseClick(typed.GetPrimaryButton(), Qt::LeftButton);
    ASSERT_EQ(typedJoins.size(), 1);
    EXPECT_EQ(typedJoins[0][0].value<NDContact*>()->GetEntityID(), QStringLiteral("x-4"));
    // The speaker toggle above stored its flag: a new popover starts from it.
    expectFlags(typedJoins[0], 1, false, true, true);
    ASSERT_EQ(typedCalls.size(), 1);

    // The conference of several contacts: all of them, never shared upon connection.
    NDContacts group{alpha, Member("m-4", "Delta")};
    NDFavoritePopover several(&group, Controller(), false, false);
    QSignalSpy invites(&several, &NDFavoritePopover::InviteToRoom);
    QTest::mouseClick(several.GetPrimaryButton(), Qt::LeftButton);
    ASSERT_EQ(invites.size(), 1);
    NDContacts* invited = invites[0][0].value<NDContacts*>();
    // The signal passes the popover's own filtered list, not a copy and not the list given to the
    // constructor. It is valid only while the popover lives.
    ASSERT_EQ(invited, several.GetContacts());
    ASSERT_EQ(invited->size(), 2);
    EXPECT_EQ((*invited)[1].GetEntityID(), QStringLiteral("m-4"));
    // It has no toggles (they come with the share box): nothing is off upon connection.
    expectFlags(invites[0], 1, false, false, false);
    EXPECT_FALSE(invites[0][4].toBool());
}

// The room's owner is named from the owner's row; the user's own room names the user even when
// the list holds no row of the user's own entry.
TEST_F(NDFavoritePopoverSignedIn, TheRoomOwnerLineNamesTheOwner)
{
    // The controller is shared by the whole suite, so its name is saved and put back at the end.
    // The loop uses EXPECT and not ASSERT, so a failing row cannot skip the restoring line.
    const QString before = Controller()->GetDisplayName();
    Controller()->SetDisplayName(QStringLiteral("Alice"));
    struct Row
    {
        std::vector<NDContact> list;
        const char* owner;
        const char* line;
    };
    // The rows give the order of the lookup. The owner's row wins, even for the user: "Me" is
    // shown although the controller says "Alice". Without a row the user's own ID falls back to
    // the controller's name, and an unknown owner gives "Not Available".
    const Row rows[] = {
        {{Member("me-1", "Me"), Member("m-1", "Alpha")}, "me-1", "Room Owner: Me"},
        {{Member("m-1", "Alpha")}, "me-1", "Room Owner: Alice"},
        {{Member("m-1", "Alpha")}, "m-1", "Room Owner: Alpha"},
        {{Member("m-1", "Alpha")}, "m-9", "Room Owner: Not Available"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.line);
        // The list is set before the popover is built, because the popover finds the owner's name
        // in the rows of this window.
        Favorites(row.list);
        NDContact room = Room("r-1", row.owner, "The Room");
        NDFavoritePopover popover(&room, Controller(), false, false);
        EXPECT_TRUE(popover.GetDetailLines().contains(QString::fromLatin1(row.line)))
            << popover.GetDetailLines().join(QStringLiteral(" | ")).toStdString();
    }
    Controller()->SetDisplayName(before);
}

// Covers the two halves of locking. The click asks for the change, disables the button and turns
// its icon for a set time. The answer arrives separately through UpdateRoomLockState, which sets
// the icon and tooltip and passes the state on to the owner's row.
TEST_F(NDFavoritePopoverSignedIn, RoomLockTurnsTheIconAndTellsTheOwnersRow)
{
    NDContact me = Member("me-1", "Me");
    NDFavoritesWindow* window = Favorites({me, Member("m-1", "Alpha")});
    ASSERT_NE(window, nullptr);
    // The row belongs to the room's owner, not to the room, so it is looked up by the member's ID
    // me-1. The window must therefore hold a row for the user.
    NDFavoritesRowWidget* ownerRow = window->GetListContext()->GetRowForEntityID("me-1");
    ASSERT_NE(ownerRow, nullptr);
    NDContact ownRoom = Room("r-me", "me-1", "My Room");
    NDFavoritePopover popover(&ownRoom, Controller(), false, false);
    EXPECT_EQ(popover.GetModelContext(), window->GetListContext());
    // The real rotation: a step every 75 ms for 2 s; shortened below.
    EXPECT_EQ(popover.GetRotationStepInterval(), 75);
    EXPECT_EQ(popover.GetRotationDuration(), 2000);
    // Must come before the clicks: the search for the timer below recognises it by the 10 ms
    // interval, and the upper limit for the ticks follows from 300 / 10.
    popover.SetRotationIntervals(10, 300);
    NDImageButton* lock = Button(popover, "lockRoom");
    QSignalSpy locks(&popover, &NDFavoritePopover::RoomLock);
    int resets = 0;
    int stepsAtReset = -1;
    QObject::connect(&popover, &NDFavoritePopover::RotateIconBack,
                     [&]
                     {
                         ++resets;
                         // The rotation is sampled inside the signal because it reads 0 again once
                         // the turn has ended. One step adds 5, so 30 steps read as 150 here.
                         stepsAtReset = lock->GetRotation() / 5;
                     });
    for (int click = 1; click <= 2; ++click)
    {
        SCOPED_TRACE(click);
        NDTestLogCapture log;
        // The button's steps continue from the earlier run; the image starts upright.
        const int startSteps = std::max(stepsAtReset, 0);
        EXPECT_EQ(lock->GetRotation(), 0);
        lock->click();
        EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_DEBUG, "Lock/Unlock"));
        ASSERT_EQ(locks.size(), click);
        EXPECT_EQ(locks.back()[0].toString(), QStringLiteral("r-me"));
        EXPECT_FALSE(lock->isEnabled());
        // The repeating timer: every tick turns the image one step, once.
        QTimer* steps = nullptr;
        for (QTimer* timer : popover.findChildren<QTimer*>())
            if (!timer->isSingleShot() && timer->interval() == 10)
                steps = timer;
        ASSERT_NE(steps, nullptr);
        int ticks = 0;
        // No events are handled between the click and this connection, so the timer cannot have
        // fired yet and the counter sees every tick.
        auto counter = QObject::connect(steps, &QTimer::timeout, [&] { ++ticks; });
        ASSERT_TRUE(NDTestWaitUntil([&] { return lock->isEnabled(); }, 20000));
        // The counter refers to a variable of this round of the loop. Left connected, it would
        // write to a dead variable when the timer runs again after the next click.
        QObject::disconnect(counter);
        EXPECT_EQ(resets, click);
        EXPECT_GE(ticks, 1);
        // A run of 300 ms with a step every 10 ms allows 30 ticks, and two more are granted for
        // timing. A slow machine may deliver fewer, so the lower limit is just one.
        EXPECT_LE(ticks, 300 / 10 + 2);
        // Compares turning with ticking: a step per tick, no more. A second connection left behind
        // by the first click would turn the icon twice per tick in the second round.
        EXPECT_EQ(stepsAtReset - startSteps, ticks);
        EXPECT_EQ(lock->GetRotation(), 0);
        EXPECT_FALSE(steps->isActive());
    }

    // The state reported back: images, tooltip, and the owner's row told once per report.
    struct Report
    {
        bool locked;
        const char* room;
        bool shownLocked;
        const char* tooltip;
        QColor picture;
    };
    // The second row repeats the first, which shows that a report is passed on even when nothing
    // changed. The last row names a different room: the popover keeps its own state, while the
    // signal and the owner's row still carry the reported one.
    const Report reports[] = {
        {true, "r-me", true, "Unlock Room", kLockOn},
        {true, "r-me", true, "Unlock Room", kLockOn},
        {false, "r-me", false, "Lock Room", kLockOff},
        // Another room: only the owner's row hears of it.
        {true, "r-other", false, "Lock Room", kLockOff},
    };
    int told = 0;
    for (const Report& r : reports)
    {
        SCOPED_TRACE(r.room);
        NDTestLogCapture log;
        QSignalSpy changed(&popover, &NDFavoritePopover::lockStatusChanged);
        popover.UpdateRoomLockState(r.locked, QString::fromLatin1(r.room));
        EXPECT_EQ(popover.IsRoomLocked(), r.shownLocked);
        EXPECT_EQ(lock->toolTip(), QString::fromLatin1(r.tooltip));
        EXPECT_EQ(PixelOf(lock, {31, 17}), r.picture);
        ASSERT_EQ(changed.size(), 1);
        EXPECT_EQ(changed[0][0].toBool(), r.locked);
        int rowRepaints = 0;
        // The row logs this message when it refreshes its status, so the number of messages stands
        // for the number of refreshes. The capture is new for each report, which keeps the count
        // from adding up.
        for (const NDTestLogRecord& record : log.Records("AppGui"))
            if (record.message.rfind("SetStatusMessageAndIcon row widget contact", 0) == 0)
                ++rowRepaints;
        EXPECT_EQ(rowRepaints, 1);
        EXPECT_EQ(ownerRow->GetContact()->GetIsLocked(), r.locked);
        ++told;
    }
    EXPECT_EQ(told, 4);
}

// Rooms that belong to the shown member are added one at a time, as buttons between the first
// button and the direct call. The popover takes them from the stream of contacts itself: it keeps
// the member's rooms, passes over other owners' rooms and rejects contacts that are not rooms.
TEST_F(NDFavoritePopoverSignedIn, AMembersRoomsGrowThePopover)
{
    Favorites();
    NDContact alpha = Member("m-1", "Alpha");
    NDFavoritePopover popover(&alpha, Controller(), false, false);
    Open(popover);
    ASSERT_EQ(popover.size(), QSize(400, 345));
    EXPECT_EQ(popover.GetSecondaryButton()->pos(), QPoint(30, 175));
    NDTestLogCapture log;
    // The popover is already open at this point, so it has to grow and move its buttons while
    // visible.
    popover.AddContactToList(Room("r-1", "m-1", "Alpha's Room"));
    NDContact locked = Room("r-2", "m-1", "Alpha's Other Room");
    locked.SetIsLocked(true);
    locked.UpdateStatusPresentation();
    popover.AddContactToList(locked);
    // Someone else's room, silently; a member, with an error.
    popover.AddContactToList(Room("r-3", "m-9", "Not Alpha's"));
    popover.AddContactToList(Member("m-2", "Beta"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_ERROR,
                                  "Non-Room submitted to list of owned rooms by member"));
    int errors = 0;
    for (const NDTestLogRecord& record : log.Records("AppGui")) errors += record.level == 1;
    // Four contacts were added and one error is expected, for the member. Counting the errors
    // shows that the foreign room was passed over without one.
    EXPECT_EQ(errors, 1);
    const auto& rooms = popover.GetOwnedRoomButtons();
    ASSERT_EQ(rooms.size(), 2u);
    EXPECT_EQ(rooms[0]->pos(), QPoint(30, 175));
    EXPECT_EQ(rooms[1]->pos(), QPoint(30, 226));
    // Each room takes 51 px: the buttons stand at 175 and 226, and the direct call moves from 175
    // to 277. Two rooms add 102 px, so the height goes from 345 to 447 and the content from 305 to
    // 407.
    EXPECT_EQ(popover.size(), QSize(400, 447));
    EXPECT_EQ(popover.GetContentRect(), QRect(20, 20, 360, 407));
    EXPECT_EQ(popover.GetSecondaryButton()->pos(), QPoint(30, 277));
    EXPECT_TRUE(rooms[0]->IsClickable());
    EXPECT_FALSE(rooms[1]->IsClickable());
    EXPECT_EQ(NDTestGrab(*rooms[1]).pixelColor(10, 10), kLockBadge);
    EXPECT_TRUE(rooms[0]->GetText().contains(QStringLiteral("Alpha's Room")));
    EXPECT_TRUE(rooms[0]->isVisible());
    QSignalSpy joins(&popover, &NDFavoritePopover::JoinRoom);
    QTest::mouseClick(rooms[0], Qt::LeftButton);
    // The locked room's button is clicked as well, yet the spy must hold one join. A button that
    // is not clickable has to swallow the mouse click, not merely look disabled.
    QTest::mouseClick(rooms[1], Qt::LeftButton);
    ASSERT_EQ(joins.size(), 1);
    EXPECT_EQ(joins[0][0].value<NDContact*>()->GetEntityID(), QStringLiteral("r-1"));
}

// Participants are shown in two ways. The own room keeps a count with a line and a tooltip naming
// them, while the popover of several contacts adds each one to its list as an entry.
TEST_F(NDFavoritePopoverSignedIn, ParticipantsOfTheOwnRoomAndOfAList)
{
    Favorites();
    NDContact ownRoom = Room("r-me", "me-1", "My Room");
    NDFavoritePopover own(&ownRoom, Controller(), false, false);
    EXPECT_EQ(own.GetParticipantsLine(), QStringLiteral("Participants: None"));
    for (const char* name : {"A", "B", "C"})
    {
        NDAttendee participant;
        participant.SetDisplayName(QString::fromLatin1(name));
        participant.SetUri(QStringLiteral("uri-") + QString::fromLatin1(name));
        own.AddRoomParticipant(participant);
    }
    EXPECT_EQ(own.GetParticipantsArea()->toolTip(),
              QStringLiteral("Participants in Room:\r\n\r\n- A\r\n- B\r\n- C\r\n"));
    EXPECT_EQ(own.GetParticipantCount(), 3);
    EXPECT_EQ(own.GetParticipantsLine(), QStringLiteral("Participants: 3"));

    NDContacts group{Member("m-1", "Alpha"), Member("m-4", "Delta")};
    NDFavoritePopover several(&group, Controller(), false, false);
    NDContactsModel* model = several.GetContactsModel();
    // Puts the list into the state of an empty conference: a single "NONE" entry standing for
    // nobody. The first real participant must replace it, so two additions leave two entries and
    // not three.
    model->Clear();
    NDContact none = OfType(ND_ENTITY_TYPE_POPOVER_ENTRY, "NONE", "None");
    model->AddContact(&none);
    for (const char* name : {"A", "B"})
    {
        NDAttendee participant;
        participant.SetDisplayName(QString::fromLatin1(name));
        participant.SetUri(QStringLiteral("uri-") + QString::fromLatin1(name));
        several.AddRoomParticipant(participant);
    }
    ASSERT_EQ(model->GetCount(), 2);
    // An entry made from a participant takes the URI as its ID and the display name as its text.
    EXPECT_EQ(model->GetContactAt(0)->GetEntityID(), QStringLiteral("uri-A"));
    EXPECT_EQ(model->GetContactAt(1)->GetEntityID(), QStringLiteral("uri-B"));
    EXPECT_EQ(model->GetContactAt(1)->GetDisplayName(), QStringLiteral("B"));
    EXPECT_EQ(model->GetContactAt(0)->GetEntityType(), ND_ENTITY_TYPE_POPOVER_ENTRY);
    EXPECT_EQ(several.GetMemberListView()->count(), 2);
    EXPECT_EQ(several.GetParticipantCount(), 2);
}

// Whether a button can be clicked depends on the contact and on the controller. Each case is
// checked when ready, while connectivity is being restored, and in a room, with the return to
// ready after each, so a button that stays disabled is noticed too.
TEST_F(NDFavoritePopoverSignedIn, ButtonsFollowStatesAndContacts)
{
    Favorites();
    NDContact ownRoom = Room("r-me", "me-1", "My Room");
    NDContact openRoom = Room("r-1", "m-1", "Open");
    NDContact lockedRoom = Room("r-2", "m-1", "Locked");
    lockedRoom.SetIsLocked(true);
    NDContact fullRoom = Room("r-3", "m-1", "Full");
    fullRoom.SetRoomStatus(2);
    NDContact alpha = Member("m-1", "Alpha");
    NDContact away = Member("m-2", "Away");
    away.SetMemberMode(2);
    // The type is an extension room, whatever the variable is called. That is why this case has a
    // second button, which the legacy type does not count towards its width in KindsAndSizes.
    NDContact legacy = OfType(ND_ENTITY_TYPE_EXTENSION_ROOM, "x-4", "4711");
    NDContacts group{alpha, Member("m-4", "Delta")};
    struct Case
    {
        const char* name;
        NDContact* contact;
        bool primary;   // clickable when ready
        int secondary;  // -1 no such button
    };
    // Away and full show what does not block: an away member's room can still be joined though a
    // direct call cannot, and a full room stays open to a click. The null contact selects the
    // popover of the group.
    const Case cases[] = {
        {"own room", &ownRoom, true, -1},        {"open room", &openRoom, true, -1},
        {"locked room", &lockedRoom, false, -1}, {"full room", &fullRoom, true, -1},
        {"available member", &alpha, true, 1},   {"away member", &away, true, 0},
        {"typed address", &legacy, true, 1},     {"several", nullptr, true, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<NDFavoritePopover> popover(
            c.contact != nullptr ? new NDFavoritePopover(c.contact, Controller(), false, false)
                                 : new NDFavoritePopover(&group, Controller(), false, false));
        EXPECT_EQ(popover->GetPrimaryButton()->IsClickable(), c.primary);
        if (c.secondary >= 0)
        {
            EXPECT_EQ(popover->GetSecondaryButton()->IsClickable(), c.secondary == 1);
        }
        Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY);
        // Lets the popover react before the buttons are read, in case the change reaches it
        // through the event queue. The same holds for the other state changes below.
        QCoreApplication::processEvents();
        EXPECT_FALSE(popover->GetPrimaryButton()->IsClickable());
        if (c.secondary >= 0)
        {
            EXPECT_FALSE(popover->GetSecondaryButton()->IsClickable());
        }
        // Back to signed in, both to see the buttons recover and because the following cases start
        // from this shared state.
        Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
        QCoreApplication::processEvents();
        EXPECT_EQ(popover->GetPrimaryButton()->IsClickable(), c.primary);
        if (c.secondary >= 0)
        {
            EXPECT_EQ(popover->GetSecondaryButton()->IsClickable(), c.secondary == 1);
        }
        // In a call nothing is.
        Controller()->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_ROOM);
        QCoreApplication::processEvents();
        EXPECT_FALSE(popover->GetPrimaryButton()->IsClickable());
        Controller()->SetActionState(ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        QCoreApplication::processEvents();
        EXPECT_EQ(popover->GetPrimaryButton()->IsClickable(), c.primary);
        SignedInApplication::DropRequests();
    }

    // The shown contact updated: replaced, and the buttons follow it.
    NDFavoritePopover member(&alpha, Controller(), false, false);
    ASSERT_TRUE(member.GetSecondaryButton()->IsClickable());
    // Starts from a copy with the same ID, which is how the popover recognises the shown contact.
    // The status turns off the direct call and the lock turns off joining the member's room, so
    // both buttons have a reason to change.
    NDContact offline = alpha;
    offline.SetMemberStatus(2);
    offline.SetIsLocked(true);
    member.UpdateContact(&offline);
    EXPECT_EQ(member.GetContacts()->first().GetMemberStatus(), 2);
    EXPECT_FALSE(member.GetSecondaryButton()->IsClickable());
    EXPECT_FALSE(member.GetPrimaryButton()->IsClickable());
    // A null contact has to be accepted without effect; reaching the next line is the check.
    member.UpdateContact(nullptr);
    // Another contact: the member list's copy.
    NDFavoritePopover several(&group, Controller(), false, false);
    NDContact renamed = Member("m-4", "Delta Renamed");
    several.UpdateContact(&renamed);
    EXPECT_EQ(several.GetContactsModel()->GetContactAt(1)->GetDisplayName(),
              QStringLiteral("Delta Renamed"));
    EXPECT_EQ(several.GetContactsModel()->GetContactAt(1)->GetEntityType(),
              ND_ENTITY_TYPE_POPOVER_MEMBER);
    // The update goes to the model behind the list view alone. The popover's own contacts, which
    // the invitation signal carries, keep the name they had at the start.
    EXPECT_EQ(several.GetContacts()->at(1).GetDisplayName(), QStringLiteral("Delta"));
}

TEST_F(NDFavoritePopoverSignedIn, PositionAndLayout)
{
    Favorites();
    NDContact alpha = Member("m-1", "Alpha");
    NDFavoritePopover member(&alpha, Controller(), false, false);
    // The public entry: the screen holding the left anchor and the pointer, through the rule.
    QScreen* screen = QGuiApplication::screenAt(QPoint(300, 400));
    ASSERT_NE(screen, nullptr);
    // The expected place is computed with the same rule from the real screen and pointer, so the
    // test checks what CalculatePosition feeds into the rule and does not depend on the size of
    // the screen.
    const NDFavoritePopoverPlacement expected = NDFavoritePopoverPlace(
        screen->availableGeometry(), QCursor::pos(), {300, 400}, {600, 400}, {400, 345});
    EXPECT_EQ(member.CalculatePosition({300, 400}, {600, 400}, {400, 345}), expected.position);
    EXPECT_EQ(member.IsArrowOnLeft(), expected.arrowOnLeft);
    EXPECT_EQ(member.GetLeftMost(), QPoint(300, 400));
    EXPECT_EQ(member.GetRightMost(), QPoint(600, 400));
    // Off every screen: the primary one.
    NDTestLogCapture log;
    // No screen contains this point. The position returned is ignored, and the logged geometry
    // shows which screen was used instead.
    member.CalculatePosition({-5000, -5000}, {-4700, -5000}, {400, 345});
    const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_DEBUG,
                                  QStringLiteral("avail geometry X=%1, Y=%2, W=%3, H=%4")
                                      .arg(primary.x())
                                      .arg(primary.y())
                                      .arg(primary.width())
                                      .arg(primary.height())
                                      .toStdString()));

    Open(member);
    EXPECT_EQ(member.GetContentRect(), QRect(20, 20, 360, 305));
    EXPECT_EQ(ShareBox(member)->geometry(), QRect(30, 244, 340, 27));
    EXPECT_EQ(member.GetSecondaryButton()->pos(), QPoint(30, 175));
    EXPECT_EQ(Button(member, "muteCameraButton")->geometry(), QRect(242, 285, 30, 30));
    EXPECT_EQ(Button(member, "muteMicButton")->geometry(), QRect(286, 285, 30, 30));
    // The mute buttons keep their x positions in all three kinds checked here, and only their y
    // changes: 285 for a member, 229 for the own room and 225 for another owner's room.
    EXPECT_EQ(Button(member, "muteSpeakerButton")->geometry(), QRect(326, 285, 34, 30));

    NDContact ownRoom = Room("r-me", "me-1", "My Room");
    NDFavoritePopover own(&ownRoom, Controller(), false, false);
    Open(own);
    ASSERT_EQ(own.width(), 400);
    // The icon buttons are laid out from the right edge of the content, 318 + 62 = 380. Each next
    // one starts 63 px further left: its width of 62 and one pixel for the divider, which
    // PaintsTheOwnRoomAndFollowsStates finds at 317, 254 and 191.
    for (auto [name, x] : {std::pair{"roomDetailsBtn", 318}, std::pair{"inviteByEmail", 255},
                           std::pair{"lockRoom", 192}})
        EXPECT_EQ(Button(own, name)->geometry(), QRect(x, 271, 62, 34)) << name;
    EXPECT_EQ(ShareBox(own)->geometry(), QRect(30, 190, 340, 27));
    EXPECT_EQ(Button(own, "muteCameraButton")->geometry(), QRect(242, 229, 30, 30));

    NDContact favouriteRoom = Room("r-1", "m-1", "Alpha's Room");
    favouriteRoom.SetIsInMyContacts(true);
    NDFavoritePopover room(&favouriteRoom, Controller(), false, false);
    Open(room);
    EXPECT_EQ(Button(room, "removeContactBtn")->geometry(), QRect(345, 24, 25, 25));
    EXPECT_EQ(Button(room, "muteCameraButton")->geometry(), QRect(242, 225, 30, 30));
}

// Reads single pixels of the painted popover. They come in pairs, the last pixel of a part and the
// first one beyond it, so a part shifted by one pixel fails.
TEST_F(NDFavoritePopoverSignedIn, PaintsFrameArrowAndContact)
{
    Favorites();
    NDContact alpha = Member("m-1", "Alpha");
    NDFavoritePopover popover(&alpha, Controller(), false, false);
    const QSize size = popover.CalculateSize();
    // The row's left anchor 150 px below the popover's top: the arrow at y 138.
    popover.CalculatePosition({100, 250}, {290, 250}, size);
    // The window is placed by hand, and CalculatePosition above serves only to store the anchors.
    // The arrow's height is the anchor's y less the window's, 250 - 100 = 150, and its top lies 12
    // px higher at 138.
    popover.setGeometry(QRect(QPoint(300, 100), size));
    popover.show();
    QCoreApplication::processEvents();
    // The arrow's expected place is worked out from this position, so nothing below would mean
    // anything if the platform had put the window elsewhere.
    ASSERT_EQ(popover.pos(), QPoint(300, 100));
    const int w = popover.width();
    const int h = popover.height();
    QImage grab = NDTestGrab(popover);
    EXPECT_EQ(grab.pixelColor(5, 5).alpha(), 0);
    EXPECT_EQ(grab.pixelColor(19, 100).alpha(), 0);
    EXPECT_EQ(grab.pixelColor(w - 18, 100).alpha(), 0);
    EXPECT_EQ(grab.pixelColor(200, h - 18).alpha(), 0);
    EXPECT_EQ(grab.pixelColor(200, 19).alpha(), 0);
    const QColor outline(150, 150, 150);
    EXPECT_EQ(grab.pixelColor(20, 100), outline);
    EXPECT_EQ(grab.pixelColor(w - 19, 100), outline);
    EXPECT_EQ(grab.pixelColor(200, 20), outline);
    EXPECT_EQ(grab.pixelColor(200, h - 19), outline);
    EXPECT_EQ(grab.pixelColor(25, 150), kFill);
    // The arrow on the left, 13 x 23 from (8, 138).
    EXPECT_EQ(grab.pixelColor(8, 138), kLeftArrow);
    EXPECT_EQ(grab.pixelColor(19, 160), kLeftArrow);
    EXPECT_EQ(grab.pixelColor(12, 137).alpha(), 0);
    EXPECT_EQ(grab.pixelColor(12, 161).alpha(), 0);
    // The picture: an outline and the member's detail icon.
    EXPECT_EQ(grab.pixelColor(30, 60), outline);
    EXPECT_EQ(grab.pixelColor(39, 39), kMemberIcon);
    EXPECT_EQ(grab.pixelColor(100, 100), kMemberIcon);
    // A member's dividers.
    EXPECT_EQ(grab.pixelColor(200, 54), kDivider);
    EXPECT_EQ(grab.pixelColor(100, 305 - 72), kDivider);
    // The share text below the member's divider, with start-share enabled.
    const QRect shareText(60, 250, 300, 27);
    // Subtracts the pixels in the fill colour from the whole area of 300 x 27. Anything left over
    // was painted on the background, so the check does not depend on the font or the wording. The
    // area starts at x 60, to the right of where the box begins.
    EXPECT_GT(shareText.width() * shareText.height() - NDTestCountColour(grab, kFill, shareText),
              0);

    // Anchored below the lower part: the arrow ends at h - 30.
    popover.CalculatePosition({100, 100 + 400}, {290, 500}, size);
    grab = NDTestGrab(popover);
    EXPECT_EQ(grab.pixelColor(12, h - 31), kLeftArrow);
    EXPECT_EQ(grab.pixelColor(12, h - 30 - 23), kLeftArrow);
    EXPECT_EQ(grab.pixelColor(12, h - 30).alpha(), 0);
    // Opened to the left: the right arrow at w - 20.
    popover.CalculatePosition({700, 250},
                              {QGuiApplication::primaryScreen()->geometry().right(), 250}, size);
    // The right anchor is on the edge of the screen, so the popover has no room there and must
    // open to the left. The colours checked next belong to the right arrow and would be wrong for
    // the other side.
    ASSERT_FALSE(popover.IsArrowOnLeft());
    grab = NDTestGrab(popover);
    EXPECT_EQ(grab.pixelColor(w - 20, 138), kRightArrow);
    EXPECT_EQ(grab.pixelColor(w - 8, 160), kRightArrow);
    EXPECT_EQ(grab.pixelColor(12, 145).alpha(), 0);
    popover.SetSuppressArrow(true);
    grab = NDTestGrab(popover);
    EXPECT_EQ(grab.pixelColor(w - 14, 145).alpha(), 0);
    // Searches the whole picture, so an arrow drawn at some other place would be found as well.
    EXPECT_EQ(NDTestCountColour(grab, kRightArrow) + NDTestCountColour(grab, kLeftArrow), 0);

    // Without start-share: no share text.
    StartShare(false);
    NDFavoritePopover quiet(&alpha, Controller(), false, false);
    Open(quiet);
    grab = NDTestGrab(quiet);
    // With the setting off the same area must be background throughout, which also shows that the
    // hidden box leaves no trace there.
    EXPECT_EQ(NDTestCountColour(grab, kFill, shareText), shareText.width() * shareText.height());
}

TEST_F(NDFavoritePopoverSignedIn, PaintsTheOwnRoomAndFollowsStates)
{
    Favorites();
    NDContact ownRoom = Room("r-me", "me-1", "My Room");
    // Left of the icon buttons, where the participants line begins; the share text's line.
    const QRect participants(30, 284, 150, 20);
    const QRect shareText(60, 198, 300, 22);
    for (bool enabled : {true, false})
    {
        SCOPED_TRACE(enabled ? "start-share" : "no start-share");
        StartShare(enabled);
        NDFavoritePopover own(&ownRoom, Controller(), false, false);
        Open(own);
        ASSERT_EQ(own.width(), 400);
        const QImage grab = NDTestGrab(own);
        for (int x : {317, 254, 191})
        {
            EXPECT_EQ(grab.pixelColor(x, 271), kDivider) << x;
            EXPECT_EQ(grab.pixelColor(x, 304), kDivider) << x;
        }
        EXPECT_EQ(grab.pixelColor(100, 180), kDivider);
        EXPECT_EQ(grab.pixelColor(20, 270), kDivider);
        const int paintedParticipants = participants.width() * participants.height() -
                                        NDTestCountColour(grab, kFill, participants);
        const int paintedShare =
            shareText.width() * shareText.height() - NDTestCountColour(grab, kFill, shareText);
        // Both areas are compared in the two rounds, because the participants line and the share
        // text are painted or left out together with the setting.
        EXPECT_EQ(paintedParticipants > 0, enabled);
        EXPECT_EQ(paintedShare > 0, enabled);
    }

    // Lost connectivity: the member is drawn offline from the next paint on, and stays so.
    NDContact alpha = Member("m-1", "Alpha");
    NDFavoritePopover member(&alpha, Controller(), false, false);
    Open(member);
    EXPECT_EQ(NDTestGrab(member).pixelColor(70, 70), kMemberIcon);
    Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
    QCoreApplication::processEvents();
    // The icon changes although the contact itself was not updated. Its stored status is changed
    // to 2 as well, so signing in again below does not bring the old icon back.
    EXPECT_EQ(NDTestGrab(member).pixelColor(70, 70), kOfflineIcon);
    EXPECT_EQ(member.GetContacts()->first().GetMemberStatus(), 2);
    Controller()->SetPortalState(ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    QCoreApplication::processEvents();
    EXPECT_EQ(NDTestGrab(member).pixelColor(70, 70), kOfflineIcon);

    // Forced to a room (a member row standing for the member's room, which the portal reports
    // with it): painted as one, a member again afterwards.
    NDContact withRoom = Member("m-1", "Alpha");
    // The status belongs to the member's room and is carried by the member's contact. Painting the
    // member as a room takes it from there.
    withRoom.SetRoomStatus(1);
    NDFavoritePopover forced(&withRoom, Controller(), true, false);
    EXPECT_TRUE(forced.IsForcedRoom());
    Open(forced);
    EXPECT_EQ(NDTestGrab(forced).pixelColor(70, 70), kRoomIcon);
    // The contact appears as a room just while it is painted. Its type and detail icon are read
    // after the grab to show that they were put back, since the kind, the buttons and the signals
    // still treat it as a member.
    EXPECT_EQ(forced.GetContacts()->first().GetEntityType(), ND_ENTITY_TYPE_MEMBER);
    EXPECT_EQ(forced.GetContacts()->first().GetDetailIcon(),
              QStringLiteral(":/images/FavoritesWindow-4-2014/detail_contact_available.png"));
    EXPECT_EQ(forced.GetPopoverKind(), 2);
}
}  // namespace
