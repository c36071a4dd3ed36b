// Bulk throughput through an open web-proxy tunnel: 100 MB per iteration in 16 KB writes over
// squid (no authentication) to a loopback sink that counts what it reads, next to a plain blocking
// TCP client that sends its CONNECT by hand through the same squid to the same sink.
//
// Ours: the web-proxy transport over the TCP transport on one socket/timer loop; the sender keeps
// at most kWindow bytes unread by the sink (the TCP transport refuses to buffer more than 10 MiB).
// squid and the other test peers are started by webproxy-peers.sh into a temporary directory.
//
//   build/bench/bench/RuxCsWebProxy_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxCsWebProxy.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"

namespace
{
constexpr size_t kChunk = 16384;
// Not a multiple of the chunk size: an iteration sends whole chunks until it reaches this many
// bytes, so the first one sends 6104 of them, 100,007,936 bytes.
constexpr uint64_t kBytes = 100 * 1000 * 1000;
constexpr uint64_t kWindow = 4 * 1024 * 1024;

// squid on a free port, started once for the program.
struct Squid
{
    std::string base;
    std::string dir;
    // Stays 0 until the script has started the peers and the port has been read; the benchmarks
    // take 0 as a sign to skip.
    int port = 0;
    Squid()
    {
        char pattern[] = "/tmp/rux-webproxy-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        base = pattern;
        // Set before the script runs, so the destructor also stops and removes what a start that
        // failed halfway left behind. It is empty only if no temporary directory was made.
        dir = base + "/peers";
        // mkdtemp creates the directory with mode 0700, which would keep another user from
        // entering it.
        chmod(base.c_str(), 0755);  // squid runs as the user "proxy"
        const std::string command = std::string("sh ") + RUX_BENCH_PEERS_SCRIPT + " start " + dir +
                                    " " + RUX_BENCH_PKI_SCRIPT + " " + RUX_BENCH_VERIFIER +
                                    " > /dev/null 2>&1";
        if (system(command.c_str()) != 0)
            return;
        // The file holds lines of the form name=port. The prefix looked for is 11 characters long,
        // so "squid-none=3128" leaves "3128". Calling rfind with position 0 matches only at the
        // start of a line.
        std::ifstream ports(dir + "/ports");
        std::string line;
        while (std::getline(ports, line))
            if (line.rfind("squid-none=", 0) == 0)
                port = std::stoi(line.substr(11));
    }
    ~Squid()
    {
        // Without a directory there is nothing to stop, and no removal command is put together.
        if (dir.empty())
            return;
        const std::string command =
            std::string("sh ") + RUX_BENCH_PEERS_SCRIPT + " stop " + dir + "; rm -rf " + base;
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not stop the peers in %s\n", dir.c_str());
    }
};
const Squid g_squid;

// Returns at once if the predicate already holds, and otherwise polls about every 50 microseconds
// until the deadline. A false result means that the time ran out.
template <typename Predicate>
bool WaitFor(Predicate predicate, int seconds = 20)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// A loopback listener that reads and counts every byte of each connection it accepts.
struct Sink
{
    int listener = -1;
    int port = 0;
    std::atomic<uint64_t> received{0};
    std::thread thread;
    Sink()
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // Port 0 lets the kernel choose; the real number is read back before the thread starts, so
        // Address is usable once the constructor is done.
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        thread = std::thread(
            [this]
            {
                // The thread serves one connection until its end of stream and then ends, so a
                // benchmark makes a new Sink for each run and the count starts from 0.
                const int fd = accept(listener, nullptr, nullptr);
                if (fd < 0)
                    return;
                std::vector<uint8_t> buffer(65536);
                ssize_t got;
                while ((got = read(fd, buffer.data(), buffer.size())) > 0)
                    received.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
                close(fd);
            });
    }
    // The shutdown wakes a thread still waiting in accept. If a connection was accepted, the join
    // waits until its other end closes, so a benchmark has to close its tunnel before the Sink
    // goes out of scope.
    ~Sink()
    {
        shutdown(listener, SHUT_RDWR);
        close(listener);
        thread.join();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
};

struct Completion
{
    RuxTransportReceiver base;  // first
    std::atomic<int> completes{0};
    std::atomic<bool> connected{false};
    std::atomic<bool> replied{false};  // a reply arrived (the CONNECT sent by hand)
    // Works only while base is the first member, since the callbacks are given the address of base
    // and cast it back.
    static Completion* Self(RuxTransportReceiver* r) { return reinterpret_cast<Completion*>(r); }
    static void* NewConnection(RuxTransportReceiver*, RuxTransportSocket*, RuxTransportConnection*,
                               RuxTransport*)
    {
        return nullptr;
    }
    static void ConnectComplete(RuxTransportReceiver* r, RuxTransportConnection*, void*, RuxBool ok)
    {
        // Stored before the count is raised, because the waiting thread looks at completes first
        // and then trusts connected.
        Self(r)->connected = ok;
        Self(r)->completes++;
    }
    static void Closed(RuxTransportReceiver*, RuxTransportConnection*, void*) {}
    static void Data(RuxTransportReceiver* r, RuxTransportConnection*, void*, const uint8_t*,
                     size_t, RuxBool, const RuxTransportPacketInfo*)
    {
        // Any data sets the flag, and its content is not looked at. Only the run with the CONNECT
        // sent by hand waits for it.
        Self(r)->replied = true;
    }
    static void Datagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                         RuxTransport*, const RuxTransportAddress*, const RuxTransportPacketInfo*)
    {
    }
    static constexpr RuxTransportReceiverPlugIn kTable = {NewConnection, ConnectComplete, Closed,
                                                          Data, Datagram};
    Completion() { RuxTransportReceiverConstructBase(&base, &kTable); }
    ~Completion() { RuxTransportReceiverDestructBase(&base); }
};

// Sends kBytes per iteration on a connection whose sends go to the sink.
template <typename SendFn>
void Pump(benchmark::State& state, Sink* sink, SendFn send)
{
    const std::vector<uint8_t> chunk(kChunk, 0x5a);
    uint64_t sent = 0;
    for (auto _ : state)
    {
        const uint64_t end = sent + kBytes;
        while (sent < end)
        {
            // Sleeping, not spinning: a spinning sender takes a core from squid, the sink and
            // the transport's engine thread, where a blocking client would wait in the kernel.
            while (sent - sink->received.load(std::memory_order_relaxed) > kWindow)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (!send(chunk.data(), chunk.size()))
            {
                state.SkipWithError("send refused");
                // Leaves before the byte count is reported, so a refused send yields an error and
                // no throughput.
                return;
            }
            sent += chunk.size();
        }
        // Keeps the time until the sink has read the last byte inside the iteration; otherwise
        // data still buffered in the transport or in squid would look delivered.
        if (!WaitFor([&] { return sink->received.load() >= sent; }))
            state.SkipWithError("bytes lost");
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

// Ours through the web-proxy transport, or (byHand) the TCP transport beneath it with the CONNECT
// sent by hand: the difference is what the tunnel layer costs.
void OurThroughSquid(benchmark::State& state, bool byHand)
{
    if (g_squid.port == 0 || !RuxCsWebProxyInitialize())
    {
        state.SkipWithError("set-up failed (squid and the test peers are needed)");
        return;
    }
    {
        // Declared first and so destroyed last, after the connection has been closed below, which
        // is what lets its thread reach the end of the stream. The whole block ends before
        // RuxCsWebProxyUninitialize.
        Sink sink;
        RuxSocketTimerLoop loop;
        RuxSocketTimerLoopConstruct(&loop, "Bench loop", 0, RuxAllocatorGetDefault());
        RuxTcpTransport tcp;
        RuxTcpTransportConstruct(&tcp, RuxSocketTimerLoopGetSocketEngine(&loop),
                                 RuxAllocatorGetDefault());
        // Constructed for both variants, so set-up and teardown are the same; byHand only decides
        // which transport the socket is made on.
        RuxCsWebProxyTransport proxy;
        RuxString proxyText;
        RuxStringConstructCStr(&proxyText, ("127.0.0.1:" + std::to_string(g_squid.port)).c_str(),
                               RuxAllocatorGetDefault());
        RuxCsWebProxyTransportConstruct(&proxy, nullptr, RuxTcpTransportGetTransport(&tcp), false,
                                        nullptr, &proxyText, nullptr, RuxAllocatorGetDefault());
        RuxStringDestruct(&proxyText);
        RuxTransport* transport =
            byHand ? RuxTcpTransportGetTransport(&tcp) : RuxCsWebProxyTransportGetTransport(&proxy);
        Completion completion;
        RuxTransportAddress local, remote;
        RuxTransportAddressConstructDefault(&local, transport);
        RuxTransportSocket* socket = RuxTransportCreateSocket(transport, &local);
        RuxTransportAddressDestruct(&local);
        RuxTransportConnection* c = nullptr;
        if (socket != nullptr && RuxTransportSocketStart(socket, &completion.base))
        {
            // By hand the connection goes to squid, and the sink is named only in the request.
            // Through the web-proxy transport the remote address is the sink itself, since that
            // transport was given squid's address at construction.
            const std::string text =
                byHand ? "127.0.0.1:" + std::to_string(g_squid.port) : sink.Address();
            RuxTransportAddressConstructFromString(&remote, transport, text.c_str(), text.size());
            int32_t status = 0;
            c = RuxTransportSocketCreateConnection(socket, &remote, nullptr, &status);
            RuxTransportAddressDestruct(&remote);
        }
        const std::string request =
            "CONNECT " + sink.Address() + " HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n";
        // The steps run in order and stop at the first failure: connection created, completion
        // reported, result good. By hand, the request is then sent and a reply awaited, so no
        // payload goes out before squid has answered. The other variant has no further step here,
        // as completion already stands for an open tunnel.
        const bool opened =
            c != nullptr && WaitFor([&] { return completion.completes > 0; }) &&
            completion.connected &&
            (!byHand || (RuxTransportConnectionSend(c, request.data(), request.size()) &&
                         WaitFor([&] { return completion.replied.load(); })));
        if (!opened)
            state.SkipWithError("no tunnel");
        else
            Pump(state, &sink,
                 [&](const uint8_t* bytes, size_t n)
                 { return RuxTransportConnectionSend(c, bytes, n); });
        // Each step is guarded by what was really created, so a failed set-up comes through here
        // too. The loop is stopped before the transports are destructed, the upper one first, and
        // is itself destructed last because the TCP transport uses its socket engine.
        if (c != nullptr)
            RuxTransportSocketDestroyConnection(socket, c);
        if (socket != nullptr)
        {
            RuxTransportSocketStop(socket);
            RuxTransportDestroySocket(transport, socket);
        }
        RuxSocketTimerLoopStop(&loop);
        RuxCsWebProxyTransportDestruct(&proxy);
        RuxTcpTransportDestruct(&tcp);
        RuxSocketTimerLoopDestruct(&loop);
    }
    RuxCsWebProxyUninitialize();
}

void BM_OurTunnelThroughSquid(benchmark::State& state)
{
    OurThroughSquid(state, false);
}

void BM_OurTcpTransportThroughSquidByHand(benchmark::State& state)
{
    OurThroughSquid(state, true);
}

void BM_PlainClientThroughSquid(benchmark::State& state)
{
    if (g_squid.port == 0)
    {
        state.SkipWithError("set-up failed (squid and the test peers are needed)");
        return;
    }
    Sink sink;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(g_squid.port));
    const std::string request =
        "CONNECT " + sink.Address() + " HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n";
    std::string reply;
    // A short write of the request counts as failure; the reply then stays empty and the check
    // below reports that there is no tunnel.
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()))
    {
        char buffer[512];
        ssize_t n;
        // The reply may arrive in pieces, so reading goes on until the blank line that ends the
        // header, or until the stream ends. The sink sends nothing back, so no tunnel data can
        // follow the header.
        while (reply.find("\r\n\r\n") == std::string::npos &&
               (n = read(fd, buffer, sizeof buffer)) > 0)
            reply.append(buffer, static_cast<size_t>(n));
    }
    // Matches the code in a status line such as "HTTP/1.1 200 Connection established".
    if (reply.find(" 200 ") == std::string::npos)
        state.SkipWithError("no tunnel");
    else
        Pump(state, &sink,
             [&](const uint8_t* bytes, size_t n)
             {
                 size_t done = 0;
                 // write may take only part of the chunk. If it takes 10000 of 16384 bytes, the
                 // next call offers the other 6384, so true means that the whole chunk went out,
                 // as Pump assumes when it adds to sent.
                 while (done < n)
                 {
                     const ssize_t w = write(fd, bytes + done, n - done);
                     if (w <= 0)
                         return false;
                     done += static_cast<size_t>(w);
                 }
                 return true;
             });
    // Ends the tunnel, so that squid closes its side towards the sink and the sink's thread can
    // finish before the destructor joins it.
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// Three iterations push about 300 MB through one tunnel. Wall-clock time is used because squid,
// the sink and the engine thread work outside the benchmark thread.
BENCHMARK(BM_OurTunnelThroughSquid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OurTcpTransportThroughSquidByHand)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PlainClientThroughSquid)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}  // namespace
