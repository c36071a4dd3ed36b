// The download manager against a loopback HTTP(S) stand-in: one report per list after every file,
// stored files equal to the served ones, bad URLs, redirects, errors and untrusted certificates.

#include "NDDownloadManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "NDHttpFileServer.h"
#include "NDTestSupport.h"

namespace
{
class NDDownloadManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        served = work.path() + "/served";
        stored = work.path() + "/stored";
        QDir().mkpath(served + "/files");
        QDir().mkpath(served + "/other");
        QDir().mkpath(stored);
        for (int i = 1; i <= 5; ++i)
            Serve(QStringLiteral("files/f%1.bin").arg(i), QByteArray(1000 * i, char('a' + i)));
        Serve("other/f1.bin", "the other f1");
        manager.SetDownloadFolder(stored);
    }

    void Serve(const QString& path, const QByteArray& body)
    {
        QFile file(served + "/" + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
    }

    // Runs the request and waits for its one report.
    NDDownloadManagerRequest Run(const NDDownloadManagerRequest& request, bool* complete)
    {
        QSignalSpy done(&manager, &NDDownloadManager::DownloadComplete);
        QSignalSpy failed(&manager, &NDDownloadManager::DownloadIncomplete);
        manager.Download(request);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.count() + failed.count() > 0; }, 10000));
        QTest::qWait(50);
        EXPECT_EQ(1, done.count() + failed.count());
        *complete = done.count() == 1;
        NDDownloadManagerRequest* reported =
            (done.count() ? done : failed).first().first().value<NDDownloadManagerRequest*>();
        return *reported;
    }

    static bool SameFile(const QString& a, const QString& b)
    {
        // Read here rather than by cmp: a child forked from this many-threaded process can hang
        // inside ThreadSanitizer's runtime before it execs, and execute() waits without end.
        QFile first(a);
        QFile second(b);
        return first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly) &&
               first.readAll() == second.readAll();
    }

    std::vector<std::string> Warnings(const NDTestLogCapture& capture)
    {
        std::vector<std::string> lines;
        for (const auto& record : capture.Records("AppGui"))
            if (record.level == RUX_LOG_WARNING)
                lines.push_back(record.message.substr(0, record.message.find('\t')));
        return lines;
    }

    QTemporaryDir work;
    QString served, stored;
    NDHttpFileServer server;
    NDDownloadManager manager;
};

TEST_F(NDDownloadManagerTest, OneReportAfterEveryFileWithStoredCopies)
{
    ASSERT_TRUE(server.Start(served));
    NDDownloadManagerRequest request;
    for (int i = 1; i <= 5; ++i)
        request.AddFile(server.Base() + QStringLiteral("/files/f%1.bin").arg(i == 3 ? 9 : i));
    request.AddFile(QString());
    NDTestLogCapture capture;
    bool complete = true;
    const NDDownloadManagerRequest reported = Run(request, &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(1, reported.failedCount);
    EXPECT_EQ(4, reported.succeededCount);
    EXPECT_EQ(5, reported.files.size());
    for (int i : {1, 2, 4, 5})
        EXPECT_TRUE(SameFile(served + QStringLiteral("/files/f%1.bin").arg(i),
                             stored + QStringLiteral("/f%1.bin").arg(i)))
            << i;
    EXPECT_FALSE(QFile::exists(stored + "/f9.bin"));
    // The 404: its code, then its URL.
    EXPECT_EQ((std::vector<std::string>{"Download error observed (203)",
                                        "Download error observed (" +
                                            (server.Base() + "/files/f9.bin").toStdString() + ")"}),
              Warnings(capture));
}

TEST_F(NDDownloadManagerTest, EmptyRequestReportsNothing)
{
    QSignalSpy done(&manager, &NDDownloadManager::DownloadComplete);
    QSignalSpy failed(&manager, &NDDownloadManager::DownloadIncomplete);
    manager.Download(NDDownloadManagerRequest());
    QTest::qWait(100);
    EXPECT_EQ(0, done.count() + failed.count());
}

TEST_F(NDDownloadManagerTest, UrlsWithoutAFileName)
{
    ASSERT_TRUE(server.Start(served, {"--status", "/files/", "200"}));
    NDDownloadManagerRequest request;
    request.AddFile(server.Base() + "/files/");
    request.AddFile(QStringLiteral("data:,no-slash"));
    NDTestLogCapture capture;
    bool complete = true;
    const NDDownloadManagerRequest reported = Run(request, &complete);
    EXPECT_EQ(2, reported.failedCount);
    const std::vector<std::string> warnings = Warnings(capture);
    EXPECT_NE(warnings.end(),
              std::find(warnings.begin(), warnings.end(),
                        "Error opening (" + (server.Base() + "/files/").toStdString() + ")"));
    EXPECT_NE(warnings.end(),
              std::find(warnings.begin(), warnings.end(), "Weird Url (data:,no-slash)"));
}

TEST_F(NDDownloadManagerTest, RedirectStoresTheTargetAndSameNamesAreBothFetched)
{
    ASSERT_TRUE(server.Start(served, {"--status", "/moved/f2.bin", "302", "/files/f2.bin"}));
    NDDownloadManagerRequest request;
    request.AddFile(server.Base() + "/moved/f2.bin");
    bool complete = false;
    NDDownloadManagerRequest reported = Run(request, &complete);
    EXPECT_TRUE(complete);
    EXPECT_TRUE(SameFile(served + "/files/f2.bin", stored + "/f2.bin"));

    NDDownloadManagerRequest twice;
    twice.AddFile(server.Base() + "/files/f1.bin");
    twice.AddFile(server.Base() + "/other/f1.bin");
    reported = Run(twice, &complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(2, reported.succeededCount);
    const QStringList requests = server.Requests();
    EXPECT_TRUE(requests.contains("GET /files/f1.bin HTTP/1.1"))
        << requests.join('|').toStdString();
    EXPECT_TRUE(requests.contains("GET /other/f1.bin HTTP/1.1"));
    QFile result(stored + "/f1.bin");
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QByteArray body = result.readAll();
    EXPECT_TRUE(body == "the other f1" || body == QByteArray(1000, 'b'));
}

TEST_F(NDDownloadManagerTest, UntrustedCertificateStoresNothing)
{
    const QString pki = NDTestPkiFolder();
    ASSERT_TRUE(server.Start(served, {"--tls", pki + "/server.pem", pki + "/server.key"}));
    NDDownloadManagerRequest request;
    request.AddFile(server.Base() + "/files/f1.bin");
    NDTestLogCapture capture;
    bool complete = true;
    const NDDownloadManagerRequest reported = Run(request, &complete);
    EXPECT_FALSE(complete);
    EXPECT_EQ(1, reported.failedCount);
    EXPECT_FALSE(QFile::exists(stored + "/f1.bin"));
    const std::vector<std::string> warnings = Warnings(capture);
    EXPECT_NE(warnings.end(), std::find(warnings.begin(), warnings.end(), "SSL errors observed"));
}
}  // namespace
