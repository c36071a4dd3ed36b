// Application service messages and the e-mail composer: the defaults the bridge relies on, the
// update answer's server host, and the composer's argument vector as a recorder program named
// xdg-email receives it, its failure without the program, and the mailto URI that the real
// xdg-utils hand to the desktop's mail handler.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

#include "NDEmailComposer.h"
#include "NDMessageTestSupport.h"
#include "NDRequestResponseLanguageChanged.h"
#include "NDRequestResponseLogControl.h"
#include "NDRequestResponseQuit.h"
#include "NDRequestResponseSoftwareUpdate.h"
#include "NDRequestResponseUserMessage.h"
#include "NDRequestResponseWebProxy.h"

namespace
{
class NDAppServiceMessagesTest : public NDMessageTest
{
};

TEST_F(NDAppServiceMessagesTest, DefaultsAndUpdateServerHost)
{
    NDRequestResponseLogControl control;
    EXPECT_EQ(2, control.GetOperation());
    EXPECT_TRUE(control.GetLogFilter().isEmpty());
    EXPECT_EQ(0, NDRequestResponseLogControl(0).GetOperation());

    NDRequestResponseQuit quit;
    EXPECT_EQ(0, quit.GetQuitType());
    EXPECT_FALSE(quit.IsInCall());
    EXPECT_EQ(1, NDRequestResponseQuitDefs::IDontWantAnyEvents);

    // Kinds 0 to 4 are the status window's lines; the default, 5, and above show nothing.
    EXPECT_EQ(5, NDRequestResponseUserMessage().GetMessageKind());
    EXPECT_EQ(4, NDRequestResponseUserMessage(4).GetMessageKind());

    NDRequestResponseWebProxy proxy;
    EXPECT_TRUE(proxy.GetUserName().isEmpty());
    EXPECT_TRUE(proxy.GetPassword().isEmpty());

    NDRequestResponseSoftwareUpdate update;
    for (const QString& text : {update.GetPortalVersion(), update.GetDownloadUrl(),
                                update.GetDownloadFile(), update.GetServer()})
        EXPECT_TRUE(text.isEmpty());

    const struct
    {
        const char* url;
        const char* host;
    } hosts[] = {
        {"https://dl.p.example:8443/a/b.run", "dl.p.example"},
        {"http://dl.p.example/a", "dl.p.example"},
        {"https://user:pw@dl.p.example:1/x?y=z#f", "dl.p.example"},
        {"https://[::1]:8443/x", "::1"},
        {"", ""},
        {"not a url at all", ""},
    };
    for (const auto& h : hosts)
        EXPECT_EQ(h.host, NDRequestResponseSoftwareUpdate::HostOfUrl(h.url)) << h.url;

    NDRequestResponseLanguageChanged language;
    EXPECT_EQ(ND_REQUEST_TYPE_LANGUAGE_CHANGED, language.GetRequestType());
}

// Sets an environment variable for one test and puts the old value back.
class EnvSetting
{
public:
    EnvSetting(const char* name, const QByteArray& value)
        : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name))
    {
        qputenv(name, value);
    }
    // Unsets it.
    explicit EnvSetting(const char* name)
        : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name))
    {
        qunsetenv(name);
    }
    ~EnvSetting()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    bool had;
    QByteArray old;
};

bool WriteScript(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(text);
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Waits for the detached program's output file; the program is an outside process, not a
// protocol time-out.
QByteArray WaitForFile(const QString& path)
{
    QByteArray content;
    (void)QTest::qWaitFor(
        [&]
        {
            QFile file(path);
            if (!file.exists() || !file.open(QIODevice::ReadOnly))
                return false;
            content = file.readAll();
            return content.endsWith("\n--end--\n") || content.endsWith(QByteArray("\0", 1));
        },
        20000);
    return content;
}

std::vector<QString> Records(const QByteArray& content)
{
    std::vector<QString> arguments;
    qsizetype start = 0;
    for (qsizetype i = 0; i < content.size(); ++i)
        if (content[i] == '\0')
        {
            arguments.push_back(QString::fromUtf8(content.mid(start, i - start)));
            start = i + 1;
        }
    return arguments;
}

TEST(NDEmailComposerTest, EachTextIsOneArgumentAndAMissingProgramFails)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bin = dir.path() + "/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    // The recorder: its argument vector, one NUL-terminated record per argument, written to a
    // temporary file that is renamed when complete.
    ASSERT_TRUE(WriteScript(bin + "/xdg-email",
                            "#!/bin/sh\n"
                            "out=\"$RECORDER_OUT\"\n"
                            "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.part\"\n"
                            "mv \"$out.part\" \"$out\"\n"
                            "exit 0\n"));
    EnvSetting path("PATH", (bin + ":/usr/bin:/bin").toLocal8Bit());

    const QString subject = QString::fromUtf8("Join \"Team room\" now – it's 'open' $HOME `id` %1");
    const QString body = "Line one\nLine two; a \"quoted\" word\nhttps://p.example/join?key=a&x=1";
    {
        EnvSetting out("RECORDER_OUT", (dir.path() + "/args1").toLocal8Bit());
        ASSERT_TRUE(NDEmailComposer().Compose(subject, body));
    }
    const auto first = Records(WaitForFile(dir.path() + "/args1"));
    ASSERT_EQ(4u, first.size());
    EXPECT_EQ("--subject", first[0]);
    EXPECT_EQ(subject, first[1]);
    EXPECT_EQ("--body", first[2]);
    EXPECT_EQ(body, first[3]);

    {
        EnvSetting out("RECORDER_OUT", (dir.path() + "/args2").toLocal8Bit());
        ASSERT_TRUE(NDEmailComposer().Compose(QString(), QString()));
    }
    const auto second = Records(WaitForFile(dir.path() + "/args2"));
    ASSERT_EQ(4u, second.size());
    EXPECT_EQ("--subject", second[0]);
    EXPECT_TRUE(second[1].isEmpty());
    EXPECT_EQ("--body", second[2]);
    EXPECT_TRUE(second[3].isEmpty());

    // No xdg-email on the path: false, and the recorder (not on this path) writes nothing.
    const QString empty = dir.path() + "/empty";
    ASSERT_TRUE(QDir().mkpath(empty));
    EnvSetting noProgram("PATH", empty.toLocal8Bit());
    EnvSetting out("RECORDER_OUT", (dir.path() + "/args3").toLocal8Bit());
    EXPECT_FALSE(NDEmailComposer().Compose("s", "b"));
    EXPECT_FALSE(QFile::exists(dir.path() + "/args3"));
}

// The real xdg-utils in a generic desktop: the mailto handler registered with xdg-mime receives
// the URI, and Python's URL parser reads the same subject and body back from it.
TEST(NDEmailComposerTest, RealXdgEmailHandsTheTextsToTheMailHandler)
{
    ASSERT_TRUE(QFile::exists("/usr/bin/xdg-email")) << "xdg-utils is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString data = dir.path() + "/data";
    const QString config = dir.path() + "/config";
    ASSERT_TRUE(QDir().mkpath(data + "/applications"));
    ASSERT_TRUE(QDir().mkpath(config));
    const QString uriFile = dir.path() + "/uri";
    ASSERT_TRUE(WriteScript(dir.path() + "/recorder.sh",
                            "#!/bin/sh\nprintf '%s\\n--end--\\n' \"$1\" > \"" +
                                uriFile.toLocal8Bit() + ".part\"\nmv \"" + uriFile.toLocal8Bit() +
                                ".part\" \"" + uriFile.toLocal8Bit() + "\"\n"));
    QFile desktop(data + "/applications/recorder.desktop");
    ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
    desktop.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                  (dir.path() + "/recorder.sh").toLocal8Bit() +
                  " %u\nMimeType=x-scheme-handler/mailto;\n");
    desktop.close();

    EnvSetting home("HOME", dir.path().toLocal8Bit());
    EnvSetting dataHome("XDG_DATA_HOME", data.toLocal8Bit());
    EnvSetting configHome("XDG_CONFIG_HOME", config.toLocal8Bit());
    EnvSetting dataDirs("XDG_DATA_DIRS", data.toLocal8Bit());
    EnvSetting path("PATH", "/usr/bin:/bin");
    EnvSetting desktopName("XDG_CURRENT_DESKTOP");
    EnvSetting session("DESKTOP_SESSION");
    EnvSetting kde("KDE_FULL_SESSION");
    EnvSetting gnome("GNOME_DESKTOP_SESSION_ID");
    EnvSetting bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
    EnvSetting mailer("MAILER");
    EnvSetting browser("BROWSER");
    // xdg-open looks up desktop handlers only where a display is named; no server is reached.
    EnvSetting display("DISPLAY", ":97");
    EnvSetting wayland("WAYLAND_DISPLAY");
    ASSERT_EQ(0, QProcess::execute("xdg-mime",
                                   {"default", "recorder.desktop", "x-scheme-handler/mailto"}));

    const QString subject = QString::fromUtf8("Join \"Team room\" – now & then = 100%");
    const QString body = QString::fromUtf8("Hello,\njoin here: https://p.example/j?k=a&b=c\nÄnn");
    ASSERT_TRUE(NDEmailComposer().Compose(subject, body));
    QByteArray content = WaitForFile(uriFile);
    ASSERT_TRUE(content.endsWith("\n--end--\n")) << content.constData();
    const QByteArray uri = content.left(content.size() - 9);
    ASSERT_TRUE(uri.startsWith("mailto:")) << uri.constData();

    // Python's parser decodes each field and prints it as one NUL-terminated record.
    QProcess python;
    python.start(ND_TEST_SYSTEM_PYTHON3,
                 {"-c",
                  "import sys, urllib.parse as u\n"
                  "q = u.urlsplit(sys.argv[1]).query\n"
                  "f = dict(u.parse_qsl(q, keep_blank_values=True))\n"
                  "sys.stdout.buffer.write(f.get('subject', '').encode() + b'\\0' + "
                  "f.get('body', '').encode() + b'\\0')\n",
                  QString::fromUtf8(uri)});
    ASSERT_TRUE(python.waitForFinished(20000));
    const auto fields = Records(python.readAllStandardOutput());
    ASSERT_EQ(2u, fields.size()) << python.readAllStandardError().constData();
    EXPECT_EQ(subject, fields[0]);
    // A mailto body writes its line breaks as CRLF (RFC 6068).
    QString decodedBody = fields[1];
    decodedBody.replace("\r\n", "\n");
    EXPECT_EQ(body, decodedBody);
}
}  // namespace
