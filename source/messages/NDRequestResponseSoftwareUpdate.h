#pragma once
// The check for, download and cancelling of a client update: operation 0 asks the portal the
// user is signed in to, 1 a given portal, 2 downloads the offered installer, 3 cancels.

#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include "NDRequestResponse.h"

// "TAG_ND_" and the parts split at "_" (empty parts kept); the last part keeps only its decimal
// digits. False, and parts untouched, for a text without the prefix.
bool NDParseVersionTag(const QString& tag, QStringList* parts);
// The first of b's parts that differs from a's as a decimal number; false when either does not
// parse or a has fewer parts than b.
bool NDIsVersionDifferent(const QString& a, const QString& b);
// The parts after "TAG_ND_" joined by "."; a text without the prefix unchanged.
QSharedPointer<QString> NDVersionTagToText(const QString& tag);

class NDRequestResponseSoftwareUpdate : public NDRequestResponse
{
public:
    // Downloads the bridge refuses before the library sees them (failed, state 3): the library's
    // record holds a destination path of at most kMaxDownloadPathCharacters characters.
    static constexpr int kMaxDownloadPathCharacters = 127;
    static constexpr int kDownloadErrorAddressTooLong = -1001;
    static constexpr int kDownloadErrorPathTooLong = -1002;

    NDRequestResponseSoftwareUpdate();

    int GetOperation() const { return operation; }
    void SetOperation(int value) { operation = value; }
    QString GetPortalVersion() const { return portalVersion; }
    void SetPortalVersion(const QString& value) { portalVersion = value; }
    QString GetDownloadUrl() const { return downloadUrl; }
    void SetDownloadUrl(const QString& value) { downloadUrl = value; }
    QString GetDownloadFile() const { return downloadFile; }
    void SetDownloadFile(const QString& value) { downloadFile = value; }
    // Request 1: the portal to ask; answer to 1: the download address's host name.
    QString GetServer() const { return server; }
    void SetServer(const QString& value) { server = value; }
    // The host of an address, without scheme, user, port or path; empty when it has none.
    static QString HostOfUrl(const QString& url);
    // 0 in progress, 1 finished, 2 cancelled, 3 failed, 4 failed for an unreliable connection.
    int GetDownloadState() const { return downloadState; }
    void SetDownloadState(int value) { downloadState = value; }
    double GetProgress() const { return progress; }
    void SetProgress(double value) { progress = value; }
    // The error of a failed download: the library's, or one of the bridge's own refusals below.
    int GetDownloadError() const { return downloadError; }
    void SetDownloadError(int value) { downloadError = value; }
    int GetHttpCode() const { return httpCode; }
    void SetHttpCode(int value) { httpCode = value; }

private:
    int operation = 0;
    QString portalVersion;
    QString downloadUrl;
    QString downloadFile;
    QString server;
    int downloadState = 0;
    double progress = 0;
    int downloadError = 0;
    int httpCode = 0;
};
