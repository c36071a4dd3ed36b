// The favourites row: what a grab of it shows per mode, entity type and state (icons, the name's
// place, fill colours, separator lines, the banner, duplicate names, the busy mark, eliding), the
// add button, clicks turned into selection and popover signals, lock changes and the lost
// connectivity, offscreen.

#include "NDFavoritesRowWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "NDContact.h"
#include "NDContactTestSupport.h"
#include "NDFavoritesTestSupport.h"
#include "NDImageButton.h"
#include "NDLog.h"

namespace
{
const QString kIcons = QStringLiteral(":/images/FavoritesWindow-4-2014/");
constexpr QRgb kIconColour = 0x10a010;  // list_contact_available

// Leaves the alpha byte at zero, unlike Qt's qRgb(), which is why the tests mask pixels with
// 0xffffff before they compare. Rgb(231, 231, 231) is 0xe7e7e7.
constexpr QRgb Rgb(int r, int g, int b)
{
    return QRgb((r << 16) | (g << 8) | b);
}

// Member status is not set here, so a test that depends on availability sets it itself or relies
// on the contact being unavailable by default, as the busy test does. The row keeps only a
// pointer, so the returned contact must live in a variable as long as the row is used.
NDContact Contact(int type, const QString& name, const QString& id = QStringLiteral("id-1"))
{
    NDContact contact;
    contact.SetEntityType(type);
    contact.SetEntityID(id);
    contact.SetOwnerID(id);
    contact.SetDisplayName(name);
    contact.SetListIcon(kIcons + QStringLiteral("list_contact_available.png"));
    return contact;
}

// The pixel positions in the tests hold for this size only: separator lines in rows 29 and 30, and
// column 295 to the right of the short names.
QImage Grab(NDFavoritesRowWidget& row)
{
    row.resize(300, 31);
    return NDTestGrab(row);
}

// Sends the event straight to the widget, so the result does not depend on where the real mouse
// pointer is.
void Hover(QWidget& widget, bool in)
{
    if (in)
    {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(&widget, &enter);
    }
    else
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&widget, &leave);
    }
}

// Columns in [from, to) of rows 2 to 27 where anything but the fill was painted.
bool PaintedBetween(const QImage& image, int from, int to, QRgb fill)
{
    // Stopping before row 28 keeps the separator lines in rows 29 and 30 from being taken for
    // text.
    for (int x = from; x < to; ++x)
        for (int y = 2; y < 28; ++y)
            if ((image.pixel(x, y) & 0xffffff) != fill)
                return true;
    return false;
}

class NDFavoritesRowWidgetTest : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so missing pictures show up as
    // one clear failure and not as a series of wrong pixels.
    void SetUp() override { ASSERT_TRUE(pictures.Registered()); }
    // Both helpers are members so that pictures and texts stay in place for the whole test,
    // including the destruction of the rows made in it.
    NDTestFavoritesPictures pictures;
    NDTestEnglishTexts texts;
};

// Checks the horizontal layout by sampling pixels: where the icon sits, that the gap after it is
// empty, where the name begins and whether the separator lines are there.
TEST_F(NDFavoritesRowWidgetTest, IconNameAndLinesByModeAndType)
{
    struct Case
    {
        ContactsModelMode mode;
        int type;
        int iconX;  // -1: no icon
        int nameX;
        bool lines;
    };
    // The last case sets type against mode: a popover member in the favourites list has no icon
    // and starts at 43 - 20 = 23, yet keeps the lines, because those depend on the mode alone.
    const Case cases[] = {
        {ND_CONTACTS_MODEL_FAVORITES, ND_ENTITY_TYPE_MEMBER, 10, 43, true},
        {ND_CONTACTS_MODEL_FAVORITES, ND_ENTITY_TYPE_ROOM, 10, 43, true},
        {ND_CONTACTS_MODEL_SEARCH, ND_ENTITY_TYPE_MEMBER, 40, 73, true},
        {ND_CONTACTS_MODEL_SEARCH, ND_ENTITY_TYPE_ROOM, 40, 73, true},
        {ND_CONTACTS_MODEL_INVITEES, ND_ENTITY_TYPE_INVITEE_MEMBER, 40, 73, true},
        {ND_CONTACTS_MODEL_INVITEE_SEARCH, ND_ENTITY_TYPE_LEGACY, 40, 73, true},
        {ND_CONTACTS_MODEL_POPOVER, ND_ENTITY_TYPE_ROOM, -1, 23, false},
        {ND_CONTACTS_MODEL_POPOVER, ND_ENTITY_TYPE_POPOVER_MEMBER, -1, 3, false},
        {ND_CONTACTS_MODEL_POPOVER, ND_ENTITY_TYPE_POPOVER_ENTRY, -1, 3, false},
        {ND_CONTACTS_MODEL_FAVORITES, ND_ENTITY_TYPE_POPOVER_MEMBER, -1, 23, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.type);
        NDContact contact = Contact(c.type, QStringLiteral("Wallace"));
        // A busy mark would move nothing, but keeps the name's colour apart from the test's.
        contact.SetEntityID(QString());
        NDFavoritesRowWidget row(nullptr, &contact, c.mode);
        const QImage image = Grab(row);
        QRgb fill = Rgb(251, 251, 251);
        // None of these rows is hovered, so a room in the popover shows the darker resting colour,
        // while the popover's own types keep the light one.
        if (c.mode == ND_CONTACTS_MODEL_POPOVER && c.type != ND_ENTITY_TYPE_POPOVER_MEMBER &&
            c.type != ND_ENTITY_TYPE_POPOVER_ENTRY)
            fill = Rgb(231, 231, 231);
        EXPECT_EQ(fill, image.pixel(295, 10) & 0xffffff);
        // Probes the middle of both possible icon places, columns 24 and 54. An icon at 10 covers
        // columns 10 to 38 and one at 40 covers 40 to 68, so just the expected probe may show the
        // icon colour, and with -1 neither may.
        for (int x : {10, 40})
            EXPECT_EQ(x == c.iconX, (image.pixel(x + 14, 14) & 0xffffff) == kIconColour) << x;
        if (c.iconX >= 0)
        {
            // The two opposite corners prove the full 29 by 29 size: an icon at 10 has to reach
            // from (10, 0) to (38, 28).
            EXPECT_EQ(kIconColour, image.pixel(c.iconX, 0) & 0xffffff);
            EXPECT_EQ(kIconColour, image.pixel(c.iconX + 28, 28) & 0xffffff);
        }
        // The first column after the icon, 39 or 69, or the row's left edge where there is no
        // icon. From there up to the name just the fill may be seen.
        const int textFrom = c.iconX >= 0 ? c.iconX + 29 : 0;
        EXPECT_FALSE(PaintedBetween(image, textFrom, c.nameX, fill));
        // "W" starts at its left edge.
        EXPECT_TRUE(PaintedBetween(image, c.nameX, c.nameX + 2, fill));
        // Where no lines are expected the last two pixel rows have to show the fill, so a line
        // drawn by mistake in the popover fails here too.
        const QRgb line = c.lines ? Rgb(234, 234, 234) : fill;
        EXPECT_EQ(line, image.pixel(150, 29) & 0xffffff);
        EXPECT_EQ(line, image.pixel(150, 30) & 0xffffff);
    }
}

TEST_F(NDFavoritesRowWidgetTest, FillColoursByState)
{
    struct Case
    {
        ContactsModelMode mode;
        int type;
        bool hovered;
        bool selected;
        bool enabled;
        QRgb fill;
    };
    // Besides the single states, the cases pin down the priorities: a disabled row stays at 231
    // though it is hovered and selected, a popover member ignores hover and selection, and
    // disabling it still beats its own light colour.
    const Case cases[] = {
        {ND_CONTACTS_MODEL_FAVORITES, 1, false, false, true, Rgb(251, 251, 251)},
        {ND_CONTACTS_MODEL_FAVORITES, 1, true, false, true, Rgb(245, 245, 245)},
        {ND_CONTACTS_MODEL_FAVORITES, 1, false, true, true, Rgb(231, 231, 231)},
        {ND_CONTACTS_MODEL_SEARCH, 2, true, true, true, Rgb(221, 221, 221)},
        {ND_CONTACTS_MODEL_SEARCH, 2, true, true, false, Rgb(231, 231, 231)},
        {ND_CONTACTS_MODEL_POPOVER, 2, false, false, true, Rgb(231, 231, 231)},
        {ND_CONTACTS_MODEL_POPOVER, 2, true, false, true, Rgb(211, 211, 211)},
        {ND_CONTACTS_MODEL_POPOVER, 11, true, true, true, Rgb(251, 251, 251)},
        {ND_CONTACTS_MODEL_POPOVER, 12, false, false, false, Rgb(231, 231, 231)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.type << " hover "
                                        << c.hovered << " selected " << c.selected);
        NDContact contact = Contact(c.type, QStringLiteral("W"));
        NDFavoritesRowWidget row(nullptr, &contact, c.mode);
        // With false this sends a leave event to a row that was never entered, which leaves it
        // unhovered as it was.
        Hover(row, c.hovered);
        row.SetIsSelected(c.selected);
        row.SetRowEnabled(c.enabled);
        EXPECT_EQ(c.fill, Grab(row).pixel(295, 10) & 0xffffff);
    }
}

// Texts are compared as whole pictures: a contact that needs an addition to its name is drawn next
// to one whose plain name already is the expected result.
TEST_F(NDFavoritesRowWidgetTest, BannerDuplicateNamesBusyAndEliding)
{
    NDContact banner = Contact(ND_ENTITY_TYPE_BANNER, QStringLiteral("No results"));
    NDFavoritesRowWidget bannerRow(nullptr, &banner, ND_CONTACTS_MODEL_SEARCH);
    const QImage bannerImage = Grab(bannerRow);
    EXPECT_EQ(Rgb(231, 231, 231), bannerImage.pixel(295, 5) & 0xffffff);
    EXPECT_EQ(Rgb(204, 204, 204), bannerImage.pixel(150, 29) & 0xffffff);
    EXPECT_EQ(Rgb(217, 217, 217), bannerImage.pixel(150, 30) & 0xffffff);
    // The banner's text rectangle starts at column 8, so the columns before it must show nothing
    // but the fill.
    EXPECT_TRUE(PaintedBetween(bannerImage, 8, 30, Rgb(231, 231, 231)));
    EXPECT_FALSE(PaintedBetween(bannerImage, 0, 8, Rgb(231, 231, 231)));

    // A shared display name shows the address, or its part before the first "@"; a room never.
    const auto drawn = [](NDContact contact, ContactsModelMode mode)
    {
        // The contact is a by-value parameter, so the row points at a copy that lives until the
        // call ends, and nothing the paint does can reach the caller's contact.
        NDFavoritesRowWidget row(nullptr, &contact, mode);
        return Grab(row);
    };
    NDContact ann = Contact(ND_ENTITY_TYPE_MEMBER, QStringLiteral("Ann"));
    ann.SetEmailAddress(QStringLiteral("ann@a.test"));
    ann.SetHasDuplicateDisplayName(true);
    NDContact hidden = ann;
    hidden.SetHideEmailDomain(true);
    // Supplies the reference picture. Type and name are all that is given, so neither the address
    // nor the duplicate flag can add anything to the text.
    const auto plain = [&](const QString& name, int type)
    {
        NDContact shown = Contact(type, name);
        return drawn(shown, ND_CONTACTS_MODEL_FAVORITES);
    };
    EXPECT_EQ(plain(QStringLiteral("Ann [ann]"), 1), drawn(hidden, ND_CONTACTS_MODEL_FAVORITES));
    EXPECT_EQ(plain(QStringLiteral("Ann [ann@a.test]"), 1),
              drawn(ann, ND_CONTACTS_MODEL_FAVORITES));
    // The copy still has the address and the duplicate flag, so the type alone accounts for the
    // missing address.
    NDContact room = ann;
    room.SetEntityType(ND_ENTITY_TYPE_ROOM);
    EXPECT_EQ(plain(QStringLiteral("Ann"), 2), drawn(room, ND_CONTACTS_MODEL_FAVORITES));

    // An unavailable popover member with an id: the busy mark in red.
    NDContact member = Contact(ND_ENTITY_TYPE_POPOVER_MEMBER, QStringLiteral("Bob"));
    const QImage busy = drawn(member, ND_CONTACTS_MODEL_POPOVER);
    // Spells out the text the busy row builds, "Bob" followed by " ( ", "Busy" and ")". Without an
    // entity id the row adds no mark of its own, so the two pictures differ in the pen colour.
    NDContact named = Contact(ND_ENTITY_TYPE_POPOVER_MEMBER, QStringLiteral("Bob ( Busy)"));
    named.SetEntityID(QString());
    const QImage unmarked = drawn(named, ND_CONTACTS_MODEL_POPOVER);
    EXPECT_NE(busy, unmarked);
    int red = 0;
    for (int x = 0; x < busy.width(); ++x)
        for (int y = 0; y < busy.height(); ++y)
        {
            // The margin of 40 also accepts the paler edges of the letters: a pixel half covered
            // by the pen (160, 0, 0) on the fill of 251 is about (205, 125, 125), still 80 apart.
            // Grey text on a grey fill has equal channels and is not counted.
            const QColor colour(busy.pixel(x, y));
            if (colour.red() > colour.green() + 40 && colour.red() > colour.blue() + 40)
                ++red;
        }
    EXPECT_GT(red, 10);

    // A long name stops before width - 70 from where it starts.
    NDContact longName = Contact(ND_ENTITY_TYPE_MEMBER, QString(80, QLatin1Char('M')));
    // The row is 300 wide, so the text may take 300 - 70 = 230 pixels from column 43. Columns 273
    // to 299 must stay empty, while the text has to be seen in the 200 columns from 43.
    const QImage elided = drawn(longName, ND_CONTACTS_MODEL_FAVORITES);
    EXPECT_TRUE(PaintedBetween(elided, 43, 43 + 200, Rgb(251, 251, 251)));
    EXPECT_FALSE(PaintedBetween(elided, 43 + 230, 300, Rgb(251, 251, 251)));
}

// Losing the connection is written into the contacts while the rows are painted, so the test looks
// at the contacts afterwards and not at pixels.
TEST_F(NDFavoritesRowWidgetTest, ConnectivityLostPaintsOffline)
{
    NDContact member = Contact(ND_ENTITY_TYPE_MEMBER, QStringLiteral("M"));
    member.SetMemberStatus(1);
    member.SetMemberMode(1);
    member.SetFavorite(1);
    // Taken while the member still has its first status, to show below that the status written by
    // the paint also changes the place in a sorted list.
    const QString before = member.GetSortKey(true);
    NDContact room = Contact(ND_ENTITY_TYPE_ROOM, QStringLiteral("R"), QStringLiteral("r"));
    room.SetRoomStatus(1);
    NDFavoritesRowWidget memberRow(nullptr, &member, ND_CONTACTS_MODEL_FAVORITES);
    NDFavoritesRowWidget roomRow(nullptr, &room, ND_CONTACTS_MODEL_FAVORITES);
    memberRow.SetConnectivityLost(true);
    roomRow.SetConnectivityLost(true);
    // Setting the flag alone changes no contact; the paint caused by the grab does.
    Grab(memberRow);
    Grab(roomRow);
    EXPECT_EQ(2, member.GetMemberStatus());
    EXPECT_FALSE(member.IsAvailable());
    EXPECT_NE(before, member.GetSortKey(true));
    EXPECT_EQ(4, room.GetRoomStatus());

    // Starts after the other rows are drawn, so the comparison below sees just the messages of the
    // row without a contact and expects exactly one error.
    NDTestLogCapture capture;
    NDFavoritesRowWidget empty(nullptr, nullptr, ND_CONTACTS_MODEL_FAVORITES);
    Grab(empty);
    EXPECT_EQ(std::vector<std::string>{"NULL_CONTACT"}, NDTestLogMessages(capture, ND_LOG_ERROR));
}

// First the rule for offering the button, case by case, and then what a click on it does.
TEST_F(NDFavoritesRowWidgetTest, AddButtonOnlyForSearchResultsOutsideMyContacts)
{
    struct Case
    {
        ContactsModelMode mode;
        int type;
        bool inMyContacts;
        bool withId;
        bool offered;
    };
    // The two legacy cases differ only in the entity id: without one the button is not offered,
    // with one it is. The member cases likewise change one condition at a time, the My Contacts
    // flag or the mode.
    const Case cases[] = {
        {ND_CONTACTS_MODEL_SEARCH, ND_ENTITY_TYPE_MEMBER, false, true, true},
        {ND_CONTACTS_MODEL_SEARCH, ND_ENTITY_TYPE_ROOM, false, true, true},
        {ND_CONTACTS_MODEL_SEARCH, ND_ENTITY_TYPE_MEMBER, true, true, false},
        {ND_CONTACTS_MODEL_SEARCH, ND_ENTITY_TYPE_OTHER_PORTAL_ROOM, false, true, false},
        {ND_CONTACTS_MODEL_SEARCH, ND_ENTITY_TYPE_LEGACY, false, false, false},
        {ND_CONTACTS_MODEL_SEARCH, ND_ENTITY_TYPE_LEGACY, false, true, true},
        {ND_CONTACTS_MODEL_SEARCH, ND_ENTITY_TYPE_BANNER, false, true, false},
        {ND_CONTACTS_MODEL_FAVORITES, ND_ENTITY_TYPE_MEMBER, false, true, false},
        {ND_CONTACTS_MODEL_POPOVER, ND_ENTITY_TYPE_MEMBER, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " type " << c.type);
        // The name is markup on purpose, so an unescaped tooltip would differ from the expected
        // text. toHtmlEscaped() replaces the angle brackets but leaves single quotes as they are.
        NDContact contact = Contact(c.type, QStringLiteral("<img src='pic.png'>"));
        contact.SetIsInMyContacts(c.inMyContacts);
        if (!c.withId)
            contact.SetEntityID(QString());
        NDFavoritesRowWidget row(nullptr, &contact, c.mode);
        row.CreateControls();
        ASSERT_EQ(c.offered, row.GetAddToFavoritesButton() != nullptr);
        if (!c.offered)
            continue;
        NDImageButton* button = row.GetAddToFavoritesButton();
        EXPECT_EQ(QRect(6, 4, 19, 19), button->geometry());
        EXPECT_EQ(QStringLiteral("rowAddToFavButton"), button->objectName());
        // Escaped: the chosen name cannot become markup in the tooltip.
        EXPECT_EQ(QStringLiteral("Click to Add &lt;img src='pic.png'&gt; to My Contacts"),
                  button->toolTip());
    }

    NDContact contact = Contact(ND_ENTITY_TYPE_MEMBER, QStringLiteral("Zed"));
    NDFavoritesRowWidget row(nullptr, &contact, ND_CONTACTS_MODEL_SEARCH);
    row.CreateControls();
    QSignalSpy added(&row, &NDFavoritesRowWidget::AddToFavorites);
    NDImageButton* button = row.GetAddToFavoritesButton();
    ASSERT_NE(nullptr, button);
    // Pixel (9, 9) is the middle of the 19 by 19 button. The test pictures have different colours
    // there, which tells the add picture from the check mark.
    EXPECT_EQ(Rgb(0xff, 0xc0, 0x00), NDTestGrab(*button).pixel(9, 9) & 0xffffff);
    EXPECT_EQ(Qt::PointingHandCursor, button->cursor().shape());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(1, added.count());
    EXPECT_EQ(&contact, added[0][0].value<NDContact*>());
    EXPECT_TRUE(button->toolTip().isEmpty());
    EXPECT_EQ(Qt::ArrowCursor, button->cursor().shape());
    EXPECT_EQ(Rgb(0x00, 0xff, 0x00), NDTestGrab(*button).pixel(9, 9) & 0xffffff);
    // Hovering must not bring the add picture back, since the click has set the check mark for
    // both button states.
    Hover(*button, true);
    EXPECT_EQ(Rgb(0x00, 0xff, 0x00), NDTestGrab(*button).pixel(9, 9) & 0xffffff);
    // The button is not disabled by the first click, so a second one sends the signal again.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(2, added.count());
}

// Name and address appear in the tooltip of invitees only, and markup in the name has to come out
// as visible text.
TEST_F(NDFavoritesRowWidgetTest, InviteeTooltipIsEscaped)
{
    NDContact invitee = Contact(ND_ENTITY_TYPE_INVITEE_MEMBER, QStringLiteral("<b>Eve</b>"));
    invitee.SetEmailAddress(QStringLiteral("eve@a.test"));
    NDFavoritesRowWidget row(nullptr, &invitee, ND_CONTACTS_MODEL_INVITEES);
    row.CreateControls();
    EXPECT_EQ(QStringLiteral("&lt;b&gt;Eve&lt;/b&gt; [eve@a.test]"), row.toolTip());
    // A copy with the same type and address, so the favourites mode alone explains the empty
    // tooltip.
    NDContact other = invitee;
    NDFavoritesRowWidget favourite(nullptr, &other, ND_CONTACTS_MODEL_FAVORITES);
    favourite.CreateControls();
    EXPECT_TRUE(favourite.toolTip().isEmpty());
}

// The names of the signals in the order they arrived, and the anchors of the latest popover
// request; an earlier pair is overwritten.
struct Recorded
{
    std::vector<std::string> order;
    std::vector<QPoint> points;
};

// The lambdas hold both arguments by reference and stay connected until the row is destroyed, so
// the record must still exist whenever the row can send a signal.
void Record(NDFavoritesRowWidget& row, Recorded& recorded)
{
    QObject::connect(&row, &NDFavoritesRowWidget::FavoriteRowSelected,
                     [&](NDFavoritesRowWidget* r)
                     { recorded.order.push_back(r == &row ? "selected" : "selected other"); });
    QObject::connect(&row, &NDFavoritesRowWidget::ActivatePopover,
                     [&](NDContact*, QPoint left, QPoint right, bool forced)
                     {
                         recorded.order.push_back(forced ? "popover forced" : "popover");
                         recorded.points = {left, right};
                     });
    QObject::connect(&row, &NDFavoritesRowWidget::PopoverRoomClicked,
                     [&](NDContact*) { recorded.order.push_back("room"); });
}

// Covers the ordinary lists: which signals a click sends, in which order, and where the popover is
// to be anchored.
TEST_F(NDFavoritesRowWidgetTest, ClicksSelectAndAskForThePopover)
{
    QWidget window;
    window.resize(320, 200);
    NDContact member = Contact(ND_ENTITY_TYPE_MEMBER, QStringLiteral("M"));
    // The window owns the row as its child and deletes it. The row's offset of (10, 40) inside the
    // window makes a mix-up of local and window coordinates visible.
    auto* row = new NDFavoritesRowWidget(&window, &member, ND_CONTACTS_MODEL_FAVORITES);
    row->setGeometry(10, 40, 300, 31);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Recorded recorded;
    Record(*row, recorded);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 10));
    EXPECT_EQ((std::vector<std::string>{"selected", "popover"}), recorded.order);
    // The row's local anchors are (25, 15) and (288, 15). With its offset of (10, 40) they become
    // (35, 55) and (298, 55) in the window; the click at (100, 10) has no part in them.
    EXPECT_EQ((std::vector<QPoint>{window.mapToGlobal(QPoint(35, 55)),
                                   window.mapToGlobal(QPoint(298, 55))}),
              recorded.points);
    recorded.order.clear();
    // Ctrl suppresses the selection signal but not the popover request.
    QTest::mouseClick(row, Qt::LeftButton, Qt::ControlModifier, QPoint(100, 10));
    EXPECT_EQ((std::vector<std::string>{"popover"}), recorded.order);

    // A banner ignores clicks; an unavailable invitee is not selected but asks for the popover.
    struct Case
    {
        int type;
        ContactsModelMode mode;
        bool available;
        std::vector<std::string> expected;
    };
    // The last case shows that availability counts for the invitee member type only: an
    // unavailable legacy contact in the same list is selected as usual.
    const std::vector<Case> cases = {
        {ND_ENTITY_TYPE_BANNER, ND_CONTACTS_MODEL_SEARCH, false, {}},
        {ND_ENTITY_TYPE_INVITEE_MEMBER, ND_CONTACTS_MODEL_INVITEES, false, {"popover"}},
        {ND_ENTITY_TYPE_INVITEE_MEMBER, ND_CONTACTS_MODEL_INVITEES, true, {"selected", "popover"}},
        {ND_ENTITY_TYPE_LEGACY, ND_CONTACTS_MODEL_INVITEES, false, {"selected", "popover"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        NDContact contact = Contact(c.type, QStringLiteral("C"));
        // Together with the mode below, status 1 makes the invitee available and status 2 does
        // not, which is what the two invitee cases differ in.
        contact.SetMemberStatus(c.available ? 1 : 2);
        contact.SetMemberMode(1);
        NDFavoritesRowWidget other(nullptr, &contact, c.mode);
        other.resize(300, 31);
        Recorded seen;
        Record(other, seen);
        QTest::mouseClick(&other, Qt::LeftButton, {}, QPoint(100, 10));
        EXPECT_EQ(c.expected, seen.order);
    }
}

// In the popover a click counts only on an enabled, hovered row of a type that can be chosen; the
// cursor follows the enabled state. Lock changes are checked at the end on the same room.
TEST_F(NDFavoritesRowWidgetTest, PopoverRowsAndLockChanges)
{
    NDContact room = Contact(ND_ENTITY_TYPE_ROOM, QStringLiteral("R"));
    NDFavoritesRowWidget row(nullptr, &room, ND_CONTACTS_MODEL_POPOVER);
    row.resize(300, 20);
    EXPECT_EQ(Qt::PointingHandCursor, row.cursor().shape());
    Recorded recorded;
    Record(row, recorded);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_TRUE(recorded.order.empty());  // not hovered
    Hover(row, true);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(std::vector<std::string>{"room"}, recorded.order);
    row.SetRowEnabled(false);
    EXPECT_EQ(Qt::ArrowCursor, row.cursor().shape());
    // The row is still hovered from above, so it is the disabled state that stops this click, and
    // the count stays at one.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(50, 10));
    EXPECT_EQ(1u, recorded.order.size());
    row.SetRowEnabled(true);
    EXPECT_EQ(Qt::PointingHandCursor, row.cursor().shape());

    NDContact entry = Contact(ND_ENTITY_TYPE_POPOVER_ENTRY, QStringLiteral("E"));
    NDFavoritesRowWidget entryRow(nullptr, &entry, ND_CONTACTS_MODEL_POPOVER);
    EXPECT_NE(Qt::PointingHandCursor, entryRow.cursor().shape());
    Recorded entrySeen;
    Record(entryRow, entrySeen);
    // Hovered and enabled, so the entry type alone keeps the click from sending a signal.
    Hover(entryRow, true);
    QTest::mouseClick(&entryRow, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(entrySeen.order.empty());

    // Outside the popover the enabled flag leaves the cursor alone.
    NDContact member = Contact(ND_ENTITY_TYPE_MEMBER, QStringLiteral("M"));
    NDFavoritesRowWidget favourite(nullptr, &member, ND_CONTACTS_MODEL_FAVORITES);
    const Qt::CursorShape shape = favourite.cursor().shape();
    favourite.SetRowEnabled(false);
    EXPECT_EQ(shape, favourite.cursor().shape());

    // A lock change reaches the row's own contact and its presentation.
    NDContactsModel model(nullptr, ND_CONTACTS_MODEL_FAVORITES);
    room.SetRoomStatus(1);
    // Replaces the icon given by the helper with the one for the unlocked room, so that the
    // comparison below shows the effect of the lock and not just of the first update.
    room.UpdateStatusPresentation();
    const QString openIcon = room.GetListIcon();
    NDContact unused;
    // A second contact is passed to show that it is left alone: the row locks its own room
    // whatever the argument says.
    row.OnLockStatusChanged(true, &unused);
    EXPECT_TRUE(room.GetIsLocked());
    EXPECT_NE(openIcon, room.GetListIcon());
    EXPECT_FALSE(unused.GetIsLocked());
}
}  // namespace
