#pragma once
// Fetches a list of files over HTTP or HTTPS into a folder, each under the last segment of its
// URL, and reports once per list when every file has finished: DownloadComplete when all were
// stored, DownloadIncomplete when one was not. A file is stored only from a successful final
// answer (redirects are followed, never from https to http) and replaces an existing file only
// once its whole body is written. Certificates follow the network layer's default checks. No
// time-out: the caller bounds the wait. Lives on the thread that made it, whose event loop must
// run.

#include <QList>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>

struct NDDownloadManagerFileDownloadRequest
{
    QString url;
    // On the copy kept for a reply: whether the file was fetched and stored.
    bool downloaded = false;
};

struct NDDownloadManagerRequest
{
    int failedCount = 0;
    int succeededCount = 0;
    QList<NDDownloadManagerFileDownloadRequest> files;

    // An empty URL is ignored.
    void AddFile(const QString& url);
};

class NDDownloadManager : public QObject
{
    Q_OBJECT

public:
    NDDownloadManager();
    // Abandons the downloads still running.
    ~NDDownloadManager() override;

    void SetDownloadFolder(const QString& folder) { downloadFolder = folder; }
    QString GetDownloadFolder() const { return downloadFolder; }
    // Starts every file of the request at once and returns; a request without files reports
    // nothing.
    void Download(const NDDownloadManagerRequest& request);

signals:
    // Both carry the manager's own request, valid while the manager lives.
    void DownloadComplete(NDDownloadManagerRequest* currentDownloadRequest);
    void DownloadIncomplete(NDDownloadManagerRequest* currentDownloadRequest);

public slots:
    void downloadFinished(QNetworkReply* reply);
    // Counts a file as failed without a reply.
    void downloadError();
    void OnDownloadError(QNetworkReply::NetworkError code);
    void OnSslError(const QList<QSslError>& errors);

private:
    bool SaveFile(NDDownloadManagerFileDownloadRequest& file, QNetworkReply* reply);
    void ReportWhenDone();

    QNetworkAccessManager network;
    QString downloadFolder;
    NDDownloadManagerRequest currentDownloadRequest;
    QMap<QNetworkReply*, NDDownloadManagerFileDownloadRequest> pendingReplies;
    int finishedCount = 0;
};
