#pragma once
// A room link joined as a guest. Its text form is stored as the pending guest link while the
// client's version is checked and across a restart: ten ";"-separated parts (portal, room key,
// an always empty PIN, guest name, version checked, the time it was written, instant share and
// the microphone, camera and speaker mutes). "%" and ";" inside the portal, room key and guest
// name are written as "%25" and "%3B", so a link from a web page cannot shift the flags.

#include <QSharedPointer>
#include <QString>

#include "NDJoinOptions.h"
#include "NDRequestResponse.h"

class NDRequestResponseJoinLinkAsGuest : public NDRequestResponse, public NDJoinOptions
{
public:
    NDRequestResponseJoinLinkAsGuest();
    // Portal, room key, PIN, guest name, join state, version checked and the four join options;
    // the result and the extra text start empty.
    NDRequestResponseJoinLinkAsGuest(const NDRequestResponseJoinLinkAsGuest& other);
    // Reads the text form; a part the text lacks keeps its initial value, parts beyond the tenth
    // are ignored.
    explicit NDRequestResponseJoinLinkAsGuest(const QString& text);
    NDRequestResponseJoinLinkAsGuest& operator=(const NDRequestResponseJoinLinkAsGuest&) = delete;

    QString GetPortal() const { return portal; }
    void SetPortal(const QString& value) { portal = value; }
    QString GetRoomKey() const { return roomKey; }
    void SetRoomKey(const QString& value) { roomKey = value; }
    QString GetGuestName() const { return guestName; }
    void SetGuestName(const QString& value) { guestName = value; }
    QString GetRoomPin() const { return roomPin; }
    void SetRoomPin(const QString& value) { roomPin = value; }
    // 0 join, 1 cancel the guest join.
    int GetJoinState() const { return joinState; }
    void SetJoinState(int value) { joinState = value; }
    int GetResult() const { return result; }
    void SetResult(int value) { result = value; }
    bool IsVersionChecked() const { return versionChecked; }
    void SetVersionChecked(bool value) { versionChecked = value; }
    // The sixth part of a text read back: when it was written.
    QString GetExtraText() const { return extraText; }
    void SetExtraText(const QString& value) { extraText = value; }

    // The text form, stamped with the current local time; the PIN is never written.
    QSharedPointer<QString> Serialize() const;

private:
    QString portal;
    QString roomKey;
    QString guestName;
    QString roomPin;
    int joinState = 0;
    int result = 0;
    bool versionChecked = false;
    QString extraText;
};
