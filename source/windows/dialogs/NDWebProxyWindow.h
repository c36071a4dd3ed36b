#pragma once
// The web-proxy credentials dialog: shown when a sign-in or a guest join by link failed because
// the web proxy asked for credentials. It reads the stored credentials once, 10 ms after it is
// made, and stores what the user types; both travel as NDRequestResponseWebProxy (1028) through
// SendRequest, and every 1028 answer comes back to OnResult, which owns and frees it.
//
// The request of the current showing is held guarded, not owned, and handed back with
// WebProxyWindowDone when the dialog hides: a sign-in marked with error code 5 is answered as
// failed by the controller, any other is sent again. Once handed back it is forgotten, so each
// request comes back once. A guest join abandoned with Cancel is not handed back: the dialog
// sends a cancelling guest join and frees the copy it was given. The controller makes the dialog
// once, without parent, and keeps it for the rest of the run. GUI thread only.

#include <QPointer>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;
class NDRequestResponseJoinLinkAsGuest;
class NDRequestResponseLogin;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class NDWebProxyWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    // Credentials longer than this in UTF-8 would be cut by the client library's record.
    static constexpr int kMaxCredentialBytes = 63;

    NDWebProxyWindow(QWidget* parent, NDWindowOwner* controller, NDRequestResponse* request);
    ~NDWebProxyWindow() override;

    // The request of a new showing, the one handed back when the dialog hides next. A sign-in is
    // marked given up (error code 5) at once; a different request still held is given up first:
    // a sign-in handed back as failed, a guest join copy freed.
    void SetRequest(NDRequestResponse* request);
    // Null once that request is gone or handed back.
    NDRequestResponse* GetRequest() const { return request.data(); }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);
    void WebProxyWindowDone(NDRequestResponse* request);

public Q_SLOTS:
    // OK: stores the credentials as typed.
    void SendProxyConfigure();
    // Cancel: hides the dialog; a guest join is abandoned instead of handed back.
    void CancelProxyConfigure();
    // Takes the answer over; it is freed here.
    void OnResult(NDRequestResponse* response);
    void OnGetProxySettings();

protected:
    // Neither runs the window base's handler: the dialog's place and size are not stored.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void BuildForm();
    void ProcessSetRequest(NDRequestResponse* response);
    void ProcessGetRequest(NDRequestResponse* response);
    NDRequestResponseLogin* PendingLogin() const;
    NDRequestResponseJoinLinkAsGuest* PendingGuestJoin() const;

    QPointer<NDRequestResponse> request;
    QLabel* statusLabel = nullptr;
    QLineEdit* userNameEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QCheckBox* rememberMe = nullptr;
    QPushButton* applyButton = nullptr;
    QPushButton* cancelButton = nullptr;
};
