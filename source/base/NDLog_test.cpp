// The desktop log calls against a capture listener on the SDK log: the thread's object name after
// a tab, the caller's file, line and signature, the category per call, Latin-1 bytes, texts that
// look like formats, and the disabled call.

#include "NDLog.h"

#include <gtest/gtest.h>

#include <QThread>
#include <thread>

#include "NDTestSupport.h"

namespace
{
// Names the current thread for the length of a test and gives its old name back.
class ThreadName
{
public:
    explicit ThreadName(const QString& name) : old_(QThread::currentThread()->objectName())
    {
        QThread::currentThread()->setObjectName(name);
    }
    ~ThreadName() { QThread::currentThread()->setObjectName(old_); }

private:
    QString old_;
};

TEST(NDLog, DeliversTheLineWithTheThreadNameAndTheCallersPlace)
{
    NDTestLogCapture capture;
    int line = 0;
    {
        ThreadName name(QStringLiteral("NabroDesktop-UI"));
        line = __LINE__ + 1;
        NDLog(__FILE__, line, Q_FUNC_INFO, ND_LOG_INFO, QStringLiteral("Setup succeeded"));
    }
    const std::vector<NDTestLogRecord> records = capture.Records("AppGui");
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("Setup succeeded\t[NabroDesktop-UI]", records[0].message);
    EXPECT_EQ(3u, records[0].level);
    EXPECT_EQ(__FILE__, records[0].file);
    EXPECT_EQ(line, records[0].line);
    EXPECT_EQ(Q_FUNC_INFO, records[0].function);
    EXPECT_TRUE(capture.Records("AppGuiUser").empty());
}

TEST(NDLog, ThreadsWithAndWithoutNames)
{
    NDTestLogCapture capture;
    // A thread the toolkit did not start has an adopted QThread without a name.
    std::thread plain([] { NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG, "plain"); });
    plain.join();
    QThread* bridge = QThread::create(
        [] { NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING, "from the bridge"); });
    bridge->setObjectName(QStringLiteral("ND-NC Plug-In"));
    bridge->start();
    ASSERT_TRUE(bridge->wait(10000));
    delete bridge;

    const std::vector<NDTestLogRecord> records = capture.Records("AppGui");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("plain\t[]", records[0].message);
    EXPECT_EQ(4u, records[0].level);
    EXPECT_EQ("from the bridge\t[ND-NC Plug-In]", records[1].message);
    EXPECT_EQ(2u, records[1].level);
}

TEST(NDLog, UserActionsPlainTextLatin1AndTheDisabledCall)
{
    NDTestLogCapture capture;
    ThreadName name(QStringLiteral("NabroDesktop-UI"));
    NDLogUserAction(__FILE__, 10, Q_FUNC_INFO, ND_LOG_INFO, QStringLiteral("Clicked Join"));
    NDLog(__FILE__, 11, Q_FUNC_INFO, ND_LOG_INFO, QStringLiteral("100%s %d%n"));
    NDLog(__FILE__, 12, Q_FUNC_INFO, ND_LOG_ERROR,
          QString::fromUtf8("caf\xC3\xA9 \xE2\x82\xAC \xC4\x9F"));
    NDLogDisabled(__FILE__, 13, Q_FUNC_INFO, ND_LOG_FATAL, QStringLiteral("never"), true);
    NDLogDisabled(__FILE__, 14, Q_FUNC_INFO, ND_LOG_INFO, QStringLiteral("never"), false);

    const std::vector<NDTestLogRecord> user = capture.Records("AppGuiUser");
    ASSERT_EQ(1u, user.size());
    EXPECT_EQ("Clicked Join\t[NabroDesktop-UI]", user[0].message);
    EXPECT_EQ(10, user[0].line);

    const std::vector<NDTestLogRecord> gui = capture.Records("AppGui");
    ASSERT_EQ(2u, gui.size());
    EXPECT_EQ("100%s %d%n\t[NabroDesktop-UI]", gui[0].message);
    // "é" is the one byte 0xE9; the euro sign and "ğ" are not Latin-1.
    EXPECT_EQ(std::string("caf\xE9 ? ?\t[NabroDesktop-UI]"), gui[1].message);
    EXPECT_EQ(1u, gui[1].level);
    EXPECT_EQ(3u, capture.Records().size());
}
}  // namespace
