// The configuration window's pages filled from their answers, the handlers that keep a page's
// dependent controls in step, the web-proxy password field, the meeting-room choice, the About
// page and the hooks of the portal state, the call state and the language.

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFont>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSettings>
#include <cmath>

#include "NDConfigurationWindow.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDProgramInfo.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponsePortalPassword.h"
#include "NDSettings.h"
#include "NDWindowWidget.h"
#include "ui_NDConfigurationWindow.h"

namespace
{
// The language codes of the language list's rows, in row order.
const char* const kConfigurationLanguageCodes[] = {
    "en", "de", "es",    "fr", "it", "ja", "ko", "pt", "zh_cn",
    "po", "fi", "zh_tw", "th", "ru", "tr", "no", "sv", "nl",
};

// The stack's pages that have a tile of the side list.
constexpr int kConfigurationPagesWithTiles = 6;
constexpr char kConfigurationRecommendedIcon[] = ":/images/deviceRecommendation.png";
constexpr char kConfigurationMeetingRoomKey[] = "MeetingRoomType";
// These three numbers are what SaveMeetingRoomType writes under the settings key and
// SyncMeetingRoomType reads back, so renumbering them would change the meaning of choices already
// stored. The scheduled room has to stay 0, because a missing key reads as 0.
constexpr int kMeetingRoomScheduled = 0;
constexpr int kMeetingRoomScheduledWithPin = 1;
constexpr int kMeetingRoomPersonal = 2;

// The height of the About page's product line in the form: one line of its font.
constexpr int kAboutProductLineHeight = 16;

// The fixed fragments of the About text.
constexpr char kAboutHelpLink[] =
    "<a href=\"https://www.nabro.example/support\">www.nabro.example/support</a>";
constexpr char kAboutPatentLink[] =
    "<a href=\"https://www.nabro.example/patents\">www.nabro.example/patents</a>";
constexpr char kAboutContact[] =
    "E-mail: support@nabro.example<br>Telephone: 1-800-555-0100<br>"
    "International: +1-555-0100<br><a href=\"https://www.nabro.example\">www.nabro.example</a>";
constexpr char kAboutFontFile[] = ":/fonts/avenir_light.ttf";

// Looks the key up in the "QTND" context. Qt hands back the key itself when no translation is
// found, so a missing entry shows up on the page as its raw name rather than as an empty label.
QString ConfigurationText(const char* key)
{
    return QCoreApplication::translate("QTND", key);
}

// Adds the tags without escaping the text, so anything that comes from outside must go through
// toHtmlEscaped before it gets here.
QString ConfigurationBold(const QString& text)
{
    return QStringLiteral("<strong>") + text + QStringLiteral("</strong>");
}

// The plain and the secure signed-in states count alike; every other portal state is treated as
// signed out by the pages that ask.
bool IsConfigurationLoggedIn(NDControllerPortalState state)
{
    return state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN ||
           state == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
}

// The family of the sans-serif face the shell registers at start-up; registering again only
// finds it.
QString ConfigurationAboutFontFamily()
{
    // The lambda runs once, on the first call, and its result is kept for the rest of the process,
    // an empty one included. If the font cannot be loaded, the id is -1, the family list is empty,
    // and the caller builds its font from an empty family name.
    static const QString family = []
    {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kAboutFontFile));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    return family;
}
}  // namespace

// A failed read carries no values: the page keeps what it shows.
static bool IsFailedConfigurationAnswer(const NDRequestResponse* answer)
{
    // The answer is dereferenced at once, so the Sync methods test for null first. Null has a
    // meaning of its own there: it asks for the page to be requested.
    return answer->GetStatus() == 2;
}

// Works in two passes. Called with null it only sends a request and leaves the page untouched;
// called with the answer it fills the labels. The later Sync methods that take a configuration
// answer follow the same pattern. None of them deletes the answer, so it stays with the caller.
void NDConfigurationWindow::SyncStatusPage(NDRequestResponseGetOrUpdateConfiguration* answer)
{
    if (answer == nullptr)
    {
        RequestPage(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS);
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received data with which to update status"));
    if (IsFailedConfigurationAnswer(answer))
        return;
    // The portal and call states are read when the answer is handled, not when it was requested,
    // so a sign-out or hang-up in between is already reflected in the texts below.
    const bool loggedIn = IsConfigurationLoggedIn(GetPortalState());
    const bool inCall = NDIsInCallActionState(GetActionState());

    // Signed out, the name in the answer is ignored. Signed in with an empty name, neither branch
    // runs and the label keeps the text it had.
    const QString userInfo = answer->GetStatusCurrentUserInfo();
    if (!loggedIn)
        form->CurrentUserInfoLabel->setText(ConfigurationText("APP_STRINGS_CASWST_NOT_SIGNED_IN"));
    else if (!userInfo.isEmpty())
        form->CurrentUserInfoLabel->setText(ConfigurationText("APP_STRINGS_CASWNT_USERNAME") +
                                            ConfigurationBold(userInfo.toHtmlEscaped()));

    const int type = answer->GetStatusCurrentConferenceType();
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Status - actionState = (%1) and CurrentConferenceType = "
                                        "(%2)")
                             .arg(int(GetActionState()))
                             .arg(type));
    const float resolution = answer->GetStatusCurrentConferenceHDResolution();
    // Being in a call is not enough for the conference line: type 0 also ends in the "not in
    // conference" text. Types 2 and 3 are direct calls, to and from the other party, and type 1
    // shows the title alone. Another nonzero type leaves the name empty but still shows the router
    // and the resolution.
    if (inCall && type != 0)
    {
        // The title (in a direct call the other party's name) and the router come from outside.
        const QString title = answer->GetStatusCurrentConferenceTitle().toHtmlEscaped();
        QString name;
        if (type == 2 || type == 3)
            name = ConfigurationText(type == 2 ? "APP_STRINGS_UND_CONFIGURATION_STRING_CALL_TO"
                                               : "APP_STRINGS_UND_CONFIGURATION_STRING_CALL_FROM")
                       .arg(QStringLiteral("<strong>"), title, QStringLiteral("</strong>"));
        else if (type == 1)
            name = title;
        // Like the title, the router is escaped because the label text is built with tags. The arg
        // call below takes all nine strings at once, which replaces the markers in a single pass,
        // so a title containing "%4" is shown as it stands and does not swallow the router. The
        // empty strings fill markers for which nothing is supplied.
        const QString router = answer->GetStatusCurrentConferenceNabroRouter().toHtmlEscaped();
        form->CurrentConferenceInfoLabel->setText(
            NDCustomizationManager::GetText("APP_STRINGS_UND_CONFIGURATION_STRING_IN_CONFERENCE")
                .arg(ConfigurationBold(name), QString(), QString(), ConfigurationBold(router),
                     QString(), QString(),
                     ConfigurationBold(QString::number(double(resolution), 'g')), QString(),
                     QString()));
    }
    else
    {
        form->CurrentConferenceInfoLabel->setText(
            ConfigurationText("APP_STRINGS_CASWST_NOT_IN_CONFERENCE"));
    }

    // The button follows the call state alone, unlike the label above: in a call whose type is
    // still 0 it is enabled although the label says there is no conference.
    QPushButton* statusButton = form->ShowConferenceStatusButton;
    if (inCall)
    {
        NDSetEnabledWithCursor(statusButton, true);
    }
    else
    {
        statusButton->setEnabled(false);
        statusButton->setCursor(Qt::IBeamCursor);
    }

    form->UsingNabroProxyLabel->setText(
        answer->GetStatusCurrentUsingNabroProxy()
            ? NDCustomizationManager::GetText("APP_STRINGS_CASWST_USING_PROXY")
            : QString());
    form->UsingWebProxyLabel->setText(answer->GetStatusCurrentUsingWebProxy()
                                          ? ConfigurationText("APP_STRINGS_CASWST_USING_WEB_PROXY")
                                          : QString());
    if (!loggedIn)
    {
        form->UsingSecureConnectionLabel->setText(QString());
    }
    else
    {
        // State 0 clears the label, 1 and 2 pick their text, and any other value leaves the label
        // as it was.
        switch (answer->GetStatusCurrentSecureConnectionState())
        {
            case 0:
                form->UsingSecureConnectionLabel->setText(QString());
                break;
            case 1:
                form->UsingSecureConnectionLabel->setText(
                    ConfigurationText("APP_STRINGS_CASWST_USING_SECURE_CONNECTION"));
                break;
            case 2:
                form->UsingSecureConnectionLabel->setText(ConfigurationText(
                    "APP_STRINGS_CASWST_USING_SECURE_CONNECTION_NO_SERVER_VALIDATION"));
                break;
            default:
                break;
        }
    }

    // One pending refresh at most, and none outside a call or once the figure is there.
    if (inCall && resolution == 0.0f)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_INFO,
              QStringLiteral("HD Resolution information not yet availble. Asking for a refresh."));
        // Starting a running QTimer restarts it, so several answers without a figure still leave
        // one refresh pending. Each refresh ends in another answer that passes through this test,
        // and the cycle stops with the first nonzero resolution or when the call is over. A failed
        // answer returns before this point and leaves the timer as it is.
        hdRefreshTimer.start();
    }
    else
    {
        hdRefreshTimer.stop();
    }
}

void NDConfigurationWindow::RequestStatusUpdateIfHDInformationNotAvailableYet()
{
    // Null selects the request branch of SyncStatusPage, so the labels change only once the new
    // answer is handled.
    SyncStatusPage(nullptr);
}

// Fills the page from the answer, or requests it when given null. The server field shows the fixed
// word "Offline" unless the portal state is signed in, whatever address the answer carries.
void NDConfigurationWindow::SyncNetworkPage(NDRequestResponseGetOrUpdateConfiguration* answer)
{
    if (answer == nullptr)
    {
        RequestPage(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK);
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received data with which to update network page"));
    if (IsFailedConfigurationAnswer(answer))
        return;
    form->HomeServerEdit->setText(IsConfigurationLoggedIn(GetPortalState())
                                      ? answer->GetNetworkHomeServerAndPort()
                                      : QStringLiteral("Offline"));
    form->MediaPortFromEdit->setText(QString::number(answer->GetNetworkMediaPortRangeFrom()));
    form->MediaPortToEdit->setText(QString::number(answer->GetNetworkMediaPortRangeTo()));
    form->ValidateServerCertificate->setChecked(answer->GetNetworkValidateServerCertificate());
    form->AlwaysUseNabroProxy->setChecked(answer->GetNetworkAlwaysUseNabroProxy());
    if (answer->GetNetworkUseSettingsFromOS())
        form->UseProxySettingsFromOS->setChecked(true);
    else
        form->UseLocalProxySettings->setChecked(true);
    form->WebProxyUsernameEdit->setText(answer->GetNetworkWebProxyUsername());
    // The password goes through its own setter rather than straight into the field, because the
    // field may have to show a padded form while the real value is kept in webProxyPassword.
    SetWebProxyPasswordText(answer->GetNetworkWebProxyPassword());
    form->ProxyServerAddressEdit->setText(answer->GetNetworkProxyserverAddress());
    form->ProxyServerPortEdit->setText(QString::number(answer->GetNetworkProxyServerPort()));
    form->WPADURLEdit->setText(answer->GetNetworkAutomaticConfigurationScript());
    form->AutomaticallyDetectSettingsBox->setChecked(
        answer->GetNetworkAutomaticallyDetectSettings());
    form->UseAutoConfigScriptBox->setChecked(answer->GetNetworkUseAutomaticConfigurationScript());
    form->UseProxyServerBox->setChecked(answer->GetNetworkUseProxyServer());
}

// Undoes OnProxyOSToggled, which disables all eight widgets whatever their boxes say. The three
// boxes come back first; the fields behind them are then set from each box's own check mark, so an
// unchecked proxy server box leaves its address and port disabled. The argument is not used.
void NDConfigurationWindow::OnProxyLocalToggled(bool)
{
    form->AutomaticallyDetectSettingsBox->setEnabled(true);
    form->UseAutoConfigScriptBox->setEnabled(true);
    form->UseProxyServerBox->setEnabled(true);
    OnUseAutomaticConfigurationScriptToggled(form->UseAutoConfigScriptBox->isChecked());
    OnUseProxyServerToggled(form->UseProxyServerBox->isChecked());
}

// With the system's settings in force, the manual choices and their fields are only greyed out.
// Their check marks and texts stay, which is what lets OnProxyLocalToggled restore the right
// fields later.
void NDConfigurationWindow::OnProxyOSToggled(bool)
{
    for (QWidget* widget :
         {(QWidget*)form->AutomaticallyDetectSettingsBox, (QWidget*)form->UseAutoConfigScriptBox,
          (QWidget*)form->UseProxyServerBox, (QWidget*)form->ProxyServerAddressEdit,
          (QWidget*)form->ProxyServerPortEdit, (QWidget*)form->WPADURLEdit,
          (QWidget*)form->ProxyServerAddressLabel, (QWidget*)form->ProxyServerPortLabel})
        widget->setEnabled(false);
}

void NDConfigurationWindow::OnUseAutomaticConfigurationScriptToggled(bool checked)
{
    form->WPADURLEdit->setEnabled(checked);
}

// The labels are switched along with the two fields so that the whole address and port row looks
// disabled together. OnProxyLocalToggled calls this directly with the box's current state.
void NDConfigurationWindow::OnUseProxyServerToggled(bool checked)
{
    for (QWidget* widget :
         {(QWidget*)form->ProxyServerAddressEdit, (QWidget*)form->ProxyServerPortEdit,
          (QWidget*)form->ProxyServerAddressLabel, (QWidget*)form->ProxyServerPortLabel})
        widget->setEnabled(checked);
}

// Builds the text shown when the field is not being edited: the password without its blanks,
// followed by a run of blanks whose length varies. The result is for display only and must not be
// stored as the password. An empty text gives an empty result, since the blank put in for it is
// removed again.
QString NDConfigurationWindow::PadWebProxyPassword(const QString& text)
{
    const qsizetype length = text.size();
    QString padded = text.isEmpty() ? QStringLiteral(" ") : text;
    // This has to be noted before the blanks are removed. A text that ends in a blank also loses
    // its last remaining character: "abc" followed by two blanks becomes "ab".
    const bool trailingBlank = padded.endsWith(u' ');
    padded.remove(u' ');
    if (trailingBlank && !padded.isEmpty())
        padded.chop(1);
    if (padded.isEmpty())
        return padded;
    // The pad is 1 to 3 blanks, raised where needed so that the result is longer than the text
    // passed in. For "abc" a pad of 1 gives 4 characters. For "abc" with two blanks, length 5,
    // "ab" plus 1 would be too short, so the pad becomes 5 - 2 + 1 = 4 and the result has 6
    // characters.
    qsizetype pad = qsizetype(randomMarkers.bounded(3u)) + 1;
    if (padded.size() + pad <= length)
        pad = length - padded.size() + 1;
    return padded + QString(pad, u' ');
}

// Draws each letter from 0 to 24 above 'A', which gives 'A' to 'Y'. A length of zero or less
// yields an empty marker; the qMax only keeps a negative value away from reserve.
QString NDConfigurationWindow::MakeRandomMarker(int length)
{
    QString marker;
    marker.reserve(qMax(length, 0));
    for (int i = 0; i < length; ++i) marker += QChar(u'A' + int(randomMarkers.bounded(25u)));
    return marker;
}

QString NDConfigurationWindow::GetPasswordChangeMarker() const
{
    return passwordChangeMarker;
}

void NDConfigurationWindow::SetPasswordChangeMarker(const QString& marker)
{
    passwordChangeMarker = marker;
}

QString NDConfigurationWindow::GetWebProxyPassword() const
{
    return webProxyPassword;
}

void NDConfigurationWindow::SetWebProxyPasswordText(const QString& password)
{
    // The blanks are display only: the password itself is kept as it came.
    webProxyPassword = password;
    // With the focus in the field the user is editing, so the plain password goes in and the flag
    // is raised; otherwise the padded form is shown. The flag must agree with what the field
    // holds, because OnWebProxyPasswordChanged copies the field back only while it is set.
    editingWebProxyPassword = form->WebProxyPasswordEdit->hasFocus();
    form->WebProxyPasswordEdit->setText(editingWebProxyPassword ? password
                                                                : PadWebProxyPassword(password));
    // Every new password draws a fresh 20-letter marker, so code that kept an earlier marker can
    // tell by comparing the two that the password has been set or edited since.
    SetPasswordChangeMarker(MakeRandomMarker(20));
}

bool NDConfigurationWindow::eventFilter(QObject* watched, QEvent* event)
{
    // While the user edits, the field holds the password itself, so an edit anywhere acts on it.
    // The bridge's mark for a stored password is no text to edit: the field starts empty, and
    // leaving it untouched keeps the mark, so the stored password stays.
    if (watched == form->WebProxyPasswordEdit && event->type() == QEvent::FocusIn &&
        !editingWebProxyPassword)
    {
        // The flag also makes a further focus event during the same edit do nothing here, so text
        // already typed is not overwritten by the stored value. The event itself is passed on to
        // the base class in every case, as the field still needs it to take the focus.
        editingWebProxyPassword = true;
        form->WebProxyPasswordEdit->setText(
            webProxyPassword == QLatin1String(NDUnchangedPasswordMarker) ? QString()
                                                                         : webProxyPassword);
    }
    return NDControlledWindowWidget::eventFilter(watched, event);
}

// Outside an edit the field holds padded text, so it is not copied into webProxyPassword. The
// marker is renewed and the data-changed handler runs in either case.
void NDConfigurationWindow::OnWebProxyPasswordChanged()
{
    if (editingWebProxyPassword)
        webProxyPassword = form->WebProxyPasswordEdit->text();
    SetPasswordChangeMarker(MakeRandomMarker(20));
    OnDataChanged();
}

void NDConfigurationWindow::OnWebProxyPasswordEditingFinished()
{
    // Return ends an edit but leaves the focus, and the user may type on.
    if (editingWebProxyPassword && !form->WebProxyPasswordEdit->hasFocus())
    {
        // Clearing the flag before the padded text is set keeps the blanks out of the stored
        // password: should that setText lead to OnWebProxyPasswordChanged, it finds the flag down
        // and does not read the field.
        editingWebProxyPassword = false;
        form->WebProxyPasswordEdit->setText(PadWebProxyPassword(webProxyPassword));
    }
    OnDataChanged();
}

void NDConfigurationWindow::AddDeviceItem(QListWidget* list, const NDDeviceListEntry& device)
{
    // Constructing the item with the list as parent appends it and gives the list ownership, so
    // clearing the list in SyncDevicesPage also deletes it.
    auto* item = new QListWidgetItem(device.GetName(), list);
    if (device.IsRecommended())
    {
        item->setIcon(QIcon(QString::fromLatin1(kConfigurationRecommendedIcon)));
        // The row's text is then the name, a blank and the translated suffix, so it no longer
        // equals the device name. The flag stored under Qt::UserRole tells such rows apart without
        // parsing the text.
        item->setText(device.GetName() + u' ' +
                      ConfigurationText("APP_STRINGS_CASWAT_RECOMMENDED"));
    }
    item->setData(Qt::UserRole, device.IsRecommended());
}

void NDConfigurationWindow::SyncDevicesPage(NDRequestResponseGetOrUpdateConfiguration* answer)
{
    if (answer == nullptr)
    {
        RequestPage(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES);
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received data with which to update devices page"));
    if (IsFailedConfigurationAnswer(answer))
        return;
    form->RecordDeviceList->setViewMode(QListView::ListMode);
    form->EchoCancellationCheckbox->setChecked(answer->GetDevicesEchoCancellation());
    form->EchoCancellationCheckbox->setEnabled(true);
    form->AutoAdjustMicLevelCheckbox->setChecked(answer->GetDevicesAutoAdjustMicrophoneLevel());
    // The three lists share one loop, each with its devices and the index of the selected one. An
    // entry's index refers to the order of its own device list, which is also the row order
    // because the items are appended in that order.
    const struct
    {
        QListWidget* list;
        QList<NDDeviceListEntry> devices;
        int selected;
    } lists[] = {
        {form->RecordDeviceList, answer->GetDevicesMicrophones(),
         answer->GetDevicesSelectedMicrophone()},
        {form->PlaybackDeviceList, answer->GetDevicesSpeakers(),
         answer->GetDevicesSelectedSpeaker()},
        {form->CameraDeviceList, answer->GetDevicesCameras(), answer->GetDevicesSelectedCamera()},
    };
    bool everySelected = true;
    for (const auto& entry : lists)
    {
        entry.list->clear();
        for (const NDDeviceListEntry& device : entry.devices) AddDeviceItem(entry.list, device);
        // An index past the end selects nothing: with three devices, index 3 becomes -1, and with
        // an empty list index 0 does as well. A negative index of -1 passes the test and likewise
        // leaves no row selected.
        entry.list->setCurrentRow(entry.selected < entry.list->count() ? entry.selected : -1);
        everySelected = everySelected && entry.list->currentRow() >= 0;
    }
    form->KioskModeCheckbox->setChecked(answer->GetDeviceSelectionMode() == 2);
    // The kiosk box can be used only when the microphone, speaker and camera lists all have a
    // selected row. One empty list is enough to disable it, although its check mark still follows
    // the selection mode.
    form->KioskModeCheckbox->setEnabled(everySelected);
}

void NDConfigurationWindow::SyncVideoPage(NDRequestResponseGetOrUpdateConfiguration* answer)
{
    if (answer == nullptr)
    {
        RequestPage(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO);
        return;
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received data with which to update Video page"));
    if (IsFailedConfigurationAnswer(answer))
        return;
    form->BestQuality->setChecked(answer->GetVideoBestQuality());
    form->BestFrameRate->setChecked(answer->GetVideoBestFrameRate());
    form->BestResolution->setChecked(answer->GetVideoBestResolution());
    form->LimitedBandwidth->setChecked(answer->GetVideoLimitedBandwidth());
    form->Advanced360P30->setChecked(answer->GetVideo360p30());
    form->Advanced450P30->setChecked(answer->GetVideo450p30());
    form->Advanced720P15->setChecked(answer->GetVideo720p15());
    form->Advanced720P30->setChecked(answer->GetVideo720p30());
    form->Advanced1080P30->setChecked(answer->GetVideo1080p30());
    // Any one of the five fixed formats means that the advanced choice is in use; for example, an
    // answer with only 720p30 set checks Advanced and enables the five format buttons.
    const bool advanced = answer->GetVideo360p30() || answer->GetVideo450p30() ||
                          answer->GetVideo720p15() || answer->GetVideo720p30() ||
                          answer->GetVideo1080p30();
    if (advanced)
    {
        form->Advanced->setChecked(true);
    }
    else
    {
        form->Advanced->setChecked(false);
        // With no fixed format in the answer, 360p30 is preselected behind the disabled group, so
        // a user who then turns to Advanced starts with a format already chosen.
        form->Advanced360P30->setChecked(true);
    }
    // Called directly because a button signals a toggle only when its state really changes. If
    // Advanced already had the right state, the format buttons would otherwise keep whatever
    // enabled state they had before.
    OnVideoAdvancedToggled(advanced);
}

void NDConfigurationWindow::OnVideoAdvancedToggled(bool advanced)
{
    for (QWidget* button : {(QWidget*)form->Advanced360P30, (QWidget*)form->Advanced450P30,
                            (QWidget*)form->Advanced720P15, (QWidget*)form->Advanced720P30,
                            (QWidget*)form->Advanced1080P30})
        button->setEnabled(advanced);
}

void NDConfigurationWindow::SyncOptionsPage(NDRequestResponseGetOrUpdateConfiguration* answer)
{
    if (answer == nullptr)
    {
        RequestPage(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS);
        return;
    }
    if (IsFailedConfigurationAnswer(answer))
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received data with which to update Options page"));
        return;
    }
    // The language comes from the program's own settings, not from the answer. With none stored,
    // row 0, English, is selected.
    const QVariant language = NDSettingsRead(QStringLiteral("general"), QStringLiteral("language"));
    const QString code = language.isValid() ? language.toString() : QString();
    if (code.isEmpty())
    {
        form->CurrentLanguageList->setCurrentRow(0);
    }
    else
    {
        // The position in the code table is the row to select, so both must keep the same order:
        // "ZH_CN" matches "zh_cn" whatever its case and selects row 8. A code that is not in the
        // table leaves the current selection alone.
        for (int row = 0; row < int(std::size(kConfigurationLanguageCodes)); ++row)
        {
            if (code.compare(QLatin1String(kConfigurationLanguageCodes[row]),
                             Qt::CaseInsensitive) == 0)
            {
                form->CurrentLanguageList->setCurrentRow(row);
                break;
            }
        }
    }
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received data with which to update Options page"));
    // Start-up is asked of the startup manager directly, as the answer is not consulted for it;
    // the four boxes below come from the answer.
    form->AutoStartCheckbox->setChecked(runAtStartupManager.IsEnabled());
    form->AutoAnswerCallsCheckbox->setChecked(answer->GetOptionsAutoAnswerEnabled());
    form->PlayToneCheckbox->setChecked(answer->GetOptionsPlayToneForParticipants());
    form->ShowParticipantNameCheckbox->setChecked(answer->GetOptionsShowParticipantName());
    form->FullScreenCheckbox->setChecked(answer->GetOptionsStartConferenceFullScreen());
    // This option is only kept in a member here; no control of the page is set from it.
    alwaysDisplayToolbar = answer->GetOptionsAlwaysDisplayToolbar();
    SyncMeetingRoomType();

    QComboBox* ringing = form->RingingDeviceDropDown;
    const QString ringingName = answer->GetOptionsRingingDeviceName();
    ringing->clear();
    // The default device takes row 0, so device i of the answer sits in row i + 1. Adding the
    // first row to an empty combo box also makes it current, which means a ringing device that is
    // no longer among the devices falls back to the default.
    ringing->addItem(ConfigurationText("APP_STRINGS_CD_DEFAULT_SYSTEM_DEVICE"));
    const QList<NDDeviceListEntry> devices = answer->GetRingDevices();
    for (int i = 0; i < devices.size(); ++i)
    {
        ringing->addItem(devices[i].GetName());
        if (devices[i].GetName().compare(ringingName, Qt::CaseInsensitive) == 0)
            ringing->setCurrentIndex(i + 1);
    }
    // Needed in case a listed device has an empty name: it would match the empty ringing name in
    // the loop and take the selection from the default row.
    if (ringingName.isEmpty())
        ringing->setCurrentIndex(0);
}

// Asks for the options without touching the page. The request is allocated here and handed over
// with the signal; this method neither keeps nor deletes it.
void NDConfigurationWindow::SendUpdateRequest()
{
    auto* request = new NDRequestResponseGetOrUpdateConfiguration();
    request->SetGoucRequestType(ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS);
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Requesting Config for Options"));
    emit SendRequest(request);
}

void NDConfigurationWindow::ShowMeetingRoomOptions()
{
    QAbstractButton* buttons[] = {form->selectScheduledRoom, form->selectPersonalRoom,
                                  form->selectScheduledRoomWithPin};
    // A button that is not checkable ignores setChecked, and HideMeetingRoomOptions may have left
    // all three that way, so this comes before any check mark is changed.
    for (QAbstractButton* button : buttons) button->setCheckable(true);
    form->groupBoxScheduledRoom->show();
    for (QAbstractButton* button : buttons) button->setEnabled(true);
    // Radio buttons of one group refuse to be all unchecked unless the group lets them.
    form->selectScheduledRoom->setAutoExclusive(false);
    form->selectPersonalRoom->setAutoExclusive(false);
    for (QAbstractButton* button : buttons) button->setChecked(false);
    // Exclusivity returns only after all marks are cleared. The caller gets three enabled,
    // unchecked buttons and is expected to check the stored choice, as SyncMeetingRoomType does.
    form->selectScheduledRoom->setAutoExclusive(true);
    form->selectPersonalRoom->setAutoExclusive(true);
}

void NDConfigurationWindow::HideMeetingRoomOptions()
{
    QAbstractButton* buttons[] = {form->selectScheduledRoom, form->selectPersonalRoom,
                                  form->selectScheduledRoomWithPin};
    form->groupBoxScheduledRoom->hide();
    for (QAbstractButton* button : buttons) button->setEnabled(false);
    form->selectScheduledRoom->setAutoExclusive(false);
    form->selectPersonalRoom->setAutoExclusive(false);
    // The marks are cleared while the buttons are still checkable and exclusivity is off; in the
    // reverse order setChecked would be ignored. Afterwards none of the three can be checked until
    // it is made checkable again.
    for (QAbstractButton* button : buttons) button->setChecked(false);
    for (QAbstractButton* button : buttons) button->setCheckable(false);
    form->selectScheduledRoom->setAutoExclusive(true);
    form->selectPersonalRoom->setAutoExclusive(true);
}

// Brings the buttons into one of three situations: signed out, all are hidden and unchecked;
// signed in to a portal with scheduled rooms, the stored choice is shown; signed in to one without
// them, the personal room is checked but the group stays hidden.
void NDConfigurationWindow::SyncMeetingRoomType()
{
    if (!IsConfigurationLoggedIn(GetPortalState()))
    {
        HideMeetingRoomOptions();
        return;
    }
    if (NDCustomizationManager::IsScheduledRoomEnabledForPortal())
    {
        ShowMeetingRoomOptions();
        // A missing or non-numeric value reads as 0, the scheduled room without PIN, and any
        // number other than 1 or 2 ends in that same branch.
        const int type = NDSettings()->value(QLatin1String(kConfigurationMeetingRoomKey)).toInt();
        if (type == kMeetingRoomScheduledWithPin)
        {
            // The PIN is an addition to the scheduled room, not a third alternative, so a stored 1
            // checks both buttons. SaveMeetingRoomType relies on this, as it looks at the PIN
            // button only when the scheduled room is checked.
            form->selectScheduledRoomWithPin->setCheckable(true);
            form->selectScheduledRoomWithPin->setChecked(true);
            form->selectScheduledRoom->setCheckable(true);
            form->selectScheduledRoom->setChecked(true);
        }
        else if (type == kMeetingRoomPersonal)
        {
            form->selectPersonalRoom->setChecked(true);
            // The mark is removed before the button stops being checkable. A PIN has no meaning
            // for the personal room, and EnablePinSettingForMeetingRoom keeps the same rule when
            // the user changes the choice.
            form->selectScheduledRoomWithPin->setChecked(false);
            form->selectScheduledRoomWithPin->setCheckable(false);
        }
        else
        {
            form->selectScheduledRoom->setCheckable(true);
            form->selectScheduledRoom->setChecked(true);
        }
        return;
    }
    // The personal room is the choice, shown nowhere.
    HideMeetingRoomOptions();
    form->selectPersonalRoom->setEnabled(true);
    // HideMeetingRoomOptions has just made the button uncheckable, so it must be made checkable
    // before the mark can be set. With the scheduled room left unchecked, SaveMeetingRoomType
    // stores 2 from this state.
    form->selectPersonalRoom->setCheckable(true);
    form->selectPersonalRoom->setChecked(true);
    form->selectPersonalRoom->setEnabled(false);
}

void NDConfigurationWindow::SaveMeetingRoomType()
{
    QSettings* settings = NDSettings();
    const QString key = QLatin1String(kConfigurationMeetingRoomKey);
    if (form->selectScheduledRoom->isChecked())
    {
        // The plain value is written first and replaced by 1 when the PIN button is checked as
        // well. Making that button checkable does not check it, so a PIN choice that was not
        // available before is not switched on by saving.
        settings->setValue(key, kMeetingRoomScheduled);
        form->selectScheduledRoomWithPin->setCheckable(true);
        if (form->selectScheduledRoomWithPin->isChecked())
            settings->setValue(key, kMeetingRoomScheduledWithPin);
    }
    else
    {
        settings->setValue(key, kMeetingRoomPersonal);
        form->selectScheduledRoomWithPin->setChecked(false);
        form->selectScheduledRoomWithPin->setCheckable(false);
    }
    // Writes the choice out at once instead of leaving it to the moment when QSettings would do so
    // by itself.
    settings->sync();
}

// Lets the PIN button be checked only while the personal room is not the choice. Turning to the
// personal room drops a PIN mark already set; turning back makes the button available again but
// does not restore the mark.
void NDConfigurationWindow::EnablePinSettingForMeetingRoom()
{
    if (form->selectPersonalRoom->isChecked())
    {
        form->selectScheduledRoomWithPin->setChecked(false);
        form->selectScheduledRoomWithPin->setCheckable(false);
        return;
    }
    form->selectScheduledRoomWithPin->setCheckable(true);
}

void NDConfigurationWindow::SyncAboutPage()
{
    const QString aboutText =
        QStringLiteral("%1 %2 %3")
            .arg(ConfigurationText("APP_STRINGS_CASWAT_ABOUT_TEXT1"),
                 ConfigurationText("APP_STRINGS_CASWAT_ABOUT_TEXT2"),
                 ConfigurationText("APP_STRINGS_CASWAT_ABOUT_TEXT3")) +
        u' ' +
        ConfigurationText("APP_STRINGS_CASWAT_ABOUT_TEXT4").arg(QLatin1String(kAboutHelpLink)) +
        QStringLiteral("<br><br>") +
        ConfigurationText("APP_STRINGS_CASWAT_ABOUT_PATENT").arg(QLatin1String(kAboutPatentLink)) +
        QStringLiteral("<br><br>") + QLatin1String(kAboutContact);
    ND_LOG(ND_LOG_DEBUG, aboutText);

    QFont font(ConfigurationAboutFontFamily());
    font.setPixelSize(10);
    font.setStyleStrategy(QFont::PreferAntialias);
    // Qt 4 weight 0 is the thinnest face.
    font.setWeight(QFont::Thin);
    QLabel* about = form->lblAboutText;
    about->setFont(font);
    about->setText(aboutText);
    // The text holds links and line breaks as markup, so the format is fixed to rich text. The two
    // settings below make the links clickable and pass a click on to the system's browser instead
    // of only emitting a signal.
    about->setTextFormat(Qt::RichText);
    about->setTextInteractionFlags(Qt::TextBrowserInteraction);
    about->setOpenExternalLinks(true);

    // The product line may carry a label after the name: wrapped within the form's width, and grown
    // upwards from the form's bottom edge, so that its ends are not cut and the version below it
    // stays where it is.
    QLabel* product = form->NabroDesktopProductLabel;
    product->setText(*NDCustomizationManager::GetProductNameWithTrademark());
    // Wrapping must be on before the height is computed: without it heightForWidth gives no usable
    // height and the line would stay at its minimum of 16 pixels.
    product->setWordWrap(true);
    const QRect productPlace = product->geometry();
    // The sum is the edge just below the label; QRect::bottom would be one less. For a label at y
    // 40 and 16 high the edge is 56. Text that needs 32 pixels moves the top to 24 and keeps the
    // edge at 56, so repeated calls do not shift the line, and shorter text shrinks it back to 16.
    // The qMin limits the height to the edge itself, which keeps the top from going above 0.
    const int productBottom = productPlace.y() + productPlace.height();
    const int productHeight =
        qMin(productBottom,
             qMax(kAboutProductLineHeight, product->heightForWidth(productPlace.width())));
    product->setGeometry(productPlace.x(), productBottom - productHeight, productPlace.width(),
                         productHeight);
    // Each arg call fills the lowest marker left, which gives "3.6.3 (017)". The build part is a
    // string, so its leading zero stays.
    form->BuildNumberLabel->setText(QStringLiteral("%1.%2.%3").arg(3).arg(6).arg(3) +
                                    QStringLiteral(" (") + QStringLiteral("017") +
                                    QStringLiteral(")"));
    form->DateBuilt->setText(QStringLiteral("built on ") + NDBuildDate());

    QPushButton* updates = form->CheckForUpdatesButton;
    // The controller may be absent, in which case the session counts as inactive and the update
    // button is disabled. PortalStateChanged calls this method again, which is how the button
    // follows the session.
    const bool active = GetController() != nullptr && GetController()->IsSessionActive();
    if (active)
    {
        NDSetEnabledWithCursor(updates, true);
    }
    else
    {
        updates->setEnabled(false);
        updates->setCursor(Qt::IBeamCursor);
    }
    // Hiding overrides the enabled state set above. Nothing in this method shows the button again
    // once it is hidden.
    if (!NDCustomizationManager::IsCheckForUpgradesEnabled())
        updates->hide();
}

// Blocks until the user closes the box, while other events go on being handled. Callers should
// therefore finish with data that such an event could change or free before they call it.
void NDConfigurationWindow::ShowOkBox(const QString& text)
{
    NDMessageBox box;
    box.SetMode(0);
    box.SetText(text);
    box.exec();
}

void NDConfigurationWindow::SyncChangePassword(NDRequestResponsePortalPassword* answer)
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Received data for changed password"));
    // The code is copied out because the answer is deleted before it is needed. Unlike the page
    // methods, this one takes ownership of its answer, so the caller must not use it afterwards.
    const int error = answer->GetErrorCode();
    // Freed before the box runs its own event loop.
    delete answer;
    if (error != 0)
        ShowOkBox(QStringLiteral("Error changing password"));
    // Runs after success and failure alike, and after a failure only once the box has been closed.
    OnDataChanged();
}

// The new state is not taken from the argument: the status page reads it through GetPortalState
// when its answer is handled. The About page is refreshed because its update button depends on the
// session.
void NDConfigurationWindow::PortalStateChanged(NDControllerPortalState)
{
    SyncStatusPage(nullptr);
    SyncAboutPage();
}

void NDConfigurationWindow::ActionStateChanged(NDControllerActionState state)
{
    // Leaving the call ends the wait for its HD figure.
    if (!NDIsInCallActionState(state))
        hdRefreshTimer.stop();
    // The status is requested on every change of the call state, also on leaving a call, and the
    // answer then decides whether the timer runs. The stop above does not wait for that answer,
    // which matters if it fails, since a failed one never reaches the timer code.
    SyncStatusPage(nullptr);
}

void NDConfigurationWindow::LocalizeUI()
{
    // Remembered before the side list is rebuilt, so that the tile of the page now shown can be
    // selected again afterwards.
    const int section = form->SectionPages->currentIndex();
    form->retranslateUi(this);
    // retranslateUi puts the form's own texts back into the labels, so the ones filled by code
    // have to be set again: the status when its new answer is handled, the About page right away.
    SyncStatusPage(nullptr);
    SyncAboutPage();
    // Only row 0 holds a translated text; the rows below it are device names. The list is empty
    // until an options answer has been handled, and then there is nothing to translate.
    if (form->RingingDeviceDropDown->count() > 0)
        form->RingingDeviceDropDown->setItemText(
            0, ConfigurationText("APP_STRINGS_CD_DEFAULT_SYSTEM_DEVICE"));
    {
        // The rebuilt list selects the tile of the page shown, without a page change of its own.
        const QSignalBlocker blocker(form->SectionsList);
        PopulateSectionList();
        // Pages 0 to 5 have a tile of the same number. Page 6 or a later one has none, so -1
        // clears the selection.
        form->SectionsList->setCurrentRow(section < kConfigurationPagesWithTiles ? section : -1);
    }
}
