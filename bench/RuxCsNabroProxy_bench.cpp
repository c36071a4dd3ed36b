// Packets per second through the client side of a UDP socket held by the media proxy, next to
// plain sends on the transport layer's UDP transport: 1200-byte datagrams, at most kWindow in
// flight. The proxy run sends with the proxy transport's connection Send (the 2007 is built,
// framed and sent on a loopback TCP connection to an in-process sink that plays the proxy: it
// answers the creation, the start and the pings and counts the 2007 frames); the plain run sends
// on a UDP transport connection to a loopback socket read on a thread of its own.
//
// Run on one core, the figure of docs/PERFORMANCE.md (interleaved, since a shared machine drifts):
//   taskset -c 2 build/bench/bench/RuxCsNabroProxy_bench --benchmark_repetitions=20
//       --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RuxCsNabroProxy.h"
#include "RuxCsNabroProxyUdpTransport.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxThread.h"
#include "RuxTransport.h"
#include "RuxTransportAddress.h"
#include "RuxUdpLoopBench.h"
#include "RuxUdpTransport.h"

namespace
{
constexpr size_t kPacketSize = 1200;
constexpr uint64_t kWindow = 32;
// Fixed iteration count for both benchmarks, so neither run depends on a count the library picks
// from its own timing.
constexpr int64_t kPackets = 200000;

void* NoConnection(RuxTransportReceiver*, RuxTransportSocket*, RuxTransportConnection*,
                   RuxTransport*)
{
    return nullptr;
}
void NoComplete(RuxTransportReceiver*, RuxTransportConnection*, void*, RuxBool) {}
void NoClose(RuxTransportReceiver*, RuxTransportConnection*, void*) {}
void NoData(RuxTransportReceiver*, RuxTransportConnection*, void*, const uint8_t*, size_t, RuxBool,
            const RuxTransportPacketInfo*)
{
}
void NoDatagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t, RuxTransport*,
                const RuxTransportAddress*, const RuxTransportPacketInfo*)
{
}
// The entries are positional: new connection, connect complete, close, data, datagram. Both
// benchmarks only send, so the callbacks drop whatever reaches them.
const RuxTransportReceiverPlugIn kQuiet = {NoConnection, NoComplete, NoClose, NoData, NoDatagram};

std::string Frame(uint32_t command, uint32_t parameter, const std::string& payload)
{
    std::string message(16, '\0');
    RuxWriteUint32BigEndian(command, reinterpret_cast<uint8_t*>(&message[0]));
    RuxWriteUint32BigEndian(parameter, reinterpret_cast<uint8_t*>(&message[4]));
    message += payload;
    // The explicit count of 8 is needed because the literal contains zero bytes; without it the
    // string would end after "RX".
    std::string frame("RX\0\0\0\0\0\0", 8);
    RuxWriteUint32BigEndian(static_cast<uint32_t>(message.size()),
                            reinterpret_cast<uint8_t*>(&frame[4]));
    return frame + message;
}

// Plays the proxy on one accepted connection and counts the 2007 frames.
class Sink
{
public:
    Sink()
    {
        sockaddr_in a{};
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // The port in the zeroed address is 0, so the kernel picks a free one and getsockname
        // reads it back. The socket listens before the constructor returns, so a client may
        // connect as soon as it has the address.
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 1);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
        address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        thread_ = std::thread([this] { Run(); });
    }
    ~Sink()
    {
        // The shutdowns wake a thread blocked in accept or recv, so that the join can return. The
        // descriptors are closed only after the join, when Run no longer uses them.
        shutdown(listen_, SHUT_RDWR);
        if (fd_ >= 0)
            shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(listen_);
        if (fd_ >= 0)
            close(fd_);
    }
    const std::string& Address() const { return address_; }
    // Raised by the sink's thread and read by the benchmark thread to limit what is in flight.
    // Relaxed order is enough, since no other data is handed over through it.
    std::atomic<uint64_t> datagrams{0};

private:
    void Run()
    {
        fd_ = accept(listen_, nullptr, nullptr);
        if (fd_ < 0)
            return;
        std::string in;
        std::vector<char> buffer(1 << 16);
        // TCP keeps no frame borders, so bytes gather in the string until whole frames can be cut
        // off. If 60 bytes arrive holding 24-byte frames, two are handled, at reaches 48, and the
        // 12 bytes left wait for the next recv.
        for (;;)
        {
            const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            in.append(buffer.data(), static_cast<size_t>(n));
            size_t at = 0;
            // The length field may be read only once all 8 header bytes are there. Since at never
            // passes the end of the string, the unsigned difference cannot wrap.
            while (in.size() - at >= 8)
            {
                const auto* head = reinterpret_cast<const uint8_t*>(in.data() + at);
                const size_t length = RuxReadUint32BigEndian(head + 4);
                if (in.size() - at < 8 + length)
                    break;
                Handle(head + 8, length);
                at += 8 + length;
            }
            // Erasing once per recv, not once per frame, moves the unfinished tail a single time.
            in.erase(0, at);
        }
    }
    // Creation, start and ping get an answer; a data message is only counted, and for other
    // commands the answer stays empty and nothing is sent. The ping response repeats the parameter
    // word of the ping, found at offset 4 of the message.
    void Handle(const uint8_t* message, size_t length)
    {
        const uint32_t command = RuxCsNabroProxyGetCommand(message, length);
        std::string answer;
        if (command == RUX_CS_NABRO_PROXY_UDP_DATA)
            datagrams.fetch_add(1, std::memory_order_relaxed);
        else if (command == RUX_CS_NABRO_PROXY_CREATE_UDP)
            answer = Frame(RUX_CS_NABRO_PROXY_CREATE_UDP_SUCCEEDED, 0, "127.0.0.1:40000");
        else if (command == RUX_CS_NABRO_PROXY_START_UDP)
            answer = Frame(RUX_CS_NABRO_PROXY_START_UDP_SUCCEEDED, 0, "");
        else if (command == RUX_CS_NABRO_PROXY_PING)
            answer =
                Frame(RUX_CS_NABRO_PROXY_PING_RESPONSE, RuxReadUint32BigEndian(message + 4), "");
        // With MSG_NOSIGNAL a connection closed by the peer gives an error here instead of a
        // SIGPIPE that would end the program.
        if (!answer.empty())
            send(fd_, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    int listen_ = -1;
    int fd_ = -1;
    std::string address_;
    std::thread thread_;
};

struct Loop
{
    RuxSocketTimerLoop loop;
    bool live = false;
    Loop()
    {
        // The loop is constructed only if the initialisation succeeded, and live is true only if
        // both did. The destructor relies on it to leave an unconstructed loop alone.
        live = RuxCsNabroProxyInitialize() &&
               RuxSocketTimerLoopConstruct(&loop, "ProxyBench", RuxThreadGetPriorityMin(),
                                           RuxAllocatorGetDefault());
    }
    ~Loop()
    {
        if (live)
        {
            RuxSocketTimerLoopStop(&loop);
            RuxSocketTimerLoopDestruct(&loop);
        }
        RuxCsNabroProxyUninitialize();
    }
};

// Gives null if the text is no address for this transport or if no connection is created. The
// remote address is needed only for the call and is destructed whether or not a connection came
// back.
RuxTransportConnection* ConnectionTo(RuxTransport* transport, RuxTransportSocket* socket,
                                     const std::string& to)
{
    RuxTransportAddress remote;
    if (!RuxTransportAddressConstructFromString(&remote, transport, to.c_str(), to.size()))
        return nullptr;
    int32_t state = 0;
    RuxTransportConnection* c =
        RuxTransportSocketCreateConnection(socket, &remote, nullptr, &state);
    RuxTransportAddressDestruct(&remote);
    return c;
}

void BM_ProxyUdpClientSend(benchmark::State& state)
{
    const std::vector<uint8_t> packet(kPacketSize, 0x5a);
    Loop loop;
    Sink sink;
    RuxTcpTransport tcp;
    RuxCsNabroProxyUdpTransport proxy;
    RuxTransportReceiver quiet;
    RuxTransportReceiverConstructBase(&quiet, &kQuiet);
    if (!loop.live || !RuxTcpTransportConstruct(&tcp, RuxSocketTimerLoopGetSocketEngine(&loop.loop),
                                                RuxAllocatorGetDefault()))
    {
        state.SkipWithError("no loop");
        return;
    }
    RuxCsNabroProxyUdpTransportConstruct(
        &proxy, nullptr, RuxTcpTransportGetTransport(&tcp), false, nullptr, sink.Address().c_str(),
        RuxSocketTimerLoopGetTimerManager(&loop.loop), RuxAllocatorGetDefault());
    RuxTransport* transport = RuxCsNabroProxyUdpTransportGetTransport(&proxy);
    RuxTransportAddress any;
    RuxTransportAddressConstructDefault(&any, transport);
    RuxTransportSocket* socket = RuxTransportCreateSocket(transport, &any);
    RuxTransportAddressDestruct(&any);
    RuxTransportConnection* c = nullptr;
    // The sink counts the frames and forwards none, so nothing has to listen on the target port,
    // nor on the address it reports for the created socket.
    if (socket && RuxTransportSocketStart(socket, &quiet))
        c = ConnectionTo(transport, socket, "127.0.0.1:9");
    if (!c)
        state.SkipWithError("no proxy socket");
    else
        rux::bench::Pump(state, sink.datagrams, kWindow, kPacketSize,
                         [&](uint64_t)
                         { return RuxTransportConnectionSend(c, packet.data(), packet.size()); });
    // Taken down from the top: connection, socket, then the loop, so that its thread is at rest
    // before the proxy transport and the TCP transport beneath it are destructed.
    if (c)
        RuxTransportSocketDestroyConnection(socket, c);
    if (socket)
        RuxTransportDestroySocket(transport, socket);
    RuxSocketTimerLoopStop(&loop.loop);
    RuxCsNabroProxyUdpTransportDestruct(&proxy);
    RuxTcpTransportDestruct(&tcp);
}
// Wall-clock time is used because the loop's thread and the sink's thread do part of the work,
// which the benchmark thread's own CPU time would not show.
BENCHMARK(BM_ProxyUdpClientSend)->Iterations(kPackets)->UseRealTime();

void BM_PlainUdpTransportSend(benchmark::State& state)
{
    const std::vector<uint8_t> packet(kPacketSize, 0x5a);
    Loop loop;
    sockaddr_in to;
    const int sink = rux::bench::BoundUdpSocket(&to);
    // A 10 ms receive timeout lets the reader look at done again. Without it recv would block
    // after the last packet and the join would not return.
    timeval tick = {0, 10000};
    setsockopt(sink, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    std::atomic<uint64_t> received{0};
    std::atomic<bool> done{false};
    std::thread reader(
        [&]
        {
            std::vector<uint8_t> buffer(65536);
            while (!done.load(std::memory_order_relaxed))
                if (recv(sink, buffer.data(), buffer.size(), 0) > 0)
                    received.fetch_add(1, std::memory_order_relaxed);
        });
    RuxUdpTransport udp;
    RuxTransportReceiver quiet;
    RuxTransportReceiverConstructBase(&quiet, &kQuiet);
    RuxUdpTransportConstruct(&udp, RuxSocketTimerLoopGetSocketEngine(&loop.loop),
                             RuxAllocatorGetDefault());
    RuxTransport* transport = RuxUdpTransportGetTransport(&udp);
    RuxSocketAddress local;
    // Port 0 leaves the choice of the sending port to the kernel.
    RuxSocketAddressConstructFromCStr(&local, "127.0.0.1:0");
    RuxTransportAddress address;
    RuxTransportAddressConstructFromSocketAddress(&address, transport, &local);
    RuxTransportSocket* socket = RuxTransportCreateSocket(transport, &address);
    RuxTransportAddressDestruct(&address);
    RuxTransportConnection* c = nullptr;
    if (socket && RuxTransportSocketStart(socket, &quiet))
        c = ConnectionTo(transport, socket, "127.0.0.1:" + std::to_string(ntohs(to.sin_port)));
    if (!c)
        state.SkipWithError("no UDP socket");
    else
        rux::bench::Pump(state, received, kWindow, kPacketSize,
                         [&](uint64_t)
                         { return RuxTransportConnectionSend(c, packet.data(), packet.size()); });
    if (c)
        RuxTransportSocketDestroyConnection(socket, c);
    if (socket)
    {
        RuxTransportSocketStop(socket);
        RuxTransportDestroySocket(transport, socket);
    }
    RuxSocketTimerLoopStop(&loop.loop);
    RuxUdpTransportDestruct(&udp);
    // The flag must be set before the join, and the socket stays open until the reader, which
    // still receives on it, has ended.
    done = true;
    reader.join();
    close(sink);
}
BENCHMARK(BM_PlainUdpTransportSend)->Iterations(kPackets)->UseRealTime();
}  // namespace
