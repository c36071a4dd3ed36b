#pragma once
// What a window may ask of the object that owns it (the controller): its states, the signals the
// window base follows, and the few requests, getters and hand-overs the windows make. The windows
// know their owner only through this class, so that they stay below the controller. GUI thread
// only.

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "NDCheckBoxMessageDefs.h"
#include "NDSettings.h"
#include "NDStateTexts.h"

class NDContact;
class NDFavoritesWindow;
class NDLoginInfoCache;
class NDMissedCalls;
class NDRequestResponse;
class NDScreenAppShareManagerBase;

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

// 3, 5, 7 and 10.
bool NDIsInCallActionState(NDControllerActionState state);

// The configuration window's hidden key combinations.
enum NDLoggingOperation
{
    ND_LOGGING_OPERATION_LOG_FILTER = 0,
    ND_LOGGING_OPERATION_LOG_WINDOW = 1,
    ND_LOGGING_OPERATION_DEV_SETTINGS = 2,
    ND_LOGGING_OPERATION_MISSED_CALLS = 3,
};

class NDWindowOwner : public QObject
{
    Q_OBJECT

public:
    explicit NDWindowOwner(QObject* parent) : QObject(parent) {}
    ~NDWindowOwner() override;

    // The states the window base copies, and the language the windows show.
    virtual NDControllerActionState GetActionState() const = 0;
    virtual NDControllerPortalState GetPortalState() const = 0;
    virtual NDLanguage GetLanguage() const = 0;
    // Portal state 5 or 6 (signed in).
    virtual bool IsSessionActive() const = 0;

    // The signed-in account as the login sub-controller knows it.
    virtual QString GetLoggedEntityID() const = 0;
    virtual QString GetLoginUserName() const = 0;
    virtual QString GetLoggedPortal() const = 0;
    virtual QString GetDisplayName() const = 0;
    virtual QString GetPortalPrefix() const = 0;
    // The login window's cache of portals; null while nothing has been cached.
    virtual NDLoginInfoCache* GetLoginInfoCache() const = 0;
    // What a login answer told the login window about the user.
    virtual void SetUserDisplayName(const QString& name) = 0;
    virtual void SetTenant(const QString& tenant) = 0;
    virtual void SetUserName(const QString& userName) = 0;

    // The conference the owner joins or is in.
    virtual const QString& GetLastJoinEntityID() const = 0;
    virtual const QString& GetLocalParticipantUri() const = 0;
    virtual bool GetPendingInstantShare() const = 0;
    virtual bool GetPendingMuteMicrophone() const = 0;
    virtual bool GetPendingMuteCamera() const = 0;
    virtual bool GetPendingMuteSpeaker() const = 0;
    // The multi-share selection (null for none) and the share list the share drop-down filled
    // last.
    virtual QSharedPointer<NDScreenAppShareManagerBase> GetSharesList() const = 0;
    virtual void SetSharesList(QSharedPointer<NDScreenAppShareManagerBase> list) = 0;
    virtual QSharedPointer<NDScreenAppShareManagerBase> GetLastShareList() const = 0;
    virtual void SetLastShareList(QSharedPointer<NDScreenAppShareManagerBase> list) = 0;

    // The software update: the program's and the portal's versions, the installer's address, the
    // open update window (a new one replaces and deletes the one before) and the user's answer.
    virtual const QString& GetLocalVersionTag() const = 0;
    virtual const QString& GetPortalVersionTag() const = 0;
    virtual const QString& GetPortalVersionText() const = 0;
    virtual const QString& GetUpdateDownloadUrl() const = 0;
    virtual void SetSoftwareUpdateWindow(QObject* window) = 0;
    virtual void OnUpdateStartDownload(bool isGuest) = 0;
    virtual void OnSkipUpdate(bool isGuest) = 0;
    // Arms the update check of the next favourites-window show: every login-window show sets it,
    // the favourites window takes it.
    virtual bool IsCheckForUpdateOnShow() const = 0;
    virtual void SetCheckForUpdateOnShow(bool due) = 0;

    // The other windows the owner made, and the ones it shows on request.
    virtual NDFavoritesWindow* GetFavoritesWindow() const = 0;
    virtual QSharedPointer<NDMissedCalls> GetMissedCallsWindow() const = 0;
    virtual void ShowMissedCallsWindow() = 0;
    virtual void BringCallWindowToFront() = 0;
    virtual void OnShowContactDetail(NDContact* contact) = 0;
    virtual void OnShowCheckedMessage(NDCheckBoxMessageDefs::Operation operation, QString text,
                                      QString checkBoxText, NDRequestResponse* request) = 0;

    // Routes a window's request; its ownership goes with it.
    virtual void OnRequest(NDRequestResponse* request) = 0;

Q_SIGNALS:
    void SigPortalStateChanged(NDControllerPortalState state);
    void ActionStateChanged(NDControllerActionState state);
    void LanguageChanged(NDLanguage language);
};
