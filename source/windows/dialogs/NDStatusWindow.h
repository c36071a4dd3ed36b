#pragma once
// The status window: a list of the notices the client library reports (a lost device and its
// replacement, a camera or microphone that would not start, three connection failures), newest
// at the top, each with an information or a warning icon, and a Close button. It sends nothing.
//
// The controller makes it on first use, without parent, keeps it for the rest of the run and
// hands it each notice through OnAppendMessage, which takes the notice over and frees it. Lines
// live only while the window stays open: closing it empties the list. Its bounds are never
// stored. Lines keep the language they were added in; the title and the button follow the
// language. GUI thread only.

#include <QIcon>
#include <QSharedPointer>
#include <QString>

#include "NDControlledWindowWidget.h"

class NDRequestResponse;
class QCloseEvent;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// Turns a notice into a list line; holds no state.
class NDStatusMessageAppender
{
public:
    // The icon and text of the notice's line, or null when the notice has none: a configuration
    // answer (1017) gives the lost device with its replacement or without one and the
    // information icon; a user message (1025) of kind 0 to 4 its text with the warning icon;
    // anything else no line.
    QListWidgetItem* CreateItem(const NDRequestResponse* response) const;
};

class NDStatusWindow : public NDControlledWindowWidget
{
    Q_OBJECT

public:
    NDStatusWindow(QWidget* parent, NDWindowOwner* controller);
    ~NDStatusWindow() override;

    // Applies the title, the button's text and its accessible name again.
    void LocalizeUI() override;

public Q_SLOTS:
    // Takes the notice over; it is freed when the slot returns. A null notice is ignored.
    void OnAppendMessage(NDRequestResponse* response);
    void OnClickedClose();

protected:
    // Empties the list; the close is accepted and stores no bounds.
    void closeEvent(QCloseEvent* event) override;

private:
    QListWidget* listStatus = nullptr;
    QPushButton* closeButton = nullptr;
    QSharedPointer<NDStatusMessageAppender> appender;
};
