// The participant row: which controls each set of inputs gives and where they stand, the enable
// operations, the mute buttons' pictures, chat clicks and the indicator, and what the row paints;
// under Xvfb the camera pad it opens beside its camera button, the hover freeze while the pad is
// open, the delayed re-pin, and a row that goes while its pad is open.

#include "NDControlsListViewAttendeeRowWidget.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "NDControlsListView.h"
#include "NDCustomizationManager.h"
#include "NDImageButton.h"
#include "NDLog.h"
#include "NDTestSupport.h"
#include "NDToolbarTestSupport.h"
#include "NDXProbe.h"

namespace
{
// Each served picture is one flat colour that no other button or icon picture shares, so a test
// can tell which one was painted, and that it is whole, by counting pixels of that colour.
const QColor kAvailable(30, 170, 60);
const QColor kOffline(120, 120, 120);
const QColor kMic(10, 200, 10);
const QColor kMicMute(200, 10, 10);
const QColor kCam(10, 10, 200);
const QColor kCamOff(200, 200, 10);

// Builds the participant a row is made from. The participant id is the URI with "id-" in front, so
// the two differ, and a check for "sip:bob" in a signal proves that the URI was sent and not the
// id.
NDAttendee Participant(const QString& name, const QString& uri, bool chat = true, bool fecc = true)
{
    NDAttendee participant;
    participant.SetDisplayName(name);
    participant.SetUri(uri);
    participant.SetParticipantId(QStringLiteral("id-") + uri);
    participant.SetChatAllowed(chat);
    participant.SetCanDoFecc(fecc);
    return participant;
}

class NDAttendeeRowTest : public ::testing::Test
{
protected:
    // Serves the pictures before a row exists and switches private chat on. That switch is static
    // and so shared by all tests; the ASSERT stops a test early if it did not take.
    void SetUp() override
    {
        NDCustomizationManager::SetPrivateChatEnabledForPortal(true);
        ASSERT_TRUE(NDCustomizationManager::IsPrivateChatEnabled());
        const QString offline =
            QStringLiteral(":/images/FavoritesWindow-4-2014/list_contact_offline.png");
        NDTestServePicture(
            cache.manager,
            QStringLiteral(":/images/FavoritesWindow-4-2014/list_contact_available.png"), {25, 25},
            kAvailable);
        NDTestServePicture(cache.manager, offline, {25, 25}, kOffline);
        // Four names times three suffixes give twelve pictures. All variants of one name share its
        // colour, so the pixel counts hold whichever variant a button happens to show.
        for (const auto& [name, colour] :
             {std::pair{"ic_mic", kMic}, std::pair{"ic_mic_mute", kMicMute},
              std::pair{"ic_cam", kCam}, std::pair{"ic_cam_off", kCamOff}})
        {
            for (const char* suffix : {"", "_hi", "_touch"})
                NDTestServePicture(cache.manager,
                                   QStringLiteral(":/images/%1%2.png")
                                       .arg(QLatin1String(name), QLatin1String(suffix)),
                                   {20, 20}, colour);
        }
        // The two pad backgrounds are 176 x 164, the same size the X11 test expects of the pad's
        // window.
        NDTestServePicture(cache.manager, QStringLiteral(":/images/fecc_background_top_left.png"),
                           {176, 164}, QColor(90, 90, 90));
        NDTestServePicture(cache.manager,
                           QStringLiteral(":/images/fecc_background_bottom_left.png"), {176, 164},
                           QColor(60, 60, 60));
        // QSignalSpy stores arguments as QVariant, so the enum carried by FECCButtonPressed must
        // be a registered metatype before a spy can record it.
        qRegisterMetaType<NDFeccWidgets::FECCButtonType>();
    }
    // One case in the control table switches private chat off. Restoring it here keeps that from
    // leaking into the next test, even when an assertion ends the test early.
    void TearDown() override { NDCustomizationManager::SetPrivateChatEnabledForPortal(true); }

    // Builds a ready row in the order the class needs: the own URI must be known before
    // SetupContent decides on the controls. The row has no parent, so the unique_ptr owns it. At
    // 70 high it has its expanded size, and it is shown because isVisible on a child is true only
    // while its parent is visible.
    std::unique_ptr<NDControlsListViewAttendeeRowWidget> Row(const NDAttendee& participant,
                                                             bool controlMeeting,
                                                             const QString& ownUri = {})
    {
        auto row = std::make_unique<NDControlsListViewAttendeeRowWidget>(nullptr, participant);
        row->SetOwnUri(ownUri);
        row->SetupContent(controlMeeting);
        row->resize(300, 70);
        row->show();
        return row;
    }

    // Counts the "AppGui" records of exactly this level that contain the text, over everything the
    // fixture's capture has seen in the test so far. Comparing the count with 1 therefore also
    // catches a message logged twice.
    size_t Logged(const std::string& text, uint32_t level) const
    {
        size_t found = 0;
        for (const NDTestLogRecord& record : log.Records("AppGui"))
            if (record.level == level && record.message.find(text) != std::string::npos)
                ++found;
        return found;
    }

    // The x of every control present, -1 for an absent one, and that each is 20 x 20 at y 41.
    static std::vector<int> Band(QWidget& row)
    {
        std::vector<int> xs;
        for (const char* name : {"AttendeeChatButton", "AttendeeCamButton", "AttendeeMicMuteButton",
                                 "AttendeeCamMuteButton", "AttendeeDisconnectButton"})
        {
            // Looking only at direct children under the exact object name keeps out both nested
            // widgets and the indicator, whose name is the chat button's with "_p" added.
            auto* control =
                row.findChild<QWidget*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
            if (control == nullptr)
            {
                xs.push_back(-1);
                continue;
            }
            // The checks here are EXPECT_ because ASSERT_ cannot be used in a function that
            // returns a value. A control at y 41 with height 20 ends at 61: below a collapsed row
            // of 40 and inside an expanded one of 70.
            EXPECT_EQ(control->y(), 41) << name;
            EXPECT_EQ(control->size(), QSize(20, 20)) << name;
            xs.push_back(control->x());
        }
        return xs;
    }

    // Rows are locals of the test bodies, so they are destroyed before these two members, which
    // live as long as the fixture object.
    NDTestImageCache cache;
    NDTestLogCapture log;
};

using NDAttendeeRow = NDAttendeeRowTest;

// Runs the setup once per combination of inputs and checks which controls exist, where they stand,
// and the offset the row reports afterwards.
TEST_F(NDAttendeeRow, TheInputsDecideTheControlsAndTheirPlaces)
{
    struct Case
    {
        const char* what;
        bool chat, fecc, controlMeeting, own, privateChat;
        // The value of GetNextControlX after setup. It is not the end of the band: with every
        // control present it is 60 although the last one stands at 190.
        int start;
        std::vector<int> band;  // chat, camera, mic, camera mute, disconnect
    };
    // Without the camera button the later controls close up, so the microphone moves from 130 to
    // 100. Without chat nothing moves: the camera stays at 100. On the own row only the camera
    // button can appear, even with chat and meeting control granted, and the portal's switch
    // removes the chat button even if the participant allows chat.
    const Case cases[] = {
        {"everything", true, true, true, false, true, 60, {70, 100, 130, 160, 190}},
        {"no camera button", true, false, true, false, true, 60, {70, -1, 100, 130, 160}},
        {"no chat", false, true, true, false, true, 100, {-1, 100, 130, 160, 190}},
        {"own row", true, true, true, true, true, 60, {-1, 100, -1, -1, -1}},
        {"own row without fecc", true, false, true, true, true, 60, {-1, -1, -1, -1, -1}},
        {"private chat switched off", true, true, true, false, false, 60, {-1, 100, 130, 160, 190}},
        {"chat only", true, false, false, false, true, 60, {70, -1, -1, -1, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Must come before Row, because SetupContent creates the controls inside that call.
        NDCustomizationManager::SetPrivateChatEnabledForPortal(c.privateChat);
        // A capture for each case keeps the count below to the records of one row; the fixture's
        // capture would add up those of all the cases.
        NDTestLogCapture capture;
        const NDAttendee bob =
            Participant(QStringLiteral("Bob"), QStringLiteral("sip:bob"), c.chat, c.fecc);
        auto row = Row(bob, c.controlMeeting, c.own ? QStringLiteral("sip:bob") : QString());
        EXPECT_EQ(Band(*row), c.band);
        EXPECT_EQ(row->IsOwnRow(), c.own);
        EXPECT_EQ(row->GetNextControlX(), c.start);
        // Each record adds 0 or 1, so the total is the number of debug messages naming this
        // starting offset, and exactly one is expected.
        size_t initial = 0;
        for (const NDTestLogRecord& record : capture.Records("AppGui"))
            initial += record.level == ND_LOG_DEBUG &&
                       record.message.find(" initializing -- offset is now at " +
                                           std::to_string(c.start)) != std::string::npos;
        EXPECT_EQ(initial, 1u);
        // The indicator is created in every case, also where there is no chat button, and stays
        // hidden until it is asked for. It ends at x 40, where the status icon begins.
        auto* indicator = row->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton_p"));
        ASSERT_NE(indicator, nullptr);
        EXPECT_EQ(indicator->geometry(), QRect(20, 7, 20, 20));
        EXPECT_TRUE(indicator->isHidden());
    }
}

TEST_F(NDAttendeeRow, BaseSettingsAndCreationLogs)
{
    auto row = Row(Participant(QStringLiteral("Bob"), QStringLiteral("sip:bob")), true);
    EXPECT_EQ(row->GetCollapsedHeight(), 40);
    EXPECT_EQ(row->GetExpandedHeight(), 70);
    EXPECT_TRUE(row->IsExpandOnHover());
    EXPECT_EQ(row->GetHoverColor(), QColor(245, 245, 245, 255));
    EXPECT_EQ(row->sizeHint(), QSize(120, 40));
    // Style 2 paints the base colour where nothing else is drawn.
    const QImage grab = NDTestGrab(*row);
    EXPECT_EQ(QColor(grab.pixel(5, 35)), QColor(255, 255, 255));
    // The logs give the running offset, not the final x of a button. Chat and camera each advance
    // it by 40 and the other three by 30: 60, 100, 140, 170, 200, while the buttons themselves
    // stand at 70, 100, 130, 160 and 190.
    EXPECT_EQ(Logged(" creating chat button at 60", ND_LOG_DEBUG), 1u);
    EXPECT_EQ(Logged(" creating fecc button at 100", ND_LOG_DEBUG), 1u);
    EXPECT_EQ(Logged(" Creating mic button at 140", ND_LOG_DEBUG), 1u);
    EXPECT_EQ(Logged(" Creating cam button at 170", ND_LOG_DEBUG), 1u);
    EXPECT_EQ(Logged(" Creating disconnect button at 200", ND_LOG_DEBUG), 1u);
    EXPECT_EQ(Logged(" initializing pvt chat init -- offset is now at 60", ND_LOG_DEBUG), 1u);
}

// Follows one row through adding and removing controls after setup. Each addition moves the offset
// on by the control's advance, each removal takes the same amount back, and repeating a call
// changes nothing.
TEST_F(NDAttendeeRow, EnableOperationsChangeOnlyWhatTheyMust)
{
    // Starts with a camera button only. The name holds markup characters because Qt tool tips can
    // render rich text: unescaped, the <b> would act as a tag instead of being shown.
    auto row =
        Row(Participant(QStringLiteral("Bob <b>&"), QStringLiteral("sip:bob"), false, true), false);
    auto* camera = row->findChild<QPushButton*>(QStringLiteral("AttendeeCamButton"));
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->toolTip(), QStringLiteral("Control Camera"));
    // Enabling what is already there must neither create a second button nor advance the offset,
    // so the pointer stays the same and the offset stays at 100.
    row->EnableFecc(true);
    EXPECT_EQ(row->findChild<QPushButton*>(QStringLiteral("AttendeeCamButton")), camera);
    EXPECT_EQ(row->GetNextControlX(), 100);

    row->EnableChat(true);
    EXPECT_TRUE(row->GetAttendee().IsChatAllowed());
    auto* chat = row->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton"));
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->toolTip(), QStringLiteral("Start chat with Bob &lt;b&gt;&amp;"));
    row->SetPrivateChatIndication(true);
    EXPECT_EQ(row->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton_p"))->toolTip(),
              QStringLiteral("Incoming chat from Bob &lt;b&gt;&amp;"));
    // A chat button added later goes to the current offset, 100, and not to the 70 it gets during
    // setup. Its advance of 40 then gives 140.
    EXPECT_EQ(chat->x(), 100);
    EXPECT_EQ(row->GetNextControlX(), 140);
    EXPECT_EQ(Logged("xOffset = 100", ND_LOG_DEBUG), 1u);

    row->EnableChat(false);
    // No event loop runs between the call and this lookup, so the button must have left the row's
    // children by the time EnableChat returns.
    EXPECT_EQ(row->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton")), nullptr);
    EXPECT_EQ(Logged(" deleting chart button.offset is now at 100", ND_LOG_DEBUG), 1u);
    row->EnableFecc(false);
    EXPECT_EQ(row->findChild<QPushButton*>(QStringLiteral("AttendeeCamButton")), nullptr);
    EXPECT_FALSE(row->GetAttendee().CanDoFecc());
    EXPECT_EQ(Logged(" deleting fecc button.offset is now at 60", ND_LOG_DEBUG), 1u);
    // Removing a control that is already gone must not take its 40 off again, so the offset stays
    // at 60.
    row->EnableFecc(false);
    EXPECT_EQ(row->GetNextControlX(), 60);

    row->EnableControlMeeting(true);
    // Three controls at 30 each: 60 + 90 = 150. Removal then gives the steps back as 120, 90 and
    // 60, in the order microphone, camera, disconnect.
    EXPECT_EQ(row->GetNextControlX(), 150);
    row->EnableControlMeeting(false);
    EXPECT_EQ(Logged(" deleting mic button.offset is now at 120", ND_LOG_DEBUG), 1u);
    EXPECT_EQ(Logged(" deleting cam button.offset is now at 90", ND_LOG_DEBUG), 1u);
    EXPECT_EQ(Logged(" deleting disc button.offset is now at 60", ND_LOG_DEBUG), 1u);
    // With no name given, findChild matches any NDImageButton at any depth, so null means that
    // both mute buttons are gone.
    EXPECT_EQ(row->findChild<NDImageButton*>(), nullptr);
}

// A click flips the row's own mute state, changes the picture at once and sends the new state
// along with the URI, without waiting for an answer from the context.
TEST_F(NDAttendeeRow, MuteButtonsToggleTheirPictureAndSignal)
{
    auto row = Row(Participant(QStringLiteral("Bob"), QStringLiteral("sip:bob")), true);
    QSignalSpy mic(row.get(), &NDControlsListViewAttendeeRowWidget::MicMuteClicked);
    QSignalSpy cam(row.get(), &NDControlsListViewAttendeeRowWidget::CamMuteClicked);
    QSignalSpy disconnect(row.get(),
                          &NDControlsListViewAttendeeRowWidget::DisconnectParticipantClicked);
    struct Case
    {
        const char* name;
        QSignalSpy* spy;
        QColor muted, unmuted;
    };
    for (const Case& c : {Case{"AttendeeMicMuteButton", &mic, kMicMute, kMic},
                          Case{"AttendeeCamMuteButton", &cam, kCamOff, kCam}})
    {
        SCOPED_TRACE(c.name);
        auto* button = row->findChild<NDImageButton*>(QString::fromLatin1(c.name));
        ASSERT_NE(button, nullptr);
        // The served pictures are 20 x 20 and fill the button, so 400 pixels of one colour mean
        // that this picture alone is painted.
        EXPECT_EQ(NDTestCountColour(NDTestGrab(*button), c.unmuted), 400);
        // The row starts unmuted, so the first click must report true and show the muted picture,
        // and the second must undo both.
        for (const bool state : {true, false})
        {
            button->click();
            ASSERT_EQ(c.spy->count(), 1);
            EXPECT_EQ(c.spy->at(0).at(0).toString(), QStringLiteral("sip:bob"));
            EXPECT_EQ(c.spy->at(0).at(1).toBool(), state);
            // Emptied so that the next click is again record 0 and the count of 1 holds in each
            // round.
            c.spy->clear();
            EXPECT_EQ(NDTestCountColour(NDTestGrab(*button), state ? c.muted : c.unmuted), 400);
        }
    }
    row->findChild<QPushButton*>(QStringLiteral("AttendeeDisconnectButton"))->click();
    ASSERT_EQ(disconnect.count(), 1);
    EXPECT_EQ(disconnect.at(0).at(0).toString(), QStringLiteral("sip:bob"));
    // The context renews the images from the row's flags.
    row->SetMicMuteImage(true);
    // The loop left the microphone unmuted, so the muted picture can only come from
    // SetMicMuteImage, with no click involved.
    EXPECT_EQ(
        NDTestCountColour(
            NDTestGrab(*row->findChild<NDImageButton*>(QStringLiteral("AttendeeMicMuteButton"))),
            kMicMute),
        400);
}

TEST_F(NDAttendeeRow, ChatClicksAndTheIndicator)
{
    // The slots are called directly because this row has no chat button to click. Each call must
    // refuse on its own: no signal, and one error record apiece, hence two.
    auto without = Row(Participant(QStringLiteral("Ann"), QStringLiteral("sip:ann"), false), false);
    QSignalSpy none(without.get(), &NDControlsListViewAttendeeRowWidget::PrivateChatClicked);
    without->OnChatClicked();
    without->OnPrivateChatIndicationClicked();
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(Logged("Private chat notification for an invalid user", ND_LOG_ERROR), 2u);

    auto row = Row(Participant(QStringLiteral("Bob"), QStringLiteral("sip:bob")), false);
    auto* indicator = row->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton_p"));
    row->show();
    row->SetPrivateChatIndication(true);
    EXPECT_TRUE(indicator->isVisible());
    EXPECT_EQ(indicator->toolTip(), QStringLiteral("Incoming chat from Bob"));
    QSignalSpy clicked(row.get(), &NDControlsListViewAttendeeRowWidget::PrivateChatClicked);
    indicator->click();
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toString(), QStringLiteral("Bob"));
    EXPECT_EQ(clicked.at(0).at(1).toString(), QStringLiteral("sip:bob"));
    // Clicking the indicator also hides it, so the caller need not clear the indication after a
    // click.
    EXPECT_FALSE(indicator->isVisible());
    row->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton"))->click();
    // The chat button emits the same signal as the indicator; the spy was not cleared, so this is
    // its second record.
    EXPECT_EQ(clicked.count(), 2);
    row->SetPrivateChatIndication(true);
    row->SetPrivateChatIndication(false);
    EXPECT_FALSE(indicator->isVisible());
}

// The slots only have to announce the row; the flag read by IsPinned is set separately through
// MarkPinned and MarkUnpinned, which emit nothing.
TEST_F(NDAttendeeRow, PinSignalsCarryTheRow)
{
    auto row = Row(Participant(QStringLiteral("Bob"), QStringLiteral("sip:bob")), false);
    QSignalSpy pinned(row.get(), &NDControlsListViewAttendeeRowWidget::Pinned);
    QSignalSpy unpinned(row.get(), &NDControlsListViewAttendeeRowWidget::Unpinned);
    row->OnPinClicked();
    row->OnUnpinClicked();
    ASSERT_EQ(pinned.count(), 1);
    ASSERT_EQ(unpinned.count(), 1);
    EXPECT_EQ(pinned.at(0).at(0).value<NDControlsListViewAttendeeRowWidget*>(), row.get());
    EXPECT_EQ(unpinned.at(0).at(0).value<NDControlsListViewAttendeeRowWidget*>(), row.get());
    row->MarkPinned();
    EXPECT_TRUE(row->IsPinned());
    row->MarkUnpinned();
    EXPECT_FALSE(row->IsPinned());
}

// What the name line should look like: the text drawn the same way on white.
QImage NameLine(QSize size, const QString& text, bool bold, QColor colour)
{
    // The comparison is pixel for pixel, so the font, its pixel size, weight, antialiasing, pen
    // colour and text box must all equal those the row paints with. A change to the row's name
    // painting has to be repeated here.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    font.setWeight(bold ? QFont::Bold : QFont::Thin);
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.setFont(font);
    painter.setPen(colour);
    const QRect box(70, 13, size.width() - 70, size.height() - 5);
    // The text is elided to what remains right of x 70: 230 pixels for a row 300 wide, 130 for one
    // 200 wide.
    painter.drawText(box, Qt::AlignLeft | Qt::AlignTop,
                     QFontMetrics(font).elidedText(text, Qt::ElideRight, size.width() - 70));
    return image;
}

// Pixels of the name area (x 70 on, y 13 to 32) that differ.
int NameDifference(const QImage& grab, const QImage& reference)
{
    // Keeping to the name area leaves the status icon and the bottom lines out of the count. The
    // loop takes its width from the grab, so the reference must be at least as large; NameLine is
    // given the row's size for that reason.
    int differing = 0;
    for (int y = 13; y < 33; ++y)
        for (int x = 70; x < grab.width(); ++x)
            differing += grab.pixel(x, y) != reference.pixel(x, y);
    return differing;
}

// The rightmost column of the name area that holds anything but white.
int InkRight(const QImage& image)
{
    // Stays -1 when the area is blank.
    int right = -1;
    for (int y = 13; y < 33; ++y)
        for (int x = 70; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)) != QColor(Qt::white))
                right = std::max(right, x);
    return right;
}

// Takes one guest row through present, left and back again, and then expands it, comparing what is
// painted at each stage.
TEST_F(NDAttendeeRow, PaintsIconNameMarksAndLines)
{
    NDAttendee guest = Participant(QStringLiteral("Bob"), QStringLiteral("sip:bob"));
    guest.SetGuest(true);
    auto row = Row(guest, false);
    row->resize(300, 40);
    row->show();
    QImage grab = NDTestGrab(*row);
    // The icon is 25 x 25 at (40, 7), so a whole one gives 625 pixels.
    EXPECT_EQ(NDTestCountColour(grab, kAvailable, QRect(40, 7, 25, 25)), 625);
    EXPECT_EQ(NameDifference(grab, NameLine(row->size(), QStringLiteral(" (Guest) Bob"), false,
                                            QColor(83, 83, 83))),
              0);
    // The separator fills the last two pixel rows, y 38 and 39 at height 40.
    for (const int y : {38, 39})
        EXPECT_EQ(NDTestCountColour(grab, QColor(234, 234, 234), QRect(0, y, 300, 1)), 300);
    EXPECT_EQ(Logged(" Attendee Bob is guest.", ND_LOG_DEBUG), 1u);

    // Leaving swaps the icon, adds the suffix, greys the name and hides the buttons. They are
    // hidden and not deleted, since the lookups below still find them and SetLeftTheCall(false)
    // brings them back.
    row->SetLeftTheCall(true);
    grab = NDTestGrab(*row);
    EXPECT_EQ(NDTestCountColour(grab, kOffline, QRect(40, 7, 25, 25)), 625);
    EXPECT_EQ(
        NameDifference(grab, NameLine(row->size(), QStringLiteral(" (Guest) Bob (Left the call)"),
                                      false, QColor(200, 200, 200))),
        0);
    EXPECT_FALSE(row->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton"))->isVisible());
    EXPECT_FALSE(row->findChild<QPushButton*>(QStringLiteral("AttendeeCamButton"))->isVisible());
    EXPECT_TRUE(row->GetAttendee().HasLeftTheCall());

    row->SetLeftTheCall(false);
    grab = NDTestGrab(*row);
    EXPECT_EQ(NameDifference(grab, NameLine(row->size(), QStringLiteral(" (Guest) Bob"), false,
                                            QColor(83, 83, 83))),
              0);
    // isVisible tells that a button is shown, not that it lies inside the row, which is still 40
    // high here.
    EXPECT_TRUE(row->findChild<QPushButton*>(QStringLiteral("AttendeeChatButton"))->isVisible());
    EXPECT_TRUE(row->findChild<QPushButton*>(QStringLiteral("AttendeeCamButton"))->isVisible());

    // The lines follow the expansion.
    row->resize(300, 70);
    grab = NDTestGrab(*row);
    for (const int y : {68, 69})
        EXPECT_EQ(NDTestCountColour(grab, QColor(234, 234, 234), QRect(0, y, 300, 1)), 300);
    // Nothing of the separator may remain at its collapsed place once it has moved to y 68 and 69.
    EXPECT_EQ(NDTestCountColour(grab, QColor(234, 234, 234), QRect(0, 38, 300, 2)), 0);
}

// Both rows show the same participant and differ only in the own URI, so any difference in the
// painted name comes from IsOwnRow.
TEST_F(NDAttendeeRow, OwnRowIsBoldAndLongNamesAreElided)
{
    const NDAttendee bob = Participant(QStringLiteral("Bob Example"), QStringLiteral("sip:bob"));
    auto other = Row(bob, false);
    auto own = Row(bob, false, QStringLiteral("sip:bob"));
    other->resize(300, 40);
    own->resize(300, 40);
    // Bold glyphs are wider, so the same name ends further right on the own row.
    EXPECT_GT(InkRight(NDTestGrab(*own)), InkRight(NDTestGrab(*other)));
    EXPECT_EQ(NameDifference(NDTestGrab(*own),
                             NameLine(own->size(), bob.GetDisplayName(), true, QColor(83, 83, 83))),
              0);

    const QString longName(60, QLatin1Char('W'));
    auto row = Row(Participant(longName, QStringLiteral("sip:w")), false);
    row->resize(200, 40);
    const QImage grab = NDTestGrab(*row);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(16);
    font.setWeight(QFont::Thin);
    const QString elided = QFontMetrics(font).elidedText(longName, Qt::ElideRight, 130);
    // Makes sure that the name really is too long for the 130 pixels left of 200. If it fitted,
    // the comparison below would say nothing about eliding.
    ASSERT_TRUE(elided.endsWith(QChar(0x2026)));
    EXPECT_EQ(NameDifference(grab, NameLine(row->size(), longName, false, QColor(83, 83, 83))), 0);
    EXPECT_LE(InkRight(grab), 199);
}
}  // namespace

namespace
{
class NDAttendeeRowX11 : public NDAttendeeRowTest
{
protected:
    // The base SetUp must run first, as this override replaces it and the rows still need its
    // pictures. The pointer keeps its place on the X server between tests, so it is parked in the
    // corner, away from where the rows are placed.
    void SetUp() override
    {
        NDAttendeeRowTest::SetUp();
        ASSERT_TRUE(NDXProbe::MouseMoveGlobal(QPoint(1, 1)));
    }

    // A top-level row, expanded, with its top left corner at the global point.
    std::unique_ptr<NDControlsListViewAttendeeRowWidget> PlacedRow(const QString& name,
                                                                   QPoint topLeft)
    {
        auto row = Row(Participant(name, QStringLiteral("sip:") + name.toLower()), false);
        row->setGeometry(QRect(topLeft, QSize(300, 70)));
        row->show();
        // Input here goes through the X server, so the window has to be on screen before a pointer
        // move can reach it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(row.get()));
        return row;
    }

    static QPushButton* CameraButton(QWidget& row)
    {
        return row.findChild<QPushButton*>(QStringLiteral("AttendeeCamButton"));
    }

    static bool ClickCamera(QWidget& row)
    {
        // The middle of the 20 x 20 button. If the move fails, no click is sent, so nothing else
        // gets clicked by mistake.
        return NDXProbe::MouseMove(CameraButton(row), QPoint(10, 10)) && NDXProbe::Click();
    }
};

// The pad opens downwards if it fits and upwards if not; kind 1 is the pad above the button, kind
// 2 the one below.
TEST_F(NDAttendeeRowX11, ThePadOpensAboveNearTheBottomAndBelowElsewhere)
{
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    struct Case
    {
        int rowY;
        int kind;
    };
    // The anchor is 41 + 17 = 58 below the row's top. For the first case that gives screenHeight -
    // 100 + 58 + 166 = screenHeight + 124, past the edge, so the pad goes above. For the second it
    // is 100 + 58 + 166 = 324, which fits a screen at least that high.
    for (const Case& c : {Case{screenHeight - 100, 1}, Case{100, 2}})
    {
        SCOPED_TRACE(c.kind);
        auto row = PlacedRow(QStringLiteral("Bob"), QPoint(400, c.rowY));
        QSignalSpy state(row.get(), &NDControlsListViewAttendeeRowWidget::CameraControlState);
        QSignalSpy pressed(row.get(), &NDControlsListViewAttendeeRowWidget::FECCButtonPressed);
        ASSERT_TRUE(ClickCamera(*row));
        // GetFeccWidget is null until the first opening, so it is tested before its visibility.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return row->GetFeccWidget() && row->GetFeccWidget()->isVisible(); }, 5000));
        NDFECCWidget* pad = row->GetFeccWidget();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pad));
        const QPoint anchor = CameraButton(*row)->mapToGlobal(QPoint(8, 17));
        EXPECT_EQ(anchor.y() + 166 > screenHeight, c.kind == 1);
        EXPECT_EQ(pad->GetKind(), c.kind);
        const NDXWindowInfo info = NDXProbe::Window(pad);
        ASSERT_TRUE(info.valid);
        // Above, the pad's top is 178 over the anchor; being 164 high, it ends 14 pixels short of
        // it. Below, its top is level with the anchor. Both are shifted 32 to the left.
        EXPECT_EQ(info.position, c.kind == 1 ? anchor - QPoint(32, 178) : anchor - QPoint(32, 0));
        EXPECT_EQ(info.size, QSize(176, 164));
        ASSERT_EQ(state.count(), 1);
        EXPECT_EQ(state.at(0).at(0).value<NDControlsListViewAttendeeRowWidget*>(), row.get());
        EXPECT_TRUE(row->hasMouseTracking());

        // A pad button reaches the row's signal with the URI.
        ASSERT_TRUE(NDXProbe::MouseMove(
            pad->findChild<QPushButton*>(QStringLiteral("FECCButtonZoomIn")), QPoint(17, 17)));
        ASSERT_TRUE(NDXProbe::Click());
        ASSERT_TRUE(QTest::qWaitFor([&] { return pressed.count() == 1; }, 5000));
        EXPECT_EQ(pressed.at(0).at(0).value<NDFeccWidgets::FECCButtonType>(),
                  NDFeccWidgets::FECC_BUTTON_ZOOM_IN);
        EXPECT_EQ(pressed.at(0).at(1).toString(), QStringLiteral("sip:bob"));

        ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Escape")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.count() == 2; }, 5000));
        // A null row in CameraControlState means that camera control has ended; on opening, the
        // same signal carries the row itself.
        EXPECT_EQ(state.at(1).at(0).value<NDControlsListViewAttendeeRowWidget*>(), nullptr);
        EXPECT_FALSE(row->hasMouseTracking());
    }
}

// Runs twice on the same pair of rows, pinned and then not, so the second round also shows that
// nothing of the first one lingers.
TEST_F(NDAttendeeRowX11, AnOpenPadFreezesHoverAndAPinnedRowIsPinnedAgain)
{
    auto bob = PlacedRow(QStringLiteral("Bob"), QPoint(100, 100));
    auto ann = PlacedRow(QStringLiteral("Ann"), QPoint(100, 300));
    for (const bool wasPinned : {true, false})
    {
        SCOPED_TRACE(wasPinned);
        NDTestLogCapture capture;
        if (wasPinned)
            bob->MarkPinned();
        else
            bob->MarkUnpinned();
        QSignalSpy pinned(bob.get(), &NDControlsListViewAttendeeRowWidget::Pinned);
        QSignalSpy state(bob.get(), &NDControlsListViewAttendeeRowWidget::CameraControlState);
        ASSERT_TRUE(ClickCamera(*bob));
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.count() == 1; }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bob->GetFeccWidget()));
        ASSERT_TRUE(NDXProbe::MouseMove(ann.get(), QPoint(150, 20)));
        // Gives a pointer event time to be handled; a check that something did not happen would
        // otherwise pass before anything had arrived.
        QTest::qWait(100);
        EXPECT_FALSE(ann->IsHovering());

        ASSERT_TRUE(NDXProbe::Key(QStringLiteral("Escape")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.count() == 2; }, 5000));
        // The re-pin does not come with the closing itself but shortly after it, within the 300 ms
        // waited next. A row that was not pinned gets neither the signal nor the log record.
        EXPECT_EQ(pinned.count(), 0);
        QTest::qWait(300);
        EXPECT_EQ(pinned.count(), wasPinned ? 1 : 0);
        size_t delayed = 0;
        for (const NDTestLogRecord& record : capture.Records("AppGui"))
            delayed += record.level == ND_LOG_DEBUG &&
                       record.message.find("Delayed pin") != std::string::npos;
        EXPECT_EQ(delayed, wasPinned ? 1u : 0u);

        // Hover is free again: the row under the pointer takes it.
        ASSERT_TRUE(NDXProbe::MouseMove(ann.get(), QPoint(160, 30)));
        ASSERT_TRUE(NDXProbe::MouseMove(bob.get(), QPoint(160, 20)));
        // 20 seconds is only the upper limit; qWaitFor returns as soon as the condition holds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bob->IsHovering(); }, 20000));
        ASSERT_TRUE(NDXProbe::MouseMove(ann.get(), QPoint(150, 20)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ann->IsHovering(); }, 20000));
    }
}

// Destroying the row must do all that closing the pad does, except the delayed re-pin, which would
// come when the row no longer exists.
TEST_F(NDAttendeeRowX11, ARowThatGoesWhileItsPadIsOpenEndsCameraControl)
{
    auto bob = PlacedRow(QStringLiteral("Bob"), QPoint(100, 100));
    auto ann = PlacedRow(QStringLiteral("Ann"), QPoint(100, 300));
    // Pinned on purpose: only a pinned row is due a re-pin after camera control, so only here
    // could a late one show up.
    bob->MarkPinned();
    NDTestLogCapture capture;
    QSignalSpy state(bob.get(), &NDControlsListViewAttendeeRowWidget::CameraControlState);
    ASSERT_TRUE(ClickCamera(*bob));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.count() == 1; }, 5000));
    // A QPointer becomes null when its object is destroyed, so it can be asked about the pad after
    // the row has gone.
    QPointer<NDFECCWidget> pad(bob->GetFeccWidget());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pad.data()));

    bob.reset();
    // Checked without running the event loop, so the second signal must come from within the
    // destructor. The spy keeps its records after the sender is gone.
    ASSERT_EQ(state.count(), 2);
    EXPECT_EQ(state.at(1).at(0).value<NDControlsListViewAttendeeRowWidget*>(), nullptr);
    EXPECT_TRUE(pad.isNull());
    // The same 300 ms within which the pinned row of the test before gets its re-pin.
    QTest::qWait(300);
    for (const NDTestLogRecord& record : capture.Records("AppGui"))
        EXPECT_EQ(record.message.find("Delayed pin"), std::string::npos);
    // The hover freeze applies to every row, so one left behind by the destroyed row would keep
    // this one from ever hovering.
    ASSERT_TRUE(NDXProbe::MouseMove(ann.get(), QPoint(150, 20)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ann->IsHovering(); }, 20000));
}
}  // namespace
