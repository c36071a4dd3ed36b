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
// refresh are not part of it.
//
// The controller makes the window once (no parent) and keeps it; closing only hides it. GUI
// thread only.

#include <QScopedPointer>
#include <QString>
#include <vector>

#include "NDControlledWindowWidget.h"
#include "NDRunAtStartupManager.h"

class NDConfigurationWindowSectionListItemDelegate;
class NDRequestResponse;
class NDRequestResponseEchoCancellation;
class NDRequestResponseGetOrUpdateConfiguration;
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
    NDConfigurationWindow(QWidget* parent, NDController* controller);
    ~NDConfigurationWindow() override;

    // Select the section's tile and page together.
    void ShowDevicesSection();
    void ShowAboutSection();
    // The selected row of the section list and the shown page; -1 when none.
    int GetSectionRow() const;
    int GetSectionPage() const;

    // Internal, for tests: the form and the overlay over the DevicesMac page.
    Ui::NDConfigurationWindow* GetForm() const;
    QWidget* GetEffectWidget() const;
    // Internal, for tests: the page answers of the current load counted so far.
    int GetPageAnswerCount() const;

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);
    void ShowStatistics();
    void SigLogging(NDLoggingOperation operation);
    void CheckForUpdates(bool isManualCheck);
    void LanguageChanged(NDLanguage newLanguage);

public Q_SLOTS:
    void OnSectionChanged(int row);
    // Takes the answer over and frees it once handled; null is logged and ignored.
    void OnResponse(NDRequestResponse* response);
    // Asks for the status page again.
    void OnUpdateTimerTick();
    // Names each device list of the Devices page "…Bad" while it has no current row, "…Kiosk"
    // in kiosk mode, else by its plain name, and re-polishes it so the style sheet's rule for that
    // name applies at once.
    void OnMarkWhereDeviceSelectionIsRequired();
    void OnRefreshDevices();
    // A click on a microphone or speaker: asks for the echo-cancellation recommendation of the
    // selected pair.
    void OnDeviceChanged();
    void OnCheckForUpdates();

protected:
    void showEvent(QShowEvent* event) override;

private:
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

    bool hotKeyArmed = false;
    Ui::NDConfigurationWindow* form = nullptr;
    QString savedKey;
    int pageAnswerCounter = 0;
    NDRunAtStartupManager runAtStartupManager;
    // Lets mouse events through once an update has been answered; deleted by the destructor.
    QWidget* effectWidget = nullptr;
    QString passwordChangeMarker;
    // The ids of the load's page requests that have not come back yet.
    std::vector<int> pendingPageRequests;
    // Outlives the side list, which the destructor deletes first.
    QScopedPointer<NDConfigurationWindowSectionListItemDelegate> sectionDelegate;
};
