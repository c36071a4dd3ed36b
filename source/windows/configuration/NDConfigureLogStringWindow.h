#pragma once
// The log-filter dialog, opened by a hidden key combination of the configuration window: the user
// types a selection of log levels and categories, and OK sends it unchanged to the client
// library, which applies it to its console and file logs. The window neither checks the text nor
// hears back: a refused expression shows only in the library's log. The typed text stays in the
// edit box for the next showing. The controller makes the window once, without parent, and keeps
// it for the rest of the run. GUI thread only.

#include <QScopedPointer>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;

namespace Ui
{
class NDConfigureLogStringWindow;
}

class NDConfigureLogStringWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDConfigureLogStringWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDConfigureLogStringWindow() override;

Q_SIGNALS:
    // The receiver owns the request.
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    // Sends the edit box's text exactly as typed (blanks and an empty text included) and hides.
    void SetLogString();

private:
    QScopedPointer<Ui::NDConfigureLogStringWindow> ui;
};
