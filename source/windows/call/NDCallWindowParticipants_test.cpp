// The call window's participants pane and chat: participant tones, the participant search, the
// invitee search's waits and the invite buttons, invitations, pinning, the camera pad, the
// keypad, meeting control and the room lock, group and private chat, and the lecture
// notifications.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <memory>
#include <string>
#include <vector>

#include "NDAttendee.h"
#include "NDAttendeesModel.h"
#include "NDCallPromptTestSupport.h"
#include "NDCallStatisticsWindow.h"
#include "NDCallWindow.h"
#include "NDCallWindowShareHarness.h"
#include "NDCallWindowState.h"
#include "NDCallWindowWidget.h"
#include "NDChatHistoryWidget.h"
#include "NDChatTextWidget.h"
#include "NDConfigurationWindow.h"
#include "NDContact.h"
#include "NDContactTestSupport.h"
#include "NDContactsModel.h"
#include "NDController.h"
#include "NDControlsListViewAttendeesContext.h"
#include "NDDTMFWidget.h"
#include "NDFavoritesRowWidget.h"
#include "NDFavoritesWindow.h"
#include "NDFloatingToolbar.h"
#include "NDImageButton.h"
#include "NDInviteesContext.h"
#include "NDLog.h"
#include "NDPreferencesWindow.h"
#include "NDPrivateChatWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseAttendeeFecc.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseControlMeeting.h"
#include "NDRequestResponseDtmf.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponsePin.h"
#include "NDRequestResponsePlaySound.h"
#include "NDRequestResponsePortalURLNav.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRequestResponseVisibleStreams.h"
#include "NDRequestTypes.h"
#include "NDSearchBarControl.h"
#include "NDSettings.h"
#include "NDTestPath.h"
#include "NDTestSupport.h"
#include "NDToolBarButton.h"
#include "NDTranslate.h"

namespace
{
// A controller over the recording bridge and a call window built with it; what the window sends
// stays with the test. The resources folder holds the notification sounds (or none).
class CallWindowParticipantsHarness
{
public:
    explicit CallWindowParticipantsHarness(bool withSounds = true)
        : liveBefore(NDRequestResponseLiveCount()),
          controller(new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; })),
          window(new NDCallWindow(nullptr, controller)),
          requests(window, &NDCallWindow::SendRequest)
    {
        EXPECT_TRUE(sounds.isValid());
        if (withSounds)
        {
            for (const char* name : {"/entryTone.wav", "/exitTone.wav", "/newPrivateChat.wav"})
            {
                EXPECT_TRUE(QFile::copy(NDTestPath(ND_TEST_SOUNDS "/tone.wav"),
                                        sounds.path() + QString::fromLatin1(name)));
            }
        }
        NDSetResourcesPathForTest(sounds.path());
    }
    ~CallWindowParticipantsHarness()
    {
        FreeRequests();
        delete window.data();
        delete controller->GetConfigurationWindow();
        delete controller->GetPreferencesWindow();
        delete controller->GetStatisticsWindow();
        delete controller;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        NDSetResourcesPathForTest(QString());
        EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
    }
    CallWindowParticipantsHarness(const CallWindowParticipantsHarness&) = delete;
    CallWindowParticipantsHarness& operator=(const CallWindowParticipantsHarness&) = delete;

    void FreeRequests()
    {
        for (const auto& arguments : requests) delete arguments.at(0).value<NDRequestResponse*>();
        requests.clear();
    }
    template <typename T>
    std::vector<T*> Sent() const
    {
        std::vector<T*> found;
        for (const auto& arguments : requests)
            if (auto* typed = dynamic_cast<T*>(arguments.at(0).value<NDRequestResponse*>()))
                found.push_back(typed);
        return found;
    }
    // The file names of the sounds sent, in order.
    std::vector<std::string> Sounds() const
    {
        std::vector<std::string> names;
        for (const auto* sound : Sent<NDRequestResponsePlaySound>())
            names.push_back(sound->GetSoundFile().mid(sounds.path().size()).toStdString());
        return names;
    }
    template <typename T>
    T* Child(const char* name) const
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    void SetPlayTone(bool on)
    {
        NDRequestResponseGetOrUpdateConfiguration settings;
        settings.SetOptionsPlayToneForParticipants(on);
        window->ApplyCallSettings(&settings);
    }
    // A floating toolbar with its buttons and their remembered records.
    NDFloatingToolbar* Toolbar()
    {
        if (window->GetFloatingToolbar() == nullptr)
            window->CreateFloatingToolbar();
        return window->GetFloatingToolbar();
    }
    int Count(uint buttonId) const
    {
        NDCallWindow::NDToolBarButtonState record;
        return window->GetButtonState(buttonId, record) ? record.notificationCount : -1;
    }
    uint State(uint buttonId) const
    {
        NDCallWindow::NDToolBarButtonState record;
        return window->GetButtonState(buttonId, record) ? record.state : 999u;
    }

    size_t liveBefore;
    QTemporaryDir sounds;
    NDRecordingBridge* bridge = nullptr;
    NDController* controller;
    QPointer<NDCallWindow> window;
    QSignalSpy requests;
};

NDAttendee Participant(const QString& name, const QString& uri)
{
    NDAttendee attendee;
    attendee.SetDisplayName(name);
    attendee.SetUri(uri);
    attendee.SetParticipantId(QStringLiteral("id-") + uri);
    return attendee;
}

void GiveParticipants(NDCallWindow* window, const std::vector<NDAttendee>& participants)
{
    auto* list = new NDRequestResponseGetAttendeesList;
    for (const NDAttendee& participant : participants) list->GetAttendees().append(participant);
    window->OnResponse(list);
}
}  // namespace

TEST(NDCallWindowParticipants, TonesFollowTheParticipantCount)
{
    struct Row
    {
        bool option;
        int from;
        int to;
        std::vector<std::string> sounds;
    };
    const Row rows[] = {
        {true, 0, 1, {}},
        {true, 1, 2, {"/entryTone.wav"}},
        {true, 2, 1, {"/exitTone.wav"}},
        {true, 1, 0, {}},
        {true, 2, 2, {}},
        {false, 1, 2, {}},
        {false, 2, 1, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.from) + " -> " + std::to_string(row.to) +
                     (row.option ? " with tones" : " without tones"));
        CallWindowParticipantsHarness h;
        h.SetPlayTone(row.option);
        h.window->ParticipantsChanged(row.from);
        h.FreeRequests();
        h.window->ParticipantsChanged(row.to);
        EXPECT_EQ(row.sounds, h.Sounds());
        // Every change asks for the list again, after the tone.
        ASSERT_EQ(1u, h.Sent<NDRequestResponseGetAttendeesList>().size());
        EXPECT_EQ(ND_REQUEST_TYPE_GET_ATTENDEE_LIST,
                  h.requests.last().at(0).value<NDRequestResponse*>()->GetRequestType());
    }
}

TEST(NDCallWindowParticipants, ASoundThatDoesNotLoadIsNotSent)
{
    NDTestLogCapture log;
    CallWindowParticipantsHarness h(false);
    h.SetPlayTone(true);
    h.window->ParticipantsChanged(1);
    h.window->ParticipantsChanged(2);
    EXPECT_TRUE(h.Sounds().empty());
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_WARNING, "Ignoring sound request = "));
}

TEST(NDCallWindowParticipants, TheConferenceInformationCountReachesTheTones)
{
    CallWindowParticipantsHarness h;
    h.SetPlayTone(true);
    for (int count : {1, 3})
    {
        auto* info = new NDRequestResponseUpdateConferenceInfo;
        info->SetInfoKind(2);
        info->SetParticipantCount(count);
        h.window->OnResponse(info);
    }
    EXPECT_EQ(std::vector<std::string>{"/entryTone.wav"}, h.Sounds());
}

// The participant count can reach the window before its conference is active (on a user's second
// call of a session the library's events came in that order): the list answered then is the
// library's empty one, so the window asks again once the conference is active and the pane
// counts who is in the call. In the usual order, active first, nothing is asked twice.
TEST(NDCallWindowParticipants, AListAskedForBeforeTheConferenceIsActiveIsAskedForAgain)
{
    const std::vector<NDAttendee> three = {
        Participant(QStringLiteral("alice"), QStringLiteral("a@x")),
        Participant(QStringLiteral("p"), QStringLiteral("p@x")),
        Participant(QStringLiteral("q"), QStringLiteral("q@x"))};
    const QString counted = NDTranslate("APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM");
    {
        CallWindowParticipantsHarness h;
        h.window->ParticipantsChanged(3);
        ASSERT_EQ(1u, h.Sent<NDRequestResponseGetAttendeesList>().size());
        GiveParticipants(h.window, {});
        EXPECT_EQ(counted + QStringLiteral(" 0"), h.Child<QLabel>("AttendeesLabel")->text());
        h.FreeRequests();
        h.window->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, false);
        ASSERT_EQ(1u, h.Sent<NDRequestResponseGetAttendeesList>().size());
        GiveParticipants(h.window, three);
        EXPECT_EQ(counted + QStringLiteral(" 3"), h.Child<QLabel>("AttendeesLabel")->text());
        // Asked once: a later activation of the same conference asks nothing more.
        h.FreeRequests();
        h.window->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, false);
        EXPECT_TRUE(h.Sent<NDRequestResponseGetAttendeesList>().empty());
    }
    {
        CallWindowParticipantsHarness h;
        h.window->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, false);
        h.window->ParticipantsChanged(3);
        GiveParticipants(h.window, three);
        EXPECT_EQ(1u, h.Sent<NDRequestResponseGetAttendeesList>().size());
        EXPECT_EQ(counted + QStringLiteral(" 3"), h.Child<QLabel>("AttendeesLabel")->text());
    }
}

TEST(NDCallWindowParticipants, SearchMatchesWordsInOrder)
{
    struct Row
    {
        const char* name;
        const char* query;
        bool matches;
    };
    const Row rows[] = {
        {"Anna Bergstrom", "erg", true},         // inside the second word
        {"Anna Bergstrom", "berg anna", false},  // reverse order
        {"Anna Bergstrom", "ann berg", true},
        {"Anna", "anna bergstrom", false},      // fewer name words than query words
        {"ANNA bergSTROM", "aNNa BERG", true},  // case never matters
        {"Anna Bergstrom", "x", false},
        {"Carl Anna Bergstrom", "ann ber", true},
    };
    CallWindowParticipantsHarness h;
    for (const Row& row : rows)
        EXPECT_EQ(row.matches, h.window->MatchesSearchText(QString::fromUtf8(row.name),
                                                           QString::fromUtf8(row.query)))
            << row.name << " / " << row.query;
}

TEST(NDCallWindowParticipants, TheSearchShowsMatchingRowsAndClearingBringsAllBack)
{
    CallWindowParticipantsHarness h;
    GiveParticipants(h.window, {Participant(QStringLiteral("Anna Berg"), QStringLiteral("a@x")),
                                Participant(QStringLiteral("Carl Dahl"), QStringLiteral("c@x")),
                                Participant(QStringLiteral("Dora Berger"), QStringLiteral("d@x"))});
    EXPECT_EQ(3, h.window->GetParticipantsModel()->GetCount());
    EXPECT_EQ(NDTranslate("APP_STRINGS_ROOMDETAILS_PARTICIPANTS_IN_ROOM") + QStringLiteral(" 3"),
              h.Child<QLabel>("AttendeesLabel")->text());
    auto* list = h.Child<QListWidget>("AttendeesList");
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(3, list->count());
    h.window->OnSearchBarTextChanged(QStringLiteral("BERG"));
    EXPECT_EQ(2, list->count());
    h.window->OnSearchBarTextClear();
    EXPECT_EQ(3, list->count());
}

// The search bar tells the window of a change once the typing pauses; the window then waits by
// the number of characters. The waits are the real ones, so three windows' bars run them side by
// side in one run of the event loop: one character, two, three.
TEST(NDCallWindowParticipants, InviteeSearchWaitsAndReturn)
{
    CallWindowParticipantsHarness one;
    CallWindowParticipantsHarness two;
    CallWindowParticipantsHarness three;
    EXPECT_EQ(5000, two.window->GetInviteeSearchDelays().twoCharacters);
    EXPECT_EQ(500, two.window->GetInviteeSearchDelays().moreCharacters);
    const auto bar = [](const CallWindowParticipantsHarness& h)
    { return h.Child<NDSearchBarControl>("inviteeSearchBar"); };
    const auto searches = [](const CallWindowParticipantsHarness& h)
    { return h.Sent<NDRequestResponseContactSearch>(); };
    // Whose search went first.
    std::vector<std::string> order;
    for (const auto& [h, name] : {std::pair{&one, "one"}, {&two, "two"}, {&three, "three"}})
    {
        ASSERT_NE(nullptr, bar(*h)) << name;
        QObject::connect(h->window, &NDCallWindow::SendRequest, h->window,
                         [&order, name = std::string(name)](NDRequestResponse* request)
                         {
                             if (dynamic_cast<NDRequestResponseContactSearch*>(request))
                                 order.push_back(name);
                         });
    }

    QElapsedTimer clock;
    clock.start();
    QTest::keyClicks(bar(one), QStringLiteral("a"));
    QTest::keyClicks(bar(two), QStringLiteral("a"));
    QTest::keyClicks(bar(two), QStringLiteral("b"));
    QTest::keyClicks(bar(three), QStringLiteral("abc"));
    // Three characters are searched after half a second, two not before 5 s, one never.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !searches(two).empty(); }, 30000));
    EXPECT_GE(clock.elapsed(), 4900);
    EXPECT_EQ((std::vector<std::string>{"three", "two"}), order);
    ASSERT_EQ(1u, searches(two).size());
    EXPECT_EQ(QStringLiteral("ab"), searches(two).front()->GetSearchText());
    EXPECT_TRUE(searches(two).front()->IsForCallWindow());
    ASSERT_EQ(1u, searches(three).size());
    EXPECT_EQ(QStringLiteral("abc"), searches(three).front()->GetSearchText());
    EXPECT_TRUE(searches(three).front()->IsForCallWindow());
    EXPECT_TRUE(searches(one).empty());

    // Return sends at once, the one character too; spaces only stop the animation and send
    // nothing.
    emit bar(one)->returnPressed();
    ASSERT_EQ(1u, searches(one).size());
    EXPECT_EQ(QStringLiteral("a"), searches(one).front()->GetSearchText());
    one.FreeRequests();
    bar(one)->blockSignals(true);
    bar(one)->setText(QStringLiteral("   "));
    bar(one)->blockSignals(false);
    bar(one)->AnimateSearchField(true);
    emit bar(one)->returnPressed();
    EXPECT_TRUE(searches(one).empty());
    EXPECT_EQ(nullptr, bar(one)->GetAnimation());
    // Each harness counts the messages alive when it was made: all three let theirs go first.
    for (CallWindowParticipantsHarness* h : {&three, &two, &one}) h->FreeRequests();
}

TEST(NDCallWindowParticipants, InviteButtonsFollowControlAndTheActionState)
{
    struct Row
    {
        NDControllerActionState state;
        bool control;
        bool shown;
    };
    const Row rows[] = {
        {ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM, true, true},
        {ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL, true, false},
        {ND_CONTROLLER_ACTION_STATE_IN_ROOM, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(static_cast<int>(row.state));
        CallWindowParticipantsHarness h;
        h.controller->SetActionState(row.state);
        h.window->SetControlAllowed(row.control);
        auto* bar = h.Child<QWidget>("attendeeSearchBar");
        const int right = bar->geometry().right();
        for (int opening = 0; opening < 2; ++opening)
        {
            h.window->ShowParticipants();
            EXPECT_EQ(row.shown, !h.Child<QWidget>("InviteButton")->isHidden());
            EXPECT_EQ(row.shown, !h.Child<QWidget>("emailButton")->isHidden());
            // Widened once into the hidden buttons' room, never again.
            EXPECT_EQ(row.shown ? right : right + 60, bar->geometry().right());
            h.window->HideParticipants(true);
        }
        // The lock button belongs to the user's own room.
        h.window->ShowParticipants();
        EXPECT_EQ(row.state == ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM,
                  !h.Child<QWidget>("LockRoomButton")->isHidden());
    }
}

TEST(NDCallWindowParticipants, ThePaneChoiceIsStoredAndRestored)
{
    CallWindowParticipantsHarness h;
    h.window->HideParticipants(false);
    EXPECT_TRUE(NDSettingsRead(QString(), QStringLiteral("HideParticipantPane")).toBool());
    EXPECT_EQ(0, h.Child<QWidget>("Attendees")->minimumWidth());
    h.window->OnShowParticipants();
    EXPECT_FALSE(h.window->IsParticipantsShown());
    h.window->ShowParticipants();
    EXPECT_FALSE(NDSettingsRead(QString(), QStringLiteral("HideParticipantPane")).toBool());
    EXPECT_EQ(300, h.Child<QWidget>("Attendees")->minimumWidth());
    h.window->OnShowParticipants();
    EXPECT_TRUE(h.window->IsParticipantsShown());
}

TEST(NDCallWindowParticipants, GuestsAreNotInvitingAndMembersInviteTheSelection)
{
    NDTestLogCapture log;
    CallWindowParticipantsHarness h;
    h.window->OnInviteClicked();
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_INFO, "Guest user is not allowed to invite."));
    EXPECT_EQ(0, h.window->GetInviteeModel()->GetCount());

    // Without a room nothing is sent.
    h.window->OnInviteButtonClicked();
    h.window->OnEmailClicked();
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_WARNING, "No room enity obtained."));
    EXPECT_EQ(0, h.requests.count());

    h.controller->ShowFavoritesWindow(nullptr, true);
    NDContactsModel* contacts = h.controller->GetFavoritesWindow()->GetContactsModel();
    ASSERT_NE(nullptr, contacts);
    for (const char* id : {"m1", "m2"})
    {
        NDContact member;
        member.SetEntityID(QString::fromLatin1(id));
        member.SetDisplayName(QStringLiteral("Member ") + QString::fromLatin1(id));
        member.SetEntityType(ND_ENTITY_TYPE_MEMBER);
        member.SetMemberStatus(1);
        member.SetMemberMode(1);
        contacts->AddContact(&member);
    }
    NDContact away;
    away.SetEntityID(QStringLiteral("m3"));
    away.SetDisplayName(QStringLiteral("Away"));
    away.SetEntityType(ND_ENTITY_TYPE_MEMBER);
    away.SetMemberStatus(3);
    contacts->AddContact(&away);
    h.window->OnInviteClicked();
    EXPECT_EQ(2, h.window->GetInviteeModel()->GetCount());

    auto* info = new NDRequestResponseUpdateConferenceInfo;
    info->SetInfoKind(3);
    info->SetText(QStringLiteral("room-7"));
    h.bridge->PostOnBridgeThread([bridge = h.bridge, info] { bridge->SendResponse(info); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return h.controller->GetLastJoinEntityID() == QStringLiteral("room-7"); }, 20000));

    NDFavoritesRowWidget* row = h.window->GetInviteesContext()->GetRowForEntityID("m2");
    ASSERT_NE(nullptr, row);
    h.window->GetInviteesContext()->OnFavoriteRowMultiSelected(row);
    h.window->OnInviteButtonClicked();
    const auto invites = h.Sent<NDRequestResponseCallJoinInvite>();
    ASSERT_EQ(1u, invites.size());
    EXPECT_EQ(6, invites[0]->GetCallType());
    EXPECT_EQ(QStringLiteral("room-7"), invites[0]->GetInviteRoomId());
    ASSERT_EQ(1, invites[0]->GetContactCount());
    EXPECT_EQ(QStringLiteral("m2"), invites[0]->GetContact(0)->GetEntityID());

    h.window->OnEmailClicked();
    const auto contents = h.Sent<NDRequestResponseInviteContent>();
    ASSERT_EQ(1u, contents.size());
    EXPECT_EQ(3, contents[0]->GetCaller());
    EXPECT_EQ(QStringLiteral("room-7"), contents[0]->GetRoomId());
}

TEST(NDCallWindowParticipants, PinCameraPadAndKeypad)
{
    NDTestLogCapture log;
    CallWindowParticipantsHarness h;
    QSignalSpy pinned(h.window, &NDCallWindow::AttendeePinnedConformation);
    QSignalSpy unpinned(h.window, &NDCallWindow::AttendeeUnPinnedConformation);
    h.window->OnAttendeePinned(QStringLiteral("q@x"));
    auto pins = h.Sent<NDRequestResponsePin>();
    ASSERT_EQ(1u, pins.size());
    EXPECT_EQ(0, pins[0]->GetPinAction());
    EXPECT_EQ(QStringLiteral("q@x"), pins[0]->GetAttendeeUri());

    struct PinAnswer
    {
        int action;
        int status;
    };
    for (const PinAnswer& answer : {PinAnswer{0, 1}, PinAnswer{1, 1}, PinAnswer{0, 2}})
    {
        auto* pin = new NDRequestResponsePin;
        pin->SetAttendeeUri(QStringLiteral("q@x"));
        pin->SetPinAction(answer.action);
        pin->SetStatus(answer.status);
        h.window->OnResponse(pin);
    }
    ASSERT_EQ(1, pinned.count());
    EXPECT_EQ(QStringLiteral("q@x"), pinned.at(0).at(0).toString());
    EXPECT_EQ(1, unpinned.count());
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_ERROR, "Pin/Unpin failed."));
    h.FreeRequests();

    const std::pair<NDFeccWidgets::FECCButtonType, int> pad[] = {
        {NDFeccWidgets::FECC_BUTTON_UP, 2},      {NDFeccWidgets::FECC_BUTTON_DOWN, 3},
        {NDFeccWidgets::FECC_BUTTON_RIGHT, 0},   {NDFeccWidgets::FECC_BUTTON_LEFT, 1},
        {NDFeccWidgets::FECC_BUTTON_ZOOM_IN, 4}, {NDFeccWidgets::FECC_BUTTON_ZOOM_OUT, 5}};
    for (const auto& [button, command] : pad) h.window->OnFECCButtonPressed(button, "q@x");
    const auto commands = h.Sent<NDRequestResponseAttendeeFecc>();
    ASSERT_EQ(6u, commands.size());
    for (size_t i = 0; i < commands.size(); ++i)
    {
        EXPECT_EQ(pad[i].second, commands[i]->GetFeccCommand()) << i;
        EXPECT_EQ(QStringLiteral("q@x"), commands[i]->GetAttendeeUri());
    }

    h.window->OnDTMFClicked();
    NDDTMFWidget* keypad = h.window->GetDtmfKeypad();
    ASSERT_NE(nullptr, keypad);
    h.window->OnDTMFClicked();
    EXPECT_EQ(keypad, h.window->GetDtmfKeypad());
    EXPECT_EQ(1, static_cast<int>(h.window->findChildren<NDDTMFWidget*>().size()));
    emit keypad->DTMFButtonPressed(static_cast<NDDTMFWidgets::DTMFButtonType>(10));
    emit keypad->DTMFButtonPressed(static_cast<NDDTMFWidgets::DTMFButtonType>(11));
    emit keypad->DTMFButtonPressed(static_cast<NDDTMFWidgets::DTMFButtonType>(7));
    const auto tones = h.Sent<NDRequestResponseDtmf>();
    ASSERT_EQ(3u, tones.size());
    EXPECT_EQ('#', tones[0]->GetTone());
    EXPECT_EQ('*', tones[1]->GetTone());
    EXPECT_EQ('7', tones[2]->GetTone());
}

TEST(NDCallWindowParticipants, MeetingControlRequests)
{
    CallWindowParticipantsHarness h;
    h.window->OnControlMeetingClicked();
    const auto pages = h.Sent<NDRequestResponsePortalURLNav>();
    ASSERT_EQ(1u, pages.size());
    EXPECT_EQ(0, pages[0]->GetPage());

    // Through the participant rows' signals, as the rows send them.
    NDControlsListViewAttendeesContext* rows = h.window->GetParticipantsContext();
    emit rows->ControlMeetingMicMute(QStringLiteral("p1"), true);
    emit rows->ControlMeetingMicMute(QStringLiteral("p1"), false);
    emit rows->ControlMeetingCamMute(QStringLiteral("p2"), true);
    emit rows->ControlMeetingCamMute(QStringLiteral("p2"), false);
    emit rows->ControlMeetingDisconnectParticipant(QStringLiteral("p3"));
    const auto controls = h.Sent<NDRequestResponseControlMeeting>();
    const std::pair<int, const char*> expected[] = {
        {0, "p1"}, {1, "p1"}, {2, "p2"}, {3, "p2"}, {4, "p3"}};
    ASSERT_EQ(5u, controls.size());
    for (size_t i = 0; i < controls.size(); ++i)
    {
        EXPECT_EQ(expected[i].first, controls[i]->GetOperation()) << i;
        EXPECT_EQ(QString::fromLatin1(expected[i].second), controls[i]->GetParticipantId()) << i;
    }
}

TEST(NDCallWindowParticipants, TheLockButtonDoesWhatItShowsAndARefusalIsShown)
{
    struct Row
    {
        int reportedState;  // 0 none, 1 unlocked, 2 locked
        bool requested;
    };
    for (const Row& row : {Row{0, true}, Row{1, true}, Row{2, false}})
    {
        SCOPED_TRACE(row.reportedState);
        CallWindowParticipantsHarness h;
        auto* button = h.Child<NDImageButton>("LockRoomButton");
        if (row.reportedState != 0)
        {
            // The controller keeps the report; the window only reads it.
            NDRequestResponseRoomLock report;
            report.SetLockOperation(0);
            report.SetLocked(row.reportedState == 2);
            h.window->OnResponse(&report);
            EXPECT_EQ(row.reportedState == 2, h.window->IsRoomShownLocked());
        }
        else
        {
            // Nothing known yet: the button offers to lock.
            EXPECT_FALSE(h.window->IsRoomShownLocked());
        }
        button->setEnabled(true);
        h.window->OnLockRoomClicked();
        const auto locks = h.Sent<NDRequestResponseRoomLock>();
        ASSERT_EQ(1u, locks.size());
        EXPECT_EQ(1, locks[0]->GetLockOperation());
        EXPECT_EQ(row.requested, locks[0]->IsLocked());
        EXPECT_EQ(row.requested, h.window->IsRoomShownLocked());
        EXPECT_EQ(row.requested ? NDTranslate("APP_STRINGS_UND_UNLOCK_ROOM")
                                : NDTranslate("APP_STRINGS_UND_LOCK_ROOM"),
                  button->toolTip());
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(h.window->GetRotationTimer()->isActive());
        EXPECT_EQ(75, h.window->GetRotationTimer()->interval());
        EXPECT_EQ(2000, h.window->GetRotationBusyTimer()->interval());
        EXPECT_TRUE(h.window->GetRotationBusyTimer()->isSingleShot());

        // The bridge's refusal names the state before the request.
        NDRequestResponseRoomLock refusal;
        refusal.SetLockOperation(1);
        refusal.SetStatus(2);
        refusal.SetLocked(!row.requested);
        h.window->OnResponse(&refusal);
        EXPECT_EQ(!row.requested, h.window->IsRoomShownLocked());
        EXPECT_EQ(row.requested ? NDTranslate("APP_STRINGS_UND_LOCK_ROOM")
                                : NDTranslate("APP_STRINGS_UND_UNLOCK_ROOM"),
                  button->toolTip());
        EXPECT_FALSE(h.window->GetRotationTimer()->isActive());
        EXPECT_FALSE(h.window->GetRotationBusyTimer()->isActive());
        EXPECT_TRUE(button->isEnabled());
    }
}

TEST(NDCallWindowParticipants, TheBusyLockButtonComesBackAfterItsWait)
{
    CallWindowParticipantsHarness h;
    // The busy wait comes from the window's table.
    NDCallWindowIntervals intervals = h.window->GetIntervals();
    intervals.lockBusy = 50;
    intervals.lockRotationStep = 5;
    h.window->SetIntervalsForTest(intervals);
    auto* button = h.Child<NDImageButton>("LockRoomButton");
    button->setEnabled(true);
    h.window->OnLockRoomClicked();
    EXPECT_EQ(50, h.window->GetRotationBusyTimer()->interval());
    EXPECT_EQ(5, h.window->GetRotationTimer()->interval());
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 20000));
    EXPECT_FALSE(h.window->GetRotationTimer()->isActive());
    // A second click reuses the timers.
    h.window->OnLockRoomClicked();
    EXPECT_TRUE(h.window->GetRotationTimer()->isActive());
    EXPECT_EQ(2u, h.Sent<NDRequestResponseRoomLock>().size());
}

TEST(NDCallWindowChat, GroupChatCountsWhatIsNotSeen)
{
    CallWindowParticipantsHarness h;
    NDFloatingToolbar* toolbar = h.Toolbar();
    ASSERT_NE(nullptr, toolbar->GetButton(1));
    h.window->HideChatPane();
    auto incoming = [&](const char* sender, const char* text, bool isIncoming)
    {
        h.window->OnResponse(new NDRequestResponseGroupChatMessage(
            QStringLiteral("q@x"), QString::fromUtf8(sender), QString::fromUtf8(text), isIncoming));
    };
    incoming("Q", "first", true);
    EXPECT_EQ(1, h.Count(1));
    EXPECT_EQ(std::vector<std::string>{"/newPrivateChat.wav"}, h.Sounds());
    EXPECT_TRUE(toolbar->IsShown());
    EXPECT_EQ(1, toolbar->GetButton(1)->GetNotificationCount());
    incoming("Q", "second", true);
    EXPECT_EQ(2, h.Count(1));
    EXPECT_EQ(1u, h.Sounds().size());
    EXPECT_EQ(2, toolbar->GetButton(1)->GetNotificationCount());
    // The answer to the user's own message: nothing to see, nothing to count.
    incoming("", "mine", false);
    EXPECT_EQ(2, h.Count(1));
    const QString history = h.Child<NDChatHistoryWidget>("ChatBrowser")->toPlainText();
    EXPECT_TRUE(history.contains(QStringLiteral("second")));
    EXPECT_FALSE(history.contains(QStringLiteral("mine")));

    h.window->ShowChatPane();
    EXPECT_EQ(0, h.Count(1));
    EXPECT_EQ(2u, h.State(1));
    EXPECT_EQ(0, toolbar->GetButton(1)->GetNotificationCount());
    incoming("Q", "third", true);
    EXPECT_EQ(0, h.Count(1));
}

// The bridge answers each of the user's own lines (sent or not handed on, without a sender): the
// line stays once in the pane, as typed, and the answer is no fault to warn about.
TEST(NDCallWindowChat, TheAnswerToAnOwnLineNeitherRepeatsItNorWarns)
{
    for (const int status : {1, 2})
    {
        SCOPED_TRACE(status);
        CallWindowParticipantsHarness h;
        h.controller->SetUserDisplayName(QStringLiteral("Pat Lee"));
        auto* history = h.Child<NDChatHistoryWidget>("ChatBrowser");
        NDTestLogCapture capture;
        h.window->OnGroupChatTextTyped(QStringLiteral("hello all\n"));
        auto* answer = new NDRequestResponseGroupChatMessage;
        answer->SetMessageText(QStringLiteral("hello all<br>"));
        answer->SetStatus(status);
        h.window->OnResponse(answer);
        const QString text = history->toPlainText();
        EXPECT_EQ(1, text.count(QStringLiteral("hello all"))) << text.toStdString();
        EXPECT_EQ(1, text.count(QStringLiteral("Pat Lee:"))) << text.toStdString();
        EXPECT_EQ(std::vector<std::string>{}, NDTestLogMessages(capture, ND_LOG_WARNING));
    }
}

TEST(NDCallWindowChat, OwnLinesAreSignedWithTheDisplayNameAsOthersLinesAre)
{
    CallWindowParticipantsHarness h;
    auto* history = h.Child<NDChatHistoryWidget>("ChatBrowser");
    h.controller->SetUserName(QStringLiteral("pat.lee"));
    h.controller->SetUserDisplayName(QStringLiteral("Pat Lee"));
    h.window->OnGroupChatTextTyped(QStringLiteral("mine"));
    h.window->OnResponse(new NDRequestResponseGroupChatMessage(
        QStringLiteral("q@x"), QStringLiteral("Quinn Roe"), QStringLiteral("theirs"), true));
    const QString text = history->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Pat Lee:"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Quinn Roe:"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("pat.lee"))) << text.toStdString();

    // No display name: "You".
    CallWindowParticipantsHarness unnamed;
    unnamed.controller->SetUserName(QStringLiteral("pat.lee"));
    unnamed.controller->SetUserDisplayName(QString());
    unnamed.window->OnGroupChatTextTyped(QStringLiteral("mine"));
    const QString alone = unnamed.Child<NDChatHistoryWidget>("ChatBrowser")->toPlainText();
    EXPECT_TRUE(
        alone.startsWith(NDTranslate("APP_STRINGS_UND_CHAT_INDICATION_YOU") + QLatin1Char(':')))
        << alone.toStdString();
    EXPECT_FALSE(alone.contains(QStringLiteral("pat.lee"))) << alone.toStdString();
}

// A call the backend connectivity loss ended cannot tell whether the router had the user's last
// lines: those that nothing followed (a group line no line of another, a private line none of its
// participant's), nor the connectivity's return during the call, are named in the "Call Ended"
// box, where the user reads them once the call window has gone. Another end says only that the
// call ended. A line the bridge could not hand to the library is marked in its pane at once.
TEST(NDCallWindowChat, LinesNothingFollowedAreNamedWhenTheConnectivityLossEndsTheCall)
{
    NDTestEnglishCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    struct Row
    {
        const char* name;
        bool lost;
        // "me:" a group line typed by the user, "to:" a private line typed to Q; "group:" or
        // "private:" received from Q, "group-r:" or "private-r:" from R; "back:" the backend
        // connectivity re-established during the call; "sent:", "failed:" the bridge's answer
        // (handed on, not handed on) to the user's group line, "failed-to:" to the private one
        std::vector<std::string> steps;
        // the box's lines, "to Q:" a private one
        std::vector<std::string> named;
        // the lines marked as not sent in their pane, "to Q:" in Q's chat window
        std::vector<std::string> marked = {};
    };
    const Row rows[] = {
        {"lost, one line", true, {"me:held back"}, {"held back"}},
        {"lost, two lines in order",
         true,
         {"me:first", "me:second\nline"},
         {"first", "second\nline"}},
        {"lost, a reply after", true, {"me:first", "group:seen"}, {}},
        {"lost, a line after the reply", true, {"me:first", "group:seen", "me:last"}, {"last"}},
        {"lost, a private line after", true, {"me:first", "private:psst"}, {}},
        {"lost, nothing typed", true, {"group:seen"}, {}},
        {"back during the call", true, {"me:first", "back:"}, {}},
        {"a line after it came back", true, {"me:first", "back:", "me:after"}, {"after"}},
        {"not lost", false, {"me:held back"}, {}},
        // Private lines, each followed only by its participant's.
        {"lost, a private line", true, {"to:psst"}, {"to Q:psst"}},
        {"lost, group and private in order",
         true,
         {"me:all", "to:psst\ntwo"},
         {"all", "to Q:psst\ntwo"}},
        {"lost, the participant's private reply", true, {"to:psst", "private:ok"}, {}},
        {"lost, the participant's group line", true, {"to:psst", "group:seen"}, {}},
        {"lost, another's lines leave the private one",
         true,
         {"me:all", "to:psst", "group-r:seen", "private-r:hi"},
         {"to Q:psst"}},
        {"private, back during the call", true, {"to:psst", "back:", "to:after"}, {"to Q:after"}},
        {"private, not lost", false, {"to:psst"}, {}},
        // The bridge's answers: only a line it did not hand on is marked, in its own pane.
        {"handed on", false, {"me:fine", "sent:fine"}, {}},
        {"not handed on", false, {"me:lost\nline", "failed:lost\nline"}, {}, {"lost\nline"}},
        {"private not handed on", false, {"to:psst", "failed-to:psst"}, {}, {"to Q:psst"}},
        {"not handed on, and the loss", true, {"me:all", "failed:all"}, {"all"}, {"all"}},
    };
    const QString notSent = NDTranslate("APP_STRINGS_UND_CHAT_MESSAGES_NOT_SENT");
    const auto quote = [](const QString& line) { return QChar(0x201C) + line + QChar(0x201D); };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        CallWindowParticipantsHarness h;
        NDCallWindow* w = h.window;
        w->show();
        w->SetActiveConference(ND_CONFERENCE_ACTIVE_STATE_TRUE, false);
        GiveParticipants(w, {Participant(QStringLiteral("Q"), QStringLiteral("q@x")),
                             Participant(QStringLiteral("R"), QStringLiteral("r@x"))});
        NDControlsListViewAttendeesContext* context = w->GetParticipantsContext();
        context->OnPrivateChatClicked(QStringLiteral("Q"), QStringLiteral("q@x"));
        const QPointer<NDPrivateChatWindow> chat =
            context->GetPrivateChatWindow(QStringLiteral("q@x"));
        ASSERT_NE(nullptr, chat.data());
        for (const std::string& step : row.steps)
        {
            const std::string kind = step.substr(0, step.find(':'));
            const QString text = QString::fromStdString(step.substr(step.find(':') + 1));
            const QString sent = QString(text).replace(QLatin1Char('\n'), QStringLiteral("<br>"));
            const QString from =
                kind.ends_with("-r") ? QStringLiteral("r@x") : QStringLiteral("q@x");
            const QString sender = kind.ends_with("-r") ? QStringLiteral("R") : QStringLiteral("Q");
            if (kind == "me")
                w->OnGroupChatTextTyped(text + QLatin1Char('\n'));
            else if (kind == "to")
                chat->OnNewChatText(text);
            else if (kind == "back")
                w->OnConnectivityBackDuringCall();
            else if (kind == "sent" || kind == "failed")
            {
                auto* answer = new NDRequestResponseGroupChatMessage;
                answer->SetMessageText(sent + QStringLiteral("<br>"));
                answer->SetStatus(kind == "sent" ? 1 : 2);
                w->OnResponse(answer);
            }
            else if (kind == "failed-to")
            {
                auto* answer = new NDRequestResponsePrivateChatMessage;
                answer->SetMessageText(sent);
                answer->SetParticipantUri(QStringLiteral("q@x"));
                answer->SetStatus(2);
                w->OnResponse(answer);
            }
            else if (kind.starts_with("group"))
                w->OnResponse(new NDRequestResponseGroupChatMessage(from, sender, text, true));
            else
                w->OnResponse(new NDRequestResponsePrivateChatMessage(from, sender, text, true));
        }
        // The bridge's answer to the user's own line is no line of another.
        w->OnResponse(
            new NDRequestResponseGroupChatMessage(QString(), QString(), QString(), false));

        // The marks, each in its own pane, none elsewhere.
        const QString noticeStart = notSent.left(notSent.indexOf(QLatin1Char('\n')));
        QString groupPane = h.Child<NDChatHistoryWidget>("ChatBrowser")->toPlainText();
        QString privatePane = chat->GetChatHistory()->toPlainText();
        int groupMarks = 0;
        int privateMarks = 0;
        for (const std::string& line : row.marked)
        {
            const bool toQ = line.starts_with("to Q:");
            const QString notice =
                notSent.arg(quote(QString::fromStdString(toQ ? line.substr(5) : line)));
            const QString& pane = toQ ? privatePane : groupPane;
            EXPECT_TRUE(pane.contains(notice)) << pane.toStdString();
            ++(toQ ? privateMarks : groupMarks);
        }
        EXPECT_EQ(groupMarks, groupPane.count(noticeStart)) << groupPane.toStdString();
        EXPECT_EQ(privateMarks, privatePane.count(noticeStart)) << privatePane.toStdString();

        QSignalSpy messages(w, &NDCallWindow::ShowMessageBox);
        if (row.lost)
            w->MarkEndedByConnectivityLoss(false);
        w->OnConferenceEndedInvoluntarily(ND_CALL_WINDOW_CONCLUSION_CALL_ENDED);
        QString expected = NDTranslate("APP_STRINGS_UND_CALL_MSG_CALL_ENDED");
        if (!row.named.empty())
        {
            QStringList quoted;
            for (const std::string& line : row.named)
                quoted.append(line.starts_with("to Q:")
                                  ? quote(QString::fromStdString(line.substr(5))) +
                                        QStringLiteral(" (%1)").arg(
                                            NDTranslate("APP_STRINGS_UND_CALL_PRIVATE_CHAT_WITH")
                                                .arg(QStringLiteral("Q")))
                                  : quote(QString::fromStdString(line)));
            expected += QStringLiteral("\n\n") + notSent.arg(quoted.join(QLatin1Char('\n')));
        }
        ASSERT_EQ(1, messages.count());
        EXPECT_EQ(expected.toStdString(), messages.at(0).at(0).toString().toStdString());
        // The next conference of the window starts with nothing kept back.
        w->Initialize();
        EXPECT_TRUE(w->GetChatLinesNotFollowed().isEmpty());
        if (chat)
            chat->close();
    }
}

TEST(NDCallWindowChat, TheSendButtonFollowsTheTextAndLongMessagesGoWhole)
{
    CallWindowParticipantsHarness h;
    auto* box = h.Child<NDChatTextWidget>("ChatBox");
    auto* send = h.Child<QWidget>("SendChatButton");
    // The prompt shows until the box has the focus, and it is no text to send.
    EXPECT_TRUE(box->IsShowingPrompt());
    EXPECT_FALSE(send->isEnabled());
    QFocusEvent focusIn(QEvent::FocusIn);
    QApplication::sendEvent(box, &focusIn);
    box->setPlainText(QString());
    EXPECT_FALSE(send->isEnabled());
    box->setPlainText(QStringLiteral("x"));
    EXPECT_TRUE(send->isEnabled());
    box->clear();
    EXPECT_FALSE(send->isEnabled());

    // 2000 bytes of UTF-8 (1000 two-byte characters): the bridge cuts, not the window.
    const QString text(1000, QChar(0x00E9));
    ASSERT_EQ(2000, text.toUtf8().size());
    box->setPlainText(text);
    h.window->OnSendChatClicked();
    const auto messages = h.Sent<NDRequestResponseGroupChatMessage>();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(text + QStringLiteral("<br>"), messages[0]->GetText());
    EXPECT_TRUE(box->toPlainText().isEmpty() || box->IsShowingPrompt());
}

TEST(NDCallWindowChat, PrivateChatGoesToItsSenderAndItsCountToTheParticipantsButton)
{
    NDTestLogCapture log;
    CallWindowParticipantsHarness h;
    // Without a toolbar the count has nowhere to show.
    h.window->OnPrivateChatPending();
    EXPECT_TRUE(NDTestLoggedStart(log, ND_LOG_ERROR, "No attendee button found"));

    NDFloatingToolbar* toolbar = h.Toolbar();
    GiveParticipants(h.window, {Participant(QStringLiteral("Q"), QStringLiteral("q@x"))});
    h.window->OnResponse(new NDRequestResponsePrivateChatMessage(
        QStringLiteral("q@x"), QStringLiteral("Q"), QStringLiteral("hello"), true));
    NDControlsListViewAttendeesContext* rows = h.window->GetParticipantsContext();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows->GetPendingPrivateChatCount() > 0; }, 20000));
    // Waiting on the sender's row until the user opens its window.
    EXPECT_EQ(1, rows->GetPendingPrivateChatCount());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.Count(0) > 0; }, 20000));
    EXPECT_EQ(rows->GetPendingPrivateChatCount(), toolbar->GetButton(0)->GetNotificationCount());

    // In lecture mode nothing changes.
    h.window->SetLectureConditionsForTest(true, false, false, 0);
    NDCallWindow::NDToolBarButtonState record;
    ASSERT_TRUE(h.window->GetButtonState(0, record));
    record.notificationCount = 0;
    h.window->SetButtonState(0, record);
    h.FreeRequests();
    h.window->OnPrivateChatPending();
    EXPECT_EQ(0, h.Count(0));
    EXPECT_TRUE(h.Sounds().empty());
}

TEST(NDCallWindowChat, LectureNotifications)
{
    CallWindowParticipantsHarness h;
    h.Toolbar();
    h.window->CreateLectureStatusToolbar();
    auto lecture = [&](int notification, const QString& presenterName = QString())
    {
        auto* message = new NDRequestResponseLecture(
            static_cast<NDRequestResponseLectureDefs::Notification>(notification));
        message->SetPresenter(presenterName);
        h.window->OnResponse(message);
    };
    lecture(0);
    EXPECT_TRUE(h.window->IsLectureMode());
    EXPECT_EQ(33u, h.State(13));
    EXPECT_TRUE(h.window->GetWindowState()->GetShowLectureStatus());

    lecture(3);
    EXPECT_TRUE(h.window->IsInWaitingRoom());
    EXPECT_EQ(34u, h.State(13));
    lecture(3, QStringLiteral("Q"));
    EXPECT_FALSE(h.window->IsInWaitingRoom());
    EXPECT_EQ(31u, h.State(13));
    EXPECT_EQ(QStringLiteral("Q"), h.window->GetLecturePresenterName());

    lecture(6);
    EXPECT_EQ(30u, h.State(13));

    lecture(1);
    EXPECT_FALSE(h.window->IsLectureMode());
    EXPECT_FALSE(h.window->IsInWaitingRoom());
    EXPECT_EQ(32u, h.State(13));

    // 7 changes nothing (the harness checks it was freed).
    const uint before = h.State(13);
    lecture(7);
    EXPECT_EQ(before, h.State(13));
    EXPECT_FALSE(h.window->IsLectureMode());

    h.window->OnResponse(new NDRequestResponseVisibleStreams(4));
    EXPECT_EQ(4, h.window->GetVisibleParticipants());
}

TEST(NDCallWindowParticipants, TheControllerPassesTheBridgesRefusalToTheLockButton)
{
    CallWindowParticipantsHarness h;
    h.controller->SetActionState(ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM);
    QObject::connect(h.controller, &NDController::SendCallWindowResponse, h.window,
                     &NDCallWindow::OnResponse);
    h.window->OnLockRoomClicked();
    ASSERT_TRUE(h.window->IsRoomShownLocked());
    // As the bridge answers a refused lock: the change asked for, status 2, the state before.
    auto* refusal = new NDRequestResponseRoomLock;
    refusal->SetLockOperation(1);
    refusal->SetLocked(false);
    refusal->SetStatus(2);
    h.bridge->PostOnBridgeThread([bridge = h.bridge, refusal] { bridge->SendResponse(refusal); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !h.window->IsRoomShownLocked(); }, 20000));
    EXPECT_EQ(1, h.window->GetRoomLockState());
}

TEST(NDCallWindowParticipants, ACollapsedPaneGivesUpTheFocus)
{
    CallWindowParticipantsHarness h;
    h.window->show();
    QApplication::setActiveWindow(h.window);
    h.window->ShowParticipants();
    auto* list = h.Child<QWidget>("AttendeesList");
    list->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 20000));
    h.window->HideParticipants(true);
    EXPECT_FALSE(list->hasFocus());
    h.window->hide();
}

// The participant search and the invite panes inside the participants column are as high as the
// column, whenever the window's layout gives the column its height: also when that comes after
// the pane was opened, with the window keeping its size (on a busy machine the pane read the
// column's first 200 pixels, and its list stayed squeezed for the whole call).
TEST(NDCallWindowParticipants, ThePanesTakeTheHeightTheColumnIsLaidOutWith)
{
    CallWindowParticipantsHarness h;
    auto* column = h.Child<QWidget>("Attendees");
    auto* statusBar = h.Child<QWidget>("StatusBar");
    ASSERT_NE(nullptr, column);
    ASSERT_NE(nullptr, statusBar);
    const auto panesFill = [&]() -> ::testing::AssertionResult
    {
        for (const char* name : {"AttendeeSearch", "InviteeSearch"})
            if (const int height = h.Child<QWidget>(name)->height(); height != column->height())
                return ::testing::AssertionFailure()
                       << name << " is " << height << " high in a column " << column->height()
                       << " high";
        return ::testing::AssertionSuccess();
    };
    h.window->resize(880, 703);
    h.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window, 20000));

    // Opened while the window's layout does not run (the window hidden): the column is laid out
    // when the window shows again, at the size it had.
    h.window->hide();
    h.window->ShowParticipants();
    h.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return column->height() > 600; }, 20000)) << column->height();
    EXPECT_TRUE(panesFill());

    // The column grows within a window of the same size: the status bar goes.
    const int before = column->height();
    statusBar->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return column->height() > before; }, 20000))
        << column->height();
    EXPECT_TRUE(panesFill());
    h.window->hide();
}

TEST(NDCallWindowChat, TheServerMicrophoneFollowsTheFloorInLectureMode)
{
    CallWindowParticipantsHarness h;
    // A toolbar built in lecture mode holds the raise-hand button.
    h.window->SetLectureConditionsForTest(true, false, false, 0);
    h.Toolbar();
    h.window->CreateLectureStatusToolbar();
    auto lecture = [&](int notification)
    {
        h.window->OnResponse(new NDRequestResponseLecture(
            static_cast<NDRequestResponseLectureDefs::Notification>(notification)));
    };
    NDCallWindow::NDToolBarButtonState hand;
    ASSERT_TRUE(h.window->GetButtonState(12, hand));
    lecture(4);
    EXPECT_EQ(27u, h.State(12));
    ASSERT_TRUE(h.window->GetButtonState(12, hand));
    EXPECT_EQ(NDTranslate("APP_STRINGS_UND_CALL_TB_TIP_LECTURE_UNRAISE_HAND"), hand.toolTip);
    lecture(5);
    EXPECT_EQ(28u, h.State(12));

    auto serverMute = [&](int value)
    {
        auto* mute = new NDRequestResponseSetVolumeOrMute;
        mute->SetDeviceType(static_cast<NDRequestResponseSetVolumeOrMuteType>(6));
        mute->SetValue(value);
        h.window->OnResponse(mute);
    };
    serverMute(0);
    EXPECT_EQ(30u, h.State(13));  // allowed to speak
    serverMute(1);
    EXPECT_EQ(33u, h.State(13));  // listening again
    // The presenter's microphone is the presenter's own.
    h.window->SetLectureConditionsForTest(true, false, true, 0);
    serverMute(0);
    EXPECT_EQ(33u, h.State(13));
}

TEST(NDCallWindowChat, VisibleParticipantsDecideThePicture)
{
    CallWindowParticipantsHarness h;
    h.window->OnResponse(new NDRequestResponseVisibleStreams(1));
    EXPECT_TRUE(h.window->IsPipEnabled());
    h.window->OnResponse(new NDRequestResponseVisibleStreams(2));
    EXPECT_FALSE(h.window->IsPipEnabled());
}

namespace
{
constexpr int kLectureResize = ND_REQUEST_TYPE_RESIZE_VIDEO;
constexpr int kLecturePreview = ND_REQUEST_TYPE_SET_PREVIEW_MODE;
const NDScreenGeometryScreen kLectureFullHd{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};
const NDShareTestScreen kLectureListedFullHd{1, QRect(0, 0, 1920, 1080)};

// A shown 1000 x 700 call window in an active conference, for the lecture and video-area effects.
class LectureHarness : public NDCallWindowShareHarness
{
public:
    LectureHarness() : NDCallWindowShareHarness({kLectureFullHd}, {kLectureListedFullHd})
    {
        ShowActive();
    }
    void Lecture(int notification, const QString& presenterName = QString())
    {
        auto* message = new NDRequestResponseLecture(
            static_cast<NDRequestResponseLectureDefs::Notification>(notification));
        message->SetPresenter(presenterName);
        window->OnResponse(message);
    }
    QWidget* Video() const { return window->GetVideoWidget(); }
    QString StatusText() const
    {
        NDFloatingToolbar* toolbar = window->GetLectureStatusToolbar();
        NDToolBarButton* button = toolbar != nullptr ? toolbar->GetButton(13) : nullptr;
        return button != nullptr ? button->GetText() : QStringLiteral("<no button>");
    }
    NDToolBarButton* StatusButton() const
    {
        NDFloatingToolbar* toolbar = window->GetLectureStatusToolbar();
        return toolbar != nullptr ? toolbar->GetButton(13) : nullptr;
    }
};
}  // namespace

// Entering the waiting room: the small video area at the bottom right over the waiting-room
// image, the renderer told the small size, picture in picture given up for the docked self view,
// and the area placed again once the window settled.
TEST(NDCallWindowChat, TheWaitingRoomShrinksTheVideoAreaOverItsImage)
{
    LectureHarness h;
    NDCallWindowIntervals intervals = h.window->GetIntervals();
    intervals.waitingRoomVideoAfterMove = 20;
    h.window->SetIntervalsForTest(intervals);
    h.Remember(6, 13);
    h.Lecture(0);
    ASSERT_TRUE(h.window->IsLectureMode());
    h.FreeRequests();

    h.Lecture(3);
    ASSERT_TRUE(h.window->IsInWaitingRoom());
    const QSize size = h.window->size();
    EXPECT_EQ(QSize(221, 161), h.Video()->size());
    EXPECT_EQ(QSize(221, 161), h.Video()->minimumSize());
    EXPECT_EQ(QSize(221, 161), h.Video()->maximumSize());
    NDImageWidget* image = h.window->GetWaitingRoomImage();
    ASSERT_NE(nullptr, image);
    EXPECT_TRUE(image->isVisible());
    EXPECT_TRUE(image->isEnabled());
    EXPECT_EQ(QRect(size.width() / 2 - 200, size.height() / 2 - 200, 400, 400), image->geometry());
    ASSERT_FALSE(h.Sent(kLectureResize).empty());
    EXPECT_EQ((NDShareSent{kLectureResize, 0, 221, 161}), h.Sent(kLectureResize).back());
    // No picture in picture in the waiting room: the self view docks (preview mode 2).
    EXPECT_EQ((std::vector<NDShareSent>{{kLecturePreview, 2, 0, 0}}), h.Sent(kLecturePreview));
    EXPECT_EQ(12u, h.Remembered(6));

    // Once settled the area sits at the window's bottom right, above the status bar's lower
    // part, whether or not the participants pane is open; the docked self view shows it.
    const QRect settled(size.width() - 221, size.height() - 176, 221, 161);
    const auto inWindow = [&]
    { return QRect(h.Video()->mapTo(h.window, QPoint(0, 0)), h.Video()->size()); };
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor([&] { return inWindow() == settled; }))
        << inWindow().x() << "," << inWindow().y();
    EXPECT_TRUE(h.Video()->isVisible());
}

// Every way out of the waiting room gives the video area back the whole window and hides the
// image; the renderer is told the new size.
TEST(NDCallWindowChat, LeavingTheWaitingRoomGivesTheVideoAreaTheWindow)
{
    struct Row
    {
        const char* what;
        int notification;
        const char* presenter;
        bool lectureAfter;
    };
    const Row rows[] = {
        {"a presenter arrives", 3, "Q", true},
        {"lecture mode stops", 1, "", false},
        {"the user presents", 2, "", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        LectureHarness h;
        h.Lecture(0);
        h.Lecture(3);
        ASSERT_TRUE(h.window->IsInWaitingRoom());
        h.FreeRequests();

        h.Lecture(row.notification, QString::fromLatin1(row.presenter));
        EXPECT_FALSE(h.window->IsInWaitingRoom());
        EXPECT_EQ(row.lectureAfter, h.window->IsLectureMode());
        // The whole area beside the panes, as the window's layout gives it.
        const QSize size = h.window->size();
        EXPECT_EQ(h.Video()->parentWidget()->rect(), h.Video()->geometry());
        EXPECT_LT(221, h.Video()->width());
        EXPECT_EQ(QSize(0, 0), h.Video()->minimumSize());
        EXPECT_EQ(QSize(16777125, 16777125), h.Video()->maximumSize());
        EXPECT_TRUE(h.Video()->isVisible());
        EXPECT_FALSE(h.window->GetWaitingRoomImage()->isVisible());
        ASSERT_FALSE(h.Sent(kLectureResize).empty());
        const int paneWidth = h.window->IsParticipantsShown() ? 300 : 0;
        EXPECT_EQ((NDShareSent{kLectureResize, 0, size.width() - paneWidth, size.height()}),
                  h.Sent(kLectureResize).back());
    }
}

// The visible-participants count reaches the self-view button: picture in picture stays while one
// video shows, and with two the self view docks.
TEST(NDCallWindowChat, VisibleParticipantsKeepTheSelfViewButtonHonest)
{
    LectureHarness h;
    // The user's click on the self-view button in the off state (14): the next state it offers.
    const auto clickFromOff = [&]
    {
        h.Remember(6, 14);
        h.FreeRequests();
        NDToolBarButton* button = h.window->GetFloatingToolbar()->GetButton(6);
        const QPointF at(5, 5);
        QEnterEvent enter(at, at, button->mapToGlobal(at));
        QCoreApplication::sendEvent(button, &enter);
        QTest::mouseClick(button, Qt::LeftButton, {}, at.toPoint());
        return h.Sent(kLecturePreview);
    };
    h.Remember(6, 13);
    h.window->OnResponse(new NDRequestResponseVisibleStreams(1));
    EXPECT_TRUE(h.Sent(kLecturePreview).empty());
    EXPECT_EQ(13u, h.Remembered(6));
    // Picture in picture (preview mode 1) is offered.
    EXPECT_EQ((std::vector<NDShareSent>{{kLecturePreview, 1, 0, 0}}), clickFromOff());

    h.Remember(6, 13);
    h.FreeRequests();
    h.window->OnResponse(new NDRequestResponseVisibleStreams(2));
    EXPECT_EQ((std::vector<NDShareSent>{{kLecturePreview, 2, 0, 0}}), h.Sent(kLecturePreview));
    EXPECT_EQ(12u, h.Remembered(6));
    // No longer offered: the click goes on to the docked self view (preview mode 2).
    EXPECT_EQ((std::vector<NDShareSent>{{kLecturePreview, 2, 0, 0}}), clickFromOff());
}

// In full screen the indicators make room for the chat pane and take it back when it closes.
TEST(NDCallWindowChat, TheChatPaneMovesTheFullScreenIndicators)
{
    LectureHarness h;
    h.window->HideChatPane(false);
    h.window->SetRecordingIndicator(true);
    h.window->ActivateFullScreen(true);
    QPointer<NDCallWindowWidget> recording = h.window->GetFullScreenRecordingIndicator();
    ASSERT_TRUE(recording);
    EXPECT_EQ(QPoint(1920 - 90, 1080 - 40), recording->pos());
    h.window->ShowChatPane();
    ASSERT_TRUE(recording);
    EXPECT_EQ(QPoint(1920 - 90 - 300, 1080 - 40), recording->pos());
    h.window->HideChatPane(false);
    ASSERT_TRUE(recording);
    EXPECT_EQ(QPoint(1920 - 90, 1080 - 40), recording->pos());
    h.window->ActivateFullScreen(false);
    EXPECT_FALSE(recording);

    // Out of full screen there is nothing to move, and the pane still opens.
    h.window->ShowChatPane();
    EXPECT_TRUE(h.window->IsChatPaneShown());
    EXPECT_EQ(nullptr, h.window->GetFullScreenRecordingIndicator());
}

// The lecture status button's text for each lecture state; the toasts (presenter changed, the
// end of the lecture) only while lecture mode allows them.
TEST(NDCallWindowChat, TheLectureStatusTextFollowsTheState)
{
    struct Step
    {
        int notification;
        const char* presenter;
    };
    struct Row
    {
        const char* what;
        std::vector<Step> steps;
        uint state;
        const char* text;  // null: no text
    };
    const std::vector<Row> rows = {
        {"a presenter change before lecture mode is no toast", {{3, "Q"}}, 31, nullptr},
        {"listening", {{0, ""}}, 33, "Conference is now in presenter mode"},
        {"waiting for the presenter",
         {{0, ""}, {3, ""}},
         34,
         "Please wait for the conference to begin"},
        {"listening in the waiting room",
         {{0, ""}, {3, ""}, {0, ""}},
         33,
         "Please wait for the conference to begin"},
        {"the presenter changed", {{0, ""}, {3, "Q"}}, 31, "Conference presenter has changed"},
        {"allowed to speak", {{0, ""}, {6, ""}}, 30, "Your microphone has been unmuted"},
        {"lecture mode stopped",
         {{0, ""}, {1, ""}},
         32,
         "All conference functions are now available"},
        {"the user presents", {{0, ""}, {2, ""}}, 35, "All conference functions are now available"},
        {"after the end no further toast",
         {{0, ""}, {1, ""}, {3, "Q"}},
         31,
         "All conference functions are now available"},
    };
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        LectureHarness h;
        // The toasts stay up for the whole row.
        NDCallWindowIntervals intervals = h.window->GetIntervals();
        intervals.lectureToast = 600000;
        intervals.lectureToast2 = 600000;
        intervals.showFloatingToolbarAfterLecture = 600000;
        h.window->SetIntervalsForTest(intervals);
        h.window->CreateLectureStatusToolbar();
        QString presenter;
        for (const Step& step : row.steps)
        {
            h.Lecture(step.notification, QString::fromLatin1(step.presenter));
            if (step.notification == 3)
                presenter = QString::fromLatin1(step.presenter);
        }
        EXPECT_EQ(row.state, h.Remembered(13));
        EXPECT_EQ(QString::fromLatin1(row.text), h.StatusText());
        NDToolBarButton* button = h.StatusButton();
        ASSERT_NE(nullptr, button);
        // A screen reader gets the painted text as the button's name and the presenter, who the
        // text does not name, as its description.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(nullptr, accessible);
        EXPECT_EQ(QString::fromLatin1(row.text), accessible->text(QAccessible::Name));
        EXPECT_EQ(presenter, accessible->text(QAccessible::Description));
        EXPECT_EQ(15, button->font().pixelSize());
        EXPECT_EQ(QStringLiteral("Avenir"), button->font().family());
    }
    QCoreApplication::removeTranslator(&english);
}

// The toasts end: the presenter-changed text gives way to the listening text again with the
// status toolbar shown; the end-of-lecture text ends lecture mode and brings back the toolbar
// of a call without lecture. The floating toolbar comes back after lecture mode started.
TEST(NDCallWindowChat, TheLectureToastsEndAndTheToolbarComesBack)
{
    LectureHarness h;
    NDCallWindowIntervals intervals = h.window->GetIntervals();
    intervals.lectureToast = 30;
    intervals.lectureToast2 = 30;
    intervals.showFloatingToolbarAfterLecture = 30;
    h.window->SetIntervalsForTest(intervals);
    h.window->CreateLectureStatusToolbar();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(nullptr, h.window->GetFloatingToolbar());

    // The pointer rests on the window: a toolbar taking the focus does not hide the others.
    QCursor::setPos(h.Video()->mapToGlobal(h.Video()->rect().center()));
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor(
        [&]
        {
            QWidget* under = QApplication::widgetAt(QCursor::pos());
            return under != nullptr && h.window->isAncestorOf(under);
        }));

    h.Lecture(0);
    // Lecture mode hides the floating toolbar (a new one, hidden, takes its place) and shows it
    // again after its wait; the new one holds the raise-hand button.
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor(
        [&]
        { return h.window->GetFloatingToolbar() && h.window->GetFloatingToolbar()->IsShown(); }));
    EXPECT_NE(nullptr, h.window->GetFloatingToolbar()->GetButton(12));

    h.Lecture(3, QStringLiteral("Q"));
    EXPECT_EQ(NDTranslate("APP_STRINGS_UND_CONF_PRESENTER_HAS_CHANGED"), h.StatusText());
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor(
        [&] { return h.StatusText() == NDTranslate("APP_STRINGS_UND_CONF_PRESENTER_MODE"); }));
    EXPECT_EQ(33u, h.Remembered(13));
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor(
        [&] {
            return h.window->GetLectureStatusToolbar() &&
                   h.window->GetLectureStatusToolbar()->IsShown();
        }));
    EXPECT_TRUE(h.window->GetWindowState()->GetShowLectureStatus());

    h.Lecture(1);
    EXPECT_EQ(NDTranslate("APP_STRINGS_UND_CONF_NO_LONGER_IN_PRESENTER_MODE"), h.StatusText());
    ASSERT_TRUE(NDCallWindowShareHarness::WaitFor(
        [&]
        {
            NDFloatingToolbar* toolbar = h.window->GetFloatingToolbar();
            return toolbar != nullptr && toolbar->IsShown() && toolbar->GetButton(12) == nullptr;
        }));
    EXPECT_FALSE(h.window->IsLectureMode());
    EXPECT_FALSE(h.window->GetWindowState()->GetShowLectureStatus());
    ASSERT_NE(nullptr, h.window->GetLectureStatusToolbar());
    EXPECT_FALSE(h.window->GetLectureStatusToolbar()->IsShown());
    // Two floating toolbars may have been made on the way: one shown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    int shown = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* toolbar = qobject_cast<NDFloatingToolbar*>(widget);
            toolbar != nullptr && dynamic_cast<NDMuteStatusToolbar*>(widget) == nullptr)
            shown += toolbar->IsShown() ? 1 : 0;
    EXPECT_EQ(1, shown);
}

// The presenter-changed toast ends on the listening text in the status toolbar that is shown
// afterwards, also when lecture mode began without a status toolbar, as in a call whose manager
// starts lecture mode: the text is read off the button of the toolbar actually shown.
TEST(NDCallWindowChat, ThePresenterChangedToastEndsOnTheListeningText)
{
    struct Row
    {
        const char* what;
        bool toolbarBefore;
        bool waitingFirst;  // lecture mode first waits for its presenter
    };
    const Row rows[] = {
        {"a status toolbar before lecture mode", true, false},
        {"no status toolbar before lecture mode", false, false},
        {"the presenter comes after the waiting room", false, true},
    };
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_ENGLISH_QM)));
    QCoreApplication::installTranslator(&english);
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        LectureHarness h;
        NDCallWindowIntervals intervals = h.window->GetIntervals();
        intervals.lectureToast = 30;
        intervals.showFloatingToolbarAfterLecture = 600000;
        h.window->SetIntervalsForTest(intervals);
        if (row.toolbarBefore)
            h.window->CreateLectureStatusToolbar();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        h.Lecture(0);
        if (row.waitingFirst)
            h.Lecture(3);
        h.Lecture(3, QStringLiteral("Q"));
        ASSERT_EQ(QStringLiteral("Conference presenter has changed"), h.StatusText());
        const bool back = NDCallWindowShareHarness::WaitFor(
            [&]
            {
                NDFloatingToolbar* toolbar = h.window->GetLectureStatusToolbar();
                return toolbar != nullptr && toolbar->IsShown() && toolbar->isVisible() &&
                       h.StatusText() == QStringLiteral("Conference is now in presenter mode");
            });
        EXPECT_TRUE(back) << h.StatusText().toStdString();
        EXPECT_EQ(33u, h.Remembered(13));
        // No other status toolbar is left on the screen.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int shown = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* toolbar = qobject_cast<NDFloatingToolbar*>(widget);
                toolbar != nullptr && toolbar->isVisible() && toolbar->GetButton(13) != nullptr)
                ++shown;
        EXPECT_EQ(1, shown);
    }
    QCoreApplication::removeTranslator(&english);
}

// The waits of lecture mode and the lock button as a call uses them.
TEST(NDCallWindowChat, TheLectureAndLockWaitsAreTheRealOnes)
{
    const NDCallWindowIntervals real;
    EXPECT_EQ(75, real.lockRotationStep);
    EXPECT_EQ(2000, real.lockBusy);
    EXPECT_EQ(2000, real.showFloatingToolbarAfterLecture);
    EXPECT_EQ(5000, real.lectureToast);
    EXPECT_EQ(2000, real.lectureToast2);
}
