// The controller's software update (version checks, the offer, the download of the installer and
// its signature, the install at shutdown) and its system events (sleep and wake).

#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDControllerPrivate.h"
#include "NDCustomizationManager.h"
#include "NDFavoritesWindow.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDProgramInfo.h"
#include "NDProgressWindow.h"
#include "NDRequestResponseJoinLinkAsGuest.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDSettings.h"
#include "NDSoftwareUpdateWindow.h"

namespace
{
// After a finished download the installer is looked at a moment later.
constexpr int kInstallDelayMs = 1000;
// Added to the address and to the local file name alike, so "setup.exe" is joined by
// "setup.exe.sig" in the same folder.
constexpr const char* kSignatureSuffix = ".sig";

// Parts read as decimal integers compare as numbers: "TAG_ND_3_6_3_017" orders before the
// display form "3.6.3.018"; a version that does not parse orders before nothing.
bool LocalVersionOrdersBefore(const QString& localTag, const QString& portalText)
{
    // The first part that differs decides. Missing parts count only when all the shared ones are
    // equal.
    QStringList local;
    if (!NDParseVersionTag(localTag, &local))
        return false;
    // Empty parts are kept so that each position still lines up with the local one; an empty part
    // reads as 0 below.
    const QStringList portal = portalText.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    for (qsizetype i = 0; i < local.size() && i < portal.size(); ++i)
    {
        // toInt reads base 10, so leading zeros do not matter: "017" is 17. As numbers 9 orders
        // before 10, which a comparison of the texts would turn round.
        const int a = local[i].toInt();
        const int b = portal[i].toInt();
        if (a != b)
            return a < b;
    }
    return local.size() < portal.size();
}

// Splits a long path over two lines for a message box: "/home/u/setup.exe" becomes "/home/u", a
// line break, then "/setup.exe". The result is for display only; the parameter is a copy, so the
// caller's path stays usable.
QString BreakBeforeLastSlash(QString path)
{
    // This is -1 without a slash and 0 for a slash at the very start. Both leave the path as it
    // is, the second because the break would only make an empty first line.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        path.insert(slash, QLatin1Char('\n'));
    return path;
}
}  // namespace

// Puts the time before the portal's file name, so that downloads of the same installer at
// different seconds get different names. 20 May 1998, 03:40:13 with the path "/a/setup.exe" gives
// "Wed_May_20_03_40_13_1998_setup.exe".
QString NDUpdateDownloadFileName(const QDateTime& localTime, const QString& address)
{
    QString stamp = localTime.toString(Qt::TextDate);
    stamp.replace(QLatin1Char(' '), QLatin1Char('_'));
    // Windows does not allow a colon in a file name, and the time part of the text has two.
    stamp.replace(QLatin1Char(':'), QLatin1Char('_'));
    // Only the last part of the address's path: the name comes from the portal.
    const QString name = QFileInfo(QUrl(address).path()).fileName();
    // QUrl::path() leaves out a query, so that never gets into the name. A path ending in a slash
    // gives an empty last part, and the name is then the stamp and an underscore.
    return stamp + QLatin1Char('_') + name;
}

// Only sends the question; the answer is taken up in HandleUpdateResponse. A check by the user
// goes out even while a guest link waits, one of the program's own does not.
void NDController::OnCheckForUpdate(bool isManualCheck)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Request to check for updates"));
    if (!isManualCheck && !privatePart->GetLinkOnRestart().isEmpty())
    {
        ND_LOG(ND_LOG_INFO,
               QStringLiteral(
                   "We have a pending guest link on restart ... so supressing the getversion"));
        return;
    }
    auto* request = new NDRequestResponseSoftwareUpdate();
    // 0 asks as a signed-in user, 1 as one who is signed out. The answer is read by the same
    // number: only a 1 can belong to a guest link or reach the stored refusal in
    // HandleVersionAnswer.
    request->SetOperation(IsLoggedIn() ? 0 : 1);
    // Kept in the controller, not in the request, so an answer is treated by whoever started the
    // latest check. It has to be set before the request goes out.
    privatePart->SetCheckStartedByUser(isManualCheck);
    OnRequest(request);
}

void NDController::CheckVersionAtLogin()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Checking for upgrades (after a login)"));
    emit CheckForUpdates(false);
}

// Two conditions must hold, a sign-in and no recent check, so that a row of short calls does not
// ask the portal each time.
void NDController::CheckVersionAtCallEnd()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Should we check the version after call ended?"));
    if (!IsLoggedIn())
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral(">> No we're not signed in"));
        return;
    }
    if (privatePart->DidWeCheckUpgradeRecently())
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral(">> No we've done that in the last 24 hours"));
        return;
    }
    ND_LOG(ND_LOG_INFO, QStringLiteral(">> Yes."));
    emit CheckForUpdates(false);
}

// Asks the portal of the guest link, not the user's own, and uses operation 1 whatever the sign-in
// state. The waiting link is joined later, from HandleVersionAnswer or from the offer's
// SkipUpdate.
void NDController::CheckVersionForGuest(const QString& portal)
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("CheckVersionForGuest"));
    auto* request = new NDRequestResponseSoftwareUpdate();
    request->SetOperation(1);
    request->SetServer(portal);
    privatePart->SetCheckStartedByUser(false);
    // Marks the coming answer as the guest's own; without it HandleVersionAnswer would leave the
    // link waiting.
    guestVersionCheckPending = true;
    OnRequest(request);
}

void NDController::HandleUpdateResponse(NDRequestResponse* response)
{
    // A null response or one of another type ends here, as the cast then gives null.
    auto* answer = dynamic_cast<NDRequestResponseSoftwareUpdate*>(response);
    if (answer == nullptr)
        return;
    switch (answer->GetOperation())
    {
        case 0:
        case 1:
            HandleVersionAnswer(answer);
            break;
        case 2:
            HandleDownloadAnswer(answer);
            break;
        // Operation 3, the cancel request, has no handling of its own here; the progress window is
        // closed by a download answer with state 2.
        default:
            break;
    }
}

// The order of the branches sets who hears of the answer: first a failed check, then equal
// versions, then the user who asked, then a visible contacts window, and last a signed-out check
// with its stored refusal. Each branch returns, so one answer leads to one outcome.
void NDController::HandleVersionAnswer(NDRequestResponseSoftwareUpdate* answer)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Response for get version"));
    const int operation = answer->GetOperation();
    // Only the answer to the guest's own check lets a waiting link go ahead: any other check of
    // the program's (signed out, or the user's own) says nothing about that link.
    const bool guestCheck =
        operation == 1 && guestVersionCheckPending && !privatePart->GetLinkOnRestart().isEmpty();
    // Cleared after guestCheck has read it and before the first return, so a failed check does not
    // leave the flag set for a later answer.
    if (operation == 1)
        guestVersionCheckPending = false;
    // All three are needed to go on: no error, an address to download from and a version to
    // compare. An answer without an error but with an empty address counts as failed too.
    if (answer->GetDownloadError() != 0 || answer->GetDownloadUrl().isEmpty() ||
        answer->GetPortalVersion().isEmpty())
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Error executing get version"));
        // The user who asked is told; a check of the program's own stays quiet.
        if (privatePart->IsCheckStartedByUser())
            ShowModalMessage(NDCustomizationManager::GetText(
                "APP_STRINGS_UND_CONTROLLER_MSG_UPDATE_CHECK_FAILED"));
        // A failed check does not keep the guest out: the link is joined as if the update had been
        // declined.
        if (guestCheck)
            OnSkipUpdate(true);
        return;
    }
    // Reached only with a usable answer, also one that says the versions match. A failed check
    // leaves the earlier time standing.
    privatePart->SetLastVersionCheckToNow();
    const QString portalTag = answer->GetPortalVersion();
    ND_LOG(ND_LOG_INFO, QStringLiteral("Software Update: Version portal = %1 - Local version  = %2")
                            .arg(portalTag, localVersionTag));
    privatePart->TakeUpdateUrl(answer);
    updateDownloadUrl = answer->GetDownloadUrl();
    portalVersionTag = portalTag;

    QStringList parts;
    const bool parsed = NDParseVersionTag(portalTag, &parts);
    if (parsed && parts.size() >= 4)
        portalVersionText = QStringLiteral("%1.%2.%3.%4")
                                .arg(parts[0], parts[1], parts[2])
                                .arg(parts[3].toInt(), 3, 10, QLatin1Char('0'));
    // A portal version that does not parse or has fewer than three parts counts as equal, so no
    // update is offered on a version that cannot be compared.
    const bool equal =
        !parsed || parts.size() < 3 || !NDIsVersionDifferent(portalTag, localVersionTag);
    if (equal)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("Versions match"));
        if (privatePart->IsCheckStartedByUser())
            ShowModalMessage(
                NDCustomizationManager::GetText("APP_STRINGS_UND_CONTROLLER_MSG_UP_TO_DATE")
                    .arg(localVersionTag));
        if (guestCheck)
            JoinPendingGuestLink(false);
        return;
    }
    // From here on the versions differ, which does not mean that the portal's is newer; an older
    // one comes this way too.
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("Version portal = %1 and Version local = %2 and operation = %3")
               .arg(portalTag, localVersionTag)
               .arg(operation));
    if (privatePart->IsCheckStartedByUser())
    {
        ShowSoftwareUpdateWindow(answer);
        return;
    }
    // A contacts window on screen takes the answer itself in place of a separate offer. Hidden or
    // not yet made, it is passed over.
    if (favoritesWindow != nullptr && favoritesWindow->isVisible())
    {
        favoritesWindow->HandleManualUpdateCheck(answer);
        return;
    }
    if (operation == 1)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("This is a case when guest link but logged in "
                                           "anywhere"));
        // The refusal is stored per portal and per pair of versions, in the form
        // server:local->portal. A later portal version makes another key, so the user is asked
        // again.
        const QString key = answer->GetServer() + QStringLiteral(":") + NDVersionString() +
                            QStringLiteral("->") + *NDVersionTagToText(portalTag);
        // Only the key's presence counts, not the value stored under it.
        if (NDSettingsHasValue(QStringLiteral("upgrade"), key))
        {
            ND_LOG(ND_LOG_INFO, QStringLiteral("Versions dont match and user has said "
                                               "that he does not want to be prompted"));
            // As a Not Now in the offer, for the waiting link's own check only: the answer to a
            // check the program sent signed out says nothing about a link stored since.
            if (guestCheck)
                OnSkipUpdate(true);
            return;
        }
        ShowSoftwareUpdateWindow(answer);
        return;
    }
    // Left over for a signed-in check by the program while no contacts window is visible: it is
    // logged and nothing is shown.
    ND_LOG(ND_LOG_WARNING, QStringLiteral("Unhandled case for update"));
}

void NDController::ShowSoftwareUpdateWindow(NDRequestResponseSoftwareUpdate* answer)
{
    // The comparison tells the window whether the portal's version is a step up (true) or not
    // (false). The last argument marks a signed-out check.
    auto* window = new NDSoftwareUpdateWindow(
        nullptr, portalVersionText, answer->GetDownloadUrl(),
        LocalVersionOrdersBefore(localVersionTag, portalVersionText),
        privatePart->IsCheckStartedByUser(), answer->GetOperation() == 1);
    privatePart->SetSoftwareUpdateWindow(window);
    window->show();
    // show() does not wait for the user, so these connections are in place before the event loop
    // can deliver a click.
    connect(window, &NDSoftwareUpdateWindow::InstallUpdatate, this,
            &NDController::OnUpdateStartDownload);
    connect(window, &NDSoftwareUpdateWindow::SkipUpdate, this, &NDController::OnSkipUpdate);
}

// Runs for the window's signal and is also called directly with true, where a guest check failed
// or was refused earlier. Without a waiting link, or for a signed-in user, declining needs no
// further step.
void NDController::OnSkipUpdate(bool isGuest)
{
    if (!isGuest || privatePart->GetLinkOnRestart().isEmpty())
        return;
    JoinPendingGuestLink(true);
}

void NDController::JoinPendingGuestLink(bool logLink)
{
    const QString stored = privatePart->GetLinkOnRestart();
    if (logLink)
        ND_LOG(ND_LOG_INFO,
               QStringLiteral("Pending guest room link=%1").arg(NDMaskedGuestLink(stored)));
    // Cleared before the call is looked at, so the link is used at most once whether it is joined
    // or dropped. The copy above keeps its text for the request.
    privatePart->SetLinkOnRestart(QString());
    if (NDIsInCallActionState(actionState))
    {
        // A guest join ends the call and the user's sign-in with it: the link goes.
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Pending guest room link dropped: a call is on"));
        return;
    }
    auto* request = new NDRequestResponseJoinLinkAsGuest(stored);
    // Tells the receiver that this link has its version check behind it.
    request->SetVersionChecked(true);
    OnRequest(request);
}

void NDController::ShowProgressWindow(const QString& text)
{
    // The window is made once and used again for later downloads. The connections belong inside
    // this block: made on each show, they would deliver every progress value and every cancel
    // several times.
    if (progressWindow == nullptr)
    {
        progressWindow = new NDProgressWindow(nullptr, this);
        connect(this, &NDController::SendProgressWindowUpdate, progressWindow,
                &NDProgressWindow::OnProgressUpdate);
        connect(this, &NDController::HideProgressWindow, progressWindow, &NDProgressWindow::OnHide);
        connect(progressWindow, &NDProgressWindow::CancelPressed, this,
                &NDController::OnProgressCancelled);
        connect(this, &NDController::LanguageChanged, progressWindow,
                &NDProgressWindow::OnLanguageChanged);
    }
    QApplication::setActiveWindow(progressWindow);
    progressWindow->SetMessage(text);
    progressWindow->show();
    progressWindow->raise();
    // A window used before may still show the last download's value; this sets it back to the
    // start.
    emit SendProgressWindowUpdate(0);
}

// Starts the first of two downloads, the installer; its signature follows from
// HandleDownloadAnswer. The progress window comes up first, and FailDownload takes it away again
// if no folder can be had.
void NDController::OnUpdateStartDownload(bool)
{
    ShowProgressWindow(QApplication::translate("QTND", "APP_STRINGS_PD_UPGRADING_MESSAGE"));
    ND_LOG(ND_LOG_INFO, QStringLiteral("Request to download the updated version"));
    const QString folder = privatePart->DownloadFolder();
    const QString address = privatePart->updateUrl;
    // Left over from an earlier try, these would mislead the new one: with downloadingSignature
    // still set, the finished installer would be taken for its signature and the install started
    // without one.
    privatePart->installAccepted = false;
    privatePart->downloadingSignature = false;
    // The name holds the current time, so it is built once and stored. The signature's name, the
    // install and the messages all read this value; a second call could give another name.
    privatePart->updateFile =
        folder.isEmpty() ? QString()
                         : folder + QLatin1Char('/') +
                               NDUpdateDownloadFileName(QDateTime::currentDateTime(), address);
    if (privatePart->updateFile.isEmpty())
    {
        FailDownload(QApplication::translate("QTND", "APP_STRINGS_NO_CONNECTION"));
        return;
    }
    StartDownload(address, privatePart->updateFile);
}

// Serves the installer and the signature alike. Their answers both carry operation 2, and only
// downloadingSignature tells them apart.
void NDController::StartDownload(const QString& address, const QString& file)
{
    auto* request = new NDRequestResponseSoftwareUpdate();
    request->SetOperation(2);
    request->SetDownloadUrl(address);
    request->SetDownloadFile(file);
    OnRequest(request);
}

// Only asks for the cancel. The progress window stays until the answer with state 2 hides it.
void NDController::OnProgressCancelled()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("Request to cancel download"));
    auto* request = new NDRequestResponseSoftwareUpdate();
    request->SetOperation(3);
    OnRequest(request);
}

// The flag is cleared and the progress window hidden before the message, so that neither is left
// over while the message is showing.
void NDController::FailDownload(const QString& text)
{
    privatePart->downloadingSignature = false;
    emit HideProgressWindow(0);
    ShowModalMessage(text);
}

// Goes through the finished state twice for one update: the first time it asks for the signature,
// the second time it starts the install. States 2, 3 and 4 end the download at either stage.
void NDController::HandleDownloadAnswer(NDRequestResponseSoftwareUpdate* answer)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Response for download"));
    switch (answer->GetDownloadState())
    {
        case 0:
            // The signature is part of the same download: the bar stays where the installer left
            // it instead of starting again.
            if (!privatePart->downloadingSignature)
                emit SendProgressWindowUpdate(int(answer->GetProgress()));
            break;
        case 1:
            if (!privatePart->downloadingSignature)
            {
                // Cancelled by the user while the answer was on its way: nothing more to fetch.
                if (progressWindow != nullptr && progressWindow->IsCancelled())
                {
                    emit HideProgressWindow(0);
                    break;
                }
                // The installer is only looked at once its detached signature lies beside it.
                ND_LOG(ND_LOG_DEBUG,
                       QStringLiteral("Downloaded successfully (%1)").arg(privatePart->updateFile));
                // Set before the request, so that every answer to it is already read as the
                // signature's.
                privatePart->downloadingSignature = true;
                StartDownload(privatePart->updateUrl + QLatin1String(kSignatureSuffix),
                              privatePart->updateFile + QLatin1String(kSignatureSuffix));
                break;
            }
            privatePart->downloadingSignature = false;
            ND_LOG(ND_LOG_DEBUG,
                   QStringLiteral("Downloaded successfully (%1%2)")
                       .arg(privatePart->updateFile, QLatin1String(kSignatureSuffix)));
            // With the controller as context the call is dropped if the controller is destroyed
            // first. A cancel during this second is still caught in OnStartInstall.
            QTimer::singleShot(kInstallDelayMs, this, &NDController::OnStartInstall);
            break;
        case 2:
            ND_LOG(ND_LOG_DEBUG, QStringLiteral("Cancel pressed while downloading file"));
            privatePart->downloadingSignature = false;
            emit HideProgressWindow(0);
            break;
        // The stage is read before FailDownload, which clears it. The signature's path is four
        // characters longer than the installer's: an installer path two characters under the limit
        // fits, while its signature is two over, so the message names the file that failed.
        case 3:
        {
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("Error while downloading update - error(%1), http code(%2)")
                       .arg(answer->GetDownloadError())
                       .arg(answer->GetHttpCode()));
            // Without its signature the installer cannot be verified: the user is told so.
            const bool signature = privatePart->downloadingSignature;
            // A destination the library cannot take is no network fault: the user is told which.
            if (answer->GetDownloadError() ==
                NDRequestResponseSoftwareUpdate::kDownloadErrorPathTooLong)
                FailDownload(
                    QApplication::translate("QTND", "APP_STRINGS_UND_DOWNLOAD_PATH_TOO_LONG")
                        .arg(BreakBeforeLastSlash(signature ? privatePart->updateFile +
                                                                  QLatin1String(kSignatureSuffix)
                                                            : privatePart->updateFile))
                        .arg(NDRequestResponseSoftwareUpdate::kMaxDownloadPathCharacters));
            else
                FailDownload(
                    signature
                        ? QApplication::translate("QTND", "APP_STRINGS_UND_DOWNLOAD_NOT_SIGNED")
                              .arg(BreakBeforeLastSlash(privatePart->updateFile))
                        : QApplication::translate("QTND", "APP_STRINGS_NO_CONNECTION"));
            break;
        }
        case 4:
            ND_LOG(ND_LOG_WARNING,
                   QStringLiteral("Error while downloading update - unlreliable connection"));
            // Unlike state 3, this also sends a cancel. If a state 2 answer follows, it only
            // clears the flag and hides the progress window once more.
            OnProgressCancelled();
            FailDownload(QApplication::translate("QTND", "APP_STRINGS_NO_CONNECTION"));
            break;
        default:
            break;
    }
}

// Called by the timer once both files are there. The progress window goes in every case, also when
// the user has cancelled in the meantime.
void NDController::OnStartInstall()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Starting to install"));
    emit HideProgressWindow(0);
    if (progressWindow != nullptr && progressWindow->IsCancelled())
        return;
    const QString path = privatePart->updateFile;
    // Both results must be true: a success that does not allow going on ends with the same message
    // as a failure.
    const NDReturnSuccessAndContinue result = privatePart->Install(path);
    if (!result.success || !result.continueOn)
    {
        ND_LOG(ND_LOG_WARNING, QStringLiteral("Downloaded file (%1) is not signed").arg(path));
        ShowModalMessage(QApplication::translate("QTND", "APP_STRINGS_UND_DOWNLOAD_NOT_SIGNED")
                             .arg(BreakBeforeLastSlash(path)));
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Successfully installed from (%1)").arg(path));
    // Set only past the check and before the quit begins. OnUpdateStartDownload clears it, so a
    // new download does not inherit the acceptance of an earlier one. The quit also leaves a call
    // that is on.
    privatePart->installAccepted = true;
    // The orderly quit; the updater runs at teardown.
    OnShutdownStart();
}

// Going to sleep is only logged. On waking, a signed-in user's state changes to restoring for
// wakeDelayMs, and OnWakeUpFromSleepDelay then settles it.
void NDController::NDIEventNotification(NDISystemEventReceiverDefs::Notification notification)
{
    switch (notification)
    {
        case NDISystemEventReceiverDefs::GoingToSleep:
            ND_LOG(ND_LOG_INFO,
                   QStringLiteral("---Sleep monitor---System going to sleep -----------"));
            return;
        case NDISystemEventReceiverDefs::ResumingFromSleep:
            break;
        default:
            return;
    }
    ND_LOG(ND_LOG_INFO,
           QStringLiteral("---Sleep monitor---System resuming from sleep -----------"));
    if (!loginController->IsLoggedIn())
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("---Sleep monitor---Since we are not signed in, "
                                           "nothing to do to gray out"));
        return;
    }
    // The timer's existence marks a wake-up in progress. A second notification let through here
    // would save the restoring state as the one to go back to.
    if (privatePart->wakeDelayTimer)
    {
        ND_LOG(ND_LOG_INFO, QStringLiteral("---Sleep monitor---Duplicate restart from sleep"));
        return;
    }
    // deleteLater as the deleter is needed because the last reference is dropped inside the
    // timer's own timeout signal, where a plain delete would destroy the sender while it is still
    // emitting.
    privatePart->wakeDelayTimer = QSharedPointer<QTimer>(new QTimer(), &QObject::deleteLater);
    privatePart->wakeDelayTimer->setSingleShot(true);
    connect(privatePart->wakeDelayTimer.data(), &QTimer::timeout, this,
            &NDController::OnWakeUpFromSleepDelay);
    privatePart->wakeDelayTimer->setInterval(wakeDelayMs);
    privatePart->wakeDelayTimer->start();
    // Has to come before the next line, which overwrites the state being saved.
    privatePart->SetSavedPortalState(GetPortalState());
    loginController->SetPortalState(ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP);
}

void NDController::OnWakeUpFromSleepDelay()
{
    ND_LOG(ND_LOG_INFO, QStringLiteral("---Sleep monitor---Wake up from sleep handling "
                                       "should be complete by now"));
    // Only a state that is still restoring is put back. If it has changed during the delay, to
    // signed out for instance, the newer state stands.
    if (GetPortalState() == ND_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP)
    {
        ND_LOG(ND_LOG_WARNING,
               QStringLiteral("---Sleep monitor---State continues to be restoring from "
                              "sleep. So we will set it to older value"));
        loginController->SetPortalState(privatePart->GetSavedPortalState());
    }
    // The next wake-up is handled again; the timer, whose signal called this, goes later.
    privatePart->wakeDelayTimer.reset();
}
