#pragma once
// The room-PIN prompt: a small fixed-size window that names the room, asks for its PIN, says why
// the previous attempt failed, and hands the join request back through SendRequest, with the PIN
// (action type 4) or as cancelled (action type 5, by Cancel or by closing the window before a
// submit). The controller makes it once, without parent, and reuses it for every prompt through
// ShowForRequest. The request is the controller's: the window only changes it and sends it back,
// at most once per prompt. GUI thread only.

#include <QScopedPointer>
#include <QString>

#include "NDControlledWindowWidget.h"

class NDLoginScreenReturnKeyHandler;
class NDRequestResponse;
class NDRequestResponseCallJoinInvite;

namespace Ui
{
class NDContactPinEntryWindow;
}

class NDContactPinEntryWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDContactPinEntryWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDContactPinEntryWindow() override;

    // Fills the window for one prompt: the room (the request's first contact) in bold, and by the
    // join status the error of the previous attempt (1 general error, 2 wrong PIN when the last
    // status-2 prompt was for the same room, 3 room locked). A request of an earlier prompt that
    // was neither submitted nor cancelled is first sent back as cancelled (action type 5).
    void ShowForRequest(NDRequestResponseCallJoinInvite* request);
    // 0 waiting for the PIN, 1 submitted, 2 cancelled.
    int GetState() const { return state; }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    void OnReturnKeyPressed();
    void OnOk();
    void OnCancel();
    // Forgets the room of the last status-2 prompt: the next one shows no error.
    void ClearErrors();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QScopedPointer<Ui::NDContactPinEntryWindow> ui;
    QScopedPointer<NDLoginScreenReturnKeyHandler> returnKeyHandler;
    // Null once the request has been sent back (or before the first prompt).
    NDRequestResponseCallJoinInvite* request = nullptr;
    int state = 0;
    QString pendingRoomId;
};
