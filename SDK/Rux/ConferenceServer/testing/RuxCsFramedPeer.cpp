/*
 * Keeps loopback TCP connections, both accepted and made, in one list and fills their buffers from
 * a single background thread. That thread sleeps in poll; other threads change the sockets under
 * mutex_ and write a byte to the wake_ pipe so that it rebuilds its poll set. What it takes in
 * goes into the connection's buffer, then changed_ wakes the waiting callers, and frames are
 * parsed from the buffer on demand. Entries are never removed, so an index stays valid for the
 * object's life.
 */
#include "RuxCsFramedPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace
{
// Top byte first: 00 00 01 02 gives 258. The cast keeps a byte of 0x80 or more from being
// sign-extended over the bits already gathered. The caller makes sure four bytes are there.
uint32_t ReadLength(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

// A send may take only part of the bytes, so the loop goes on from there. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE.
bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
}  // namespace

RuxCsFramedPeer::RuxCsFramedPeer()
{
    if (pipe(wake_) == 0)
        thread_ = std::thread([this] { Run(); });
}

RuxCsFramedPeer::~RuxCsFramedPeer()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    if (wake_[1] >= 0)
        (void)!write(wake_[1], "x", 1);
    // The thread has to be gone before the sockets and the pipe it polls are closed.
    if (thread_.joinable())
        thread_.join();
    for (Connection& c : connections_)
        if (c.fd >= 0)
            close(c.fd);
    if (listenFd_ >= 0)
        close(listenFd_);
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
}

bool RuxCsFramedPeer::Listen(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        close(fd);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        listenFd_ = fd;
        port_ = ntohs(address.sin_port);
    }
    (void)!write(wake_[1], "x", 1);
    return true;
}

std::string RuxCsFramedPeer::Address() const
{
    return "127.0.0.1:" + std::to_string(port_);
}

void RuxCsFramedPeer::StopListening()
{
    std::lock_guard lock(mutex_);
    if (listenFd_ >= 0)
        close(listenFd_);
    listenFd_ = -1;
    (void)!write(wake_[1], "x", 1);
}

int RuxCsFramedPeer::Connect(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        close(fd);
        return -1;
    }
    std::lock_guard lock(mutex_);
    connections_.push_back(Connection{fd, {}, false});
    changed_.notify_all();
    (void)!write(wake_[1], "x", 1);
    return static_cast<int>(connections_.size() - 1);
}

size_t RuxCsFramedPeer::Connections() const
{
    std::lock_guard lock(mutex_);
    return connections_.size();
}

// Woken by the polling thread whenever it took something in, not by a clock.
template <typename Predicate>
bool RuxCsFramedPeer::WaitFor(Predicate predicate, int milliseconds) const
{
    // The predicate runs with mutex_ held, so it reads connections_ directly; calling a locking
    // method such as Messages() from it would deadlock.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), predicate);
}

bool RuxCsFramedPeer::WaitForConnections(size_t count, int milliseconds) const
{
    return WaitFor([&] { return connections_.size() >= count; }, milliseconds);
}

std::string RuxCsFramedPeer::Frame(const std::string& payload, bool more)
{
    std::string frame = {'R', 'X', '\0', static_cast<char>(more ? 1 : 0)};
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(n >> shift));
    return frame + payload;
}

bool RuxCsFramedPeer::SendRaw(size_t index, const std::string& bytes)
{
    int fd = -1;
    {
        std::lock_guard lock(mutex_);
        if (index >= connections_.size())
            return false;
        // Only the descriptor is taken under the lock: a send that blocks while the other side is
        // not reading must not stop the polling thread from receiving.
        fd = connections_[index].fd;
    }
    return fd >= 0 && WriteAll(fd, bytes);
}

std::vector<std::string> RuxCsFramedPeer::Messages(size_t index) const
{
    std::lock_guard lock(mutex_);
    return index < connections_.size() ? Parse(connections_[index].in) : std::vector<std::string>();
}

// Starts from the first byte on each call and leaves out an unfinished frame or a message whose
// last piece is missing. Piece "ab" flagged 1 and piece "c" flagged 0 take 10 and 9 bytes and give
// one message, "abc".
std::vector<std::string> RuxCsFramedPeer::Parse(const std::string& in)
{
    std::vector<std::string> messages;
    std::string message;
    size_t at = 0;
    while (in.size() - at >= 8)
    {
        if (in[at] != 'R' || in[at + 1] != 'X' || in[at + 2] != 0 ||
            (in[at + 3] != 0 && in[at + 3] != 1))
            break;
        const uint32_t length = ReadLength(in, at + 4);
        if (in.size() - at - 8 < length)
            break;
        message.append(in, at + 8, length);
        if (in[at + 3] == 0)
            messages.push_back(std::move(message)), message.clear();
        at += 8 + length;
    }
    return messages;
}

std::string RuxCsFramedPeer::Raw(size_t index) const
{
    std::lock_guard lock(mutex_);
    return index < connections_.size() ? connections_[index].in : std::string();
}

bool RuxCsFramedPeer::WaitForMessages(size_t index, size_t count, int milliseconds) const
{
    return WaitFor(
        [&]
        { return index < connections_.size() && Parse(connections_[index].in).size() >= count; },
        milliseconds);
}

bool RuxCsFramedPeer::WaitForRawBytes(size_t index, size_t count, int milliseconds) const
{
    // Header bytes count too: one frame with a 5-byte payload is 13.
    return WaitFor(
        [&] { return index < connections_.size() && connections_[index].in.size() >= count; },
        milliseconds);
}

void RuxCsFramedPeer::Close(size_t index)
{
    std::lock_guard lock(mutex_);
    if (index >= connections_.size() || connections_[index].fd < 0)
        return;
    close(connections_[index].fd);
    // The entry stays, with its received bytes still readable; -1 makes Run() and SendRaw() pass
    // it over.
    connections_[index].fd = -1;
    (void)!write(wake_[1], "x", 1);
}

bool RuxCsFramedPeer::ClosedByOther(size_t index) const
{
    std::lock_guard lock(mutex_);
    return index < connections_.size() && connections_[index].closedByOther;
}

bool RuxCsFramedPeer::WaitForClosedByOther(size_t index, int milliseconds) const
{
    return WaitFor([&] { return index < connections_.size() && connections_[index].closedByOther; },
                   milliseconds);
}

void RuxCsFramedPeer::Run()
{
    std::vector<pollfd> fds;
    std::vector<size_t> owners;  // connection index of each entry after the first two
    while (true)
    {
        fds.clear();
        owners.clear();
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            fds.push_back({wake_[0], POLLIN, 0});
            fds.push_back({listenFd_, POLLIN, 0});  // -1 is ignored by poll
            for (size_t i = 0; i < connections_.size(); ++i)
            {
                // A connection at end of stream stays readable, so polling it further would make
                // poll return at once, over and over.
                if (connections_[i].fd < 0 || connections_[i].closedByOther)
                    continue;
                fds.push_back({connections_[i].fd, POLLIN, 0});
                owners.push_back(i);
            }
        }
        // The lock is free during poll. A wake byte written just before it waits in the pipe, so
        // the change is not missed.
        if (poll(fds.data(), fds.size(), -1) < 0)
            continue;
        if (fds[0].revents)
        {
            char drain[64];
            (void)!read(wake_[0], drain, sizeof drain);
        }
        std::lock_guard lock(mutex_);
        // StopListening() may have run since the poll set was built; then the descriptors differ
        // and nothing is accepted.
        if (fds[1].revents && listenFd_ == fds[1].fd)
        {
            int fd = accept(listenFd_, nullptr, nullptr);
            if (fd >= 0)
                connections_.push_back(Connection{fd, {}, false});
        }
        for (size_t k = 2; k < fds.size(); ++k)
        {
            // fds[2] belongs to owners[0]. A connection accepted just above has no entry in fds
            // yet and is polled from the next round on.
            Connection& c = connections_[owners[k - 2]];
            if (!fds[k].revents || c.fd != fds[k].fd)
                continue;
            char buffer[65536];
            // One read per round is enough, as poll reports again what is left. The sockets are
            // blocking, so MSG_DONTWAIT keeps a false alarm from halting the thread with the lock
            // held.
            ssize_t n = recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                c.in.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                c.closedByOther = true;
        }
        changed_.notify_all();
    }
}
