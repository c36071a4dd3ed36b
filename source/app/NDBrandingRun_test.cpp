// The branding run: branding files (written through an independent hex encoder) applied to the
// feature mask and the Resources folder's logos, downloads from a loopback stand-in, the failure
// count over eleven starts, the network timer, a folder that cannot be made, an empty file, a run
// cut short by the program quitting, and the one-time settings.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <optional>

#include "NDCustomizationManager.h"
#include "NDHttpFileServer.h"
#include "NDSettings.h"
#include "NDTestSupport.h"

namespace
{
const char* const kLogos[5] = {"logoImage.png", "logo80x80.png", "logo40x40.png", "logo32x32.png",
                               "aboutLogo80x80.png"};

// "BRND." and the text's UTF-8 bytes in hex, by Python.
QString BrandingLine(const QString& prefix, const QString& text)
{
    QProcess python;
    python.start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys; print(sys.argv[1] + "
                                 "\"BRND.\" + sys.argv[2].encode().hex())"),
                  prefix, text});
    python.waitForFinished(10000);
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

class NDBrandingRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qputenv("XDG_DATA_HOME", (work.path() + "/data").toLocal8Bit());
        resources = work.path() + "/data/.nabro/NabroDesktop/Resources";
        brandingFile = work.path() + "/program/branding.txt";
        QDir().mkpath(work.path() + "/program");
        QDir().mkpath(work.path() + "/served/logos");
        for (const char* logo : kLogos)
            Write(work.path() + "/served/logos/" + logo, QByteArray("png of ") + logo);
    }
    void TearDown() override { qunsetenv("XDG_DATA_HOME"); }

    static void Write(const QString& path, const QByteArray& body)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
    }

    void WriteBranding(const QStringList& lines)
    {
        Write(brandingFile, lines.isEmpty() ? QByteArray() : (lines.join('\n') + '\n').toUtf8());
    }

    // One program start's run.
    bool Run(int timerMs = 60000)
    {
        QObject application;
        NDCustomizationManager manager(&application);
        manager.SetBrandingFilePath(brandingFile);
        manager.SetNetworkTimerInterval(timerMs);
        if (consumer)
            manager.SetOneTimeSettingsConsumer(*consumer);
        return manager.Customize();
    }

    static int Mask() { return NDSettingsRead("general", "Features").toInt(); }
    static QVariant Failures() { return NDSettingsRead("general", "failedCustomizations"); }
    int StoredLogos() const
    {
        int count = 0;
        for (const char* logo : kLogos) count += QFile::exists(resources + "/" + logo) ? 1 : 0;
        return count;
    }
    static bool Logged(const NDTestLogCapture& capture, const QString& line)
    {
        for (const auto& record : capture.Records("AppGui"))
            if (QString::fromStdString(record.message).section('\t', 0, 0) == line)
                return true;
        return false;
    }

    QTemporaryDir work;
    QString resources, brandingFile;
    NDHttpFileServer server;
    std::optional<NDCustomizationManager::OneTimeSettingsConsumer> consumer;
};

TEST_F(NDBrandingRunTest, FetchesTheFiveLogosAndConsumesTheFile)
{
    ASSERT_TRUE(server.Start(work.path() + "/served"));
    WriteBranding({BrandingLine("", QStringLiteral("O=5|U=%1/logos").arg(server.Base()))});
    EXPECT_TRUE(Run());
    EXPECT_EQ(5, Mask());
    EXPECT_EQ(5, StoredLogos());
    for (const char* logo : kLogos)
    {
        QFile file(resources + "/" + logo);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QByteArray("png of ") + logo, file.readAll());
    }
    EXPECT_FALSE(QFile::exists(brandingFile));
    EXPECT_EQ(0, Failures().toInt());
    const QStringList requests = server.Requests();
    for (const char* logo : kLogos)
        EXPECT_TRUE(requests.contains(QStringLiteral("GET /logos/%1 HTTP/1.1").arg(logo))) << logo;
    EXPECT_EQ(QString(resources + "/logo80x80.png"), *NDCustomizationManager::GetImagePath(1));
}

TEST_F(NDBrandingRunTest, FileFormats)
{
    ASSERT_TRUE(server.Start(work.path() + "/served"));
    const QString logos = server.Base() + "/logos";
    struct Case
    {
        QStringList lines;
        int mask;
        bool kept;
        int logos;         // stored afterwards, from a folder holding all five before
        int requests;      // logo requests the stand-in saw
        const char* line;  // one line the run logs
    };
    const QString hexOf5 = BrandingLine("", "O=5|U=" + logos).section('.', 1);
    const std::vector<Case> cases = {
        // Behind a path-like prefix.
        {{BrandingLine("/opt/x/", "O=7|U=" + logos)},
         7,
         false,
         5,
         5,
         "Download complete with success"},
        // The marker in lower case is no record.
        {{"brnd." + hexOf5}, 15, false, 5, 0, "Custom content format incorrect (%1)"},
        // An odd trailing digit is ignored.
        {{"BRND." + hexOf5 + "7"}, 5, false, 5, 5, "Download complete with success"},
        // "zz" ends the text there: "O=3" alone has no "|", so no address.
        {{"BRND." + BrandingLine("", "O=3").section('.', 1) + "zz" +
          BrandingLine("", "|U=" + logos).section('.', 1)},
         15,
         false,
         0,
         0,
         "Since Url is empty - we want to clear the existing resources (%1)"},
        // A mask that is no number.
        {{BrandingLine("", "O=abc|U=" + logos)}, 0, false, 5, 5, "Download complete with success"},
        // A good line, then a blank one: its mask stays, nothing is fetched.
        {{BrandingLine("", "O=9|U=" + logos), ""},
         9,
         false,
         5,
         0,
         "Custom content format incorrect (%1)"},
        // Two lines: the second mask, ten logo requests.
        {{BrandingLine("", "O=1|U=" + logos), BrandingLine("", "O=2|U=" + logos + "/")},
         2,
         false,
         5,
         10,
         "Download complete with success"},
    };
    for (const Case& c : cases)
    {
        QDir().mkpath(resources);
        for (const char* logo : kLogos) Write(resources + "/" + logo, "old");
        const int requestsBefore = server.Requests().size();
        WriteBranding(c.lines);
        NDTestLogCapture capture;
        Run();
        const std::string what = c.lines.join(" / ").toStdString();
        EXPECT_EQ(c.mask, Mask()) << what;
        EXPECT_EQ(c.kept, QFile::exists(brandingFile)) << what;
        EXPECT_EQ(c.logos, StoredLogos()) << what;
        EXPECT_EQ(c.requests, server.Requests().size() - requestsBefore) << what;
        EXPECT_TRUE(Logged(capture, QString::fromLatin1(c.line).arg(brandingFile))) << what;
    }
}

TEST_F(NDBrandingRunTest, UrlEndsAtItsFirstEqualsSign)
{
    ASSERT_TRUE(server.Start(work.path() + "/served"));
    WriteBranding({BrandingLine("", QStringLiteral("O=5|U=%1/p?x=1").arg(server.Base()))});
    NDTestLogCapture capture;
    Run();
    EXPECT_TRUE(Logged(
        capture, QStringLiteral("Customization LOGO (%1/p?x/logoImage.png)").arg(server.Base())));
}

TEST_F(NDBrandingRunTest, NoAddressRemovesTheLogosOnly)
{
    QDir().mkpath(resources);
    for (const char* logo : kLogos) Write(resources + "/" + logo, "old");
    Write(resources + "/keep.txt", "mine");
    WriteBranding({BrandingLine("", "O=3")});
    EXPECT_FALSE(Run());
    EXPECT_EQ(15, Mask());
    EXPECT_EQ(0, StoredLogos());
    EXPECT_TRUE(QFile::exists(resources + "/keep.txt"));
    EXPECT_FALSE(QFile::exists(brandingFile));
}

TEST_F(NDBrandingRunTest, FailedRunsAreRepeatedTenTimesThenTheFileGoes)
{
    // A port nobody listens on: taken from a stand-in that is stopped again.
    int closedPort = 0;
    {
        NDHttpFileServer gone;
        ASSERT_TRUE(gone.Start(work.path() + "/served"));
        closedPort = gone.Port();
    }
    WriteBranding(
        {BrandingLine("", QStringLiteral("O=5|U=http://127.0.0.1:%1/logos").arg(closedPort))});
    for (int run = 1; run <= 10; ++run)
    {
        NDTestLogCapture capture;
        EXPECT_TRUE(Run());
        EXPECT_TRUE(Logged(capture, "Customization of logos complete but with errors")) << run;
        EXPECT_TRUE(QFile::exists(brandingFile)) << run;
        EXPECT_EQ(run, Failures().toInt());
    }
    EXPECT_TRUE(Run());
    EXPECT_FALSE(QFile::exists(brandingFile));
    EXPECT_EQ(0, Failures().toInt());
}

TEST_F(NDBrandingRunTest, NetworkTimerEndsAWaitForAServerThatNeverAnswers)
{
    ASSERT_TRUE(server.Start(work.path() + "/served", {"--hold-all"}));
    WriteBranding({BrandingLine("", QStringLiteral("O=5|U=%1/logos").arg(server.Base()))});
    NDTestLogCapture capture;
    EXPECT_TRUE(Run(300));
    EXPECT_TRUE(Logged(capture, "Customization of logos incomplete as network timed out"));
    EXPECT_TRUE(QFile::exists(brandingFile));
    EXPECT_EQ(1, Failures().toInt());
}

TEST_F(NDBrandingRunTest, ResourcesFolderThatCannotBeMade)
{
    Write(work.path() + "/plainfile", "x");
    qputenv("XDG_DATA_HOME", (work.path() + "/plainfile").toLocal8Bit());
    WriteBranding({BrandingLine("", "O=5|U=http://127.0.0.1:1/logos")});
    NDTestLogCapture capture;
    EXPECT_FALSE(Run());
    EXPECT_TRUE(
        Logged(capture, QStringLiteral("Download location not found (%1)")
                            .arg(work.path() + "/plainfile/.nabro/NabroDesktop/Resources")));
    EXPECT_EQ(15, Mask());
    EXPECT_TRUE(QFile::exists(brandingFile));
    EXPECT_FALSE(Failures().isValid());
}

TEST_F(NDBrandingRunTest, EmptyFileEndsAtOnceWithoutCountingAFailure)
{
    NDSettingsWrite("general", "Features", 3);
    WriteBranding({});
    // A network wait longer than the test's own limit: a run that waited on it would not end.
    EXPECT_TRUE(Run(60 * 60 * 1000));
    EXPECT_EQ(15, Mask());
    EXPECT_FALSE(QFile::exists(brandingFile));
    EXPECT_EQ(0, Failures().toInt());
}

TEST_F(NDBrandingRunTest, QuittingDuringTheWaitCountsAFailedRun)
{
    // In a process of its own: quitting ends every event loop of the process. The child starts
    // its own stand-in and ends it before it leaves (exit skips the destructors).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!server.Start(work.path() + "/served", {"--hold-all"}))
                std::exit(2);
            WriteBranding({BrandingLine("", QStringLiteral("O=5|U=%1/logos").arg(server.Base()))});
            // As in the program: the run starts from the running main loop, and the user quits
            // while it waits (long before the network timer).
            QTimer::singleShot(0, QCoreApplication::instance(),
                               [&]
                               {
                                   Run();
                                   const bool counted =
                                       QFile::exists(brandingFile) && Failures().toInt() == 1;
                                   server.Stop();
                                   std::exit(counted ? 0 : 1);
                               });
            QTimer::singleShot(300, QCoreApplication::instance(), &QCoreApplication::quit);
            QCoreApplication::exec();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(NDBrandingRunTest, OneTimeSettings)
{
    struct Call
    {
        bool disableAutoStart;
        QString password;
    };
    std::vector<Call> calls;
    consumer = [&](bool disable, const QString& password) { calls.push_back({disable, password}); };

    NDSettingsWrite(QString(), "EnableNabroAutoStart", false);
    Run();
    EXPECT_FALSE(NDSettingsHasValue(QString(), "EnableNabroAutoStart"));
    NDSettingsWrite(QString(), "EnableNabroAutoStart", true);
    Run();
    EXPECT_TRUE(NDSettingsHasValue(QString(), "EnableNabroAutoStart"));

    NDSettingsWrite(QString(), "Temp WBPP", "s3cret pw");
    NDSettings()->sync();
    NDTestLogCapture capture;
    Run();
    ASSERT_EQ(3u, calls.size());
    EXPECT_TRUE(calls[0].disableAutoStart);
    EXPECT_EQ(QString(), calls[0].password);
    EXPECT_FALSE(calls[1].disableAutoStart);
    EXPECT_EQ(QStringLiteral("s3cret pw"), calls[2].password);
    EXPECT_FALSE(NDSettingsHasValue(QString(), "Temp WBPP"));
    for (const auto& record : capture.Records())
        EXPECT_EQ(std::string::npos, record.message.find("s3cret")) << record.message;
    // Out of the file as soon as the run has returned, without waiting for the store's own sync.
    QFile file(NDSettings()->fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret"));

    // Without a consumer nothing is taken.
    consumer.reset();
    NDSettingsWrite(QString(), "EnableNabroAutoStart", false);
    Run();
    EXPECT_TRUE(NDSettingsHasValue(QString(), "EnableNabroAutoStart"));
}

TEST_F(NDBrandingRunTest, StartInThreadRunsOnTheGuiThreadOnceTheLoopRuns)
{
    QObject application;
    auto* manager = new NDCustomizationManager(&application);
    manager->SetBrandingFilePath(brandingFile);
    NDTestLogCapture capture;
    EXPECT_TRUE(manager->StartInThread());
    EXPECT_FALSE(Logged(capture, "Customization complete"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return Logged(capture, "Customization complete"); }, 5000));
    EXPECT_TRUE(Logged(
        capture, QStringLiteral("Nothing to customize - not present - %1").arg(brandingFile)));
    // The run logged from the thread the test runs on, the GUI thread.
    const QString self = QThread::currentThread()->objectName();
    for (const auto& record : capture.Records("AppGui"))
    {
        if (record.message.rfind("Customization complete", 0) == 0)
        {
            EXPECT_EQ("[" + self.toStdString() + "]",
                      record.message.substr(record.message.find('\t') + 1));
        }
    }
}
}  // namespace
