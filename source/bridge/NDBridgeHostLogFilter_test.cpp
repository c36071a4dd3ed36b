// The log filter's road for real: an NDBridgeHost of the test's own over the real client library,
// which keeps its log file in the test's home with the bridge's selection at start. The test sends
// the request the log filter window's OK builds through the host's control socket and reads what
// the host's desktop log lines leave in that file.

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "NDBridgeHostTestSupport.h"
#include "RuxTestPulseServer.h"

namespace
{
constexpr int kWaitMs = 60000;

class LogFile
{
public:
    explicit LogFile(const QString& home) : home(home) {}

    // Found once the library has written its first lines.
    bool Find()
    {
        return NDBridgeHostPoll(
            [this]
            {
                const QString name =
                    NDBridgeHostFindLog(home, QStringLiteral("Successfully initialized"));
                if (!name.isEmpty())
                    path = home + QStringLiteral("/.nabro/NabroDesktop/") + name;
                return !name.isEmpty();
            },
            kWaitMs);
    }
    QString Name() const { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }
    QString Text() const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    bool Holds(const QString& text) const { return Text().contains(text); }
    bool WaitFor(const QString& text) const
    {
        return NDBridgeHostPoll([&] { return Holds(text); }, kWaitMs);
    }

private:
    QString home;
    QString path;
};

// The desktop's DEBUG lines in the file, whatever their message: the file's lines begin with the
// time, the level and the category, in columns.
qsizetype DesktopDebugLines(const QString& text)
{
    static const QRegularExpression line(QStringLiteral("^\\S+ \\S+ DEBUG +AppGui "),
                                         QRegularExpression::MultilineOption);
    return text.count(line);
}
}  // namespace

TEST(NDBridgeHostLogFilterX11, TheExpressionTypedChangesWhatTheLibrarysLogFileKeeps)
{
    RuxTestPulseServer sound(
        std::vector<std::string>{"module-null-sink sink_name=nd_filter_speaker"});
    ASSERT_TRUE(sound.Start());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    NDBridgeHostProcess host(home.path(), NDBridgeHostFreePort());
    ASSERT_TRUE(host.Connect()) << host.lines.join('\n').toStdString();
    ASSERT_FALSE(
        host.WaitForLine(QStringLiteral("log 3 Successfully initialized NabroClient")).isEmpty());
    LogFile log(home.path());
    ASSERT_TRUE(log.Find());
    EXPECT_TRUE(log.Name().startsWith(QStringLiteral("NabroDesktop_"))) << log.Name().toStdString();

    // Each probe: desktop lines of the levels given, then an ERROR line, which every selection
    // below keeps; once that one is in the file, the probes before it had their chance.
    int round = 0;
    auto probe = [&](std::initializer_list<int> levels)
    {
        ++round;
        for (const int level : levels)
            host.Command(
                QStringLiteral("ndlog %1 probe-%2-level-%1").arg(level).arg(round).toUtf8());
        const QString sentinel = QStringLiteral("sentinel-%1").arg(round);
        host.Command("ndlog 1 " + sentinel.toUtf8());
        EXPECT_TRUE(log.WaitFor(sentinel)) << sentinel.toStdString();
    };
    auto logged = [&](int level)
    { return log.Holds(QStringLiteral("probe-%1-level-%2").arg(round).arg(level)); };

    // At start: the desktop's INFO lines, none of its DEBUG lines.
    probe({4, 3});
    EXPECT_FALSE(logged(4));
    EXPECT_TRUE(logged(3));
    EXPECT_EQ(0, DesktopDebugLines(log.Text()));

    // "DEBUG@AppGui": the next desktop DEBUG line is kept.
    host.Command("filter DEBUG@AppGui");
    probe({4, 3});
    EXPECT_TRUE(logged(4));
    EXPECT_TRUE(logged(3));
    EXPECT_GT(DesktopDebugLines(log.Text()), 0);

    // "error": INFO lines are no longer kept.
    host.Command("filter error");
    probe({4, 3});
    EXPECT_FALSE(logged(4));
    EXPECT_FALSE(logged(3));
    const QString bad = QStringLiteral("bad log level/category string!");
    EXPECT_FALSE(log.Holds(bad));

    // "bogus": refused at its first token, so the selection stays "error"; the file says so.
    host.Command("filter bogus");
    EXPECT_TRUE(log.WaitFor(bad));
    probe({4, 3, 2});
    EXPECT_FALSE(logged(4));
    EXPECT_FALSE(logged(3));
    EXPECT_FALSE(logged(2));
    const qsizetype refusals = log.Text().count(bad);

    // An empty expression changes nothing and is not refused.
    host.Command("filter");
    probe({4, 3});
    EXPECT_FALSE(logged(4));
    EXPECT_FALSE(logged(3));
    EXPECT_EQ(refusals, log.Text().count(bad));

    EXPECT_EQ(host.Quit(), 0);
}
