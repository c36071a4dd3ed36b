// The portal-state names, the join-failure and room-error texts (with the test catalogue of the
// English texts loaded, and without any catalogue: then the key shows) and every conversion
// between the client library's codes and the desktop program's.

#include "NDStateTexts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>
#include <functional>
#include <vector>

#include "NDTestPath.h"

namespace
{
// Walks the fifteen named states and one value beyond each end; 15 and -1 have to come back as
// "unknown", not as a null pointer.
TEST(NDStateTexts, PortalStateNames)
{
    // The left column holds plain numbers, not enumerators, so each row ties the number itself to
    // its name.
    const std::vector<std::pair<int, const char*>> rows = {
        {0, "ND_CONTROLLER_PORTAL_STATE_NONE"},
        {1, "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL"},
        {2, "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO"},
        {3, "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL"},
        {4, "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED"},
        {5, "ND_CONTROLLER_PORTAL_STATE_LOGGED_IN"},
        {6, "ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE"},
        {7, "ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN"},
        {8, "ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE"},
        {9, "ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT"},
        {10, "ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT"},
        {11, "ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY"},
        {12, "ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY"},
        {13, "ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY"},
        {14, "ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP"},
        {15, "unknown"},
        {-1, "unknown"},
    };
    for (const auto& [value, name] : rows)
    {
        // The cast also makes enum values that have no enumerator, which the function has to cope
        // with.
        const auto text = NDPortalStateName(static_cast<NDControllerPortalState>(value));
        // ASSERT and not EXPECT, because the next line dereferences the pointer.
        ASSERT_FALSE(text.isNull());
        EXPECT_EQ(QString::fromLatin1(name), *text) << value;
    }
    // The loop never mentions an enumerator. These two lines tie the names to the numbers, so an
    // enumerator inserted ahead of the last one and shifting it from 14 to 15 is noticed here.
    EXPECT_EQ(5, ND_CONTROLLER_PORTAL_STATE_LOGGED_IN);
    EXPECT_EQ(14, ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP);
}

// One row serves both passes of ExpectTexts: the first compares with english, the second with key.
// A null key means that an empty text is expected both times.
struct TextRow
{
    int code;
    const char* key;      // nullptr: an empty text in every language
    const char* english;  // the catalogue's text
};

// Each row once with the English test catalogue loaded and once with no catalogue at all.
void ExpectTexts(const std::function<QSharedPointer<QString>(int)>& function,
                 const std::vector<TextRow>& rows)
{
    // Local to the function: if an ASSERT below returns early, the translator's destructor takes
    // it out of the application, so later tests don't see it.
    QTranslator english;
    ASSERT_TRUE(english.load(NDTestPath(ND_TEST_STATE_TEXTS_QM)));
    // Needs a living application object; without one the install returns false and the function
    // ends here.
    ASSERT_TRUE(QCoreApplication::installTranslator(&english));
    for (const TextRow& row : rows)
    {
        const auto text = function(row.code);
        ASSERT_FALSE(text.isNull());
        // A null QString equals an empty one, so for a row without a key the function may return
        // either.
        EXPECT_EQ(row.key ? QString::fromUtf8(row.english) : QString(), *text) << row.code;
    }
    // Has to come before the second loop. With the catalogue gone translate() gives back its
    // source text, so join code 2 changes from "Incorrect PIN..." to
    // APP_STRINGS_UND_JOIN_MEETING_FAILED_WRONG_PIN.
    QCoreApplication::removeTranslator(&english);
    // The function is called afresh for the same codes, so a text kept from the first pass would
    // fail here.
    for (const TextRow& row : rows)
        EXPECT_EQ(row.key ? QString::fromLatin1(row.key) : QString(), *function(row.code))
            << row.code;
}

// Codes 1 to 5 have a text, 1 and 5 sharing the general one. Outside that range (0, 6, -3) the
// text is empty, so a caller can't count on having something to show.
TEST(NDStateTexts, JoinMeetingFailureTexts)
{
    const char* failed = "Joining the meeting failed. Please try again later";
    ExpectTexts(NDJoinMeetingFailureText,
                {
                    {1, "APP_STRINGS_UND_JOIN_MEETING_FAILED", failed},
                    {2, "APP_STRINGS_UND_JOIN_MEETING_FAILED_WRONG_PIN",
                     "Incorrect PIN. Please enter the correct PIN and try again."},
                    {3, "APP_STRINGS_UND_JOIN_MEETING_FAILED_ROOM_LOCKED",
                     "The meeting you tried joining is locked. Please contact the room owner or "
                     "an administrator."},
                    {4, "APP_STRINGS_UND_JOIN_MEETING_FAILED_ROOM_UNAVAILABLE",
                     "Joining the meeting failed (meeting unavailable). Please try again later."},
                    {5, "APP_STRINGS_UND_JOIN_MEETING_FAILED", failed},
                    {0, nullptr, nullptr},
                    {6, nullptr, nullptr},
                    {-3, nullptr, nullptr},
                });
}

TEST(NDStateTexts, RoomErrorTexts)
{
    const char* general = "General Error. Try Again:";
    const char* generalKey = "APP_STRINGS_UND_ROOM_PIN_GENERAL_ERROR";
    const char* disabled = "You cannot join this room since it is disabled";
    // Unlike the join failures, a code without a text of its own gets the general error and not an
    // empty text: 0, 1, 3, 9 and -1 show this. Codes 7 and 8 share the "disabled" text.
    ExpectTexts(NDRoomErrorText, {
                                     {4, "APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED",
                                      "You cannot join this room since it is locked"},
                                     {7, "APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED", disabled},
                                     {8, "APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED", disabled},
                                     {0, generalKey, general},
                                     {1, generalKey, general},
                                     {3, generalKey, general},
                                     {9, generalKey, general},
                                     {-1, generalKey, general},
                                 });
}

TEST(NDStateTexts, Conversions)
{
    // The conversions all fit one plain int-to-int pointer type, so a single loop can run the
    // whole table.
    struct Row
    {
        const char* name;
        int (*function)(int);
        int from;
        int to;
    };
// Writes the function's name twice, once as a string for the failure message and once as the
// pointer: ND_ROW(NDJoinLinkOutcome, 6, 2) becomes {"NDJoinLinkOutcome", NDJoinLinkOutcome, 6, 2}.
#define ND_ROW(function, from, to)    \
    {                                 \
#function, function, from, to \
    }
    // Each conversion is tried with its known codes and with some outside them, and the fallback
    // differs: 1 for join outcomes and portal types, 16 for feature codes, 0 for mute devices
    // (1499 and 1505 lie just outside the known range). The numbers don't simply carry over:
    // device types 1 and 2 change places, and mute event 1500 gives 4 while 1501 gives 3. Pin
    // action 0 goes to the client as 2 and comes back as 0.
    const Row rows[] = {
        ND_ROW(NDJoinLinkOutcome, 0, 0),
        ND_ROW(NDJoinLinkOutcome, 6, 2),
        ND_ROW(NDJoinLinkOutcome, 8, 3),
        ND_ROW(NDJoinLinkOutcome, 1, 1),
        ND_ROW(NDJoinLinkOutcome, -1, 1),
        ND_ROW(NDJoinLinkOutcome, 7, 1),
        ND_ROW(NDPinActionFromClient, 1, 1),
        ND_ROW(NDPinActionFromClient, 2, 0),
        ND_ROW(NDPinActionFromClient, 3, 0),
        ND_ROW(NDPinActionFromClient, 7, 0),
        ND_ROW(NDPinActionFromClient, -1, 0),
        ND_ROW(NDClientVideoModeFromPinAction, 1, 1),
        ND_ROW(NDClientVideoModeFromPinAction, 0, 2),
        ND_ROW(NDClientVideoModeFromPinAction, -1, 2),
        ND_ROW(NDMuteDeviceTypeFromOutEvent, 1500, 4),
        ND_ROW(NDMuteDeviceTypeFromOutEvent, 1501, 3),
        ND_ROW(NDMuteDeviceTypeFromOutEvent, 1502, 5),
        ND_ROW(NDMuteDeviceTypeFromOutEvent, 1503, 6),
        ND_ROW(NDMuteDeviceTypeFromOutEvent, 1504, 7),
        ND_ROW(NDMuteDeviceTypeFromOutEvent, 1499, 0),
        ND_ROW(NDMuteDeviceTypeFromOutEvent, 1505, 0),
        ND_ROW(NDPreviewModeFromClient, 1, 1),
        ND_ROW(NDPreviewModeFromClient, 2, 2),
        ND_ROW(NDPreviewModeFromClient, 4, 0),
        ND_ROW(NDPreviewModeFromClient, 0, 0),
        ND_ROW(NDPreviewModeFromClient, -2, 0),
        ND_ROW(NDDeviceTypeFromClient, 1, 2),
        ND_ROW(NDDeviceTypeFromClient, 2, 1),
        ND_ROW(NDDeviceTypeFromClient, 3, 3),
        ND_ROW(NDDeviceTypeFromClient, 0, 0),
        ND_ROW(NDDeviceTypeFromClient, 4, 0),
        ND_ROW(NDDeviceChangeFromClient, 1, 2),
        ND_ROW(NDDeviceChangeFromClient, 0, 1),
        ND_ROW(NDDeviceChangeFromClient, 2, 1),
        ND_ROW(NDAlarmStateFromClient, 1, 1),
        ND_ROW(NDAlarmStateFromClient, 2, 2),
        ND_ROW(NDAlarmStateFromClient, 3, 0),
        ND_ROW(NDAlarmStateFromClient, -1, 0),
        ND_ROW(NDClientPortalFeatureCode, 0, 7),
        ND_ROW(NDClientPortalFeatureCode, 1, 8),
        ND_ROW(NDClientPortalFeatureCode, 2, 5),
        ND_ROW(NDClientPortalFeatureCode, 3, 9),
        ND_ROW(NDClientPortalFeatureCode, 4, 10),
        ND_ROW(NDClientPortalFeatureCode, 5, 13),
        ND_ROW(NDClientPortalFeatureCode, 6, 15),
        ND_ROW(NDClientPortalFeatureCode, 7, 14),
        ND_ROW(NDClientPortalFeatureCode, 8, 1),
        ND_ROW(NDClientPortalFeatureCode, 9, 16),
        ND_ROW(NDClientPortalFeatureCode, -1, 16),
        ND_ROW(NDPortalTypeFromClient, 2, 2),
        ND_ROW(NDPortalTypeFromClient, 3, 3),
        ND_ROW(NDPortalTypeFromClient, 4, 4),
        ND_ROW(NDPortalTypeFromClient, 7, 1),
        ND_ROW(NDPortalTypeFromClient, 1, 1),
        ND_ROW(NDPortalTypeFromClient, 0, 1),
    };
#undef ND_ROW
    // EXPECT lets the remaining rows run after a failure, and the message reads like a call, such
    // as NDJoinLinkOutcome(6).
    for (const Row& row : rows)
        EXPECT_EQ(row.to, row.function(row.from)) << row.name << "(" << row.from << ")";

    // Both camera-command directions: 0 to 5, 7 and 8 pass, 6, 9 and the rest become 0.
    for (int (*function)(int) : {NDFeccCommandFromClient, NDClientFeccCommandFromDesktop})
    {
        for (int command : {0, 1, 2, 3, 4, 5, 7, 8})
            EXPECT_EQ(command, function(command)) << command;
        // 6 lies between accepted commands, so a plain 0 to 8 range check would fail here.
        for (int command : {6, 9, -1, 100}) EXPECT_EQ(0, function(command)) << command;
    }
}
}  // namespace
