// Bulk throughput of the conference-server TLS transport on 127.0.0.1, next to a plain OpenSSL
// client and server on socket BIOs in the same program: 100 MB per iteration from client to
// server in 16 KB writes, TLS 1.3 with TLS_AES_128_GCM_SHA256 on both pairs (set through the
// process's OpenSSL configuration, which every context of both pairs reads).
//
// Ours: a TLS client over the TCP transport on one socket/timer loop, a TLS listener over another
// transport on a second loop; the sender keeps at most kWindow bytes unread (the TCP transport
// refuses to buffer more than 10 MiB). Plain: a blocking SSL_write loop on the benchmark thread,
// a blocking SSL_read loop on a thread of its own. The certificate is a self-signed P-256 one made
// with the openssl command.
//
//   build/bench/bench/RuxCsTls_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RuxCsTls.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTestFreePort.h"

namespace
{
// 16384 bytes is the most plaintext one TLS record can hold, so a write fills one record.
constexpr size_t kChunk = 16384;
// Whole chunks are sent, so an iteration runs slightly past this figure: the first one takes 6104
// chunks, 100,007,936 bytes. The throughput is worked out from the bytes really sent.
constexpr uint64_t kBytes = 100 * 1000 * 1000;
constexpr uint64_t kWindow = 4 * 1024 * 1024;
const char* const kSuite = "TLS_AES_128_GCM_SHA256";

// The working directory with the configuration, certificate and key; made before anything
// touches OpenSSL (static initialisation, before main).
struct Files
{
    std::string dir;
    bool ok = false;
    // Each early return leaves ok false, and the benchmarks that need the files then skip with an
    // error instead of running.
    Files()
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/rux-tls-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        dir = pattern;
        FILE* f = fopen(Path("openssl.cnf").c_str(), "w");
        if (f == nullptr)
            return;
        // The sections lead from openssl_conf through ssl_conf to system_default, whose settings
        // OpenSSL applies to each new SSL_CTX. Ciphersuites governs TLS 1.3 only; the suites of
        // older versions have a setting of their own.
        fprintf(f,
                "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
                "[tls]\nCiphersuites = %s\n",
                kSuite);
        fclose(f);
        // OpenSSL reads its configuration once, when it initialises itself, so the variable has to
        // be set before the first use in this process. The openssl command started below inherits
        // it as well.
        setenv("OPENSSL_CONF", Path("openssl.cnf").c_str(), 1);
        // The certificate is self-signed, so the same file serves as the server's certificate and
        // as the client's trust anchor. The alternative name matches the address the clients
        // connect to, and -nodes leaves the key without a passphrase, so loading it asks for
        // nothing.
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
            "-subj /CN=bench -addext subjectAltName=IP:127.0.0.1 -keyout " +
            Path("key.pem") + " -out " + Path("cert.pem") + " 2>/dev/null";
        ok = system(command.c_str()) == 0;
    }
    ~Files()
    {
        // rmdir removes only an empty directory, so the files have to go first.
        for (const char* name : {"openssl.cnf", "key.pem", "cert.pem"}) unlink(Path(name).c_str());
        rmdir(dir.c_str());
    }
    std::string Path(const char* name) const { return dir + "/" + name; }
};
const Files g_files;

// Tests the predicate before the clock, so a condition that already holds returns without a sleep.
// Otherwise it polls about every 50 microseconds, and a wait inside a timed iteration may add
// about that much. False means that the deadline passed.
template <typename Predicate>
bool WaitFor(Predicate predicate, int seconds = 10)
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

struct String
{
    RuxString s;
    explicit String(const std::string& text)
    {
        RuxStringConstructCStr(&s, text.c_str(), RuxAllocatorGetDefault());
    }
    ~String() { RuxStringDestruct(&s); }
    // Lets &cert be handed straight to a function that takes a const RuxString*. Taking the
    // address of a String therefore gives the inner string, not the wrapper.
    const RuxString* operator&() const { return &s; }
};

// Counts what the listener's connection receives; keeps the accepted connection.
struct Counter
{
    RuxTransportReceiver base;  // first
    std::atomic<uint64_t> received{0};
    std::atomic<RuxTransportConnection*> accepted{nullptr};
    std::atomic<int> completes{0};
    std::atomic<bool> connected{false};

    // The callbacks receive a pointer to base. The cast gives back the Counter only because base
    // sits at offset 0; a field put before it would break each callback that uses Self.
    static Counter* Self(RuxTransportReceiver* r) { return reinterpret_cast<Counter*>(r); }
    static void* NewConnection(RuxTransportReceiver* r, RuxTransportSocket*,
                               RuxTransportConnection* c, RuxTransport*)
    {
        // Kept so that the benchmark can tell when the listener has its connection, and can
        // destroy it at the end.
        Self(r)->accepted = c;
        return r;
    }
    static void ConnectComplete(RuxTransportReceiver* r, RuxTransportConnection*, void*, RuxBool ok)
    {
        // The result is stored before the count goes up. A waiter polls completes and then reads
        // connected, so it must not see the count without the result.
        Self(r)->connected = ok;
        Self(r)->completes++;
    }
    static void Closed(RuxTransportReceiver*, RuxTransportConnection*, void*) {}
    static void Data(RuxTransportReceiver* r, RuxTransportConnection*, void*, const uint8_t*,
                     size_t n, RuxBool, const RuxTransportPacketInfo*)
    {
        Self(r)->received.fetch_add(n, std::memory_order_relaxed);
    }
    static void Datagram(RuxTransportReceiver*, RuxTransportSocket*, const uint8_t*, size_t,
                         RuxTransport*, const RuxTransportAddress*, const RuxTransportPacketInfo*)
    {
    }
    static constexpr RuxTransportReceiverPlugIn kTable = {NewConnection, ConnectComplete, Closed,
                                                          Data, Datagram};
    Counter() { RuxTransportReceiverConstructBase(&base, &kTable); }
    ~Counter() { RuxTransportReceiverDestructBase(&base); }
};

// One side of ours: a loop, TCP below, TLS above (unless plain), one socket.
struct Side
{
    RuxSocketTimerLoop loop;
    RuxTcpTransport tcp;
    RuxCsTlsTransport tls;
    bool secure;
    RuxTransport* transport;
    RuxTransportSocket* socket = nullptr;
    Counter counter;

    // Both transports are constructed even when secure is false; the flag only chooses which of
    // them the socket is made on. That lets one destructor serve both kinds. The order matters:
    // TCP needs the loop's socket engine, and TLS needs the TCP transport.
    Side(const char* name, bool secure) : secure(secure)
    {
        RuxSocketTimerLoopConstruct(&loop, name, 0, RuxAllocatorGetDefault());
        RuxTcpTransportConstruct(&tcp, RuxSocketTimerLoopGetSocketEngine(&loop),
                                 RuxAllocatorGetDefault());
        RuxCsTlsTransportConstruct(&tls, nullptr, RuxTcpTransportGetTransport(&tcp), nullptr,
                                   RuxAllocatorGetDefault());
        transport =
            secure ? RuxCsTlsTransportGetTransport(&tls) : RuxTcpTransportGetTransport(&tcp);
    }
    ~Side()
    {
        // The socket belongs to the chosen transport and is null if Open failed or was not called.
        // It is destroyed while the loop still runs.
        if (socket != nullptr)
        {
            RuxTransportSocketStop(socket);
            RuxTransportDestroySocket(transport, socket);
        }
        RuxSocketTimerLoopStop(&loop);  // no callback may run while the transports go
        RuxCsTlsTransportDestruct(&tls);
        RuxTcpTransportDestruct(&tcp);
        RuxSocketTimerLoopDestruct(&loop);
    }
    // A listener on 127.0.0.1:port with the certificate, or a client that trusts it.
    bool Open(bool listener, uint16_t port)
    {
        RuxTransportAddress local;
        const std::string text = "127.0.0.1:" + std::to_string(port);
        // The client takes the transport's default address and ignores port, which its caller
        // passes as 0.
        if (listener)
            RuxTransportAddressConstructFromString(&local, transport, text.c_str(), text.size());
        else
            RuxTransportAddressConstructDefault(&local, transport);
        const String cert(g_files.Path("cert.pem"));
        const String key(listener ? g_files.Path("key.pem") : "");
        // Without TLS the call is skipped and counts as success. With it, the listener passes the
        // certificate as its own together with the key, while the client passes no certificate of
        // its own and gives the same file in the later argument, as the one to trust.
        const bool ok = !secure || RuxCsTlsTransportAddressSetTlsInfo(
                                       &local, listener ? &cert : nullptr, &key, nullptr,
                                       listener ? nullptr : &cert, false, true);
        socket = ok ? RuxTransportCreateSocket(transport, &local) : nullptr;
        RuxTransportAddressDestruct(&local);
        // If the start fails, the socket stays in the field and the destructor of Side destroys
        // it.
        return socket != nullptr && RuxTransportSocketStart(socket, &counter.base);
    }
};

void OurClientToOurListener(benchmark::State& state, bool secure)
{
    if (!g_files.ok || !RuxCsTlsInitialize())
    {
        state.SkipWithError("set-up failed (the openssl command is needed)");
        return;
    }
    {
        // The inner block makes both sides go before RuxCsTlsUninitialize runs. Being declared
        // second, the client is destroyed first.
        Side server("Bench server", secure);
        Side client("Bench client", secure);
        const uint16_t port = RuxTestFreePort();
        RuxTransportConnection* c = nullptr;
        // The order of the two calls matters: the listener must be open before the client tries to
        // connect.
        if (server.Open(true, port) && client.Open(false, 0))
        {
            RuxTransportAddress remote;
            const std::string text = "127.0.0.1:" + std::to_string(port);
            RuxTransportAddressConstructFromString(&remote, client.transport, text.c_str(),
                                                   text.size());
            int32_t connectState = 0;
            c = RuxTransportSocketCreateConnection(client.socket, &remote, nullptr, &connectState);
            RuxTransportAddressDestruct(&remote);
        }
        // The two sides run on separate loops, so the client may report completion before the
        // listener's callback has stored its connection. Both are awaited before any byte is sent.
        if (c == nullptr || !WaitFor([&] { return client.counter.completes > 0; }) ||
            !client.counter.connected ||
            !WaitFor([&] { return server.counter.accepted != nullptr; }))
        {
            state.SkipWithError("no TLS connection");
        }
        else
        {
            const std::vector<uint8_t> chunk(kChunk, 0x5a);
            uint64_t sent = 0;
            for (auto _ : state)
            {
                const uint64_t end = sent + kBytes;
                while (sent < end)
                {
                    // The sender tests before each chunk, so at most the window plus one chunk is
                    // unread: 4,194,304 + 16,384 bytes. Since sent has been raised for the chunks
                    // already handed over, received cannot exceed it and the unsigned difference
                    // does not wrap.
                    while (sent - server.counter.received.load(std::memory_order_relaxed) > kWindow)
                        std::this_thread::yield();
                    if (!RuxTransportConnectionSend(c, chunk.data(), chunk.size()))
                    {
                        state.SkipWithError("send refused");
                        break;
                    }
                    sent += chunk.size();
                }
                // Part of the timed iteration: the clock stops when the listener has the last
                // byte, not when the sender has merely queued it.
                if (!WaitFor([&] { return server.counter.received.load() >= sent; }))
                    state.SkipWithError("bytes lost");
            }
            state.SetBytesProcessed(static_cast<int64_t>(sent));
        }
        // Connections go before the sockets they belong to, which the destructors of the two sides
        // destroy at the end of this block.
        if (c != nullptr)
            RuxTransportSocketDestroyConnection(client.socket, c);
        if (RuxTransportConnection* a = server.counter.accepted.load())
            RuxTransportSocketDestroyConnection(server.socket, a);
    }
    RuxCsTlsUninitialize();
}

void BM_OurTlsClientToOurListener(benchmark::State& state)
{
    OurClientToOurListener(state, true);
}

// The same loops and TCP transport without the TLS layer: what the transport below costs.
void BM_OurTcpClientToOurListenerWithoutTls(benchmark::State& state)
{
    OurClientToOurListener(state, false);
}

// ---- Plain OpenSSL on socket BIOs ----

SSL_CTX* Context(bool server)
{
    SSL_CTX* ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    if (server)
    {
        SSL_CTX_use_certificate_file(ctx, g_files.Path("cert.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, g_files.Path("key.pem").c_str(), SSL_FILETYPE_PEM);
    }
    else
    {
        SSL_CTX_load_verify_locations(ctx, g_files.Path("cert.pem").c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    return ctx;
}

void BM_PlainOpenSslClientToServer(benchmark::State& state)
{
    if (!g_files.ok)
    {
        state.SkipWithError("set-up failed (the openssl command is needed)");
        return;
    }
    SSL_CTX* serverContext = Context(true);
    SSL_CTX* clientContext = Context(false);
    // The socket listens before the reader thread starts, so the kernel can complete the client's
    // TCP connect before accept is called. The TLS handshake does need both threads, since each
    // side waits for the other's messages.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);

    std::atomic<uint64_t> received{0};
    std::thread reader(
        [&]
        {
            const int fd = accept(listener, nullptr, nullptr);
            SSL* ssl = SSL_new(serverContext);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1)
            {
                std::vector<uint8_t> buffer(kChunk);
                int got;
                // Ends on a close notification, an end of stream or an error, which all give a
                // result of 0 or less.
                while ((got = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()))) > 0)
                    received.fetch_add(static_cast<uint64_t>(got), std::memory_order_relaxed);
            }
            SSL_free(ssl);
            close(fd);
        });
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    SSL* ssl = SSL_new(clientContext);
    SSL_set_fd(ssl, fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || SSL_connect(ssl) != 1)
    {
        state.SkipWithError("no TLS connection");
    }
    else
    {
        // Shows the version and suite really negotiated, so a reader of the results can see
        // whether the configuration took effect.
        state.SetLabel(std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl));
        const std::vector<uint8_t> chunk(kChunk, 0x5a);
        uint64_t sent = 0;
        for (auto _ : state)
        {
            const uint64_t end = sent + kBytes;
            for (; sent < end; sent += chunk.size())
                if (SSL_write(ssl, chunk.data(), static_cast<int>(chunk.size())) <= 0)
                {
                    state.SkipWithError("write failed");
                    break;
                }
            if (!WaitFor([&] { return received.load() >= sent; }))
                state.SkipWithError("bytes lost");
        }
        state.SetBytesProcessed(static_cast<int64_t>(sent));
        // Sends the close notification that lets the reader's SSL_read return 0.
        SSL_shutdown(ssl);
    }
    // SSL_set_fd does not hand over the descriptor, so it is still closed here by hand. The reader
    // must be joined before the listener is closed and the server's context is freed, because it
    // uses both.
    SSL_free(ssl);
    shutdown(fd, SHUT_RDWR);
    close(fd);
    reader.join();
    close(listener);
    SSL_CTX_free(clientContext);
    SSL_CTX_free(serverContext);
}

// Three iterations move about 300 MB over one connection. Wall-clock time is measured since the
// receiving side works on another thread.
BENCHMARK(BM_OurTlsClientToOurListener)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_OurTcpClientToOurListenerWithoutTls)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PlainOpenSslClientToServer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
}  // namespace
