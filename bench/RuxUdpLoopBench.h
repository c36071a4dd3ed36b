// The yardstick shared by the media-path benchmarks: a pump that keeps a bounded number of packets
// in flight, and a plain UDP socket loop on loopback (send() on one socket, a blocking recv() on a
// thread of its own) that the SDK's paths are measured against.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace rux::bench
{
// Sends state.iterations() packets through send(n), n counting from 0, keeping at most window
// unread, then waits for the last one. Nothing is lost in the socket buffer that way.
template <typename Send>
void Pump(benchmark::State& state, const std::atomic<uint64_t>& received, uint64_t window,
          size_t packetSize, Send send)
{
    const uint64_t start = received.load();
    uint64_t sent = 0;
    for (auto _ : state)
    {
        while (sent - (received.load(std::memory_order_relaxed) - start) >= window)
            std::this_thread::yield();
        if (!send(sent))
        {
            state.SkipWithError("send failed");
            return;
        }
        ++sent;
    }
    while (received.load() - start < sent) std::this_thread::yield();
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packetSize));
}

// A UDP socket bound to an ephemeral port on 127.0.0.1 (address filled in), or -1.
inline int BoundUdpSocket(sockaddr_in* address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    *address = {};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof *address;
    if (bind(fd, reinterpret_cast<sockaddr*>(address), sizeof *address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(address), &length) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

// The plain loop: the packet sent state.iterations() times between two loopback sockets.
inline void RunPlainUdpLoop(benchmark::State& state, const std::vector<uint8_t>& packet,
                            uint64_t window)
{
    sockaddr_in to, from;
    const int receiver = BoundUdpSocket(&to);
    const int sender = BoundUdpSocket(&from);
    if (receiver < 0 || sender < 0 ||
        connect(sender, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    {
        state.SkipWithError("no loopback sockets");
        return;
    }
    timeval tick = {0, 10000};
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    std::atomic<uint64_t> received{0};
    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            std::vector<uint8_t> buffer(65536);
            while (!done.load(std::memory_order_relaxed))
                if (recv(receiver, buffer.data(), buffer.size(), 0) > 0)
                    received.fetch_add(1, std::memory_order_relaxed);
        });
    Pump(state, received, window, packet.size(),
         [&](uint64_t)
         { return send(sender, packet.data(), packet.size(), 0) == ssize_t(packet.size()); });
    done = true;
    reader.join();
    close(sender);
    close(receiver);
}
}  // namespace rux::bench
