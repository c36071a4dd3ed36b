#pragma once
// The configuration window: the client's settings in six sections (0 Status, 1 Network,
// 2 Devices, 3 Video, 4 Options, 5 About), chosen by a tile of the side list and shown as the page
// of the same index of the form's stack; the stack's seventh page (DevicesMac) has no tile.
//
// The window holds no configuration of its own. Every show asks for the five pages with one
// configuration request each (kinds 0 to 4, in that order) through SendRequest; the controller
// queues them with the settings controller, which hands them to the client bridge one at a time.
// The answers come back through OnResponse, which fills the page and frees the answer. The
// answers to the network, devices, video and options requests of one show (or Undo) form one
// load: when all four are back the loaded controls are the saved state and the device lists show
// whether a selection is still needed. Answers of an earlier load and devices answers of a
// refresh are not part of it. A failed answer (status 2) fills nothing and does not count, and a
// failed save is told to the user.
//
// Changes are judged by a snapshot key of the saved controls (the web-proxy password only through
// a marker that changes with every edit); Apply and Save send one update of kind 9 with every
// setting and then ask for the options page again. The web-proxy password is sent as typed; the
// field pads it with blanks for display only. The update also carries the last options answer's
// "always display toolbar", which has no control here.
//
// The controller makes the window once (no parent) and keeps it; closing only hides it. GUI
// thread only.

#include <QRandomGenerator>
#include <QScopedPointer>
#include <QSharedPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

#include "NDControlledWindowWidget.h"
#include "NDRunAtStartupManager.h"

class NDConfigurationWindowSectionListItemDelegate;
class NDDeviceListEntry;
class NDLogCollector;
class NDRequestResponse;
class NDRequestResponseEchoCancellation;
class NDRequestResponseGetOrUpdateConfiguration;
class NDRequestResponsePortalPassword;
class NDSpecialEffectParentWidget;
class QKeyEvent;
class QHideEvent;
class QListWidget;
class QShowEvent;

namespace Ui
{
class NDConfigurationWindow;
}

class NDConfigurationWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    // The controller may be null (tests): the window then keeps portal and action state 0.
    NDConfigurationWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDConfigurationWindow() override;

    // Select the section's tile and page together.
    void ShowDevicesSection();
    void ShowAboutSection();
    // The selected row of the section list and the shown page; -1 when none.
    int GetSectionRow() const;
    int GetSectionPage() const;

    // Internal, for tests: the form and the overlay over the DevicesMac page.
    Ui::NDConfigurationWindow* GetForm() const;
    NDSpecialEffectParentWidget* GetEffectWidget() const;
    // Internal, for tests: the page answers of the current load counted so far.
    int GetPageAnswerCount() const;
    // What the audio debug hot key calls: the owner hands in the client library's request (it
    // runs on this thread); none sends nothing.
    void SetAudioDebugSender(std::function<void()> sender);
    // Internal, for tests: the HD refresh interval (5000 ms), the hot-key window (3000 ms), the
    // seed of the marker generator and the diagnostics script.
    void SetHDRefreshInterval(int milliseconds);
    int GetHDRefreshInterval() const;
    void SetHotKeyWindow(int milliseconds);
    int GetHotKeyWindow() const;
    void SeedRandomMarker(quint32 seed);
    void SetDiagnosticsScript(const QString& scriptPath);
    bool IsHDRefreshPending() const;
    // Internal, for tests: the key of the controls as they are, and the saved one.
    QString GetConfigurationHashKey();
    QString GetSavedKey() const;

    // The password text followed by one to three blanks, always longer than the text it replaces
    // (empty stays empty); blanks of the text are dropped and a trailing blank takes the
    // character before it, the mark of an edit into the padding.
    QString PadWebProxyPassword(const QString& text);
    // length capital letters from A to Y.
    QString MakeRandomMarker(int length);
    QString GetPasswordChangeMarker() const;
    void SetPasswordChangeMarker(const QString& marker);
    // The password as it will be saved; the field shows it padded while not being edited.
    QString GetWebProxyPassword() const;

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);
    void ShowStatistics();
    void SigLogging(NDLoggingOperation operation);
    void CheckForUpdates(bool isManualCheck);
    void LanguageChanged(NDLanguage newLanguage);

public Q_SLOTS:
    void OnSectionChanged(int row);
    void OnApplyClicked();
    void OnSaveClicked();
    void OnUndoClicked();
    // Takes the answer over and frees it once handled; null is logged and ignored.
    void OnResponse(NDRequestResponse* response);
    // Asks for the status page again.
    void OnUpdateTimerTick();
    void OnVideoAdvancedToggled(bool advanced);
    // Names each device list of the Devices page "…Bad" while it has no current row, "…Kiosk"
    // in kiosk mode, else by its plain name, and re-polishes it so the style sheet's rule for that
    // name applies at once.
    void OnMarkWhereDeviceSelectionIsRequired();
    void OnDiagnosticsComplete(QString text);
    void OnHotKeyForLogFilterExpired();
    // Asks for the devices page, visible or not.
    void OnRefreshDevices();
    void RequestStatusUpdateIfHDInformationNotAvailableYet();
    void OnWebProxyPasswordChanged();
    void OnWebProxyPasswordEditingFinished();
    void OnConferenceStatusButton();
    void OnGenerateDiagnostics();
    // Connected to nothing; invoked by name.
    void OnCameraSetupButton();
    void OnDeviceRestartSpeaker();
    void OnProxyLocalToggled(bool checked);
    void OnProxyOSToggled(bool checked);
    void OnUseAutomaticConfigurationScriptToggled(bool checked);
    void OnUseProxyServerToggled(bool checked);
    // Judges the controls against the saved state: Apply and Save while they differ and are
    // valid, Undo while they differ.
    void OnDataChanged();
    // A click on a microphone or speaker: asks for the echo-cancellation recommendation of the
    // selected pair.
    void OnDeviceChanged();
    void OnCheckForUpdates();
    void EnablePinSettingForMeetingRoom();
    void on_ManageOSDEvices_clicked();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void PortalStateChanged(NDControllerPortalState state) override;
    void ActionStateChanged(NDControllerActionState state) override;
    void LocalizeUI() override;

private:
    // The tests reach the page operations through it.
    friend class NDConfigurationWindowProbe;
    // The controls' signals to the slots that judge or follow them.
    void ConnectControls();
    // Clears the side list and adds the six tiles, in section order.
    void PopulateSectionList();
    // A new load: the five page requests.
    void SyncAllPages();
    // With null: ask for the page; with an answer: fill the page.
    void SyncStatusPage(NDRequestResponseGetOrUpdateConfiguration* answer);
    void SyncNetworkPage(NDRequestResponseGetOrUpdateConfiguration* answer);
    void SyncDevicesPage(NDRequestResponseGetOrUpdateConfiguration* answer);
    void SyncVideoPage(NDRequestResponseGetOrUpdateConfiguration* answer);
    void SyncOptionsPage(NDRequestResponseGetOrUpdateConfiguration* answer);
    // With null: ask for the recommendation of the selected microphone and speaker; an answer is
    // freed.
    void SyncEchoCancellation(NDRequestResponseEchoCancellation* answer);
    // Logs, makes the page request of that kind (0 to 4) and sends it; returns its id.
    int RequestPage(int kind);
    // Counts an answer of the current load; the last of the four ends the load.
    void CountPageAnswer(const NDRequestResponse* answer);
    // The controls as they are become the saved state: Apply, Save and Undo go dark.
    void ResteChanged();
    void UpdateConferenceStatusButton();
    bool AreSettingsValid();
    void BuildAndSendConfigurationUpdateRequest();
    void SendUpdateRequest();
    void ApplyRunAtStartup();
    // The name (with its suffix) of the first recommended device when one is not selected.
    bool FindPreferredDevice(QListWidget* list, QString& name);
    // The recommendation text for the first unselected recommended device; empty when none.
    QString PreferredDeviceText();
    bool ConfirmDeviceSelection();
    void ShowPreferredDeviceNotice();
    void SyncAboutPage();
    void SyncChangePassword(NDRequestResponsePortalPassword* answer);
    void SyncMeetingRoomType();
    void SaveMeetingRoomType();
    void ShowMeetingRoomOptions();
    void HideMeetingRoomOptions();
    void SetWebProxyPasswordText(const QString& password);
    void AddDeviceItem(QListWidget* list, const NDDeviceListEntry& device);
    void keyPressSecondKeyEvent(QKeyEvent* event);
    void SendAudioDebugRequest();
    void ShowOkBox(const QString& text);

    bool hotKeyArmed = false;
    Ui::NDConfigurationWindow* form = nullptr;
    QString savedKey;
    int pageAnswerCounter = 0;
    NDRunAtStartupManager runAtStartupManager;
    QSharedPointer<NDLogCollector> logCollector;
    // Lets mouse events through once an update has been answered; deleted by the destructor.
    NDSpecialEffectParentWidget* effectWidget = nullptr;
    QString passwordChangeMarker;
    // The web-proxy password as typed (or the bridge's unchanged-password mark); the field holds
    // it only while the user edits it.
    QString webProxyPassword;
    bool editingWebProxyPassword = false;
    // The last options answer's value, carried by every update: the window has no control for it.
    bool alwaysDisplayToolbar = false;
    // One pending status request while a call's HD figure is still 0.
    QTimer hdRefreshTimer;
    int hotKeyWindowMs = 3000;
    QRandomGenerator randomMarkers;
    std::function<void()> audioDebugSender;
    // The ids of the load's page requests that have not come back yet.
    std::vector<int> pendingPageRequests;
    // Outlives the side list, which the destructor deletes first.
    QScopedPointer<NDConfigurationWindowSectionListItemDelegate> sectionDelegate;
};
