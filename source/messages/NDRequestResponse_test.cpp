// The message base: request ids across classes and threads, the fresh state and failures, the
// request type table with the class that carries each value, the queued work item's payload copy,
// the delayed add-share items, and the live count every message test ends with.

#include "NDRequestResponse.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "NDDelayedResponse.h"
#include "NDMessageTestSupport.h"
#include "NDPendingResponse.h"
#include "NDRequestResponseAcceptOrDeclineCall.h"
#include "NDRequestResponseActiveUserAudio.h"
#include "NDRequestResponseAddRemoveFromFavorites.h"
#include "NDRequestResponseAlarmReporting.h"
#include "NDRequestResponseAttendeeData.h"
#include "NDRequestResponseAttendeeFecc.h"
#include "NDRequestResponseAttendeeFeccControl.h"
#include "NDRequestResponseAudioDebug.h"
#include "NDRequestResponseBackendConnectivityStatusChange.h"
#include "NDRequestResponseBuddyList.h"
#include "NDRequestResponseCallJoinInvite.h"
#include "NDRequestResponseCancelConference.h"
#include "NDRequestResponseChatMessage.h"
#include "NDRequestResponseConferenceLayout.h"
#include "NDRequestResponseConferenceStartStatus.h"
#include "NDRequestResponseContactSearch.h"
#include "NDRequestResponseControlMeeting.h"
#include "NDRequestResponseDeviceChanged.h"
#include "NDRequestResponseDeviceSetup.h"
#include "NDRequestResponseDtmf.h"
#include "NDRequestResponseEchoCancellation.h"
#include "NDRequestResponseEvaluateResizeSnap.h"
#include "NDRequestResponseFecc.h"
#include "NDRequestResponseFrameworkResize.h"
#include "NDRequestResponseGetAttendeesList.h"
#include "NDRequestResponseGetCallStatistics.h"
#include "NDRequestResponseGetChangePasswordHtmlUrl.h"
#include "NDRequestResponseGetContactOwner.h"
#include "NDRequestResponseGetEchoAndGainInfo.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponseIncomingCall.h"
#include "NDRequestResponseInviteContent.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseJoinLinkAsUser.h"
#include "NDRequestResponseLanguageChanged.h"
#include "NDRequestResponseLeaveConference.h"
#include "NDRequestResponseLecture.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponseLogin.h"
#include "NDRequestResponseLoginWelcomeBanner.h"
#include "NDRequestResponseModeratorMode.h"
#include "NDRequestResponsePin.h"
#include "NDRequestResponsePlaySound.h"
#include "NDRequestResponsePluginMessage.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDRequestResponsePortalInfo.h"
#include "NDRequestResponsePortalPassword.h"
#include "NDRequestResponsePortalType.h"
#include "NDRequestResponsePortalURLNav.h"
#include "NDRequestResponsePreviewMode.h"
#include "NDRequestResponsePromptForRoomLink.h"
#include "NDRequestResponseQueryMicVolumeGain.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseResizeVideo.h"
#include "NDRequestResponseRoomList.h"
#include "NDRequestResponseRoomLock.h"
#include "NDRequestResponseRoomModeratorPinSetting.h"
#include "NDRequestResponseRoomPinSetting.h"
#include "NDRequestResponseRoomUrlSetting.h"
#include "NDRequestResponseRoomWebcastPinSetting.h"
#include "NDRequestResponseRoomWebcastUrlSetting.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "NDRequestResponseShareFloatingEvent.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseStartMyConference.h"
#include "NDRequestResponseUpdateConferenceInfo.h"
#include "NDRequestResponseUserMessage.h"
#include "NDRequestResponseVideoWidgetMouseEvent.h"
#include "NDRequestResponseVisibleStreams.h"
#include "NDRequestResponseWebProxy.h"

namespace
{
// The request types with their enumerators, as the message table lists them.
const struct
{
    // The number handed to NDRequestTypeName. This table never touches the enumerators themselves;
    // the class table below ties the numbers to the types that real messages report.
    int value;
    // The enumerator's exact spelling, in Latin-1, which the lookup has to return letter by
    // letter.
    const char* name;
} kTypeTable[] = {
    {1000, "ND_REQUEST_TYPE_LOGIN"},
    {1001, "ND_REQUEST_TYPE_LOGOUT"},
    {1002, "ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS"},
    {1003, "ND_REQUEST_TYPE_SEARCH_CONTACT"},
    {1004, "ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS"},
    {1005, "ND_REQUEST_TYPE_START_MY_CONFERENCE"},
    {1006, "ND_REQUEST_TYPE_EVALUATE_RESIZE_SNAP"},
    {1007, "ND_REQUEST_TYPE_FRAMEWORK_RESIZE"},
    {1008, "ND_REQUEST_TYPE_RESIZE_VIDEO"},
    {1009, "ND_REQUEST_TYPE_LEAVE_CONFERENCE"},
    {1010, "ND_REQUEST_TYPE_SET_PREVIEW_MODE"},
    {1011, "ND_REQUEST_TYPE_SET_VOLUME_OR_MUTE"},
    {1012, "ND_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN"},
    {1013, "ND_REQUEST_TYPE_CALL_JOIN_INVITE"},
    {1014, "ND_REQUEST_TYPE_INCOMING_CALL"},
    {1015, "ND_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL"},
    {1016, "ND_REQUEST_TYPE_ADD_REMOVE_FAVORITES"},
    {1017, "ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION"},
    {1018, "ND_REQUEST_TYPE_SET_CONFERENCE_LAYOUT"},
    {1019, "ND_REQUEST_TYPE_SCREEN_SHARING_ACTION"},
    {1020, "ND_REQUEST_TYPE_VIDEO_MOUSE_EVENT"},
    {1021, "ND_REQUEST_TYPE_GET_CALL_STATISTICS"},
    {1022, "ND_REQUEST_TYPE_UPDATE_CONFERNCE_INFO"},
    {1023, "ND_REQUEST_TYPE_ALARM_REPORTING"},
    {1024, "ND_REQUEST_TYPE_LOG_CONTROL"},
    {1025, "ND_REQUEST_TYPE_USER_MESSAGE"},
    {1026, "ND_REQUEST_TYPE_LANGUAGE_CHANGED"},
    {1027, "ND_REQUEST_TYPE_SOFTWARE_UPDATE"},
    {1028, "ND_REQUEST_TYPE_WEB_PROXY"},
    {1029, "ND_REQUEST_TYPE_GET_ATTENDEE_LIST"},
    {1031, "ND_REQUEST_TYPE_ATTENDEE_FECC"},
    {1032, "ND_REQUEST_TYPE_FECC"},
    {1033, "ND_REQUEST_TYPE_PIN"},
    {1034, "ND_REQUEST_TYPE_ATTENDEE_HIDE"},
    {1036, "ND_REQUEST_TYPE_ATTENDEE_FECC_CONTROL"},
    {1037, "ND_REQUEST_TYPE_DTMF"},
    {1038, "ND_REQUEST_TYPE_ECHO_CANCELLATION"},
    {1039, "ND_REQUEST_TYPE_PORTAL_URL_NAV"},
    {1040, "ND_REQUEST_TYPE_GROUP_CHAT_MESSAGE"},
    {1041, "ND_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE"},
    {1042, "ND_REQUEST_TYPE_AUDIO_DEBUG"},
    {1043, "ND_REQUEST_TYPE_ROOM_LOCK"},
    {1044, "ND_REQUEST_TYPE_ROOM_URL_SETTING"},
    {1045, "ND_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING"},
    {1046, "ND_REQUEST_TYPE_ROOM_PIN"},
    {1047, "ND_REQUEST_TYPE_ROOM_WEBCAST_PIN"},
    {1048, "ND_REQUEST_TYPE_ROOM_MODERATOR_PIN"},
    {1049, "ND_REQUEST_TYPE_ROOM_MODERATOR_MODE"},
    {1050, "ND_REQUEST_TYPE_PORTAL_PASSWORD"},
    {1051, "ND_REQUEST_TYPE_JOIN_LINK_AS_GUEST"},
    {1052, "ND_REQUEST_TYPE_JOIN_LINK_AS_USER"},
    {1053, "ND_REQUEST_TYPE_ROOM_LINK_NOTIFICATION"},
    {1054, "ND_REQUEST_TYPE_PLUGIN_MESSAGE"},
    {1055, "ND_REQUEST_TYPE_INVITE_CONTENT"},
    {1056, "ND_REQUEST_TYPE_DEVICE_SETUP"},
    {1058, "ND_REQUEST_TYPE_SEARCH_ROOMS"},
    {1059, "ND_REQUEST_TYPE_PLAY_SOUND"},
    {1060, "ND_REQUEST_TYPE_DEVICE_CHANGED"},
    {1061, "ND_REQUEST_TYPE_PORTAL_HISTORY"},
    {1062, "ND_REQUEST_TYPE_CONFERENCE_START_STATUS"},
    {1063, "ND_REQUEST_TYPE_QUIT"},
    {1064, "ND_REQUEST_TYPE_GET_ECHO_GAIN_INFO"},
    {1065, "ND_REQUEST_TYPE_SHARE_FLOATING_EVENT"},
    {1066, "ND_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE"},
    {1067, "ND_REQUEST_TYPE_LOGIN_WELCOME_BANNER"},
    {1068, "ND_REQUEST_TYPE_CANCEL_CONFERENCE"},
    {1069, "ND_REQUEST_TYPE_LECTURE"},
    {1070, "ND_REQUEST_TYPE_VISIBLE_STREAMS"},
    {1071, "ND_REQUEST_TYPE_GET_CONTACT_OWNER"},
    {1072, "ND_REQUEST_TYPE_CONTROL_MEETING"},
    {1074, "ND_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL"},
    {1075, "ND_REQUEST_TYPE_PORTAL_INFO"},
    {1076, "ND_REQUEST_TYPE_PORTAL_LOGIN_TYPE"},
    {1077, "ND_REQUEST_TYPE_ACTIVE_USER_AUDIO"},
};

using Factory = std::function<NDRequestResponse*()>;

// The classes built so far, with the value each carries.
const struct
{
    // The type the built message must report. It is no unique key: 1034 stands in two rows,
    // because two attendee classes share that type, and 1002 and 1004 are both built from
    // NDRequestResponseBuddyList.
    int value;
    // Only a label for failure output; nothing compares it with the class of the object that make
    // returns, so keep the two in step by hand.
    const char* className;
    // Returns a new message that the caller owns. The table holds functions and not messages, so
    // filling it at program start draws no request ids; the test that expects the first id to be 1
    // depends on that.
    Factory make;
} kClassTable[] = {
    {1000, "NDRequestResponseLogin",
     [] { return new NDRequestResponseLogin("u", "p", "portal", true, false); }},
    {1001, "NDRequestResponse", [] { return new NDRequestResponse(ND_REQUEST_TYPE_LOGOUT); }},
    {1002, "NDRequestResponseBuddyList",
     [] { return new NDRequestResponseBuddyList(ND_REQUEST_TYPE_GET_FAVORITE_CONTACTS); }},
    {1003, "NDRequestResponseContactSearch", [] { return new NDRequestResponseContactSearch; }},
    {1004, "NDRequestResponseBuddyList",
     [] { return new NDRequestResponseBuddyList(ND_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS); }},
    {1005, "NDRequestResponseStartMyConference",
     [] { return new NDRequestResponseStartMyConference; }},
    {1006, "NDRequestResponseEvaluateResizeSnap",
     [] { return new NDRequestResponseEvaluateResizeSnap; }},
    {1007, "NDRequestResponseFrameworkResize",
     [] { return new NDRequestResponseFrameworkResize(640, 360); }},
    {1008, "NDRequestResponseResizeVideo",
     [] { return new NDRequestResponseResizeVideo(640, 360); }},
    {1009, "NDRequestResponseLeaveConference", [] { return new NDRequestResponseLeaveConference; }},
    {1010, "NDRequestResponsePreviewMode", [] { return new NDRequestResponsePreviewMode; }},
    {1011, "NDRequestResponseSetVolumeOrMute", [] { return new NDRequestResponseSetVolumeOrMute; }},
    {1012, "NDRequestResponseQueryMicVolumeGain",
     [] { return new NDRequestResponseQueryMicVolumeGain; }},
    {1013, "NDRequestResponseCallJoinInvite", [] { return new NDRequestResponseCallJoinInvite; }},
    {1014, "NDRequestResponseIncomingCall", [] { return new NDRequestResponseIncomingCall; }},
    {1015, "NDRequestResponseAcceptOrDeclineCall",
     [] { return new NDRequestResponseAcceptOrDeclineCall; }},
    {1016, "NDRequestResponseAddRemoveFromFavorites",
     [] { return new NDRequestResponseAddRemoveFromFavorites; }},
    {1017, "NDRequestResponseGetOrUpdateConfiguration",
     [] { return new NDRequestResponseGetOrUpdateConfiguration; }},
    {1018, "NDRequestResponseConferenceLayout",
     [] { return new NDRequestResponseConferenceLayout; }},
    {1019, "NDRequestResponseScreenSharingAction",
     [] { return new NDRequestResponseScreenSharingAction; }},
    {1020, "NDRequestResponseVideoWidgetMouseEvent",
     [] { return new NDRequestResponseVideoWidgetMouseEvent; }},
    {1021, "NDRequestResponseGetCallStatistics",
     [] { return new NDRequestResponseGetCallStatistics; }},
    {1022, "NDRequestResponseUpdateConferenceInfo",
     [] { return new NDRequestResponseUpdateConferenceInfo; }},
    {1023, "NDRequestResponseAlarmReporting", [] { return new NDRequestResponseAlarmReporting; }},
    {1024, "NDRequestResponseLogControl", [] { return new NDRequestResponseLogControl; }},
    {1025, "NDRequestResponseUserMessage", [] { return new NDRequestResponseUserMessage; }},
    {1026, "NDRequestResponseLanguageChanged", [] { return new NDRequestResponseLanguageChanged; }},
    {1027, "NDRequestResponseSoftwareUpdate", [] { return new NDRequestResponseSoftwareUpdate; }},
    {1028, "NDRequestResponseWebProxy", [] { return new NDRequestResponseWebProxy; }},
    {1029, "NDRequestResponseGetAttendeesList",
     [] { return new NDRequestResponseGetAttendeesList; }},
    {1031, "NDRequestResponseAttendeeFecc", [] { return new NDRequestResponseAttendeeFecc; }},
    {1032, "NDRequestResponseFecc", [] { return new NDRequestResponseFecc; }},
    {1033, "NDRequestResponsePin", [] { return new NDRequestResponsePin; }},
    {1034, "NDRequestResponseAttendeeHide", [] { return new NDRequestResponseAttendeeHide; }},
    {1034, "NDRequestResponseAttendeeConnection",
     [] { return new NDRequestResponseAttendeeConnection; }},
    {1036, "NDRequestResponseAttendeeFeccControl",
     [] { return new NDRequestResponseAttendeeFeccControl; }},
    {1037, "NDRequestResponseDtmf", [] { return new NDRequestResponseDtmf; }},
    {1038, "NDRequestResponseEchoCancellation",
     [] { return new NDRequestResponseEchoCancellation; }},
    {1039, "NDRequestResponsePortalURLNav", [] { return new NDRequestResponsePortalURLNav; }},
    {1040, "NDRequestResponseGroupChatMessage",
     [] { return new NDRequestResponseGroupChatMessage; }},
    {1041, "NDRequestResponsePrivateChatMessage",
     [] { return new NDRequestResponsePrivateChatMessage; }},
    {1042, "NDRequestResponseAudioDebug", [] { return new NDRequestResponseAudioDebug; }},
    {1043, "NDRequestResponseRoomLock", [] { return new NDRequestResponseRoomLock; }},
    {1044, "NDRequestResponseRoomUrlSetting", [] { return new NDRequestResponseRoomUrlSetting; }},
    {1045, "NDRequestResponseRoomWebcastUrlSetting",
     [] { return new NDRequestResponseRoomWebcastUrlSetting; }},
    {1046, "NDRequestResponseRoomPinSetting", [] { return new NDRequestResponseRoomPinSetting; }},
    {1047, "NDRequestResponseRoomWebcastPinSetting",
     [] { return new NDRequestResponseRoomWebcastPinSetting; }},
    {1048, "NDRequestResponseRoomModeratorPinSetting",
     [] { return new NDRequestResponseRoomModeratorPinSetting; }},
    {1049, "NDRequestResponseModeratorMode", [] { return new NDRequestResponseModeratorMode; }},
    {1050, "NDRequestResponsePortalPassword", [] { return new NDRequestResponsePortalPassword; }},
    {1051, "NDRequestResponseJoinLinkAsGuest", [] { return new NDRequestResponseJoinLinkAsGuest; }},
    {1052, "NDRequestResponseJoinLinkAsUser", [] { return new NDRequestResponseJoinLinkAsUser; }},
    {1053, "NDRequestResponsePromptForRoomLink",
     [] { return new NDRequestResponsePromptForRoomLink; }},
    {1054, "NDRequestResponsePluginMessage", [] { return new NDRequestResponsePluginMessage(0); }},
    {1055, "NDRequestResponseInviteContent", [] { return new NDRequestResponseInviteContent(3); }},
    {1056, "NDRequestResponseDeviceSetup", [] { return new NDRequestResponseDeviceSetup; }},
    {1058, "NDRequestResponseRoomList", [] { return new NDRequestResponseRoomList; }},
    {1059, "NDRequestResponsePlaySound",
     [] {
         // The arguments here, as in the other rows that pass some, are filler: the test over this
         // table looks only at the type and the fresh status.
         return new NDRequestResponsePlaySound(QString(), NDRequestResponsePlaySoundDefs::PlayOnce);
     }},
    {1060, "NDRequestResponseDeviceChanged", [] { return new NDRequestResponseDeviceChanged; }},
    {1061, "NDRequestResponsePortalHistory", [] { return new NDRequestResponsePortalHistory; }},
    {1062, "NDRequestResponseConferenceStartStatus",
     [] { return new NDRequestResponseConferenceStartStatus; }},
    {1063, "NDRequestResponseQuit", [] { return new NDRequestResponseQuit; }},
    {1064, "NDRequestResponseGetEchoAndGainInfo",
     [] { return new NDRequestResponseGetEchoAndGainInfo; }},
    {1065, "NDRequestResponseShareFloatingEvent",
     [] { return new NDRequestResponseShareFloatingEvent; }},
    {1066, "NDRequestResponseBackendConnectivityStatusChange",
     [] { return new NDRequestResponseBackendConnectivityStatusChange; }},
    {1067, "NDRequestResponseLoginWelcomeBanner",
     [] { return new NDRequestResponseLoginWelcomeBanner; }},
    {1068, "NDRequestResponseCancelConference",
     [] { return new NDRequestResponseCancelConference; }},
    {1069, "NDRequestResponseLecture", [] { return new NDRequestResponseLecture(0); }},
    {1070, "NDRequestResponseVisibleStreams",
     [] { return new NDRequestResponseVisibleStreams(0); }},
    {1071, "NDRequestResponseGetContactOwner",
     [] { return new NDRequestResponseGetContactOwner(NDContact()); }},
    {1072, "NDRequestResponseControlMeeting", [] { return new NDRequestResponseControlMeeting; }},
    {1074, "NDRequestResponseGetChangePasswordHtmlUrl",
     [] { return new NDRequestResponseGetChangePasswordHtmlUrl; }},
    {1075, "NDRequestResponsePortalInfo", [] { return new NDRequestResponsePortalInfo; }},
    {1076, "NDRequestResponsePortalType", [] { return new NDRequestResponsePortalType; }},
    {1077, "NDRequestResponseActiveUserAudio", [] { return new NDRequestResponseActiveUserAudio; }},
};

// Adds nothing to NDMessageTest; it gives the tests below a suite name of their own while they
// keep the shared fixture's behaviour.
class NDRequestResponseTest : public NDMessageTest
{
};

// Three different classes are built in a row to show that they draw from one counter: with a
// counter per class, the second and third message would both have id 1 again.
TEST_F(NDRequestResponseTest, FirstMessageOfAProcessHasIdOneAndEveryNextOneTheNextInteger)
{
    // A process of its own: the ids drawn so far in this one would shift the count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the "threadsafe" style the child process starts the test binary afresh and runs this test
    // up to the block, so a message built earlier, in static initialisation or in the fixture's
    // set-up, would break the expected 1, 2, 3. The parent sees only the exit code, so the
    // comparison has to happen in the child and come back as 0 or 1. The empty pattern accepts any
    // error output.
    EXPECT_EXIT(
        {
            NDRequestResponse first(ND_REQUEST_TYPE_LOGOUT);
            NDRequestResponseCallJoinInvite second;
            NDRequestResponseScreenSharingAction third;
            std::exit(first.GetRequestId() == 1 && second.GetRequestId() == 2 &&
                              third.GetRequestId() == 3
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Checks that drawing an id is atomic across threads and classes. The two threads build different
// classes at the same time, then the ids are pooled and counted. Each message is destroyed before
// its thread builds the next, so the count also shows that the id of a destroyed message is not
// handed out again.
TEST_F(NDRequestResponseTest, TwoThreadsBuildingMessagesGetDistinctIds)
{
    // Large enough that the two loops are likely to overlap; with a handful of messages the first
    // thread could finish before the second has started, and a race would go unseen.
    constexpr int kPerThread = 10000;
    // Sized before the threads start, and one vector per thread: each thread only overwrites slots
    // of its own, so the test needs no lock and no vector reallocates meanwhile.
    std::vector<int> first(kPerThread), second(kPerThread);
    // Captures nothing; all that a thread touches comes in through its arguments. The flag picks
    // the class to build.
    auto build = [](std::vector<int>* ids, bool calls)
    {
        // By reference, so that the drawn id lands in the vector's slot and not in a copy.
        for (int& id : *ids)
        {
            // Declared inside the loop, so the message dies at the end of each round and a thread
            // holds at most one at a time. The base pointer lets both branches share the code that
            // reads the id.
            std::unique_ptr<NDRequestResponse> message;
            if (calls)
                message = std::make_unique<NDRequestResponseCallJoinInvite>();
            else
                message = std::make_unique<NDRequestResponseSetVolumeOrMute>();
            // Read while the message is alive; the plain integer outlives it.
            id = message->GetRequestId();
        }
    };
    // std::thread copies its arguments, hence pointers to the vectors: the ids have to reach the
    // originals.
    std::thread a(build, &first, true);
    std::thread b(build, &second, false);
    // Both joins must come before the vectors are read, since nothing else orders the threads'
    // writes before the reads below. A std::thread that is still joinable when destroyed would
    // also end the process.
    a.join();
    b.join();
    // A set keeps one of each value, so an id drawn twice shows as a smaller size.
    std::set<int> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    // 2 * 10000 = 20000 distinct ids are expected; one id shared by both threads would leave
    // 19999. The 2u makes the product unsigned, like size().
    EXPECT_EQ(2u * kPerThread, all.size());
    // Each thread sees its own ids rise.
    EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
    // is_sorted alone would accept equal neighbours; the size check above has already ruled those
    // out, so together they mean strictly rising.
    EXPECT_TRUE(std::is_sorted(second.begin(), second.end()));
}

// Follows one message through its states: fresh with status 0 and no answer time, then failed with
// status 2, then stamped with an answer time. The order of the steps matters, because the fresh
// values can be read only before SetFailed and SetAnswerTime.
TEST_F(NDRequestResponseTest, FreshMessageFailureAndAnswerTime)
{
    // Taken before the message is built, as the lower bound for its creation time.
    const QDateTime before = QDateTime::currentDateTime();
    NDRequestResponse message(ND_REQUEST_TYPE_LOGOUT);
    EXPECT_EQ(0, message.GetStatus());
    EXPECT_EQ(0, message.GetErrorCode());
    EXPECT_EQ(0, message.GetDetailCode());
    // The upper bound leaves a slow machine a whole second; the lower one, 0, allows creation
    // within the same millisecond. Both readings are wall clock time, so a clock set back between
    // them would fail the test.
    EXPECT_LE(before.msecsTo(message.GetCreationTime()), 1000);
    EXPECT_GE(before.msecsTo(message.GetCreationTime()), 0);
    // A null time is how a message without an answer can be told apart, so the constructor must
    // not fill it in.
    EXPECT_TRUE(message.GetAnswerTime().isNull());
    EXPECT_EQ(ND_REQUEST_TYPE_LOGOUT, message.GetRequestType());

    // One call sets both values: the code is kept as given, 7, and the status moves to 2. Callers
    // need not set the status separately.
    message.SetFailed(7);
    EXPECT_EQ(7, message.GetErrorCode());
    EXPECT_EQ(2, message.GetStatus());
    message.SetAnswerTime();
    EXPECT_TRUE(message.GetAnswerTime().isValid());
    // Zero is allowed here too, since both stamps can fall within one millisecond.
    EXPECT_GE(message.GetCreationTime().msecsTo(message.GetAnswerTime()), 0);
}

// Checks the lookup in both directions: each row's number gives its name, and numbers near the
// range that have no row give an empty string. A new request type needs a row in the table and a
// new total here, or the sweep fails.
TEST_F(NDRequestResponseTest, TypeTableNamesEveryValueAndNothingElse)
{
    // Collects the numbers for two uses: the total shows up a repeated row, and the sweep skips
    // what is listed.
    std::set<int> listed;
    for (const auto& row : kTypeTable)
    {
        EXPECT_EQ(QString::fromLatin1(row.name), NDRequestTypeName(row.value)) << row.value;
        listed.insert(row.value);
    }
    // 1000 to 1077 are 78 numbers, and four of them have no type, which leaves 74. A row entered
    // twice would collapse in the set and give 73 or fewer for the same number of rows.
    EXPECT_EQ(74u, listed.size());
    // Runs from ten below the first type to thirteen above the last: 101 numbers, of which 74 are
    // listed and 27 must have no name.
    for (int value = 990; value <= 1090; ++value)
    {
        if (!listed.count(value))
        {
            // QString compares a null and an empty string as equal, so the lookup may return
            // either for an unknown number.
            EXPECT_EQ(QString(), NDRequestTypeName(value)) << value;
        }
    }
    // Guards the table and not the lookup: should one of these gaps gain a row, the sweep would
    // skip it, and this line reports it instead.
    for (int unnamed : {1030, 1035, 1057, 1073}) EXPECT_FALSE(listed.count(unnamed)) << unnamed;
    // Pins the spelling with CONFERNCE, the same as in the enumerator that
    // NDRequestResponseUpdateConferenceInfo passes to its base; a spelling changed in one place
    // only would part the logged name from the code.
    EXPECT_EQ(QStringLiteral("ND_REQUEST_TYPE_UPDATE_CONFERNCE_INFO"), NDRequestTypeName(1022));
}

// Builds one message per row and compares what it reports with the row. The class name goes into
// each failure message, since a number alone would not tell the two 1034 rows apart.
TEST_F(NDRequestResponseTest, EachClassCarriesItsTableValue)
{
    for (const auto& row : kClassTable)
    {
        // Takes over the raw pointer from the factory, so each message is freed before the next
        // row is built, also when an expectation fails.
        std::unique_ptr<NDRequestResponse> message(row.make());
        EXPECT_EQ(row.value, message->GetRequestType()) << row.className;
        // Links the two tables: a class whose type the lookup does not know would pass the line
        // above and fail here.
        EXPECT_FALSE(NDRequestTypeName(row.value).isEmpty()) << row.className;
        EXPECT_EQ(0, message->GetStatus()) << row.className;
    }
}

// Shows that the queued item copies its bytes when built and shares that copy among its holders,
// so a caller may reuse its buffer at once. An empty payload comes first, then a filled one whose
// source is overwritten, then the release of one of two holders.
TEST_F(NDRequestResponseTest, PendingResponseOwnsACopyOfItsPayload)
{
    // The size decides and not the pointer: with size 0 the text is not looked at, and the item
    // has no data at all, so readers must expect a null GetData.
    NDPendingResponse empty(0, 0, "ignored", 0);
    EXPECT_EQ(nullptr, empty.GetData());
    EXPECT_EQ(0, empty.GetSize());

    uint8_t block[16];
    // Gives 0, 3, 6 up to 45. Every value differs from its neighbours and from 0xff, the byte
    // written over the source next, so a wrong offset or a kept pointer shows.
    for (int i = 0; i < 16; ++i) block[i] = static_cast<uint8_t>(i * 3);
    SmartNDPendingResponse item(new NDPendingResponse(5, 0, block, sizeof block));
    // The step that proves the copy: an item that had only kept the pointer would now read 255 in
    // every place.
    std::memset(block, 0xff, sizeof block);
    // ASSERT stops the test here, as the loop below reads 16 bytes through the pointer.
    ASSERT_EQ(16, item->GetSize());
    ASSERT_NE(nullptr, item->GetData());
    // As void pointers the two are compared and printed as addresses; byte pointers could be taken
    // for text.
    EXPECT_NE(static_cast<const void*>(block), static_cast<const void*>(item->GetData()));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i * 3, item->GetData()[i]);
    EXPECT_EQ(5, item->GetType());
    // The last holder's release frees item and copy: a leak or a double free fails under ASan.
    SmartNDPendingResponse second = item;
    // Drops one of two holders; the item has to live on for the other, so byte 1 still reads 1 * 3
    // = 3.
    item.reset();
    EXPECT_EQ(3, second->GetData()[1]);
}

// Stands for the client bridge: records what the delayed items hand it.
class RecordingBridge : public NDDelayedResponseTarget
{
public:
    // One delivery as it looked at the moment of the call, because the pending count and the clock
    // have moved on by the time the test reads them.
    struct Call
    {
        // Holds the item as well, so it stays valid after the delayed response that brought it is
        // gone, and can be compared with the one handed in.
        SmartNDPendingResponse item;
        int pendingCount;
        // The thread the call arrived on, for comparison with the thread that made the delayed
        // item.
        QThread* thread;
        qint64 atMs;
    };
    // Takes no lock: the calls are expected on the test's own thread, which is also the one that
    // reads the list.
    void OnDelayedAddShare(SmartNDPendingResponse item, int pendingCount) override
    {
        calls.push_back({item, pendingCount, QThread::currentThread(), clock.elapsed()});
    }
    // The test has to start it before the first delivery; an elapsed time means nothing on a timer
    // that was never started.
    QElapsedTimer clock;
    // In order of arrival, which the test relies on when it matches entry 0 with the first item.
    std::vector<Call> calls;
};

// Two items with the same delay overlap, and the test follows the pending count they share: 2
// while both wait, 2 when the first is delivered, 1 when the second is. It then checks delay,
// thread and order, and last that both objects have deleted themselves and left the count at zero.
TEST_F(NDRequestResponseTest, DelayedAddSharesSeeThePendingCountAndRunOnTheirThread)
{
    RecordingBridge bridge;
    bridge.clock.start();
    const uint8_t one = 1, two = 2;
    SmartNDPendingResponse firstItem(new NDPendingResponse(5, 0, &one, 1));
    SmartNDPendingResponse secondItem(new NDPendingResponse(5, 0, &two, 1));
    // Read before the item is built, so the measured span covers the whole delay and cannot come
    // out short because of the construction.
    const qint64 firstMade = bridge.clock.elapsed();
    // There is no parent and no delete in the test: the object frees itself after its delivery.
    // QPointer turns null when that happens, which makes it visible further down.
    QPointer<NDDelayedResponse> first =
        new NDDelayedResponseAddShare(&bridge, firstItem, 30, nullptr);
    // Sets the two due times about 10 ms apart, so the order of delivery is clear. The wait has to
    // end well within the first item's 30 ms, or the first would be delivered before the second
    // exists and the count would never reach 2.
    QTest::qWait(10);
    const qint64 secondMade = bridge.clock.elapsed();
    QPointer<NDDelayedResponse> second =
        new NDDelayedResponseAddShare(&bridge, secondItem, 30, nullptr);
    // Asked of the first item, although the second raised the count: the number is shared by the
    // waiting items and not fixed when an item is built.
    EXPECT_EQ(2, first->GetPendingCount());

    // Runs the event loop that the timers need, and returns as soon as both calls are in; 5000 ms
    // is only the limit. ASSERT, because the lines below index both entries.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge.calls.size() == 2; }, 5000));
    EXPECT_EQ(firstItem, bridge.calls[0].item);
    // An item still counts itself while it is being delivered: the first sees itself and the
    // second, 2. It gives up its place only afterwards, so the second sees just itself, 1. A
    // target can therefore take 1 to mean the last one waiting.
    EXPECT_EQ(2, bridge.calls[0].pendingCount);
    EXPECT_EQ(secondItem, bridge.calls[1].item);
    EXPECT_EQ(1, bridge.calls[1].pendingCount);
    // One millisecond of slack on the 30 ms delay: a span read as 29 passes, 28 fails. There is no
    // upper bound, so a busy machine does not break the test.
    EXPECT_GE(bridge.calls[0].atMs - firstMade, 29);
    EXPECT_GE(bridge.calls[1].atMs - secondMade, 29);
    for (const auto& call : bridge.calls) EXPECT_EQ(QThread::currentThread(), call.thread);

    // Carries out the deletions still queued for this thread now, rather than whenever an event
    // loop next runs, so that the two checks below do not depend on timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    EXPECT_TRUE(second.isNull());
    // Nothing waits any more: a new item starts from one.
    NDDelayedResponseAddShare probe(&bridge, firstItem, 60000, nullptr);
    // The probe lives on the stack and is declared after the bridge, so it is destroyed first and
    // never holds a pointer to a bridge that is gone. Its delay of 60000 ms keeps it from being
    // delivered during the test.
    EXPECT_EQ(1, probe.GetPendingCount());
}

// Covers the other way out of the count: an item that is destroyed while still waiting has to
// leave it as well, or each cancelled item would make later ones see one too many.
TEST_F(NDRequestResponseTest, DelayedAddShareDestroyedBeforeItsTimerGivesItsPlaceBack)
{
    RecordingBridge bridge;
    // A null payload of size 0 is enough, as only the place in the count matters; both delayed
    // items can share it.
    SmartNDPendingResponse item(new NDPendingResponse(5, 0, nullptr, 0));
    {
        // A local object in a block of its own, so the closing brace destroys it long before its
        // 60 seconds are up.
        NDDelayedResponseAddShare early(&bridge, item, 60000, nullptr);
        EXPECT_EQ(1, early.GetPendingCount());
    }
    NDDelayedResponseAddShare later(&bridge, item, 60000, nullptr);
    // Would read 2 if the destroyed item still held its place.
    EXPECT_EQ(1, later.GetPendingCount());
    // Destroying a waiting item drops its delivery: it is not handed to the target early.
    EXPECT_TRUE(bridge.calls.empty());
}
}  // namespace
