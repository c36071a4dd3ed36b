/*
 * Measures the round trip to a host by sending an ICMP echo request over a raw IPv4 socket and
 * waiting for the matching reply. SetHost has to succeed first, since it opens the socket and
 * fills in the destination that PingInt sends to. PingInt then alternates between poll and
 * ReadReplies until the reply is found or the time is up. It returns milliseconds, or a negative
 * number for a failure.
 */
#include "NDPing.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <array>
#include <cstring>

#include "NDLog.h"

namespace
{
constexpr size_t kNDPingMessageSize = 64;
constexpr size_t kNDPingHeaderSize = 8;
constexpr uint8_t kNDPingEchoRequest = 8;
constexpr uint8_t kNDPingEchoReply = 0;
constexpr int kNDPingWaitMs = 1000;
// Datagrams read in one wait before it gives up on a flood of foreign ones.
constexpr int kNDPingMaxReads = 64;
}  // namespace

class NDPing::NDPingPrivate
{
public:
    ~NDPingPrivate()
    {
        if (socketFd >= 0)
            ::close(socketFd);
    }

    bool SetHost(const QString& host);
    int PingInt();

private:
    // Reads what arrived; true once the reply to the request just sent was among it.
    bool ReadReplies(uint16_t identifier, uint16_t sequence);
    // Each kind of failure has its own flag, which is never reset, so repeated pings log it once
    // per object.
    void LogOnce(bool& flag, int level, const QString& text)
    {
        if (flag)
            return;
        flag = true;
        NDLog(__FILE__, __LINE__, Q_FUNC_INFO, level, text);
    }

    std::array<uint8_t, kNDPingMessageSize> message{};
    int socketFd = -1;
    sockaddr_in destination{};
    int waitMs = kNDPingWaitMs;
    // Starts from the low 16 bits of the process id, which helps to tell this program's replies
    // from another's.
    uint32_t identifierCounter = static_cast<uint32_t>(::getpid()) & 0xFFFFu;
    uint32_t sequenceCounter = 0;
    QElapsedTimer clock;
    bool socketFailureLogged = false;
    bool resolveFailureLogged = false;
    bool sendFailureLogged = false;
    bool waitFailureLogged = false;
    bool timeoutLogged = false;
};

bool NDPing::NDPingPrivate::SetHost(const QString& host)
{
    if (socketFd >= 0)
    {
        const int result = ::close(socketFd);
        // Cleared before the result is checked, so that no path closes or uses the old descriptor
        // again.
        socketFd = -1;
        if (result != 0)
        {
            ND_LOG(ND_LOG_ERROR, QStringLiteral("ping close() returned error!"));
            return false;
        }
    }
    const QByteArray name = NDPing::HostNameOf(host).toUtf8();
    // Linux grants raw sockets only to privileged processes; without that right this fails and
    // PingInt returns -7.
    socketFd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socketFd < 0)
    {
        // Saved at once, because later calls may overwrite errno.
        const int error = errno;
        LogOnce(socketFailureLogged, ND_LOG_DEBUG, QString::fromLocal8Bit(::strerror(error)));
        return false;
    }
    // getaddrinfo rather than gethostbyname: the window pings from a worker thread.
    addrinfo hints{};
    // IPv4 only, so the address found has the size and layout of the sockaddr_in it is copied
    // into.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    hints.ai_protocol = IPPROTO_ICMP;
    addrinfo* found = nullptr;
    if (name.isEmpty() || ::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 ||
        found == nullptr)
    {
        if (found != nullptr)
            ::freeaddrinfo(found);
        LogOnce(resolveFailureLogged, ND_LOG_ERROR,
                QStringLiteral("gethostbyname() failed or invalid for ping!"));
        return false;
    }
    std::memcpy(&destination, found->ai_addr, sizeof destination);
    destination.sin_family = AF_INET;
    destination.sin_port = 0;
    ::freeaddrinfo(found);
    waitMs = kNDPingWaitMs;
    return true;
}

int NDPing::NDPingPrivate::PingInt()
{
    if (socketFd < 0)
        return -7;
    const uint16_t identifier = static_cast<uint16_t>(identifierCounter++);
    const uint16_t sequence = static_cast<uint16_t>(sequenceCounter++);
    // The checksum bytes have to be zero while the sum is taken, and the sum has to come after the
    // last change to the message.
    message.fill(0);
    message[0] = kNDPingEchoRequest;
    message[1] = 0;
    // Identifier and sequence in this machine's byte order; the reply carries them back as sent.
    std::memcpy(&message[4], &identifier, sizeof identifier);
    std::memcpy(&message[6], &sequence, sizeof sequence);
    std::memset(&message[kNDPingHeaderSize], message[4], kNDPingMessageSize - kNDPingHeaderSize);
    const uint16_t checksum = NDPing::Checksum(message.data(), message.size());
    // High byte first, as Checksum pairs the bytes.
    message[2] = static_cast<uint8_t>(checksum >> 8);
    message[3] = static_cast<uint8_t>(checksum & 0xFF);

    clock.start();
    const ssize_t sent =
        ::sendto(socketFd, message.data(), message.size(), 0,
                 reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent < 0)
    {
        LogOnce(sendFailureLogged, ND_LOG_ERROR, QStringLiteral("sendto() returned error!"));
        return static_cast<int>(sent);
    }
    // Each wait has the full second; a datagram that is not the reply (an earlier reply, another
    // program's, our own request on loopback) is read and dropped, and the wait goes on with the
    // time left.
    QElapsedTimer wait;
    wait.start();
    while (true)
    {
        // Recomputed on each round, so interrupted polls and foreign datagrams can't extend the
        // wait.
        const qint64 left = waitMs - wait.elapsed();
        if (left <= 0)
            break;
        pollfd readable{socketFd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
        {
            LogOnce(waitFailureLogged, ND_LOG_ERROR, QStringLiteral("select() returned error!"));
            return -2;
        }
        if (ready == 0)
            break;
        // Whole milliseconds: a reply in under one gives 0, which is a success.
        if (ReadReplies(identifier, sequence))
            return static_cast<int>(clock.elapsed());
    }
    LogOnce(timeoutLogged, ND_LOG_ERROR, QStringLiteral("select() returned timeout!"));
    return -3;
}

bool NDPing::NDPingPrivate::ReadReplies(uint16_t identifier, uint16_t sequence)
{
    std::array<uint8_t, 1500> datagram{};
    for (int i = 0; i < kNDPingMaxReads; ++i)
    {
        // Doesn't block: once the queue is empty it fails, and PingInt goes back to poll.
        const ssize_t size = ::recv(socketFd, datagram.data(), datagram.size(), MSG_DONTWAIT);
        if (size < 0)
            return false;
        // The IPv4 header first; its length field counts 32-bit words.
        if (size < 20)
            continue;
        // A first byte of 0x45 gives 5 words, so 20 bytes; the datagram then needs at least 28 to
        // hold the ICMP header too.
        const size_t headerSize = static_cast<size_t>(datagram[0] & 0x0F) * 4;
        if (headerSize < 20 || static_cast<size_t>(size) < headerSize + kNDPingHeaderSize)
            continue;
        const uint8_t* icmp = datagram.data() + headerSize;
        if (icmp[0] != kNDPingEchoReply || icmp[1] != 0)
            continue;
        // Both must match: a late reply to an earlier ping carries another sequence and is
        // dropped.
        if (std::memcmp(icmp + 4, &identifier, 2) == 0 && std::memcmp(icmp + 6, &sequence, 2) == 0)
            return true;
    }
    return false;
}

NDPing::NDPing() : d(std::make_unique<NDPingPrivate>()) {}

NDPing::~NDPing() = default;

bool NDPing::SetHost(const QString& host)
{
    return d->SetHost(host);
}

double NDPing::Ping()
{
    return d->PingInt();
}

QString NDPing::HostNameOf(const QString& text)
{
    // A colon within the first five characters ends a prefix. "tcp:example.org:80" starts at 4 and
    // ends at the next colon, giving "example.org"; in "example.org:80" the first colon is at 11,
    // so the name starts at 0.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const qsizetype start = colon >= 0 && colon <= 4 ? colon + 1 : 0;
    qsizetype end = text.indexOf(QLatin1Char(':'), start);
    if (end < 0)
        end = text.indexOf(QLatin1Char(';'));
    if (end < 0)
        end = text.size();
    // An empty result makes SetHost fail without a lookup.
    return end > start ? text.mid(start, end - start) : QString();
}

uint16_t NDPing::Checksum(const uint8_t* bytes, size_t size)
{
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < size; i += 2) sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    // An odd last byte counts as the high half of a word.
    if (i < size)
        sum += static_cast<uint32_t>(bytes[i] << 8);
    // Folds the carries back in, twice because the first fold can carry again: 0x1FFFF becomes
    // 0x10000, then 0x10001, and the result is 0xFFFE.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum & 0xFFFF);
}
