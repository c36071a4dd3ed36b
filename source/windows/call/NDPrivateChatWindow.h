#pragma once
// The private chat window with one participant: the history, the input box and the send button.
// The participant list creates it, gives it the names, positions it and owns it; own messages go
// out through PrivateMessageOut. Live, offline (lecture mode: no input, no send button, the name
// marked offline) or orphaned (the conference ended: like offline, and closing deletes it). It
// stores no bounds. GUI thread only.

#include <QDateTime>
#include <QString>

#include "NDWindowWidget.h"

class NDChatHistoryWidget;
class NDChatTextWidget;
class NDImageButton;
class QFrame;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

class NDPrivateChatWindow : public NDWindowWidget
{
    Q_OBJECT

public:
    explicit NDPrivateChatWindow(QWidget* parent = nullptr);
    ~NDPrivateChatWindow() override;

    QString GetParticipantName() const { return participantName; }
    void SetParticipantName(const QString& name) { participantName = name; }
    QString GetTargetScipID() const { return targetScipID; }
    void SetTargetScipID(const QString& scipID) { targetScipID = scipID; }
    QString GetMyName() const { return myName; }
    void SetMyName(const QString& name) { myName = name; }
    bool IsOrphaned() const { return orphaned; }
    // The conversation's history, for notes the call window adds about own messages.
    NDChatHistoryWidget* GetChatHistory() const { return chatBrowser; }

    // The participant's message, under the participant's name with the given time.
    void AddIncomingChat(const QDateTime& time, const QString& text);
    // The conference ended: offline for good, and closing deletes the window.
    void Orphanize();
    void OnLectureSetOffline();
    void OnLectureOffSetOnline();

Q_SIGNALS:
    // The user closed a window that is not orphaned; the receiver deletes it later.
    void PrivateChatClosing(QString scipID);
    void PrivateMessageOut(QString targetScipID, QString message);

public Q_SLOTS:
    void OnNewChatText(QString text);
    void OnSendClicked();
    void OnTextChanged();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetupForm();
    void RetranslateForm();
    // Input, button and label for offline (or back online); a failure stops the steps and logs
    // the given ERROR line.
    void SetOffline(bool offline, const QString& errorLine);

    QHBoxLayout* horizontalLayout = nullptr;
    QWidget* privateChatWidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* chatCaption = nullptr;
    QWidget* chatIcon = nullptr;
    QWidget* chatTitle = nullptr;
    QHBoxLayout* horizontalLayout3 = nullptr;
    QLabel* chatWithLabel = nullptr;
    QFrame* chatHistoryBox = nullptr;
    QVBoxLayout* verticalLayout2 = nullptr;
    NDChatHistoryWidget* chatBrowser = nullptr;
    QWidget* chatBoxContainer = nullptr;
    QHBoxLayout* horizontalLayout2 = nullptr;
    NDChatTextWidget* chatBox = nullptr;
    NDImageButton* sendPrivateChat = nullptr;

    QString participantName;
    QString targetScipID;
    QString myName;
    bool orphaned = false;
};
