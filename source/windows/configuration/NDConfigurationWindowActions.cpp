// The configuration window's actions that change no setting: the hidden hot keys (Control
// released, then a letter within the window's time), the diagnostics report, the conference
// status, camera set-up and speaker restart buttons and the refresh of the device lists.

#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include "NDConfigurationWindow.h"
#include "NDLog.h"
#include "NDMessageBox.h"
#include "NDRequestResponseDeviceSetup.h"
#include "NDRequestResponseSetVolumeOrMute.h"
#include "linux/NDLogCollector.h"
#include "ui_NDConfigurationWindow.h"

void NDConfigurationWindow::keyReleaseEvent(QKeyEvent* event)
{
    // Every Control release opens a window of its own; none is cancelled.
    if (event->key() == Qt::Key_Control)
    {
        QTimer::singleShot(hotKeyWindowMs, this,
                           &NDConfigurationWindow::OnHotKeyForLogFilterExpired);
        hotKeyArmed = true;
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Hot key for Log filter active"));
        return;
    }
    if (hotKeyArmed)
        keyPressSecondKeyEvent(event);
}

void NDConfigurationWindow::keyPressSecondKeyEvent(QKeyEvent* event)
{
    if (!hotKeyArmed)
        return;
    // Only the first key after Control counts.
    hotKeyArmed = false;
    const struct
    {
        int key;
        NDLoggingOperation operation;
        const char* text;
    } operations[] = {
        {Qt::Key_D, ND_LOGGING_OPERATION_LOG_FILTER, "Making Log filter active"},
        {Qt::Key_L, ND_LOGGING_OPERATION_LOG_WINDOW, "Making Log Window"},
        {Qt::Key_U, ND_LOGGING_OPERATION_DEV_SETTINGS, "dev setting"},
        {Qt::Key_M, ND_LOGGING_OPERATION_MISSED_CALLS, "missed calls"},
    };
    for (const auto& entry : operations)
    {
        if (event->key() == entry.key)
        {
            ND_LOG(ND_LOG_DEBUG, QString::fromLatin1(entry.text));
            emit SigLogging(entry.operation);
            return;
        }
    }
    if (event->key() == Qt::Key_A)
    {
        ND_LOG(ND_LOG_DEBUG, QStringLiteral("Making Audio debug active"));
        SendAudioDebugRequest();
    }
}

void NDConfigurationWindow::OnHotKeyForLogFilterExpired()
{
    hotKeyArmed = false;
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Expired Log filter active"));
}

void NDConfigurationWindow::SendAudioDebugRequest()
{
    if (audioDebugSender)
        audioDebugSender();
}

void NDConfigurationWindow::OnGenerateDiagnostics()
{
    form->GenerateDiagnosticsReportButton->setEnabled(false);
    logCollector->start(QThread::InheritPriority);
}

void NDConfigurationWindow::OnDiagnosticsComplete(QString text)
{
    ShowOkBox(text);
    form->GenerateDiagnosticsReportButton->setEnabled(true);
}

void NDConfigurationWindow::SetDiagnosticsScript(const QString& scriptPath)
{
    if (logCollector && logCollector->isRunning())
        logCollector->wait();
    logCollector.reset(new NDLogCollector(this, scriptPath));
}

void NDConfigurationWindow::OnConferenceStatusButton()
{
    emit ShowStatistics();
}

void NDConfigurationWindow::OnCameraSetupButton()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("Requesting Camera configuration"));
    auto* request = new NDRequestResponseDeviceSetup();
    request->SetDevice(0);
    emit SendRequest(request);
}

void NDConfigurationWindow::OnDeviceRestartSpeaker()
{
    auto* request = new NDRequestResponseSetVolumeOrMute();
    request->SetDeviceType(ND_VOLUME_OR_MUTE_RESTART_SPEAKER_MANAGER);
    emit SendRequest(request);
}

void NDConfigurationWindow::OnRefreshDevices()
{
    ND_LOG(ND_LOG_DEBUG, QStringLiteral("OnRefreshDevices"));
    SyncDevicesPage(nullptr);
}

// The DevicesMac page has nothing to manage on this system.
void NDConfigurationWindow::on_ManageOSDEvices_clicked() {}
