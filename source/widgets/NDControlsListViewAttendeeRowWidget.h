#pragma once
// One row of the in-call participants list: status icon and name line on top, and in the band
// that shows while the row is expanded the participant's controls (private chat, far-end camera,
// the moderator's microphone mute, camera mute and disconnect). Every click becomes a signal that
// the participants context relays; the row itself opens the camera pad beside its camera button.
// GUI thread only.

#include <QPointer>
#include <QString>

#include "NDAttendee.h"
#include "NDControlsListViewRowWidget.h"
#include "NDFECCWidget.h"

class NDImageButton;
class QPushButton;

class NDControlsListViewAttendeeRowWidget : public NDControlsListViewBackgroundRowWidget
{
    Q_OBJECT

public:
    NDControlsListViewAttendeeRowWidget(QWidget* parent, const NDAttendee& participant);
    // Closes an open camera pad first, so that camera control ends and hover is free again.
    ~NDControlsListViewAttendeeRowWidget() override;

    // The local user's URI; before SetupContent.
    void SetOwnUri(const QString& uri) { ownUri = uri; }
    // Once, right after construction.
    void SetupContent(bool controlMeeting);
    void SetMicMuteImage(bool muted);
    void SetCamMuteImage(bool muted);
    void EnableFecc(bool fecc);
    void EnableChat(bool chat);
    void EnableControlMeeting(bool enable);
    void SetPrivateChatIndication(bool show);
    void SetLeftTheCall(bool left);
    void MarkPinned() { pinned = true; }
    void MarkUnpinned() { pinned = false; }
    bool IsPinned() const { return pinned; }

    NDAttendee& GetAttendee() { return participant; }
    QString GetAttendeeUri() const { return participant.GetUri(); }
    QString GetAttendeeParticipantId() const { return participant.GetParticipantId(); }
    bool IsMicMuted() const { return micMuted; }
    bool IsCamMuted() const { return camMuted; }
    bool IsOwnRow() const { return participant.GetUri() == ownUri; }
    int GetNextControlX() const { return nextControlX; }
    // The open or last pad, null before the first opening.
    NDFECCWidget* GetFeccWidget() const { return feccWidget; }

    QSize sizeHint() const override;

signals:
    void Pinned(NDControlsListViewAttendeeRowWidget* row);
    void Unpinned(NDControlsListViewAttendeeRowWidget* row);
    void FECCButtonPressed(NDFeccWidgets::FECCButtonType buttonType, QString scipID);
    void PrivateChatClicked(QString displayName, QString scipID);
    void CameraControlState(NDControlsListViewAttendeeRowWidget* row);
    void MicMuteClicked(QString scipID, bool muteStatus);
    void CamMuteClicked(QString scipID, bool muteStatus);
    void DisconnectParticipantClicked(QString scipID);

public slots:
    void OnPinClicked();
    void OnUnpinClicked();
    void OnFECCClicked();
    void OnChatClicked();
    void OnPrivateChatIndicationClicked();
    void OnFeccWidgetClosed();
    void OnFECCButtonPressed(NDFeccWidgets::FECCButtonType type);
    void OnDelayedPin();
    void OnMicMuteButtonClicked();
    void OnCamMuteButtonClicked();
    void OnDisconnectButtonClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void LayoutContent(const QSize& size) override;
    void Refresh() override;
    void OnRowEnabledChanged(bool enabled) override;

private:
    // Places a new control at the next x and advances it.
    void PlaceControl(QWidget* control, const char* name, int advance, const char* creationLog);
    void RemoveControl(QWidget*& control, int advance, const char* removalLog);

    NDAttendee participant;
    QPushButton* cameraButton = nullptr;
    QPushButton* chatButton = nullptr;
    QPushButton* chatIndicator = nullptr;
    NDImageButton* micMuteButton = nullptr;
    NDImageButton* camMuteButton = nullptr;
    QPushButton* disconnectButton = nullptr;
    NDFECCWidget* feccWidget = nullptr;
    bool pinned = false;
    QString ownUri;
    bool repinAfterCameraControl = false;
    int nextControlX = 0;
    bool micMuted = false;
    bool camMuted = false;
    // Whether this row froze hover for every row (its pad is open).
    bool frozeHover = false;
};
