#pragma once
// Shared by the chat tests: the chat texts' English (or German) test catalogue installed for a
// test's length, and a recorder of the links the desktop would open.

#include <QObject>
#include <QStringList>
#include <QTranslator>
#include <QUrl>

class NDTestChatCatalogue
{
public:
    // "en" or "de"; Loaded() tells whether loading and installing worked.
    explicit NDTestChatCatalogue(const char* language = "en");
    ~NDTestChatCatalogue();
    NDTestChatCatalogue(const NDTestChatCatalogue&) = delete;
    NDTestChatCatalogue& operator=(const NDTestChatCatalogue&) = delete;

    bool Loaded() const { return loaded_; }

private:
    QTranslator translator_;
    bool loaded_ = false;
};

// The URL handler of the given schemes while it lives: what would be opened is recorded instead.
class NDTestUrlRecorder : public QObject
{
    Q_OBJECT

public:
    explicit NDTestUrlRecorder(const QStringList& schemes);
    ~NDTestUrlRecorder() override;

    QStringList Opened() const { return opened_; }

public Q_SLOTS:
    void Open(const QUrl& url);

private:
    QStringList schemes_;
    QStringList opened_;
};
