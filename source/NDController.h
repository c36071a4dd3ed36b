#pragma once
// The controller that ties the desktop program together: it owns the windows, keeps the action
// state and relays the portal state and the user-interface language to every controlled window.
// This is the part of it that the controlled windows and the teardown of a software update need;
// the rest joins with the windows it creates. GUI thread only.

#include <QObject>
#include <QSharedPointer>

#include "NDSettings.h"
#include "NDStateTexts.h"

class NDControllerPrivate;

// What the user does with calls. 3, 5, 7 and 10 count as in call.
enum NDControllerActionState
{
    ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT = 0,
    ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN = 1,
    ND_CONTROLLER_ACTION_STATE_JOINING_OWN_ROOM = 2,
    ND_CONTROLLER_ACTION_STATE_IN_OWN_ROOM = 3,
    ND_CONTROLLER_ACTION_STATE_CALLING = 4,
    ND_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL = 5,
    ND_CONTROLLER_ACTION_STATE_JOINING_ROOM = 6,
    ND_CONTROLLER_ACTION_STATE_IN_ROOM = 7,
    ND_CONTROLLER_ACTION_STATE_INCOMING_CALL = 8,
    ND_CONTROLLER_ACTION_STATE_INCOMING_INVITE = 9,
    ND_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE = 10,
    ND_CONTROLLER_ACTION_STATE_CALLING_LEGACY = 11,
};

class NDController : public QObject
{
    Q_OBJECT

public:
    explicit NDController(QObject* parent);
    // Internal: the private part given by the caller (tests give one with their own updater
    // script and signing keys).
    NDController(QObject* parent, QSharedPointer<NDControllerPrivate> privatePart);
    // Runs the updater with the downloaded installer once the rest has gone, but only when the
    // file was accepted and still verifies at this moment.
    ~NDController() override;

    NDControllerActionState GetActionState() const;
    NDControllerPortalState GetPortalState() const;
    NDLanguage GetLanguage() const;
    // Stores the action state and, on a real change, tells the windows.
    void SetActionState(NDControllerActionState state);
    QSharedPointer<NDControllerPrivate> GetPrivatePart() const;

Q_SIGNALS:
    void SigPortalStateChanged(NDControllerPortalState state);
    void ActionStateChanged(NDControllerActionState state);
    void LanguageChanged(NDLanguage language);

public Q_SLOTS:
    // The login controller's portal state, relayed to the windows.
    void OnPortalStateChanged(NDControllerPortalState state);
    void OnLanguageChanged(NDLanguage language);

private:
    QSharedPointer<NDControllerPrivate> privatePart;
    NDControllerActionState actionState = ND_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT;
    NDControllerPortalState portalState = ND_CONTROLLER_PORTAL_STATE_NONE;
    NDLanguage currentLanguage = ND_LANGUAGE_ENGLISH;
};
