#pragma once
// The configuration window: one section at a time (0 status, 1 network, 2 devices, 3 video,
// 4 options, 5 about), chosen by a row of the section list and the page of the same index.
// GUI thread only.

#include "NDControlledWindowWidget.h"

class NDRequestResponse;
class QListWidget;
class QStackedWidget;

class NDConfigurationWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDConfigurationWindow(QWidget* parent, NDController* controller);
    ~NDConfigurationWindow() override;

    void ShowDevicesSection();
    void ShowAboutSection();
    // The selected row of the section list and the shown page; -1 when none.
    int GetSectionRow() const;
    int GetSectionPage() const;

Q_SIGNALS:
    void SendRequest(NDRequestResponse* request);
    void ShowStatistics();
    void SigLogging(NDLoggingOperation operation);
    void CheckForUpdates(bool isManualCheck);
    void LanguageChanged(NDLanguage language);

public Q_SLOTS:
    // Takes the answer over.
    void OnResponse(NDRequestResponse* response);
    void OnRefreshDevices();

private:
    void ShowSection(int section);

    QListWidget* sectionsList = nullptr;
    QStackedWidget* sectionPages = nullptr;
};
