#pragma once
// Every screen- and application-sharing operation between the call window and the client bridge
// (1019): requests (view a remote share, the next one or none, start or stop sharing, list the
// local screens and windows) and the bridge's notifications (a remote share added, removed, or the
// viewed share changed). Beside it the two values it lists and the listing's rules.

#include <QPoint>
#include <QString>
#include <QVector>
#include <QtGlobal>

#include "NDRequestResponse.h"

enum NDScreenSharingActionType
{
    ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED = 0,
    ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_ADDED_NOT_SWITCHED = 1,
    ND_REQUEST_RESPONSE_SSA_TYPE_SHARE_REMOVED = 2,
    ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE = 3,
    ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT = 4,
    ND_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING = 5,
    ND_REQUEST_RESPONSE_SSA_START_SHARING = 6,
    ND_REQUEST_RESPONSE_SSA_STOP_SHARING = 7,
    ND_REQUEST_RESPONSE_SSA_TYPE_VIEWED_SHARE_CHANGED = 8,
    ND_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS = 9,
};

// One screen that can be shared; the fields are read directly.
class NDSharedScreen
{
public:
    NDSharedScreen();
    // An empty name becomes "Screen<id>".
    NDSharedScreen(const QString& name, int resolutionWidth, int resolutionHeight, int topLeftX,
                   int topLeftY, int id, int logicalWidth, int logicalHeight);

    // One INFO line with every field.
    void Debug() const;

    QString name;
    int resolutionWidth;
    int resolutionHeight;
    int logicalWidth;
    int logicalHeight;
    QPoint topLeft;
    // 1-based position in the client library's desktop list.
    int id;
};

// One application window that can be shared: "<application>-<title>", or the application name
// alone for a window without a title.
class NDSharedApplication
{
public:
    NDSharedApplication();
    NDSharedApplication(const QString& applicationName, const QString& windowTitle, int windowId);

    QString GetName() const { return name; }
    void SetName(const QString& value) { name = value; }
    int GetId() const { return id; }
    void SetId(int value) { id = value; }

private:
    QString name;
    int id;
};

// Whether the window is one of this program's own ("NabroDesktop-" at the start, in any case).
bool NDIsOwnApplicationWindow(const NDSharedApplication& application);

// The presentation applications of one listing: with multi-share on, the windows of such an
// application are shared as one, so the first of them is listed under the application's name and
// the others not at all. Made afresh for each listing.
class NDPresentationApps
{
public:
    explicit NDPresentationApps(bool multiShareOn);

    // Whether the window belongs to a presentation application: the text of the name before the
    // first "-", white space trimmed, is one of them exactly (letter case counts).
    bool IsPresentationWindow(const QString& name) const;
    // For a presentation window: the application's name the first time, the empty text (leave it
    // out) for every later window of the same application.
    QString TakeName(const QString& name);

private:
    int ApplicationIndex(const QString& name) const;

    bool multiShareOn;
    bool used[2] = {false, false};
};

class NDRequestResponseScreenSharingAction : public NDRequestResponse
{
public:
    NDRequestResponseScreenSharingAction();
    // Fresh base fields (a new request id, created now, status 0) and a copy of every own field.
    explicit NDRequestResponseScreenSharingAction(
        const NDRequestResponseScreenSharingAction* other);

    QVector<NDSharedApplication>& GetApplications() { return applications; }
    int GetApplicationCount() const { return static_cast<int>(applications.size()); }
    QVector<NDSharedScreen>& GetScreens() { return screens; }
    int GetAction() const { return action; }
    void SetAction(int value) { action = value; }
    QString GetParticipantUri() const { return participantUri; }
    void SetParticipantUri(const QString& value) { participantUri = value; }
    QString GetShareName() const { return shareName; }
    void SetShareName(const QString& value) { shareName = value; }
    // Actions 6 and 7: the native window id, or the 1-based screen id when a screen is shared.
    uint GetWindowHandle() const { return windowHandle; }
    void SetWindowHandle(uint value) { windowHandle = value; }
    bool IsSingleScreenMode() const { return singleScreenMode; }
    void SetSingleScreenMode(bool value) { singleScreenMode = value; }
    bool IsShareScreen() const { return shareScreen; }
    void SetShareScreen(bool value) { shareScreen = value; }
    // Actions 0 and 1: the added share is this endpoint's own.
    bool IsOwnShare() const { return ownShare; }
    void SetOwnShare(bool value) { ownShare = value; }
    // Action 9: 0 the call toolbar's share button, 1 the screen-share toolbar, 2 a quick share.
    int GetOrigin() const { return origin; }
    void SetOrigin(int value) { origin = value; }

    // The screens, at INFO.
    void Debug() const;

    // Builds the answer's applications from the local windows in order: the program's own windows
    // are left out and each presentation application is listed once.
    void AddApplications(const QVector<NDSharedApplication>& windows, bool multiShareOn);

private:
    QVector<NDSharedApplication> applications;
    QVector<NDSharedScreen> screens;
    int action = 0;
    QString participantUri;
    QString shareName;
    uint windowHandle = 0;
    bool singleScreenMode = false;
    bool shareScreen = false;
    bool ownShare = false;
    int origin = 0;
};
