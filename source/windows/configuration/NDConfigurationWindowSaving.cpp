// The configuration window's change detection (the snapshot key of the saved controls), the
// checks of the values, Apply, Save and Undo with the one update request, start at login, the
// question about recommended devices and the echo-cancellation recommendation.

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QListWidget>

#include "NDConfigurationWindow.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDRequestResponseEchoCancellation.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDWindowWidget.h"
#include "ui_NDConfigurationWindow.h"

namespace
{
// The language list's rows as codes and languages, in row order.
const NDLanguage kConfigurationRowLanguages[] = {
    NDLanguage(1),  NDLanguage(2),  NDLanguage(3),  NDLanguage(4),  NDLanguage(5),  NDLanguage(6),
    NDLanguage(7),  NDLanguage(8),  NDLanguage(9),  NDLanguage(10), NDLanguage(11), NDLanguage(12),
    NDLanguage(13), NDLanguage(14), NDLanguage(15), NDLanguage(16), NDLanguage(17), NDLanguage(18),
};
// The highest number a 16-bit port field can hold. AreSettingsValid applies it to the proxy port
// and to both ends of the media range.
constexpr int kConfigurationHighestPort = 65535;
// The lowest start accepted for the media range once a start is given: 1024 is refused, 1025
// passes. A start of 0 is not measured against it.
constexpr int kConfigurationLowestMediaPort = 1025;
// A media range holds at least seven ports.
constexpr int kConfigurationMediaRangeExtra = 6;

// One character per button keeps this part of the key at a fixed width, so each flag stays at its
// own place.
QString KeyFlag(const QAbstractButton* button)
{
    return button->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

// Pads on the left with zeros to five characters, so "443" becomes "00443". An empty field gives
// "00000", the same as a typed "0", and leading zeros make no difference to the key. Longer text
// is not cut.
QString KeyPort(const QString& text)
{
    return text.rightJustified(5, u'0');
}

// The padding keeps neighbouring texts apart: without it "ab" followed by "c" would give the same
// key as "a" followed by "bc". Text over 100 characters stays whole, so a change at its far end
// still counts.
QString KeyText(const QString& text)
{
    return text.rightJustified(100, u' ');
}

// A list without a selection reports row -1, which goes into the key as "-1" and so differs from
// row 0.
QString KeyRow(int row)
{
    return QString::number(row).rightJustified(48, u' ');
}

// A decimal number, 0 when the text is none.
int PortNumber(const QString& text)
{
    // toInt also fails on an empty text and on a number too large for int, so both come back as 0.
    // A value such as "70000" does parse and is returned; the range checks of the callers have to
    // catch it.
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}
}  // namespace

// The key is the controls' state written out in a fixed order, not a digest. OnDataChanged
// compares it with savedKey. A control that is to count as a change needs its part in here,
// otherwise editing it leaves Apply, Save and Undo as they were.
QString NDConfigurationWindow::GetConfigurationHashKey()
{
    // The log line gets the two addresses without their user information; the key keeps them,
    // since a changed password inside an address is a change.
    const auto build = [this](bool forLog)
    {
        // Only this helper looks at forLog, so the two variants differ in the script and proxy
        // addresses and nowhere else.
        const auto address = [forLog](const QString& text)
        { return KeyText(forLog ? NDAddressWithoutUserInformation(text) : text); };
        QString key;
        key += KeyFlag(form->ValidateServerCertificate);
        key += KeyPort(form->MediaPortFromEdit->text().trimmed());
        key += KeyPort(form->MediaPortToEdit->text().trimmed());
        for (const QAbstractButton* button :
             {(QAbstractButton*)form->AlwaysUseNabroProxy,
              (QAbstractButton*)form->UseProxySettingsFromOS,
              (QAbstractButton*)form->UseLocalProxySettings,
              (QAbstractButton*)form->AutomaticallyDetectSettingsBox,
              (QAbstractButton*)form->UseAutoConfigScriptBox,
              (QAbstractButton*)form->UseProxyServerBox})
            key += KeyFlag(button);
        key += address(form->WPADURLEdit->text());
        key += address(form->ProxyServerAddressEdit->text());
        key += KeyPort(form->ProxyServerPortEdit->text());
        key += KeyText(form->WebProxyUsernameEdit->text());
        // The marker takes the place of the password here, so a password edit shows up in the
        // comparison only through a changed marker.
        key += KeyText(GetPasswordChangeMarker());
        for (const QAbstractButton* button : {(QAbstractButton*)form->selectPersonalRoom,
                                              (QAbstractButton*)form->selectScheduledRoom,
                                              (QAbstractButton*)form->selectScheduledRoomWithPin,
                                              (QAbstractButton*)form->EchoCancellationCheckbox,
                                              (QAbstractButton*)form->AutoAdjustMicLevelCheckbox,
                                              (QAbstractButton*)form->KioskModeCheckbox})
            key += KeyFlag(button);
        // Devices enter the key by row, not by name: the same device at another row counts as a
        // change.
        key += KeyRow(form->PlaybackDeviceList->currentRow());
        key += KeyRow(form->RecordDeviceList->currentRow());
        key += KeyRow(form->CameraDeviceList->currentRow());
        for (const QAbstractButton* button :
             {(QAbstractButton*)form->BestQuality, (QAbstractButton*)form->BestFrameRate,
              (QAbstractButton*)form->BestResolution, (QAbstractButton*)form->LimitedBandwidth,
              (QAbstractButton*)form->Advanced, (QAbstractButton*)form->Advanced360P30,
              (QAbstractButton*)form->Advanced450P30, (QAbstractButton*)form->Advanced720P15,
              (QAbstractButton*)form->Advanced720P30, (QAbstractButton*)form->Advanced1080P30})
            key += KeyFlag(button);
        key += KeyRow(form->CurrentLanguageList->currentRow());
        key += KeyRow(form->RingingDeviceDropDown->currentIndex());
        for (const QAbstractButton* button :
             {(QAbstractButton*)form->AutoStartCheckbox,
              (QAbstractButton*)form->AutoAnswerCallsCheckbox,
              (QAbstractButton*)form->PlayToneCheckbox, (QAbstractButton*)form->FullScreenCheckbox,
              (QAbstractButton*)form->ShowParticipantNameCheckbox})
            key += KeyFlag(button);
        return key;
    };
    // Only the full variant is compared and stored. With the log variant, an edit to the user
    // information of an address would go unnoticed.
    const QString key = build(false);
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Config Hash: %1").arg(build(true)));
    return key;
}

QString NDConfigurationWindow::GetSavedKey() const
{
    return savedKey;
}

// Compares the controls with the last saved state and sets the three buttons. Going back to the
// saved values by hand, say ticking a box and clearing it again, makes the keys equal and turns
// the buttons off.
void NDConfigurationWindow::OnDataChanged()
{
    const QString key = GetConfigurationHashKey();
    if (key == savedKey)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Strings matched. ResteChanged being called"));
        ResteChanged();
        return;
    }
    const bool valid = AreSettingsValid();
    if (!valid)
        ND_LOG(ND_LOG_DEBUG,
               QStringLiteral("Current settings are invalid. Therefore we are disabling save"));
    NDSetEnabledWithCursor(form->ConfigApplyButton, valid);
    NDSetEnabledWithCursor(form->ConfigSaveButton, valid);
    // Undo does not depend on validity: a user with an unusable port typed in must still be able
    // to go back.
    NDSetEnabledWithCursor(form->UndoButton, true);
}

// Makes the present contents of the controls the saved state. Call it only when they hold what was
// loaded or sent; called in the middle of an edit, it would make that edit count as saved and
// disable the buttons.
void NDConfigurationWindow::ResteChanged()
{
    NDSetEnabledWithCursor(form->ConfigApplyButton, false);
    NDSetEnabledWithCursor(form->ConfigSaveButton, false);
    NDSetEnabledWithCursor(form->UndoButton, false);
    pageAnswerCounter = 0;
    savedKey = GetConfigurationHashKey();
}

// Decides whether Apply and Save are offered. Proxy and script fields are checked only while their
// box is ticked, so leftovers in an unused field do not block saving; the media range is checked
// in every case.
bool NDConfigurationWindow::AreSettingsValid()
{
    if (form->UseProxyServerBox->isChecked())
    {
        if (form->ProxyServerAddressEdit->text().isEmpty() ||
            form->ProxyServerPortEdit->text().isEmpty())
            return false;
        // The port goes to the client library as it stands.
        const int port = PortNumber(form->ProxyServerPortEdit->text());
        // Text that is not a number arrives as 0 from PortNumber and is refused by the lower
        // bound.
        if (port < 1 || port > kConfigurationHighestPort)
            return false;
    }
    if (form->UseAutoConfigScriptBox->isChecked() && form->WPADURLEdit->text().isEmpty())
        return false;
    const int from = PortNumber(form->MediaPortFromEdit->text().trimmed());
    const int to = PortNumber(form->MediaPortToEdit->text().trimmed());
    if (from >= 1 && from < kConfigurationLowestMediaPort)
        return false;
    // The masks let five digits through: nothing past the last port.
    if (from > kConfigurationHighestPort || to > kConfigurationHighestPort)
        return false;
    // Both ends count as part of the range, so six more than the start makes seven ports: 50000
    // needs at least 50006. With the end capped at 65535, the highest usable start is 65529. Two
    // empty fields read as 0 and 0 and fail here, since 0 is less than 6.
    return to >= from + kConfigurationMediaRangeExtra;
}

// Collects the controls into one update request, sends it and takes the sent values as the new
// saved state. Start at login and the meeting room type are not in the request; ApplyRunAtStartup
// deals with those, so the callers run both.
void NDConfigurationWindow::BuildAndSendConfigurationUpdateRequest()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Reached BuildAndSendConfigurationUpdateRequest"));
    const int row = form->CurrentLanguageList->currentRow();
    // With no language selected the row is -1. The check keeps that, and any row past the table,
    // from indexing outside the array.
    if (row >= 0 && row < int(std::size(kConfigurationRowLanguages)))
    {
        const NDLanguage language = kConfigurationRowLanguages[row];
        // The signal goes out only for a real change, so saving other settings does not announce
        // the language again.
        if (language != NDLanguage(0) && language != GetLanguage())
            emit LanguageChanged(language);
    }

    auto* update = new NDRequestResponseGetOrUpdateConfiguration();
    update->SetGoucRequestType(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET);
    update->SetNetworkAlwaysUseNabroProxy(form->AlwaysUseNabroProxy->isChecked());
    update->SetNetworkAutomaticallyDetectSettings(
        form->AutomaticallyDetectSettingsBox->isChecked());
    update->SetNetworkAutomaticConfigurationScript(form->WPADURLEdit->text());
    update->SetNetworkMediaPortRangeFrom(PortNumber(form->MediaPortFromEdit->text().trimmed()));
    update->SetNetworkMediaPortRangeTo(PortNumber(form->MediaPortToEdit->text().trimmed()));
    update->SetNetworkProxyserverAddress(form->ProxyServerAddressEdit->text());
    update->SetNetworkProxyServerPort(PortNumber(form->ProxyServerPortEdit->text()));
    update->SetNetworkUseAutomaticConfigurationScript(form->UseAutoConfigScriptBox->isChecked());
    update->SetNetworkUseProxyServer(form->UseProxyServerBox->isChecked());
    update->SetNetworkUseSettingsFromOS(form->UseProxySettingsFromOS->isChecked());
    update->SetNetworkValidateServerCertificate(form->ValidateServerCertificate->isChecked());
    // As typed, blanks and all; an untouched field sends back the mark it was given.
    update->SetNetworkWebProxyPassword(webProxyPassword);
    update->SetNetworkWebProxyUsername(form->WebProxyUsernameEdit->text());

    form->AlwaysUseNabroProxy->setText(
        NDCustomizationManager::GetText("APP_STRINGS_CASWNT_ALWAYS_USE_PROXY"));
    form->NabroProxyBox->setTitle(NDCustomizationManager::GetText("NabroProxy:"));
    form->NetworkBox->setTitle(
        NDCustomizationManager::GetText("APP_STRINGS_UND_LOGIN_CONFERENCING_SERVER"));

    update->SetDevicesSelectedCamera(form->CameraDeviceList->currentRow());
    update->SetDevicesSelectedSpeaker(form->PlaybackDeviceList->currentRow());
    update->SetDevicesSelectedMicrophone(form->RecordDeviceList->currentRow());
    update->SetDevicesAutoAdjustMicrophoneLevel(form->AutoAdjustMicLevelCheckbox->isChecked());
    update->SetDevicesEchoCancellation(form->EchoCancellationCheckbox->isChecked());
    // The individual formats count only under Advanced. If Advanced720P30 is still checked while
    // BestQuality is chosen, the request carries false for it.
    const bool advanced = form->Advanced->isChecked();
    update->SetVideo360p30(advanced && form->Advanced360P30->isChecked());
    update->SetVideo450p30(advanced && form->Advanced450P30->isChecked());
    update->SetVideo720p15(advanced && form->Advanced720P15->isChecked());
    update->SetVideo720p30(advanced && form->Advanced720P30->isChecked());
    update->SetVideo1080p30(advanced && form->Advanced1080P30->isChecked());
    update->SetVideoBestFrameRate(form->BestFrameRate->isChecked());
    update->SetVideoBestQuality(form->BestQuality->isChecked());
    update->SetVideoBestResolution(form->BestResolution->isChecked());
    update->SetVideoLimitedBandwidth(form->LimitedBandwidth->isChecked());
    update->SetOptionsAutoAnswerEnabled(form->AutoAnswerCallsCheckbox->isChecked());
    update->SetOptionsPlayToneForParticipants(form->PlayToneCheckbox->isChecked());
    // The ringing device travels by name, unlike the devices above, which travel by row. Index 0
    // and no selection (-1) both send a null string instead of the entry's text.
    update->SetOptionsRingingDeviceName(form->RingingDeviceDropDown->currentIndex() > 0
                                            ? form->RingingDeviceDropDown->currentText()
                                            : QString());
    update->SetOptionsShowParticipantName(form->ShowParticipantNameCheckbox->isChecked());
    update->SetOptionsStartConferenceFullScreen(form->FullScreenCheckbox->isChecked());
    // No control of this window shows it: the update carries the value last read.
    update->SetOptionsAlwaysDisplayToolbar(alwaysDisplayToolbar);

    form->AutoStartCheckbox->setText(
        NDCustomizationManager::GetText("APP_STRINGS_CASWOT_START_WITH_WINDOWS"));
    form->label_UseMyRoom->setText(
        NDCustomizationManager::GetText("APP_STRINGS_UND_PERSONAL_MEETING_ROOM_SETTING"));

    update->SetDeviceSelectionMode(form->KioskModeCheckbox->isChecked() ? 2 : 0);
    emit SendRequest(update);
    // The new saved state is taken at once, without waiting for an answer to the request.
    ResteChanged();
}

// Handles the two settings that the update request does not carry. It acts immediately, so it must
// come after the user has agreed to the device selection.
void NDConfigurationWindow::ApplyRunAtStartup()
{
    if (form->AutoStartCheckbox->isChecked())
        runAtStartupManager.Enable();
    else
        runAtStartupManager.Disable();
    SaveMeetingRoomType();
}

// Looks for a recommended device the user has passed over; rows flagged under Qt::UserRole are the
// recommended ones. It returns false when nothing is selected, when the selection is itself
// recommended or when no row is flagged. The first flagged row wins, and name is written only on
// true.
bool NDConfigurationWindow::FindPreferredDevice(QListWidget* list, QString& name)
{
    QListWidgetItem* current = list->currentItem();
    if (current == nullptr || current->data(Qt::UserRole).toBool())
        return false;
    for (int row = 0; row < list->count(); ++row)
    {
        if (list->item(row)->data(Qt::UserRole).toBool())
        {
            name = list->item(row)->text();
            return true;
        }
    }
    return false;
}

QString NDConfigurationWindow::PreferredDeviceText()
{
    QString name;
    // The microphone list goes first, and the speaker list is searched only if it yields nothing.
    // When both selections pass over a recommended device, only the microphone is named.
    if (!FindPreferredDevice(form->RecordDeviceList, name) &&
        !FindPreferredDevice(form->PlaybackDeviceList, name))
        return QString();
    // The translated text marks the place of the name with %s, which QString::arg does not know,
    // so it is turned into %1 first.
    QString text = QCoreApplication::translate("QTND", "APP_STRINGS_ADSD_RECOMMENDATION")
                       .replace(QLatin1String("%s"), QLatin1String("%1"))
                       .arg(name);
    // The suffix as the device list added it, in the language it was added in.
    const QString suffix = QCoreApplication::translate("QTND", "APP_STRINGS_CASWAT_RECOMMENDED");
    // With an empty suffix the first removal would look for a lone blank and strip every space
    // from the sentence.
    if (!suffix.isEmpty())
    {
        // The form with the leading blank goes first. The other way round, the suffix would vanish
        // and its blank would stay behind after the device name.
        text.remove(u' ' + suffix);
        text.remove(suffix);
    }
    return text;
}

// True means the caller may go on, either because there is nothing to recommend or because the
// user agreed. exec blocks until the box is closed, and any result other than 1 counts as a
// refusal.
bool NDConfigurationWindow::ConfirmDeviceSelection()
{
    const QString text = PreferredDeviceText();
    if (text.isEmpty())
        return true;
    NDMessageBox box;
    box.SetMode(1);
    box.SetText(text + u' ' +
                QCoreApplication::translate("QTND", "APP_STRINGS_ADSD_ALLOW_SELECTION_CHANGE"));
    box.exec();
    return box.result() == 1;
}

void NDConfigurationWindow::ShowPreferredDeviceNotice()
{
    const QString text = PreferredDeviceText();
    if (!text.isEmpty())
        ShowOkBox(text);
}

// A refusal returns before anything is stored or sent. ResteChanged is not reached either, so the
// edits stay in the controls and the buttons stay enabled.
void NDConfigurationWindow::OnApplyClicked()
{
    if (!ConfirmDeviceSelection())
        return;
    ShowPreferredDeviceNotice();
    ApplyRunAtStartup();
    BuildAndSendConfigurationUpdateRequest();
    SendUpdateRequest();
}

void NDConfigurationWindow::OnSaveClicked()
{
    if (!ConfirmDeviceSelection())
        return;
    ApplyRunAtStartup();
    BuildAndSendConfigurationUpdateRequest();
    SendUpdateRequest();
    // Reached only after the user has agreed; a refusal leaves the window open for another choice.
    close();
}

void NDConfigurationWindow::OnUndoClicked()
{
    // ResteChanged takes its key from the controls, so it has to follow SyncAllPages. Before it,
    // the key would describe the very edits being dropped.
    SyncAllPages();
    ResteChanged();
}

// Works in two directions: with nullptr it asks about the selected microphone and speaker, with an
// answer it puts the result into the boxes. It takes ownership of the answer and deletes it, so
// the caller must not use the pointer afterwards.
void NDConfigurationWindow::SyncEchoCancellation(NDRequestResponseEchoCancellation* answer)
{
    if (answer == nullptr)
    {
        auto* request = new NDRequestResponseEchoCancellation();
        request->SetMicrophoneIndex(uint(form->RecordDeviceList->currentRow()));
        request->SetSpeakerIndex(form->PlaybackDeviceList->currentRow());
        emit SendRequest(request);
        return;
    }
    // A failed query says nothing about echo cancellation: both boxes stay as they are.
    const bool failed = answer->GetStatus() == 2;
    // Both values are copied out before the delete, since the answer cannot be read after it.
    const bool enabled = answer->GetAecEnabled();
    delete answer;
    if (failed)
        return;
    form->EchoCancellationCheckbox->setChecked(enabled);
    form->EchoCancellationCheckbox->setEnabled(true);
    form->AutoAdjustMicLevelCheckbox->setChecked(true);
    // Both boxes are part of the key, so an answer that alters them counts as a change: Undo
    // becomes available, and Apply and Save too if the settings are valid.
    OnDataChanged();
}
