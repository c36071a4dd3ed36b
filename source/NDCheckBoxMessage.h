#pragma once
// A modal message with a do-not-show-again check box: OK with the box ticked stores 0 under the
// operation's setting in the group "general", and the controller shows that message no more.
// GUI thread only.

#include <QDialog>
#include <QString>

#include "NDController.h"

class QCheckBox;
class QLabel;
class QPushButton;

// The setting of the group "general" that suppresses the operation's message: operation 0
// "DoNotPromptScheduledRoomWarning", any other "DoNotPromptMultipleShares".
QString NDCheckedMessageKey(NDCheckBoxMessageDefs::Operation operation);

class NDCheckBoxMessage : public QDialog
{
    Q_OBJECT

public:
    NDCheckBoxMessage(NDCheckBoxMessageDefs::Operation operation, const QString& text,
                      const QString& checkBoxText);
    ~NDCheckBoxMessage() override;

    NDCheckBoxMessageDefs::Operation GetOperation() const { return operation; }

public Q_SLOTS:
    // With the box ticked stores 0 under the setting of operation 0 or 1; then result 1, closed.
    void OnClickOk();

private:
    NDCheckBoxMessageDefs::Operation operation;
    QPushButton* okButton;
    QCheckBox* checkDoNotPrompt;
    QLabel* labelText;
};
