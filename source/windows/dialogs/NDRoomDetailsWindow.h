#pragma once
// The settings of one room: its room link and webcast link (created and removed at the portal,
// copied to the clipboard), its room, moderator and webcast PINs (set and removed), and an
// invitation text fetched from the portal and handed to the desktop's e-mail program.
//
// The controller makes the one instance (no parent), connects SendRequest (it takes ownership of
// every request), its room-details answers to OnResponse (the window deletes every answer it is
// given) and RefreshContact to OnRefreshContact, then calls SetContact and shows the window. Each
// show reads the five values; existing PINs arrive only as masks of "@", which are shown
// untouched and never sent back. Save stays disabled from each show until the three PIN reads of
// that show have answered, so that no PIN the user never saw is removed. GUI thread only.

#include <QSharedPointer>

#include "NDControlledWindowWidget.h"

class NDContact;
class NDImageButton;
class NDRequestResponse;
class NDRoomDetailsWindowPrivate;
class QLabel;
class QLineEdit;

class NDRoomDetailsWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDRoomDetailsWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDRoomDetailsWindow() override;

    // The room must not be null; the window keeps a copy. Another room empties the fields.
    void SetContact(NDContact* contact);
    // The copy of the room the window shows (null once closed), and its entity id.
    QSharedPointer<NDContact> GetRoom() const;
    QString GetLoadedEntityId() const;
    void LocalizeUI() override;

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    void OnResponse(NDRequestResponse* response);
    void OnRefreshContact(NDContact* contact);
    void OnClickedClose();
    void OnApplyClicked();
    void OnSaveClicked();
    void OnCreateRoomLink();
    void OnRemoveRoomLink();
    void OnCopyRoomLink();
    void OnEmailInvite();
    void OnCreateWebcastLink();
    void OnRemoveWebcastLink();
    void OnCopyWebcastLink();
    void OnDataChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class NDRoomDetailsWindowPrivate;

    QWidget* content;
    QLabel* labelRoomPin;
    QLineEdit* editRoomPin;
    QLabel* labelRoomLink;
    QLineEdit* editRoomLink;
    QLabel* labelWebcastPin;
    QLineEdit* editWebcastPin;
    QLabel* labelWebcastLink;
    QLineEdit* editWebcastLink;
    QLabel* labelModeratorPin;
    QLineEdit* editModeratorPin;
    NDImageButton* createRoomLink;
    NDImageButton* removeRoomLink;
    NDImageButton* copyRoomLink;
    NDImageButton* createWebcastLink;
    NDImageButton* removeWebcastLink;
    NDImageButton* copyWebcastLink;
    NDImageButton* cancelButton;
    NDImageButton* saveButton;
    QSharedPointer<NDRoomDetailsWindowPrivate> d;
};
