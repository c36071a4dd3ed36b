#pragma once
// The main window of a signed-in user. The controller creates it once, without parent, on the
// first ShowFavoritesWindow and shows it after every sign-in (PrepareAfterLogin first); the user
// closing it is remembered until the controller clears the flag. Answers for the window arrive at
// OnResponse, which takes each message over except a room-lock message (the controller frees
// that one after the slot returned). GUI thread only.

#include "NDControlledWindowWidget.h"

class NDRequestResponse;
class NDRequestResponseLogin;
class NDRequestResponseSoftwareUpdate;
class QCloseEvent;

class NDFavoritesWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDFavoritesWindow(QWidget* parent, NDController* controller);
    ~NDFavoritesWindow() override;

    // Before the controller shows the window after a sign-in; the login answer is not read.
    void PrepareAfterLogin(NDRequestResponseLogin* login);
    // Titles the window with the product name, the display name and the portal's host.
    void UpdatePortalLabel();
    // A version answer that differs from the running version, from the controller; the answer
    // stays the caller's. The window's own update notice comes with its update-check code.
    void HandleManualUpdateCheck(NDRequestResponseSoftwareUpdate* answer);
    bool IsClosedByUser() const { return closedByUser; }
    void SetClosedByUser(bool closed) { closedByUser = closed; }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);
    void ShowConfiguration();
    void ShowPreferences();
    void StartConference();
    void CheckForUpdates(bool manual);

public Q_SLOTS:
    void OnResponse(NDRequestResponse* response);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool closedByUser = false;
};
