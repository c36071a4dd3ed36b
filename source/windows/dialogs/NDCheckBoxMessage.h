#pragma once
// A modal message with an OK button and a do-not-show-again check box, shown for one situation
// (the operation): OK with the box ticked stores 0 under the operation's setting in the group
// "general", and the controller shows that message no more; closing the dialog or Escape stores
// nothing. The texts are shown as given. The dialog is a tool window above the others. An
// auto-close timer, started only through SetAutoClose, presses OK every interval.
//
// The controller builds a new one per message and keeps it until the next. GUI thread only.

#include <QDialog>
#include <QSharedPointer>
#include <QString>

#include "NDCheckBoxMessageDefs.h"

class NDImageWidget;
class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

// The setting of the group "general" that suppresses the operation's message: operation 0
// "DoNotPromptScheduledRoomWarning", any other "DoNotPromptMultipleShares".
QString NDCheckedMessageKey(NDCheckBoxMessageDefs::Operation operation);

class NDCheckBoxMessage : public QDialog
{
    Q_OBJECT

public:
    NDCheckBoxMessage(NDCheckBoxMessageDefs::Operation operation, const QString& text,
                      const QString& checkBoxText);
    // Stops and releases the auto-close timer.
    ~NDCheckBoxMessage() override;

    NDCheckBoxMessageDefs::Operation GetOperation() const { return operation; }
    void SetOperation(NDCheckBoxMessageDefs::Operation value) { operation = value; }
    // True adds the stay-on-top hint and makes the dialog a tool window; false drops the hint.
    void SetStayOnTop(bool onTop);
    // Shows the text with every "\r\n" written out as four characters turned into a line break.
    void SetMessageText(const QString& text);
    // True starts the auto-close timer; false does nothing.
    void SetAutoClose(bool autoClose);

    // Internal: the auto-close timer's interval (4000 ms), lowered by tests before SetAutoClose.
    int GetAutoCloseIntervalMs() const;
    void SetAutoCloseIntervalMs(int milliseconds);
    bool IsAutoCloseRunning() const;

public Q_SLOTS:
    // Stops the auto-close timer; with the box ticked stores 0 under the setting of operation 0
    // or 1; then result 1, closed.
    void OnClickOk();

private:
    NDCheckBoxMessageDefs::Operation operation;
    QPushButton* okButton;
    QCheckBox* checkDoNotPrompt;
    QLabel* labelText;
    NDImageWidget* logo;
    QSharedPointer<QTimer> autoCloseTimer;
};
