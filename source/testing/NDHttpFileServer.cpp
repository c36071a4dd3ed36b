/*
 * Runs the Python file server as a child process, learning its port from the first line of its
 * standard output and its requests from a log file that is read afresh on each call.
 */
#include "NDHttpFileServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "NDTestPath.h"

bool NDHttpFileServer::Start(const QString& root, const QStringList& options)
{
    tls = options.contains(QStringLiteral("--tls"));
    logPath = QDir(root).filePath(QStringLiteral("../http-requests.log"));
    // Requests reads whatever is at this path, so lines left by an earlier run would count as this
    // one's.
    QFile::remove(logPath);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(ND_TEST_SYSTEM_PYTHON3),
                  QStringList{NDTestPath(ND_TEST_HTTP_FILE_SERVER), root, logPath} + options);
    if (!process.waitForStarted(10000))
        return false;
    // Waits up to about 10 seconds for a full line; with none, or one that is no number, toInt
    // gives 0 and Start fails.
    for (int i = 0; i < 100 && !process.canReadLine(); ++i) process.waitForReadyRead(100);
    port = process.readLine().trimmed().toInt();
    return port > 0;
}

NDHttpFileServer::~NDHttpFileServer()
{
    Stop();
}

void NDHttpFileServer::Stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(5000);
}

QString NDHttpFileServer::Base() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "https" : "http").arg(port);
}

QStringList NDHttpFileServer::Requests() const
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString NDTestPkiFolder()
{
    const QString folder = NDTestPath(ND_TEST_PKI_DIR);
    QProcess::execute(QStringLiteral("/bin/sh"), {NDTestPath(ND_TEST_PKI_SCRIPT), folder});
    return folder;
}
