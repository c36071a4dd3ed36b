#pragma once
// Test support: a conference-server peer on 127.0.0.1 that speaks the packet-stream format with
// its own hand-written code (not the SDK's framer), so framing is checked against something
// independent. It listens on an ephemeral port and/or connects out, and keeps every connection it
// has: the bytes it received, the frames parsed from them, and whether the other side closed.
//
// Frame: "RX", 0, more-flag (0 last piece, 1 more follow), 32-bit big-endian length, payload.
//
// One thread of its own polls the sockets; every method may be called from the test's threads.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RuxCsFramedPeer
{
public:
    RuxCsFramedPeer();
    ~RuxCsFramedPeer();
    RuxCsFramedPeer(const RuxCsFramedPeer&) = delete;
    RuxCsFramedPeer& operator=(const RuxCsFramedPeer&) = delete;

    // Listens on 127.0.0.1 at the port (0: an ephemeral one); false on failure.
    bool Listen(uint16_t port = 0);
    uint16_t Port() const { return port_; }
    // "127.0.0.1:<port>".
    std::string Address() const;
    // Stops accepting (the listening socket is closed); open connections stay.
    void StopListening();
    // Connects to 127.0.0.1:port; the new connection's index, or -1.
    int Connect(uint16_t port);

    // Connections so far (accepted and made), in order.
    size_t Connections() const;
    bool WaitForConnections(size_t count, int milliseconds = 5000) const;

    static std::string Frame(const std::string& payload, bool more = false);
    bool SendRaw(size_t index, const std::string& bytes);
    bool SendFrame(size_t index, const std::string& payload)
    {
        return SendRaw(index, Frame(payload));
    }
    // Whole messages received on the connection (pieces flagged "more" joined); a malformed header
    // ends parsing for that connection.
    std::vector<std::string> Messages(size_t index) const;
    std::string Raw(size_t index) const;
    bool WaitForMessages(size_t index, size_t count, int milliseconds = 5000) const;
    bool WaitForRawBytes(size_t index, size_t count, int milliseconds = 5000) const;
    // Closes our side of the connection.
    void Close(size_t index);
    // True once the other side closed the connection (end of stream or error).
    bool ClosedByOther(size_t index) const;
    bool WaitForClosedByOther(size_t index, int milliseconds = 5000) const;

private:
    struct Connection
    {
        int fd = -1;
        std::string in;
        bool closedByOther = false;
    };
    void Run();
    static std::vector<std::string> Parse(const std::string& in);
    template <typename Predicate>
    bool WaitFor(Predicate predicate, int milliseconds) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;  // the polling thread took something in
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    bool stop_ = false;
    std::vector<Connection> connections_;
    std::thread thread_;
};
