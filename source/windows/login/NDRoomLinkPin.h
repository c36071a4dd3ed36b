#pragma once
// The room-PIN prompt of a room link: asks for the PIN of the room a join by link needs, sends the
// join again with it (as the guest or as the signed-in user) and hides; a wrong PIN brings it back
// through the controller with a red notice. Cancel abandons a pending guest join. Requests leave
// through SendRequest, whose receiver owns them; the prompt never sees the answers. The
// controller makes it once, without parent, and keeps it for the rest of the run. GUI thread only.

#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include "NDControlledWindowWidget.h"

class NDImageButton;
class NDRequestResponse;

namespace Ui
{
class NDRoomLinkPin;
}

struct NDRoomLinkPinData
{
    QString portal;
    // The guest name (guest join) or user name (join as user) to send again.
    QString name;
    QString roomKey;
    bool isGuest = false;
    // true: the next prompt asks for the PIN; false: it reports the previous PIN as wrong.
    bool firstPrompt = true;
};

class NDRoomLinkPin : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDRoomLinkPin(QWidget* parent, NDWindowOwner* controller);
    ~NDRoomLinkPin() override;

    // The link's portal and room key, the name that joins, whether the join to repeat is a guest
    // join, and the window whose saved place a first prompt takes (may be none). The caller shows
    // the prompt.
    void ShowPrompt(const QString& portal, const QString& roomKey, const QString& name,
                    bool isGuest, QWidget* parent);
    // true when the guest window is shown for a new link: the next prompt asks afresh.
    void SetFirstPrompt(bool firstPrompt);

    // Internal, for tests: what the prompt holds.
    QString GetPortal() const { return data->portal; }
    QString GetRoomKey() const { return data->roomKey; }
    QString GetName() const { return data->name; }
    bool IsGuest() const { return data->isGuest; }
    bool IsFirstPrompt() const { return data->firstPrompt; }
    QWidget* GetBoundsSource() const { return boundsSource.data(); }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    void OnJoin();
    void OnClose();
    void OnTextEdited(const QString& string);
    void OnPressedEnter();

public:
    // The base's slot runs it when the language changes.
    void LocalizeUI() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    Ui::NDRoomLinkPin* ui = nullptr;
    QSharedPointer<NDRoomLinkPinData> data;
    NDImageButton* cancelButton = nullptr;
    NDImageButton* doneButton = nullptr;
    bool errorStylePending = false;
    // The window given with the last prompt, for tests.
    QPointer<QWidget> boundsSource;
};
