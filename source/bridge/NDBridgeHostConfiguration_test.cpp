// The configuration roads over the real client library, in an NDBridgeHost of the test's own with
// its own home and a sound server of its own (two null sinks, two pipe sources): a save through
// the bridge lands in the library's config.xml (read with xmllint), a host started again reads
// the same values back, and the device read lists the sound server's sinks.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include "NDBridgeHostTestSupport.h"
#include "RuxTestPulseServer.h"

namespace
{
// The text of a key of config.xml as xmllint reads it; "<error>" when xmllint fails.
QString StoredValue(const QString& file, const QString& key)
{
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"),
                  {QStringLiteral("--xpath"),
                   QStringLiteral("string(//value[@name='%1']/valueItem)").arg(key), file});
    if (!xmllint.waitForFinished(20000) || xmllint.exitCode() != 0)
        return QStringLiteral("<error>");
    return QString::fromUtf8(xmllint.readAllStandardOutput()).trimmed();
}

QString ConfigFile(const QString& home)
{
    QDirIterator files(home, {QStringLiteral("config.xml")}, QDir::Files | QDir::Hidden,
                       QDirIterator::Subdirectories);
    return files.hasNext() ? files.next() : QString();
}

// Sends the command and waits for the configuration answer of the kind; the answer line.
QString AnswerOf(NDBridgeHostProcess& host, const QByteArray& command)
{
    host.Drain();
    const qsizetype from = host.lines.size();
    host.Command(command);
    return host.WaitForLineFrom(from, QStringLiteral("answer what=response type=1017 "), 30000);
}

QString FieldOf(const QString& line, const QString& name)
{
    const QString key = QLatin1Char(' ') + name + QLatin1Char('=');
    const qsizetype at = line.indexOf(key);
    if (at < 0)
        return QStringLiteral("<none>");
    const qsizetype start = at + key.size();
    const qsizetype end = line.indexOf(QLatin1Char(' '), start);
    return line.mid(start, end < 0 ? -1 : end - start);
}
}  // namespace

TEST(NDBridgeHostConfigurationX11, ASaveReachesConfigXmlAndReadsBackAfterARestart)
{
    RuxTestPulseServer sound(std::vector<std::string>{
        "module-null-sink sink_name=nd_conf_speaker_a",
        "module-null-sink sink_name=nd_conf_speaker_b",
        "module-pipe-source source_name=nd_conf_mic_a file=%T/mic_a format=s16le rate=32000 "
        "channels=1",
        "module-pipe-source source_name=nd_conf_mic_b file=%T/mic_b format=s16le rate=32000 "
        "channels=1"});
    ASSERT_TRUE(sound.Start());
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    {
        NDBridgeHostProcess host(home.path(), NDBridgeHostFreePort());
        ASSERT_TRUE(host.Connect()) << host.lines.join('\n').toStdString();
        ASSERT_FALSE(host.WaitForLine(QStringLiteral("log 3 Successfully initialized NabroClient"))
                         .isEmpty());
        // The device read lists the sound server's two sinks after the system's choice; a save
        // keeps the selections it read, as the window does.
        const QString devices = AnswerOf(host, "config 2");
        EXPECT_EQ(FieldOf(devices, QStringLiteral("speakers")), QStringLiteral("3"))
            << devices.toStdString();
        const QStringList selected =
            FieldOf(devices, QStringLiteral("selected")).split(QLatin1Char('/'));
        ASSERT_EQ(selected.size(), 3) << devices.toStdString();
        const QString saved = AnswerOf(host, "save 41000 41999 1 10.9.9.9 8080 pr\xc3\xb6xy 1 " +
                                                 selected.join(QLatin1Char(' ')).toUtf8());
        EXPECT_TRUE(saved.contains(QStringLiteral(" status=1 "))) << saved.toStdString();
        EXPECT_EQ(host.Quit(), 0);
    }
    const QString file = ConfigFile(home.path());
    ASSERT_FALSE(file.isEmpty());
    EXPECT_EQ(StoredValue(file, QStringLiteral("Media Low Port")), QStringLiteral("41000"));
    EXPECT_EQ(StoredValue(file, QStringLiteral("Media High Port")), QStringLiteral("41999"));
    EXPECT_EQ(StoredValue(file, QStringLiteral("Web Proxy Address")), QStringLiteral("10.9.9.9"));
    EXPECT_EQ(StoredValue(file, QStringLiteral("Web Proxy Port")), QStringLiteral("8080"));
    EXPECT_EQ(StoredValue(file, QStringLiteral("Video Preferences")), QStringLiteral("11"));
    // The password is stored, never in the clear.
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains("pr\xc3\xb6xy"));

    NDBridgeHostProcess again(home.path(), NDBridgeHostFreePort());
    ASSERT_TRUE(again.Connect()) << again.lines.join('\n').toStdString();
    const QString network = AnswerOf(again, "config 1");
    EXPECT_EQ(FieldOf(network, QStringLiteral("media")), QStringLiteral("41000-41999"));
    EXPECT_EQ(FieldOf(network, QStringLiteral("proxy")), QStringLiteral("10.9.9.9:8080"));
    EXPECT_EQ(FieldOf(network, QStringLiteral("proxypw")),
              QLatin1String("<ND-unchanged-password-mark>"));
    const QString video = AnswerOf(again, "config 3");
    EXPECT_EQ(FieldOf(video, QStringLiteral("video")), QStringLiteral("11"));
    const QString options = AnswerOf(again, "config 4");
    EXPECT_EQ(FieldOf(options, QStringLiteral("tone")), QStringLiteral("1"));
    EXPECT_EQ(again.Quit(), 0);
}
