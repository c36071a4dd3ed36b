#include "NDConfigurationWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QListView>
#include <QShowEvent>
#include <QStyle>
#include <algorithm>

#include "NDConfigurationWindowSectionList.h"
#include "NDContainers.h"
#include "NDCustomizationManager.h"
#include "NDLog.h"
#include "NDRequestResponse.h"
#include "NDRequestResponseEchoCancellation.h"
#include "NDRequestResponseGetOrUpdateConfiguration.h"
#include "NDRequestResponsePortalPassword.h"
#include "NDRequestTypes.h"
#include "NDSettings.h"
#include "NDWindowWidget.h"
#include "linux/NDLogCollector.h"
#include "ui_NDConfigurationWindow.h"

namespace
{
constexpr int kConfigurationSectionCount = 6;
constexpr int kConfigurationDevicesSection = 2;
constexpr int kConfigurationAboutSection = 5;
// The brandable about logo, 80 x 80.
constexpr int kConfigurationAboutLogo = 4;
// How long a call without its HD figure waits before the status page is asked for again.
constexpr int kConfigurationHDRefreshMs = 5000;
// What each page request logs before it is made and before it is sent.
struct PageRequestLogs
{
    const char* asking;
    const char* sending;
};

const PageRequestLogs kConfigurationPageRequestLogs[] = {
    {"Requesting Status Page Data", "Requesting Config for Status"},
    {"Requesting Network Page Data", "Requesting Config for Network"},
    {"Requesting Devices Page Data", "Requesting Config for Devices"},
    {"Requesting Video Page Data", "Requesting Config for Video"},
    {"Requesting Options Page Data", "Requesting Config for Options"},
};

// The rows of the language list, in order; the Dutch row shows the English word.
const char* const kConfigurationLanguageNames[] = {
    "English", "Deutsch",   "Español",  "Français", "Italiano", "日本語",
    "한국어",  "Português", "简体中文", "Polski",   "Suomi",    "繁體中文",
    "ไทย",     "Русский",   "Türkçe",   "Norsk",    "Svenska",  "Dutch",
};

bool IsConferenceStatusAction(NDControllerActionState state)
{
    return state == 1 || NDIsInCallActionState(state);
}
}  // namespace

NDConfigurationWindow::NDConfigurationWindow(QWidget* parent, NDWindowOwner* controller)
    : NDControlledWindowWidget(parent, controller),
      form(new Ui::NDConfigurationWindow),
      randomMarkers(QRandomGenerator::global()->generate())
{
    form->setupUi(this);

    // The overlay takes the DevicesMac page's place.
    effectWidget = new NDSpecialEffectParentWidget(form->DevicesMac, form->DevicesMac);
    effectWidget->setObjectName(QStringLiteral("DevicesMacEffect"));
    effectWidget->setGeometry(form->DevicesMac->geometry());

    hdRefreshTimer.setSingleShot(true);
    hdRefreshTimer.setInterval(kConfigurationHDRefreshMs);
    connect(&hdRefreshTimer, &QTimer::timeout, this,
            &NDConfigurationWindow::RequestStatusUpdateIfHDInformationNotAvailableYet);

    // A title bar with close and minimise buttons, no maximise button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);

    QListWidget* sections = form->SectionsList;
    sections->setAttribute(Qt::WA_MacShowFocusRect, false);
    sections->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    PopulateSectionList();
    sectionDelegate.reset(new NDConfigurationWindowSectionListItemDelegate(sections));
    sections->setItemDelegate(sectionDelegate.data());
    sections->setViewMode(QListView::ListMode);
    sections->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(sections, &QListWidget::currentRowChanged, this,
            &NDConfigurationWindow::OnSectionChanged);
    sections->setCurrentRow(0);

    for (QWidget* list :
         {(QWidget*)form->PlaybackDeviceList, (QWidget*)form->RecordDeviceList,
          (QWidget*)form->CameraDeviceList, (QWidget*)form->CameraDeviceList_2,
          (QWidget*)form->CurrentLanguageList, (QWidget*)form->OverrideInputDevicesList,
          (QWidget*)form->OverrideOutputDevicesList})
        list->setAttribute(Qt::WA_MacShowFocusRect, false);

    NDSetEnabledWithCursor(form->ConfigApplyButton, false);
    NDSetEnabledWithCursor(form->ConfigSaveButton, false);
    NDSetEnabledWithCursor(form->UndoButton, false);
    connect(form->ConfigCancelButton, &QAbstractButton::clicked, this, &QWidget::close);
    connect(form->ConfigApplyButton, &QAbstractButton::clicked, this,
            &NDConfigurationWindow::OnApplyClicked);
    connect(form->ConfigSaveButton, &QAbstractButton::clicked, this,
            &NDConfigurationWindow::OnSaveClicked);
    connect(form->UndoButton, &QAbstractButton::clicked, this,
            &NDConfigurationWindow::OnUndoClicked);

    for (const char* name : kConfigurationLanguageNames)
        form->CurrentLanguageList->addItem(QString::fromUtf8(name));

    form->AlwaysUseNabroProxy->setText(
        NDCustomizationManager::GetText("APP_STRINGS_CASWNT_ALWAYS_USE_PROXY"));
    form->AutoStartCheckbox->setText(
        NDCustomizationManager::GetText("APP_STRINGS_CASWOT_START_WITH_WINDOWS"));
    form->label_UseMyRoom->setText(
        NDCustomizationManager::GetText("APP_STRINGS_UND_PERSONAL_MEETING_ROOM_SETTING"));
    form->NetworkBox->setTitle(
        NDCustomizationManager::GetText("APP_STRINGS_UND_LOGIN_CONFERENCING_SERVER"));
    form->NabroProxyBox->setTitle(NDCustomizationManager::GetText("NabroProxy:"));

    // A view of our own, named, so the style sheet can reach the popup.
    auto* ringingView = new QListView(form->RingingDeviceDropDown);
    ringingView->setObjectName(QStringLiteral("RingingDevice"));
    form->RingingDeviceDropDown->setView(ringingView);

    connect(form->ShowConferenceStatusButton, &QAbstractButton::clicked, this,
            &NDConfigurationWindow::OnConferenceStatusButton);
    UpdateConferenceStatusButton();

    connect(form->GenerateDiagnosticsReportButton, &QAbstractButton::clicked, this,
            &NDConfigurationWindow::OnGenerateDiagnostics);
    logCollector.reset(new NDLogCollector(this));

    ConnectControls();

    bool isNumber = false;
    const QVariant showValidate =
        NDSettingsRead(QStringLiteral("general"), QStringLiteral("ShowValidateCertificate"));
    const bool validateVisible =
        showValidate.isValid() && showValidate.toInt(&isNumber) == 1 && isNumber;
    form->ValidateServerCertificate->setVisible(validateVisible);

    form->pushButtonRestartSpeaker->show();
    connect(form->pushButtonRestartSpeaker, &QAbstractButton::clicked, this,
            &NDConfigurationWindow::OnDeviceRestartSpeaker);
    connect(form->CheckForUpdatesButton, &QAbstractButton::clicked, this,
            &NDConfigurationWindow::OnCheckForUpdates);

    form->AboutLogo80x80->setStyleSheet(
        QStringLiteral("background-image: url(%1)")
            .arg(*NDCustomizationManager::GetImagePath(kConfigurationAboutLogo)));

    form->KioskModeCheckbox->hide();
    form->KioskModeCheckbox_2->hide();

    // While the user edits the password the field holds it unpadded.
    form->WebProxyPasswordEdit->installEventFilter(this);
    SyncMeetingRoomType();
}

void NDConfigurationWindow::ConnectControls()
{
    const auto changed = &NDConfigurationWindow::OnDataChanged;
    const auto clicks = [this, changed](std::initializer_list<QAbstractButton*> buttons)
    {
        for (QAbstractButton* button : buttons)
            connect(button, &QAbstractButton::clicked, this, changed);
    };
    const auto edits = [this, changed](std::initializer_list<QLineEdit*> fields)
    {
        for (QLineEdit* field : fields) connect(field, &QLineEdit::textEdited, this, changed);
    };
    clicks({form->UseLocalProxySettings});
    connect(form->UseLocalProxySettings, &QAbstractButton::toggled, this,
            &NDConfigurationWindow::OnProxyLocalToggled);
    clicks({form->UseProxySettingsFromOS});
    connect(form->UseProxySettingsFromOS, &QAbstractButton::toggled, this,
            &NDConfigurationWindow::OnProxyOSToggled);
    clicks({form->AutomaticallyDetectSettingsBox, form->UseAutoConfigScriptBox});
    connect(form->UseAutoConfigScriptBox, &QAbstractButton::toggled, this,
            &NDConfigurationWindow::OnUseAutomaticConfigurationScriptToggled);
    clicks({form->UseProxyServerBox});
    connect(form->UseProxyServerBox, &QAbstractButton::toggled, this,
            &NDConfigurationWindow::OnUseProxyServerToggled);
    edits({form->WebProxyUsernameEdit});
    connect(form->WebProxyPasswordEdit, &QLineEdit::textEdited, this,
            &NDConfigurationWindow::OnWebProxyPasswordChanged);
    connect(form->WebProxyPasswordEdit, &QLineEdit::editingFinished, this,
            &NDConfigurationWindow::OnWebProxyPasswordEditingFinished);
    edits({form->MediaPortFromEdit, form->MediaPortToEdit});
    clicks({form->ValidateServerCertificate, form->AlwaysUseNabroProxy});
    edits({form->WPADURLEdit, form->ProxyServerAddressEdit, form->ProxyServerPortEdit});
    clicks({form->AutoAdjustMicLevelCheckbox, form->EchoCancellationCheckbox,
            form->KioskModeCheckbox, form->AutoAdjustMicLevelCheckbox_2,
            form->EchoCancellationCheckbox_2});
    for (QListWidget* list : {form->RecordDeviceList, form->PlaybackDeviceList,
                              form->OverrideInputDevicesList, form->OverrideOutputDevicesList})
        connect(list, &QListWidget::itemClicked, this, &NDConfigurationWindow::OnDeviceChanged);
    for (QListWidget* list : {form->CameraDeviceList, form->CameraDeviceList_2})
        connect(list, &QListWidget::itemClicked, this, changed);
    for (QListWidget* list : {form->RecordDeviceList, form->PlaybackDeviceList,
                              form->CameraDeviceList, form->CameraDeviceList_2})
        connect(list, &QListWidget::currentItemChanged, this,
                &NDConfigurationWindow::OnMarkWhereDeviceSelectionIsRequired);
    for (QAbstractButton* kiosk :
         {(QAbstractButton*)form->KioskModeCheckbox, (QAbstractButton*)form->KioskModeCheckbox_2})
        connect(kiosk, &QAbstractButton::clicked, this,
                &NDConfigurationWindow::OnMarkWhereDeviceSelectionIsRequired);
    clicks({form->BestQuality, form->BestFrameRate, form->BestResolution, form->LimitedBandwidth,
            form->Advanced360P30, form->Advanced450P30, form->Advanced720P15, form->Advanced720P30,
            form->Advanced1080P30});
    connect(form->Advanced, &QAbstractButton::toggled, this,
            &NDConfigurationWindow::OnVideoAdvancedToggled);
    clicks({form->Advanced, form->AutoStartCheckbox, form->AutoAnswerCallsCheckbox,
            form->PlayToneCheckbox, form->FullScreenCheckbox, form->ShowParticipantNameCheckbox});
    connect(form->RingingDeviceDropDown, &QComboBox::currentIndexChanged, this, changed);
    connect(form->CurrentLanguageList, &QListWidget::currentRowChanged, this, changed);
    clicks({form->selectPersonalRoom, form->selectScheduledRoom, form->selectScheduledRoomWithPin});
    for (QAbstractButton* room :
         {(QAbstractButton*)form->selectPersonalRoom, (QAbstractButton*)form->selectScheduledRoom})
        connect(room, &QAbstractButton::clicked, this,
                &NDConfigurationWindow::EnablePinSettingForMeetingRoom);
}

NDConfigurationWindow::~NDConfigurationWindow()
{
    // The collector's thread must not outlive the window it reports to.
    if (logCollector && logCollector->isRunning())
        logCollector->wait();
    delete effectWidget;
    // The list goes before its delegate.
    delete form->SectionsList;
    delete form;
}

void NDConfigurationWindow::ShowDevicesSection()
{
    form->SectionPages->setCurrentIndex(kConfigurationDevicesSection);
    form->SectionsList->setCurrentRow(kConfigurationDevicesSection);
}

void NDConfigurationWindow::ShowAboutSection()
{
    form->SectionPages->setCurrentIndex(kConfigurationAboutSection);
    form->SectionsList->setCurrentRow(kConfigurationAboutSection);
}

int NDConfigurationWindow::GetSectionRow() const
{
    return form->SectionsList->currentRow();
}

int NDConfigurationWindow::GetSectionPage() const
{
    return form->SectionPages->currentIndex();
}

Ui::NDConfigurationWindow* NDConfigurationWindow::GetForm() const
{
    return form;
}

NDSpecialEffectParentWidget* NDConfigurationWindow::GetEffectWidget() const
{
    return effectWidget;
}

int NDConfigurationWindow::GetPageAnswerCount() const
{
    return pageAnswerCounter;
}

void NDConfigurationWindow::SetAudioDebugSender(std::function<void()> sender)
{
    audioDebugSender = std::move(sender);
}

void NDConfigurationWindow::SetHDRefreshInterval(int milliseconds)
{
    hdRefreshTimer.setInterval(milliseconds);
}

int NDConfigurationWindow::GetHDRefreshInterval() const
{
    return hdRefreshTimer.interval();
}

void NDConfigurationWindow::SetHotKeyWindow(int milliseconds)
{
    hotKeyWindowMs = milliseconds;
}

int NDConfigurationWindow::GetHotKeyWindow() const
{
    return hotKeyWindowMs;
}

void NDConfigurationWindow::SeedRandomMarker(quint32 seed)
{
    randomMarkers.seed(seed);
}

bool NDConfigurationWindow::IsHDRefreshPending() const
{
    return hdRefreshTimer.isActive();
}

void NDConfigurationWindow::PopulateSectionList()
{
    form->SectionsList->clear();
    for (int section = 0; section < kConfigurationSectionCount; ++section)
        new NDConfigurationWindowSectionListItem(section, form->SectionsList, 0);
}

void NDConfigurationWindow::UpdateConferenceStatusButton()
{
    QPushButton* button = form->ShowConferenceStatusButton;
    if (GetPortalState() == ND_CONTROLLER_PORTAL_STATE_LOGGED_IN &&
        IsConferenceStatusAction(GetActionState()))
    {
        NDSetEnabledWithCursor(button, true);
        return;
    }
    button->setEnabled(false);
    button->setCursor(Qt::IBeamCursor);
}

void NDConfigurationWindow::showEvent(QShowEvent* event)
{
    NDControlledWindowWidget::showEvent(event);
    SyncAllPages();
    form->AutoStartCheckbox->setChecked(runAtStartupManager.IsEnabled());
    SyncMeetingRoomType();
}

void NDConfigurationWindow::hideEvent(QHideEvent* event)
{
    // Nobody looks at the status page of a hidden window.
    hdRefreshTimer.stop();
    NDControlledWindowWidget::hideEvent(event);
}

void NDConfigurationWindow::SyncAllPages()
{
    // A new load: answers still on their way from an earlier one no longer count.
    pendingPageRequests.clear();
    pageAnswerCounter = 0;
    SyncStatusPage(nullptr);
    for (const int kind :
         {ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK, ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES,
          ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO, ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS})
        pendingPageRequests.push_back(RequestPage(kind));
    SyncAboutPage();
}

int NDConfigurationWindow::RequestPage(int kind)
{
    const PageRequestLogs& logs = kConfigurationPageRequestLogs[kind];
    ND_LOG(ND_LOG_DEBUG, QString::fromLatin1(logs.asking));
    auto* request = new NDRequestResponseGetOrUpdateConfiguration();
    request->SetGoucRequestType(kind);
    ND_LOG(ND_LOG_DEBUG, QString::fromLatin1(logs.sending));
    const int id = request->GetRequestId();
    emit SendRequest(request);
    return id;
}

void NDConfigurationWindow::OnResponse(NDRequestResponse* response)
{
    if (response == nullptr)
    {
        ND_LOG(ND_LOG_ERROR, QStringLiteral("NULL response received"));
        return;
    }
    switch (response->GetRequestType())
    {
        case ND_REQUEST_TYPE_ECHO_CANCELLATION:
            SyncEchoCancellation(static_cast<NDRequestResponseEchoCancellation*>(response));
            return;
        case ND_REQUEST_TYPE_PORTAL_PASSWORD:
            SyncChangePassword(static_cast<NDRequestResponsePortalPassword*>(response));
            return;
        case ND_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION:
            break;
        default:
            delete response;
            return;
    }
    auto* answer = static_cast<NDRequestResponseGetOrUpdateConfiguration*>(response);
    switch (answer->GetGoucRequestType())
    {
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_STATUS:
            SyncStatusPage(answer);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NETWORK:
            SyncNetworkPage(answer);
            CountPageAnswer(answer);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICES:
            SyncDevicesPage(answer);
            CountPageAnswer(answer);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_VIDEO:
            SyncVideoPage(answer);
            CountPageAnswer(answer);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_OPTIONS:
            SyncOptionsPage(answer);
            CountPageAnswer(answer);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES:
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_NEED_TO_SELECT_DEVICES:
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_DEVICE_SELECTION_CHANGED:
            SyncDevicesPage(nullptr);
            break;
        case ND_REQUEST_RESPONSE_GOUC_REQ_TYPE_SET:
        {
            // The update is answered: clicks pass through the overlay to the page below.
            effectWidget->SetMouseEventsEnabled(false);
            const bool failed = answer->GetStatus() == 2;
            delete answer;
            // A save that did not happen must not look like one that did.
            if (failed)
                ShowOkBox(QStringLiteral("Error saving settings"));
            return;
        }
        default:
            break;
    }
    delete answer;
}

void NDConfigurationWindow::CountPageAnswer(const NDRequestResponse* answer)
{
    // Only the answers to this load's own requests count: a devices answer of a refresh, or an
    // answer to an earlier show, would otherwise end the load while pages are still loading or
    // the user is editing.
    // A failed read filled nothing, so the load is not complete.
    if (answer->GetStatus() == 2)
        return;
    const auto pending =
        std::find(pendingPageRequests.begin(), pendingPageRequests.end(), answer->GetRequestId());
    if (pending == pendingPageRequests.end())
        return;
    pendingPageRequests.erase(pending);
    ++pageAnswerCounter;
    if (!pendingPageRequests.empty())
        return;
    ResteChanged();
    OnMarkWhereDeviceSelectionIsRequired();
}

void NDConfigurationWindow::OnSectionChanged(int row)
{
    form->SectionPages->setCurrentIndex(row);
}

void NDConfigurationWindow::OnUpdateTimerTick()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Reached OnUpdateTimerTick"));
    SyncStatusPage(nullptr);
}

void NDConfigurationWindow::OnCheckForUpdates()
{
    emit CheckForUpdates(true);
}

void NDConfigurationWindow::OnDeviceChanged()
{
    SyncEchoCancellation(nullptr);
}

void NDConfigurationWindow::OnMarkWhereDeviceSelectionIsRequired()
{
    const struct
    {
        QListWidget* list;
        const char* name;
    } lists[] = {
        {form->RecordDeviceList, "RecordDeviceList"},
        {form->CameraDeviceList, "CameraDeviceList"},
        {form->PlaybackDeviceList, "PlaybackDeviceList"},
    };
    for (const auto& entry : lists)
    {
        QString name = QString::fromLatin1(entry.name);
        if (entry.list->currentRow() < 0)
            name += QStringLiteral("Bad");
        else if (form->KioskModeCheckbox->isChecked())
            name += QStringLiteral("Kiosk");
        entry.list->setObjectName(name);
        style()->unpolish(entry.list);
        style()->polish(entry.list);
        // The frame keeps its border width until it hears of the change, as the style sheet
        // engine itself tells a widget after polishing it.
        QEvent changed(QEvent::StyleChange);
        QCoreApplication::sendEvent(entry.list, &changed);
    }
}
