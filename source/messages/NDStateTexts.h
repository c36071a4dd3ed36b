#pragma once
// Names and user texts of the codes that travel between the client library, the request objects
// and the windows, and the small conversions between the client library's enumerations and the
// desktop program's own. Pure functions without state, callable from any thread. The texts are
// looked up in the translation context "QTND" with their key as source text, so without a loaded
// translation the key itself shows. Text results are new texts owned by the caller through the
// shared pointer.

#include <QSharedPointer>
#include <QString>

// The portal state of the login controller and of every controlled window.
enum NDControllerPortalState
{
    ND_CONTROLLER_PORTAL_STATE_NONE = 0,
    ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL = 1,
    ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO = 2,
    ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL = 3,
    ND_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED = 4,
    ND_CONTROLLER_PORTAL_STATE_LOGGED_IN = 5,
    ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE = 6,
    ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN = 7,
    ND_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE = 8,
    ND_CONTROLLER_PORTAL_STATE_LOGGING_OUT = 9,
    ND_CONTROLLER_PORTAL_STATE_LOGGED_OUT = 10,
    ND_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY = 11,
    ND_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY = 12,
    ND_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY = 13,
    ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP = 14,
};

// The enumerator's name ("ND_CONTROLLER_PORTAL_STATE_LOGGED_IN") for the log; "unknown" for any
// value outside 0 to 14.
QSharedPointer<QString> NDPortalStateName(NDControllerPortalState state);
// The text of a failed join's reason 1 to 5 (5 as 1); an empty text for any other reason.
QSharedPointer<QString> NDJoinMeetingFailureText(int reason);
// The text of a room-link error code: 4 locked, 7 and 8 disabled, any other the general error.
QSharedPointer<QString> NDRoomErrorText(int code);

// Each conversion maps every value it does not list (negative ones included) to its default.
// Error code of a join-by-link answer to the controller's outcome: 0 accepted, 2 room PIN
// needed (6), 3 web-proxy credentials needed (8), 1 refused (any other).
int NDJoinLinkOutcome(int errorCode);
// Client video mode of a pinned participant to the pin action (0 pin, 1 unpin): 1 to 1, else 0.
int NDPinActionFromClient(int videoMode);
// Pin action to the client's video mode: 1 to 1, else 2.
int NDClientVideoModeFromPinAction(int pinAction);
// Far-end camera commands, both ways: 0 to 5, 7 and 8 unchanged, else 0.
int NDFeccCommandFromClient(int command);
int NDClientFeccCommandFromDesktop(int command);
// Muted notification 1500 to 1504 to the volume-or-mute device type 4, 3, 5, 6, 7; else 0.
int NDMuteDeviceTypeFromOutEvent(int outEvent);
// Self-view mode: 1 and 2 unchanged, else 0.
int NDPreviewModeFromClient(int mode);
// Device kind of a device-change record: 1 to 2, 2 to 1, 3 to 3, else 0.
int NDDeviceTypeFromClient(int deviceType);
// Change kind of a device-change record: 1 to 2, else 1.
int NDDeviceChangeFromClient(int change);
// Alarm state: 1 and 2 unchanged, else 0.
int NDAlarmStateFromClient(int state);
// Desktop portal-feature index 0 to 8 to the client's feature code; 16 (no such feature) else.
int NDClientPortalFeatureCode(int featureIndex);
// Portal login type: 2, 3 and 4 unchanged, else 1 (portal password).
int NDPortalTypeFromClient(int loginType);
