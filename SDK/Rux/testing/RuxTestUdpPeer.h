#pragma once
// A plain UDP socket on 127.0.0.1 (tests only), bound to a port the system picks and driven by
// the test itself: it plays a peer that is not built from the SDK, so what the code under test
// sends is read as it went over the wire.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

class RuxTestUdpPeer
{
public:
    RuxTestUdpPeer()
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~RuxTestUdpPeer() { close(fd_); }
    RuxTestUdpPeer(const RuxTestUdpPeer&) = delete;
    RuxTestUdpPeer& operator=(const RuxTestUdpPeer&) = delete;
    uint16_t port() const { return port_; }

    // The next datagram within the real time-out, or nothing; *fromPort (when asked) is the
    // sender's port.
    bool Receive(std::vector<uint8_t>* bytes, uint16_t* fromPort = nullptr, int timeoutMs = 5000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return false;
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        const ssize_t got =
            recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (got < 0)
            return false;
        bytes->assign(buffer, buffer + got);
        if (fromPort)
            *fromPort = ntohs(from.sin_port);
        return true;
    }
    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

private:
    int fd_;
    uint16_t port_ = 0;
};
