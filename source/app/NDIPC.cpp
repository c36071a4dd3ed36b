/*
 * Passes single text messages between processes of the same user over a local socket. The socket's
 * path lies in an owner-only directory, and an empty name, meaning no such directory could be had,
 * makes both ends report an error. The server checks the peer's user id, starts a deadline and
 * tries to read on arriving data, on disconnect and straight after accepting. Whichever comes
 * first, the connection ends in Finish, which takes effect once. The client keeps its text until
 * the connected signal and writes it there.
 */
#include "NDIPC.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QTimer>
#include <QtDebug>
#include <QtEndian>

namespace
{
constexpr char kSocketFileName[] = "QTND-IPC-SERVER";
// A start sends five characters; anything far longer is not one of ours.
constexpr quint32 kMaxMessageBytes = 1024;
// The length QDataStream writes for a null QString, with no bytes after it. ReadMessage must test
// for it before the size limit, which would otherwise reject it.
constexpr quint32 kNullTextLength = 0xFFFFFFFFu;
// The property that marks a connection as finished and the name of its deadline timer.
constexpr char kFinishedProperty[] = "ndFinished";
constexpr char kDeadlineTimerName[] = "ndReadDeadline";

bool IsPrivateDirectoryOfOurs(const QByteArray& path)
{
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0)
        return false;
    // The mask 07777 includes the setuid, setgid and sticky bits, so 0700 passes while 0755 and
    // 01700 are refused. A symbolic link fails S_ISDIR because lstat does not follow it.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

// The environment's directory is taken only if it is absolute and already private; its mode is not
// changed. The fallback under the temp folder is created or tightened as needed. An empty result
// means neither can be used.
QString RuntimeDirectory()
{
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (xdg.startsWith('/') && IsPrivateDirectoryOfOurs(xdg))
        return QFile::decodeName(xdg);

    const QString fallback = QDir::tempPath() + QStringLiteral("/nabro-%1").arg(::geteuid());
    const QByteArray encoded = QFile::encodeName(fallback);
    // EEXIST is accepted because an earlier run may have made the directory; the checks below
    // decide whether what stands there is ours.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat info = {};
    // lstat: a link planted by someone else in the shared folder is refused, not followed.
    if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
        return QString();
    if ((info.st_mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0)
        return QString();
    return fallback;
}

// The wire format: a big-endian 32-bit byte count, then UTF-16 big-endian text, so "start" becomes
// 4 + 10 = 14 bytes. ReadMessage decodes this by hand, so the two must change together.
QByteArray Serialised(const QString& message)
{
    QByteArray block;
    QDataStream out(&block, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_0);
    out << message;
    return block;
}

// Asks the kernel for the user id the peer had when it connected, not the peer itself. A failed
// query counts as a foreign user.
bool PeerIsUid(const QLocalSocket* connection, uid_t uid)
{
    struct ucred credentials = {};
    socklen_t size = sizeof(credentials);
    const int descriptor = static_cast<int>(connection->socketDescriptor());
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials))
        return false;
    return credentials.uid == uid;
}
}  // namespace

QString NDIPCServerName()
{
    const QString directory = RuntimeDirectory();
    if (directory.isEmpty())
        return QString();
    return directory + QLatin1Char('/') + QLatin1String(kSocketFileName);
}

NDIPCServer::NDIPCServer(const QString& serverName, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this)), ownUid_(::geteuid())
{
    // Must precede listen, which applies the option when it creates the socket.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // The toolkit binds an owner-only socket beside the name and renames it into place, which
    // would replace a running copy's entry; a name that is taken must make listening fail.
    const QString path = serverName.startsWith(QLatin1Char('/'))
                             ? serverName
                             : QDir::tempPath() + QLatin1Char('/') + serverName;
    // exists() follows links and is false for a dangling one, hence the separate link test.
    const bool taken =
        serverName.isEmpty() || QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    if (taken || !server_->listen(serverName))
    {
        qDebug() << "Unable to start QTND-SERVER local socket";
        error_ = true;
    }
    else
    {
        qDebug() << "IPC server fired successfully";
    }
    connect(server_, &QLocalServer::newConnection, this, &NDIPCServer::socket_new_connection);
}

NDIPCServer::~NDIPCServer()
{
    delete server_;
}

void NDIPCServer::socket_new_connection()
{
    while (server_->hasPendingConnections())
    {
        QLocalSocket* connection = server_->nextPendingConnection();
        if (connection != nullptr)
            Accept(connection);
    }
}

void NDIPCServer::Accept(QLocalSocket* connection)
{
    // Taken over from server_, so deleting server_ does not delete open connections with it.
    connection->setParent(this);
    if (!PeerIsUid(connection, ownUid_))
    {
        qDebug() << "IPC server: closed a connection from another user";
        Finish(connection);
        return;
    }
    auto* deadline = new QTimer(connection);
    deadline->setObjectName(QLatin1String(kDeadlineTimerName));
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this,
            [this, connection]
            {
                qDebug() << "IPC server: dropped a connection that sent no message in time";
                Finish(connection);
            });
    connect(connection, &QLocalSocket::readyRead, this,
            [this, connection] { ReadMessage(connection); });
    connect(connection, &QLocalSocket::disconnected, this,
            [this, connection]
            {
                // The last bytes may still be buffered when the peer hangs up, so reading is tried
                // before giving up.
                if (!ReadMessage(connection))
                    Finish(connection);
            });
    deadline->start(readDeadlineMs_);
    // The bytes of a quick client may all be there, and the peer gone, before the first signal.
    if (!ReadMessage(connection) && connection->state() == QLocalSocket::UnconnectedState)
        Finish(connection);
}

// Returns true once the connection is finished, whether by a message, a malformed one or earlier;
// false means more bytes are needed.
bool NDIPCServer::ReadMessage(QLocalSocket* connection)
{
    if (connection->property(kFinishedProperty).toBool())
        return true;
    if (connection->bytesAvailable() < 4)
        return false;
    // Peeked, not read: if the body is incomplete, the next call must find the length again.
    const QByteArray head = connection->peek(4);
    const quint32 length = qFromBigEndian<quint32>(head.constData());
    if (length == kNullTextLength)
    {
        connection->read(4);
        Finish(connection);
        emit messageReceived(QString());
        return true;
    }
    // UTF-16 takes two bytes a unit, so an odd length is impossible. 512 units (1024 bytes) pass,
    // 513 do not.
    if (length > kMaxMessageBytes || length % 2 != 0)
    {
        qDebug() << "IPC server: dropped a connection with a malformed message";
        Finish(connection);
        return true;
    }
    if (connection->bytesAvailable() < 4 + static_cast<qint64>(length))
        return false;
    connection->read(4);
    const QByteArray body = connection->read(length);
    QString message(static_cast<qsizetype>(length / 2), Qt::Uninitialized);
    for (qsizetype i = 0; i < message.size(); ++i)
        message[i] = QChar(qFromBigEndian<quint16>(body.constData() + 2 * i));
    // Finished before the signal, so nothing a receiver does can bring this connection back here.
    Finish(connection);
    emit messageReceived(message);
    return true;
}

void NDIPCServer::Finish(QLocalSocket* connection)
{
    if (connection->property(kFinishedProperty).toBool())
        return;
    // Marks the connection finished, so its remaining signals change nothing.
    connection->setProperty(kFinishedProperty, true);
    // Comes before abort, which can itself emit disconnected.
    disconnect(connection, nullptr, this, nullptr);
    if (auto* deadline = connection->findChild<QTimer*>(QLatin1String(kDeadlineTimerName)))
        deadline->stop();
    connection->abort();
    // Deferred because Finish can run inside a signal of this socket or its timer, which must
    // outlive the emission.
    connection->deleteLater();
}

NDIPCClient::NDIPCClient(const QString& serverName, QObject* parent)
    : QObject(parent), socket_(new QLocalSocket(this)), serverName_(serverName)
{
    connect(socket_, &QLocalSocket::connected, this, &NDIPCClient::socket_connected);
    connect(socket_, &QLocalSocket::disconnected, this, &NDIPCClient::socket_disconnected);
    connect(socket_, &QLocalSocket::readyRead, this, &NDIPCClient::socket_readReady);
    connect(socket_, &QLocalSocket::errorOccurred, this, &NDIPCClient::socket_error);
}

NDIPCClient::~NDIPCClient()
{
    delete socket_;
    socket_ = nullptr;
}

void NDIPCClient::send_MessageToServer(QString message)
{
    socket_->abort();
    // Stored before connecting, since socket_connected may run during the calls below.
    message_ = std::move(message);
    if (serverName_.isEmpty())
    {
        // No safe place for the socket: nobody can be reached.
        qDebug() << "CLIENT: socket_error";
        error_ = true;
        return;
    }
    socket_->connectToServer(serverName_, QIODevice::ReadWrite);
    socket_->waitForConnected(connectWaitMs_);
}

void NDIPCClient::socket_connected()
{
    socket_->write(Serialised(message_));
    // Pushes the bytes out now, without waiting for an event loop.
    socket_->flush();
}

void NDIPCClient::socket_disconnected()
{
    qDebug() << "CLIENT: socket_disconnected";
}

void NDIPCClient::socket_readReady()
{
    qDebug() << "CLIENT: socket_readReady";
}

void NDIPCClient::socket_error(QLocalSocket::LocalSocketError error)
{
    qDebug() << "CLIENT: socket_error";
    // A connection that is still pending counts as reached, and the running copy closes the
    // connection once it has read the message.
    if (error == QLocalSocket::SocketTimeoutError || error == QLocalSocket::PeerClosedError)
        return;
    if (error == QLocalSocket::ConnectionRefusedError || error == QLocalSocket::ServerNotFoundError)
    {
        // Nobody answers under this name. A leftover socket file would make NDIPCServer treat the
        // name as taken, so it is removed.
        QLocalServer::removeServer(serverName_);
        qDebug().noquote() << QStringLiteral("removed server %1").arg(serverName_);
    }
    error_ = true;
}
