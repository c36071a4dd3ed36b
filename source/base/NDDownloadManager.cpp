#include "NDDownloadManager.h"

#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include "NDLog.h"

void NDDownloadManagerRequest::AddFile(const QString& url)
{
    if (!url.isEmpty())
        files.append({url, false});
}

NDDownloadManager::NDDownloadManager()
{
    connect(&network, &QNetworkAccessManager::finished, this, &NDDownloadManager::downloadFinished);
}

NDDownloadManager::~NDDownloadManager() = default;

void NDDownloadManager::Download(const NDDownloadManagerRequest& request)
{
    currentDownloadRequest = request;
    finishedCount = 0;
    for (const NDDownloadManagerFileDownloadRequest& file : currentDownloadRequest.files)
    {
        QNetworkRequest networkRequest(QUrl::fromEncoded(file.url.toUtf8()));
        QNetworkReply* reply = network.get(networkRequest);
        connect(reply, &QNetworkReply::errorOccurred, this, &NDDownloadManager::OnDownloadError);
        connect(reply, &QNetworkReply::sslErrors, this, &NDDownloadManager::OnSslError);
        pendingReplies.insert(reply, file);
    }
}

void NDDownloadManager::downloadFinished(QNetworkReply* reply)
{
    ++finishedCount;
    auto entry = pendingReplies.find(reply);
    NDDownloadManagerFileDownloadRequest unknown;
    NDDownloadManagerFileDownloadRequest& file = entry != pendingReplies.end() ? *entry : unknown;
    // A redirect that was not followed (or led nowhere good) is no file either; answers without
    // an HTTP status (other schemes) count by their error alone.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool ok = reply->error() == QNetworkReply::NoError &&
                    (!status.isValid() || (status.toInt() >= 200 && status.toInt() <= 299));
    file.downloaded = ok;
    bool stored = false;
    if (!ok)
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Download error observed (%1)").arg(file.url));
    else
        stored = SaveFile(file, reply);
    if (stored)
        ++currentDownloadRequest.succeededCount;
    else
        ++currentDownloadRequest.failedCount;
    ReportWhenDone();
    reply->deleteLater();
}

void NDDownloadManager::ReportWhenDone()
{
    if (finishedCount != currentDownloadRequest.files.size())
        return;
    if (currentDownloadRequest.failedCount < 1)
        emit DownloadComplete(&currentDownloadRequest);
    else
        emit DownloadIncomplete(&currentDownloadRequest);
}

bool NDDownloadManager::SaveFile(NDDownloadManagerFileDownloadRequest& file, QNetworkReply* reply)
{
    const qsizetype slash = file.url.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Weird Url (%1)").arg(file.url));
        return false;
    }
    const QString name = file.url.mid(slash + 1);
    const QString path = downloadFolder.isEmpty() ? name : downloadFolder + QLatin1Char('/') + name;
    // Written beside the target and renamed over it once complete, so a broken transfer never
    // replaces a good file.
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly))
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Error opening (%1)").arg(file.url));
        file.downloaded = false;
        return false;
    }
    const QByteArray body = reply->readAll();
    if (output.write(body) != body.size() || !output.commit())
    {
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
              QStringLiteral("Error opening (%1)").arg(file.url));
        file.downloaded = false;
        return false;
    }
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_DEBUG,
          QStringLiteral("File download complete (%1)").arg(file.url));
    return true;
}

void NDDownloadManager::downloadError()
{
    ++finishedCount;
    ++currentDownloadRequest.failedCount;
    if (finishedCount == currentDownloadRequest.files.size())
        emit DownloadIncomplete(&currentDownloadRequest);
}

void NDDownloadManager::OnDownloadError(QNetworkReply::NetworkError code)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING,
          QStringLiteral("Download error observed (%1)").arg(static_cast<int>(code)));
}

void NDDownloadManager::OnSslError(const QList<QSslError>& /*errors*/)
{
    NDLog(__FILE__, __LINE__, Q_FUNC_INFO, ND_LOG_WARNING, QStringLiteral("SSL errors observed"));
}
