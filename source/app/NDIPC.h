#pragma once
// Single-instance messaging: a new start of the program first tries, as an NDIPCClient, to hand
// the message "HOWDY" to a running copy over a local socket; when no copy answers it becomes the
// NDIPCServer on that name and listens for later starts. One message per connection, client to
// server, never answered: the text in the toolkit's data-stream format of version 7 (a big-endian
// 32-bit byte count, 0xFFFFFFFF for a null text, then UTF-16BE code units).
//
// The socket lives in a directory that only the user can enter (see NDIPCServerName), is
// created owner-only, and the server closes any connection whose peer runs as another user, so
// no other user can take the name first or hand a message over. Both classes live on the GUI
// thread; neither blocks it beyond the client's bounded connection wait. Debug lines go to the
// toolkit's debug output, not to the application log.

#include <sys/types.h>

#include <QLocalSocket>
#include <QObject>
#include <QString>

class QLocalServer;

// "<runtime directory>/QTND-IPC-SERVER". The runtime directory is $XDG_RUNTIME_DIR when that is
// an absolute path to a directory owned by the user with mode 0700; else "<temporary
// folder>/nabro-<uid>", created with mode 0700 (an existing one of the user's is set to 0700).
// Empty when that folder exists but is not a directory of the user's own: then no server can
// listen and no client is reached, so the start fails as for a server that cannot listen.
QString NDIPCServerName();

// The listening side, in the running copy.
class NDIPCServer : public QObject
{
    Q_OBJECT

public:
    // Listens owner-only on the name ("IPC server fired successfully"); on failure writes
    // "Unable to start QTND-SERVER local socket" and sets the error flag. An existing socket entry
    // is never removed or replaced here: a name still taken makes listening fail.
    NDIPCServer(const QString& serverName, QObject* parent = nullptr);
    ~NDIPCServer() override;

    bool HasError() const { return error_; }

    // How long one connection may take to deliver its message before it is dropped.
    int GetReadDeadlineMs() const { return readDeadlineMs_; }
    // Internal: tests lower the deadline.
    void SetReadDeadlineMs(int milliseconds) { readDeadlineMs_ = milliseconds; }
    // Internal: the local server, for tests that watch accepted connections (children of this
    // object while they live).
    QLocalServer* GetLocalServer() const { return server_; }

signals:
    // One per message read.
    void messageReceived(QString message);

public slots:
    // Takes every pending connection; the message is read as its bytes arrive, never by waiting.
    void socket_new_connection();

private:
    void Accept(QLocalSocket* connection);
    // Emits the message once it has arrived whole and ends the connection; true when the
    // connection is finished (message read or refused).
    bool ReadMessage(QLocalSocket* connection);
    void Finish(QLocalSocket* connection);

    QLocalServer* server_ = nullptr;
    bool error_ = false;
    int readDeadlineMs_ = 2000;
    uid_t ownUid_;
};

// The sending side, in a new start. Used once, for one message.
class NDIPCClient : public QObject
{
    Q_OBJECT

public:
    NDIPCClient(const QString& serverName, QObject* parent = nullptr);
    ~NDIPCClient() override;

    // Set by a failed connection attempt (nobody listens, the entry is stale, access refused);
    // never cleared. A connection still pending when the wait ends counts as reached: the running
    // copy's thread may be busy. The server's closing after the message is no error.
    bool HasError() const { return error_; }

    // How long send_MessageToServer waits for the connection.
    int GetConnectWaitMs() const { return connectWaitMs_; }
    // Internal: tests lower the wait.
    void SetConnectWaitMs(int milliseconds) { connectWaitMs_ = milliseconds; }

public slots:
    // Aborts any earlier attempt, stores the message, connects and waits at most the connect wait;
    // the outcome is in HasError when it returns.
    void send_MessageToServer(QString message);
    void socket_connected();
    void socket_disconnected();
    void socket_readReady();
    // Removes the socket entry only when nothing listens on it (refused, or not found): what a
    // copy that ended without closing leaves behind. A live copy's entry is never removed.
    void socket_error(QLocalSocket::LocalSocketError error);

private:
    QLocalSocket* socket_ = nullptr;
    QString message_;
    QString serverName_;
    bool error_ = false;
    int connectWaitMs_ = 2000;
};
