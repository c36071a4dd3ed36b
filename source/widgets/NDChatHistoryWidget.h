#pragma once
// The read-only chat history: one or two HTML paragraphs per message (a sender header with a time
// stamp when the sender changes, then the body), web addresses turned into links, a clicked link
// handed to the desktop. The document is the whole history; the view remembers only the last
// sender and the day of the last message. GUI thread only.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

class NDRequestResponse;

class NDChatHistoryWidget : public QTextBrowser
{
    Q_OBJECT

public:
    explicit NDChatHistoryWidget(QWidget* parent = nullptr);
    ~NDChatHistoryWidget() override;

    // Owners pass a page template; the history never shows one, so nothing is loaded.
    void SetChatHistoryTemplate(const QString& path);
    // Empties the document, stops the browser from following links itself and forgets the last
    // sender and day, so the next message always starts with its sender's header.
    void ClearChatHistory();
    // An empty sender or text is refused with a WARNING and adds nothing.
    void AddChatHistoryItem(const QString& from, const QDateTime& time, const QString& text);
    // Stamped with the current local date and time.
    void AddChatHistoryItem(const QString& from, const QString& text);
    // A note of the program's own about the conversation (plain text, line feeds kept), in a
    // paragraph of its own; the next message starts with its sender's header again.
    void AddNotice(const QString& text);

    // The text as it goes into the body paragraph: line-break tags kept, every other "<" shown as
    // a character, web addresses as links.
    static QString MessageToHtml(const QString& text);

Q_SIGNALS:
    // Never emitted by the view.
    void SendRequest(NDRequestResponse* requestResponse);

public Q_SLOTS:
    // Opens http, https and mailto links and scheme-less "www." addresses as http; other links
    // are shown but never handed to the desktop, since a peer writes the text.
    void OnLinkClicked(const QUrl& url);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    // Only the program's own resources; nothing from disk or the network.
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString lastSender;
    QDate lastDay;
};
