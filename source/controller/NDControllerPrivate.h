#pragma once
// The controller's private part: the software-update flow (the offered address, the downloaded
// installer, its signature check and the updater run at the program's end), the controller's own
// message box, the portal prefix, the open software-update window and the controller's two
// timers. Beside it the small types the controller shares with the windows: the Return-key filter
// of the login and PIN fields. GUI thread only.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <functional>

#include "NDControllerLogin.h"
#include "NDISystemEventReceiver.h"
#include "NDPlatformServices.h"
#include "NDStateTexts.h"

class NDMessageBox;
class QTemporaryDir;
class NDRequestResponseSoftwareUpdate;

// Success: the installer may run. Continue: the controller goes on to quit (and install, or tell
// the user to run the file by hand when success is false).
// The web-proxy settings that downloads go through, as the configuration last reported them.
struct NDProxySettings
{
    bool useProxyServer = false;
    QString address;
    int port = 0;
    QString userName;
    QString password;
};

struct NDReturnSuccessAndContinue
{
    bool success;
    bool continueOn;
};

class NDControllerPrivate
{
public:
    // The installed updater script.
    static constexpr const char* kUpdaterScript = "/opt/nabro/NabroDesktop/nabro-updater.sh";

    NDControllerPrivate();
    // Internal: another updater script and another signature service (tests).
    NDControllerPrivate(const QString& updaterScript,
                        std::function<QSharedPointer<NDCertificateService>()> certificateService);
    ~NDControllerPrivate();
    NDControllerPrivate(const NDControllerPrivate&) = delete;
    NDControllerPrivate& operator=(const NDControllerPrivate&) = delete;

    // Mode 0, the text, raised, run until the user closes it.
    void ShowMessage(const QString& text);
    void CloseMessage();
    void RaiseMessageBox();
    void TakeUpdateUrl(NDRequestResponseSoftwareUpdate* answer);
    void SetLastVersionCheckToNow();
    // True within one day less a millisecond after the last check (a check in the future is not
    // recent).
    bool DidWeCheckUpgradeRecently();
    void SetCheckStartedByUser(bool byUser);
    bool IsCheckStartedByUser() const;
    void SetPortalPrefix(const QString& prefix);
    QString GetPortalPrefix() const;
    void SetProxySettings(const NDProxySettings& settings);
    NDProxySettings GetProxySettings() const;
    void SetSavedPortalState(NDControllerPortalState state);
    NDControllerPortalState GetSavedPortalState() const;
    // Deletes the window registered before (if it still exists) and keeps the new one (or none).
    void SetSoftwareUpdateWindow(QObject* window);
    QPointer<QObject> GetSoftwareUpdateWindow() const;
    bool IsPresentationApplication(const QString& name) const;
    // Exact: the second list ("Microsoft PowerPoint", "PowerPoint Slide Show " with its blank,
    // "Keynote") when second is true, else the first (the same without the slide show).
    bool IsPresentationApplication(const QString& name, bool second) const;
    // Success and continue only for a file whose detached signature verifies against a key built
    // into the program, whether the check is switched on or off; a file without a verifiable
    // signature is never run automatically (success false): with the check off it is left to the
    // user (continue true), with it on it is refused (both false).
    NDReturnSuccessAndContinue Install(const QString& file);
    // Runs the updater script with [script, file] (no shell) and waits for it; true for exit 0.
    // When the script cannot be started the user is told to run the file by hand.
    bool RunUpdater(const QString& file);
    // The folder downloads go to: made on first use in the temporary-files folder, owner-only,
    // removed with the private part; empty when it cannot be made.
    QString DownloadFolder();
    // The guest join waiting for its version check, serialised, in the settings store (it
    // survives a restart); the empty text clears it.
    QString GetLinkOnRestart() const;
    void SetLinkOnRestart(const QString& link);

    QSharedPointer<NDMessageBox> messageBox;
    QString updateUrl;
    QString updateFile;
    // The download in progress is the installer's detached signature, which follows the
    // installer into the same folder.
    bool downloadingSignature = false;
    // Set by the controller once Install accepted updateFile.
    bool installAccepted = false;
    QDateTime lastVersionCheck;
    bool checkStartedByUser = false;
    QString portalPrefix;
    NDProxySettings proxySettings;
    NDControllerPortalState savedPortalState = ND_CONTROLLER_PORTAL_STATE_NONE;
    QPointer<QObject> softwareUpdateWindow;
    QSharedPointer<QTimer> joinTransitionTimer;
    // The call window is in full-screen mode.
    bool conferenceFullScreen = false;
    QSharedPointer<QTimer> wakeDelayTimer;
    // The login sub-controller's intervals (tests shorten them).
    NDControllerLoginTimes loginTimes;
    QSet<QString> presentationApplications;
    // The exit status of the last updater run; -1 before one, or when it did not exit normally.
    int updaterExitStatus = -1;
    // The system's autostart entry that turning autostart off copies for the user (tests give
    // their own before the customization thread starts; read there, never written after).
    QString autostartSystemEntry;

private:
    QSharedPointer<QTemporaryDir> downloadFolder;
    QString updaterScript;
    std::function<QSharedPointer<NDCertificateService>()> certificateService;
};
