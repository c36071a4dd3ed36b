#pragma once
// The room-PIN prompt of a room link: asks for the PIN of the room a join by link needs and sends
// the join again with it. The controller makes it once, without parent, and keeps it for the rest
// of the run. GUI thread only.

#include <QPointer>
#include <QString>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;

class NDRoomLinkPin : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDRoomLinkPin(QWidget* parent, NDController* controller);
    ~NDRoomLinkPin() override;

    // The link's portal and room key, the name that joins, whether the join to repeat is a guest
    // join, and the window the prompt stays with (may be none). The caller shows the prompt.
    void ShowPrompt(const QString& portal, const QString& roomKey, const QString& name,
                    bool pending, QWidget* stayWith);
    // Set at creation; cleared when the user joins or cancels.
    void SetActive(bool active);

    // Internal, for tests: what the prompt was given last.
    QString GetPortal() const { return portal; }
    QString GetRoomKey() const { return roomKey; }
    QString GetName() const { return name; }
    bool IsPending() const { return pending; }
    QWidget* GetStayWith() const { return stayWith.data(); }
    bool IsActive() const { return active; }

Q_SIGNALS:
    void SendRequest(NDRequestResponse* requestResponse);

private:
    QString portal;
    QString roomKey;
    QString name;
    bool pending = false;
    QPointer<QWidget> stayWith;
    bool active = true;
};
