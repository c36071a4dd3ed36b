/*
 * Turns integer codes into log names, translated texts or other codes. Sparse conversions search a
 * small table of pairs, dense ones index an array after a range check, and the rest are plain
 * comparisons. Every function has a result for any input, so an unknown code ends in a default and
 * not in an error.
 */
#include "NDStateTexts.h"

#include <QCoreApplication>
#include <array>
#include <utility>

namespace
{
// Indexed by the state's number, so the order must follow the enumeration. The array's size is
// fixed: a missing entry would be a null pointer at the end.
constexpr std::array<const char*, 15> kPortalStateNames = {
    "ND_CONTROLLER_PORTAL_STATE_NONE",
    "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL",
    "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO",
    "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL",
    "ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED",
    "ND_CONTROLLER_PORTAL_STATE_LOGGED_IN",
    "ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE",
    "ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN",
    "ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE",
    "ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT",
    "ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT",
    "ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY",
    "ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY",
    "ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY",
    "ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP",
};

QSharedPointer<QString> Translated(const char* key)
{
    return QSharedPointer<QString>::create(QCoreApplication::translate("QTND", key));
}

// Maps value through a table of {from, to} pairs; fallback for every value not in it.
template <size_t N>
int Mapped(const std::array<std::pair<int, int>, N>& table, int value, int fallback)
{
    // The first match wins, so a second pair with the same "from" would never be reached.
    for (const auto& [from, to] : table)
        if (from == value)
            return to;
    return fallback;
}
}  // namespace

QSharedPointer<QString> NDPortalStateName(NDControllerPortalState state)
{
    // Compared as a signed number, so a negative value cast to the enumeration is caught before it
    // can index the array.
    const int index = static_cast<int>(state);
    if (index < 0 || index >= static_cast<int>(kPortalStateNames.size()))
        return QSharedPointer<QString>::create(QStringLiteral("unknown"));
    return QSharedPointer<QString>::create(QLatin1String(kPortalStateNames[index]));
}

QSharedPointer<QString> NDJoinMeetingFailureText(int reason)
{
    switch (reason)
    {
        case 1:
        case 5:
            return Translated("APP_STRINGS_UND_JOIN_MEETING_FAILED");
        case 2:
            return Translated("APP_STRINGS_UND_JOIN_MEETING_FAILED_WRONG_PIN");
        case 3:
            return Translated("APP_STRINGS_UND_JOIN_MEETING_FAILED_ROOM_LOCKED");
        case 4:
            return Translated("APP_STRINGS_UND_JOIN_MEETING_FAILED_ROOM_UNAVAILABLE");
        default:
            // Points to an empty text and is not a null pointer, so the caller can dereference it
            // without a check.
            return QSharedPointer<QString>::create();
    }
}

QSharedPointer<QString> NDRoomErrorText(int code)
{
    switch (code)
    {
        // These codes are not the join reasons above: a locked room is 4 here but 3 there.
        case 4:
            return Translated("APP_STRINGS_ERROR_MESSAGE_ROOMLOCKED");
        case 7:
        case 8:
            return Translated("APP_STRINGS_ERROR_MESSAGE_ROOMDISABLED");
        default:
            return Translated("APP_STRINGS_UND_ROOM_PIN_GENERAL_ERROR");
    }
}

int NDJoinLinkOutcome(int errorCode)
{
    // 0 has to be listed, or success would fall to the default 1, refused. For example 6 gives 2,
    // while 7 gives 1.
    constexpr std::array<std::pair<int, int>, 3> table = {{{0, 0}, {6, 2}, {8, 3}}};
    return Mapped(table, errorCode, 1);
}

int NDPinActionFromClient(int videoMode)
{
    return videoMode == 1 ? 1 : 0;
}

int NDClientVideoModeFromPinAction(int pinAction)
{
    // Not a full inverse of the function above: mode 0 becomes action 0, which comes back as mode
    // 2.
    return pinAction == 1 ? 1 : 2;
}

namespace
{
// The camera commands both sides know; 6 is not one of them.
int KnownFeccCommand(int command)
{
    const bool known = (command >= 0 && command <= 5) || command == 7 || command == 8;
    // 0 is itself a known command, so a result of 0 does not tell whether the input was valid.
    return known ? command : 0;
}
}  // namespace

int NDFeccCommandFromClient(int command)
{
    return KnownFeccCommand(command);
}

int NDClientFeccCommandFromDesktop(int command)
{
    return KnownFeccCommand(command);
}

int NDMuteDeviceTypeFromOutEvent(int outEvent)
{
    // 1500 and 1501 give 4 and 3, out of step with the rest, so subtracting an offset would not
    // do.
    constexpr std::array<std::pair<int, int>, 5> table = {
        {{1500, 4}, {1501, 3}, {1502, 5}, {1503, 6}, {1504, 7}}};
    return Mapped(table, outEvent, 0);
}

int NDPreviewModeFromClient(int mode)
{
    return (mode == 1 || mode == 2) ? mode : 0;
}

int NDDeviceTypeFromClient(int deviceType)
{
    constexpr std::array<std::pair<int, int>, 3> table = {{{1, 2}, {2, 1}, {3, 3}}};
    return Mapped(table, deviceType, 0);
}

int NDDeviceChangeFromClient(int change)
{
    return change == 1 ? 2 : 1;
}

int NDAlarmStateFromClient(int state)
{
    return (state == 1 || state == 2) ? state : 0;
}

int NDClientPortalFeatureCode(int featureIndex)
{
    // The position is the feature index: index 6 gives 15, index 7 gives 14, and 9 or -1 gives 16.
    constexpr std::array<int, 9> codes = {7, 8, 5, 9, 10, 13, 15, 14, 1};
    if (featureIndex < 0 || featureIndex >= static_cast<int>(codes.size()))
        return 16;
    return codes[featureIndex];
}

int NDPortalTypeFromClient(int loginType)
{
    return (loginType >= 2 && loginType <= 4) ? loginType : 1;
}
