#pragma once
// The loopback HTTP(S) stand-in of the download tests (testing/http-file-server.py) in a child
// process: it serves a folder, answers scripted statuses, can hold requests open, and logs every
// request line.

#include <QProcess>
#include <QString>
#include <QStringList>

class NDHttpFileServer
{
public:
    // Starts the server over root with the extra options of the script; false when it did not
    // report its port.
    bool Start(const QString& root, const QStringList& options = {});
    ~NDHttpFileServer();
    // Ends the server now (a test that leaves its process with exit() calls it first).
    void Stop();

    int Port() const { return port; }
    // "http://127.0.0.1:<port>" (or https with --tls).
    QString Base() const;
    // The request lines received so far ("GET /path HTTP/1.1").
    QStringList Requests() const;

private:
    QProcess process;
    QString logPath;
    int port = 0;
    bool tls = false;
};

// The conference-server test PKI's folder, made on first use: server.pem and server.key are a
// certificate for 127.0.0.1 that nothing here trusts.
QString NDTestPkiFolder();
