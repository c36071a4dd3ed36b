/*
 * Runs the ICE module against real loopback sockets but virtual time. IceNetwork owns the loop,
 * the transports and the session, and a test makes timers due by calling Advance. A Stream is
 * constructed on that session from an Addresses vector, collects its gathering reports in its own
 * GatherReports, and is inspected through Candidates, which copies values out under the session's
 * mutex. UdpPeer and Turnserver form the far end and run in real time, one on a thread and the
 * other as a child process. Declare a Stream after its IceNetwork, so that it is destructed while
 * the session still exists.
 */
#pragma once
// Test support of the ICE module's tests: a socket/timer loop with a UDP transport and a session
// on its timer manager, all driven by a test clock; RAII wrappers for streams and address vectors;
// a UDP peer on 127.0.0.1 that records what arrives and may answer Binding requests with a chosen
// mapped address; and a coturn STUN server started and stopped by the test itself.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxIceMediaStreamInternal.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"
#include "RuxUdpTransport.h"

namespace icetest
{
inline RuxAllocator* Alloc()
{
    return RuxAllocatorGetDefault();
}

// Takes effect once a test program registers it with GoogleTest as a global environment. SetUp
// then runs once before the first test, and a fatal failure in it keeps the tests from running.
class IceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxIceInitialize()); }
    void TearDown() override { RuxIceUninitialize(); }
};

inline RuxSocketAddress SocketAddress(const char* text)
{
    RuxSocketAddress address;
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so only
    // compile in functions that return void.
    EXPECT_NE(RuxSocketAddressConstructFromCStr(&address, text), nullptr) << text;
    return address;
}

inline std::string Text(const RuxSocketAddress* address)
{
    char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
    RuxSocketAddressAsStr(address, text, sizeof text);
    return text;
}

inline std::string Foundation(const RuxTransportAddress* address)
{
    const RuxString* foundation = RuxTransportAddressGetFoundation(address);
    // A std::string must not be built from a null pointer, so an address without a foundation
    // needs a replacement here.
    return foundation ? RuxStringCStr(foundation) : "";
}

// A vector of transport addresses (the stream's local addresses).
class Addresses
{
public:
    Addresses() { RuxVector_RuxTransportAddressConstructDefault(&vector_, Alloc()); }
    // Delegates to the default constructor, so vector_ is constructed before the first Add pushes
    // into it.
    Addresses(RuxTransport* transport, std::initializer_list<const char*> texts) : Addresses()
    {
        for (const char* text : texts) Add(transport, text);
    }
    ~Addresses() { RuxVector_RuxTransportAddressDestruct(&vector_); }
    Addresses(const Addresses&) = delete;
    Addresses& operator=(const Addresses&) = delete;

    RuxTransportAddress* Add(RuxTransport* transport, const char* text)
    {
        const RuxSocketAddress socketAddress = SocketAddress(text);
        RuxTransportAddress address;
        RuxTransportAddressConstructFromSocketAddress(&address, transport, &socketAddress);
        RuxVector_RuxTransportAddressPushBack(&vector_, &address);
        RuxTransportAddressDestruct(&address);
        // Points to the vector's own last element, not to the local destructed above, so a test
        // can go on to change the entry that a stream will be constructed from.
        return RuxVector_RuxTransportAddressBack(&vector_);
    }
    RuxVector_RuxTransportAddress* get() { return &vector_; }
    size_t size() const { return RuxVector_RuxTransportAddressSize(&vector_); }
    RuxTransportAddress* at(size_t i) { return RuxVector_RuxTransportAddressAt(&vector_, i); }

private:
    RuxVector_RuxTransportAddress vector_;
};

// The gathering reports of one stream.
struct GatherReports
{
    struct Report
    {
        bool complete;
        bool allValid;
    };
    // Guards reports: the stream calls back on whichever thread finishes gathering, while the test
    // thread reads through Count and Last.
    std::mutex mutex;
    std::vector<Report> reports;

    // Static so that it can serve as a plain callback; userData must be the GatherReports passed
    // when gathering was started. Every report is appended rather than overwriting the one before,
    // so a test can also notice a report made twice.
    static void Callback(RuxIceMediaStream*, bool complete, bool allValid, void* userData)
    {
        auto* self = static_cast<GatherReports*>(userData);
        std::lock_guard lock(self->mutex);
        self->reports.push_back({complete, allValid});
    }
    size_t Count()
    {
        std::lock_guard lock(mutex);
        return reports.size();
    }
    Report Last()
    {
        std::lock_guard lock(mutex);
        // With no report yet the answer is {false, false}, which equals a real report of an
        // incomplete gathering. Check Count to tell the two apart: it is 0 in the first case and
        // at least 1 in the second. The result is a copy, because a later report may move the
        // vector's storage.
        return reports.empty() ? Report{false, false} : reports.back();
    }
};

// A loop thread with its engine and timer manager, a UDP transport on it and a session on its
// timer manager; the clock is virtual from before the loop starts until after it ends.
class IceNetwork
{
public:
    IceNetwork()
    {
        // The loop comes first because both transports work on its socket engine and the session
        // on its timer manager. The first failure skips the remaining steps, so a test has to
        // check ok() before it uses any accessor.
        ok_ = RuxSocketTimerLoopConstruct(&loop_, "IceTestLoop", 0, Alloc()) != nullptr;
        if (!ok_)
            return;
        ok_ = RuxUdpTransportConstruct(&udp_, RuxSocketTimerLoopGetSocketEngine(&loop_), Alloc()) !=
                  nullptr &&
              RuxTcpTransportConstruct(&tcp_, RuxSocketTimerLoopGetSocketEngine(&loop_), Alloc()) !=
                  nullptr;
        ok_ =
            ok_ && RuxIceMultimediaSessionConstruct(&session_, TimerManager(), Alloc()) != nullptr;
    }
    ~IceNetwork()
    {
        if (!ok_)
            return;
        // The order matters. The session goes first, while the loop that drives its timers still
        // exists. The loop is then stopped so that its thread no longer runs when the transports
        // are destructed, and the loop itself goes last because the transports were constructed on
        // its socket engine.
        RuxIceMultimediaSessionDestruct(&session_);
        RuxSocketTimerLoopStop(&loop_);
        RuxTcpTransportDestruct(&tcp_);
        RuxUdpTransportDestruct(&udp_);
        RuxSocketTimerLoopDestruct(&loop_);
    }
    IceNetwork(const IceNetwork&) = delete;
    IceNetwork& operator=(const IceNetwork&) = delete;

    bool ok() const { return ok_; }
    RuxIceMultimediaSession* session() { return &session_; }
    RuxTransport* udp() { return RuxUdpTransportGetTransport(&udp_); }
    RuxTransport* tcp() { return RuxTcpTransportGetTransport(&tcp_); }
    RuxTimerManager* TimerManager() { return RuxSocketTimerLoopGetTimerManager(&loop_); }
    RuxTestClock& clock() { return clock_; }

    // Advances the virtual clock and waits until the loop thread has handled everything due: it
    // went round (timers first) and waits for its sockets again.
    void Advance(RuxTime delta)
    {
        // Must be read before the clock moves. If the count is 7 here and the advance causes round
        // 8, the wait below ends because 8 > 7. Read after the advance, it could already be 8, and
        // the wait would need a ninth round that nothing may trigger.
        const uint64_t before = RuxSocketTimerLoopGetEngineStepCount(&loop_);
        clock_.Advance(delta);
        EXPECT_TRUE(RuxTestWaitFor(
            [&]
            {
                // Both conditions are needed. The waiting state alone may still be the wait the
                // loop was in before the clock moved, and a higher count alone need not mean that
                // the loop is idle again.
                if (RuxSocketTimerLoopGetEngineStepCount(&loop_) <= before)
                    return false;
                // The loop thread changes the state, so it is read under the engine's mutex, which
                // is held just for this one read.
                RuxPlainMutexLock(&loop_.engine.mutex);
                const bool waiting = loop_.engine.state == RUX_SOCKET_ENGINE_WAITING_;
                RuxPlainMutexUnlock(&loop_.engine.mutex);
                return waiting;
            }));
    }
    void AdvanceMs(uint64_t ms) { Advance(RuxTimeFromMilliseconds(ms)); }
    // Runs f with the session's mutex held.
    template <typename F>
    auto Locked(F f)
    {
        RuxMutexLock(&session_.mutex);
        // The destructor unlocks after the return value has been constructed, and also when f
        // throws. The plain auto return type makes the result a value, so f cannot hand out a
        // reference to guarded data by accident; a pointer it returns is still unprotected.
        struct Unlock
        {
            RuxMutex* m;
            ~Unlock() { RuxMutexUnlock(m); }
        } unlock{&session_.mutex};
        return f();
    }

private:
    // As a member it outlasts the loop: members are constructed before the constructor's body
    // builds the loop and destroyed after the destructor's body has taken it down.
    RuxTestClock clock_;
    RuxSocketTimerLoop loop_{};
    RuxUdpTransport udp_{};
    RuxTcpTransport tcp_{};
    RuxIceMultimediaSession session_{};
    bool ok_ = false;
};

// A stream destructed with its owner.
class Stream
{
public:
    Stream(RuxIceMultimediaSession* session, uint64_t components, Addresses& addresses)
    {
        ok_ = RuxIceMediaStreamConstruct(&stream_, components, session, addresses.get(), nullptr,
                                         nullptr, this, Alloc()) != nullptr;
    }
    ~Stream()
    {
        if (ok_)
            RuxIceMediaStreamDestruct(&stream_);
    }
    // The stream was given this object's address, and gathering is given the address of reports,
    // so a Stream has to stay where it was constructed.
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    bool ok() const { return ok_; }
    RuxIceMediaStream* get() { return &stream_; }
    bool StartGathering()
    {
        // The user data has to be exactly &reports, since Callback casts it back to GatherReports
        // without a check.
        return RuxIceMediaStreamStartAddressGathering(&stream_, GatherReports::Callback, &reports);
    }
    // Ends the stream before its owner goes out of scope. Clearing ok_ keeps the destructor, or a
    // second call, from destructing it again. The reports belong to this object and stay readable
    // afterwards.
    void Destruct()
    {
        if (ok_)
            RuxIceMediaStreamDestruct(&stream_);
        ok_ = false;
    }

    GatherReports reports;

private:
    RuxIceMediaStream stream_{};
    bool ok_ = false;
};

// The local candidates of a component as plain values (read under the session's mutex).
struct CandidateView
{
    int32_t type;
    int32_t state;
    bool inProgress;
    bool isDefault;
    std::string foundation;
    uint32_t priority;
    std::string address;
    std::string related;
    int32_t connectionMode;  // 0: none
    // The live object, unlike the copied fields above. Reading through it needs the session's
    // mutex again, and the pointer is of no use once the stream has destructed the candidate.
    RuxIceLocalCandidate* candidate;
};

inline std::vector<CandidateView> Candidates(IceNetwork& net, RuxIceMediaStream* s,
                                             uint64_t componentNum)
{
    // The strings are built while the mutex is held, so the result stays usable after it is
    // released, even if the stream changes meanwhile. Entries follow the order of the component's
    // list.
    return net.Locked(
        [&]
        {
            std::vector<CandidateView> out;
            RuxList_RuxIceLocalCandidate* list =
                &RuxIceMediaStreamGetLocalCandidateList(s, componentNum)->candidates;
            for (auto it = RuxList_RuxIceLocalCandidateBegin(list);
                 !RuxListIteratorEqual(it, RuxList_RuxIceLocalCandidateEnd(list));
                 RuxListIteratorIncrement(&it))
            {
                RuxIceLocalCandidate* c = RuxListIteratorValue(it);
                const RuxSocketAddress* a = RuxTransportAddressGetAddress(&c->address);
                const RuxSocketAddress* r = RuxTransportAddressGetRelatedAddress(&c->address);
                const uint32_t* p = RuxTransportAddressGetPriority(&c->address);
                const int32_t* m = RuxTransportAddressGetConnectionMode(&c->address);
                // Optional values are flattened: a missing priority and a missing connection mode
                // both become 0, so a view cannot tell a missing value from one that was set to 0.
                out.push_back({RuxIceLocalCandidateGetType(c), RuxIceLocalCandidateGetState(c),
                               c->inProgress, RuxTransportAddressIsDefault(&c->address),
                               Foundation(&c->address), p ? *p : 0, a ? Text(a) : "",
                               r ? Text(r) : "", m ? *m : 0, c});
            }
            return out;
        });
}

// A UDP socket on 127.0.0.1 served by a thread of its own: it records every datagram and answers
// Binding requests with XOR-MAPPED-ADDRESS `mapped` while one is set (else it stays silent).
class UdpPeer
{
public:
    UdpPeer()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Zero-initialised, so the port to bind is 0 and the system picks a free one; getsockname
        // then reads back which. On failure port_ stays 0 and no thread starts, which a test can
        // see from port().
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        port_ = ntohs(a.sin_port);
        // Started last, when port_ is set and every member is constructed, because Serve uses them
        // at once.
        thread_ = std::thread([this] { Serve(); });
    }
    ~UdpPeer()
    {
        // Stop, join, close, in this order: closing the descriptor first would let Serve poll a
        // number that is closed or already reused for another file.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    uint16_t port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    void Answer(const char* mapped)
    {
        std::lock_guard lock(mutex_);
        // A std::string cannot be assigned from a null pointer, so null is replaced first. The new
        // setting applies from the next datagram handled.
        mapped_ = mapped ? mapped : "";
    }
    // Requests are answered with this error response instead (reason bytes as given).
    void AnswerError(uint16_t code, const std::string& reason)
    {
        // A nonzero code takes precedence over a mapped address set through Answer, and code 0
        // lets that address be used again.
        std::lock_guard lock(mutex_);
        errorCode_ = code;
        errorReason_ = reason;
    }
    size_t Requests()
    {
        std::lock_guard lock(mutex_);
        // Counts each request datagram that parses, so retransmissions count too. The count rises
        // before the response is sent, so a test that sees it must not assume that the response
        // has arrived.
        return requests_;
    }
    // XOR-MAPPED-ADDRESS texts of the Binding indications received.
    std::vector<std::string> Indications()
    {
        std::lock_guard lock(mutex_);
        return indications_;
    }

private:
    void Serve()
    {
        uint8_t bytes[2048];
        while (!stop_)
        {
            pollfd p{fd_, POLLIN, 0};
            // The 10 ms timeout lets the loop look at stop_ again on a quiet socket; without it
            // the destructor's join could wait forever.
            if (poll(&p, 1, 10) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                recvfrom(fd_, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0)
                Handle(bytes, static_cast<size_t>(n), from);
        }
    }

    void Handle(const uint8_t* bytes, size_t n, const sockaddr_in& from)
    {
        RuxDataBuffer received;
        RuxDataBufferConstruct(&received, n, Alloc());
        RuxDataBufferWriteBytes(&received, bytes, n);
        RuxStunMessage message;
        int32_t errorResponse = 0;
        if (!RuxStunMessageConstructFromBuffer(&message, &received, true, &errorResponse, Alloc()))
        {
            // No message was constructed, so only the buffer is destructed. Such a datagram leaves
            // no trace in the counters.
            RuxDataBufferDestruct(&received);
            return;
        }
        std::string mapped;
        uint16_t errorCode = 0;
        std::string errorReason;
        {
            // Takes one consistent snapshot, so a code is never paired with the reason of another
            // AnswerError call. The response is built and sent after the lock is released, which
            // keeps the test's calls from waiting for it.
            std::lock_guard lock(mutex_);
            errorCode = errorCode_;
            errorReason = errorReason_;
            if (RuxStunMessageGetClass(&message) == RUX_STUN_MESSAGE_CLASS_Request)
                ++requests_;
            else if (RuxStunMessageGetClass(&message) == RUX_STUN_MESSAGE_CLASS_Indication)
                indications_.push_back(XorMapped(&message));
            mapped = mapped_;
        }
        if (RuxStunMessageGetClass(&message) == RUX_STUN_MESSAGE_CLASS_Request && errorCode)
            RespondError(&message, errorCode, errorReason, from);
        else if (RuxStunMessageGetClass(&message) == RUX_STUN_MESSAGE_CLASS_Request &&
                 !mapped.empty())
            Respond(&message, mapped, from);
        RuxStunMessageDestruct(&message);
        RuxDataBufferDestruct(&received);
    }

    static std::string XorMapped(const RuxStunMessage* message)
    {
        const RuxVector_RuxStunAttribute* attributes = RuxStunMessageGetAttributes(message);
        for (size_t i = 0; i < RuxVector_RuxStunAttributeSize(attributes); ++i)
        {
            const RuxStunAttribute* a = RuxVector_RuxStunAttributeAtConst(attributes, i);
            if (RuxStunAttributeGetType(a) == RUX_STUN_ATTRIBUTE_TYPE_XorMappedAddress)
                return Text(RuxStunAttributeGetSocketAddress(a));
        }
        return "";
    }

    void Respond(const RuxStunMessage* request, const std::string& mapped, const sockaddr_in& to)
    {
        RuxStunMessage response;
        RuxStunMessageConstructResponse(&response, RUX_STUN_MESSAGE_CLASS_SuccessResponse, request,
                                        Alloc());
        const RuxSocketAddress address = SocketAddress(mapped.c_str());
        RuxStunAttribute attribute;
        // The transaction id is part of the encoding: STUN XORs an IPv6 address with the magic
        // cookie followed by this id, and an IPv4 address with the cookie alone. It has to be the
        // id that the response carries.
        RuxStunAttributeConstructXorMappedAddress(
            &attribute, &address, RuxStunMessageGetTransactionId(&response), Alloc());
        Send(&response, &attribute, to);
    }

    void RespondError(const RuxStunMessage* request, uint16_t code, const std::string& reason,
                      const sockaddr_in& to)
    {
        RuxStunMessage response;
        RuxStunMessageConstructResponse(&response, RUX_STUN_MESSAGE_CLASS_ErrorResponse, request,
                                        Alloc());
        RuxStunAttribute attribute;
        // The reason is passed with its length, so a test can include zero bytes or invalid text.
        RuxStunAttributeConstructErrorCode(&attribute, code, reason.data(), reason.size(), Alloc());
        Send(&response, &attribute, to);
    }

    // Sends the response with the attribute, and destructs both.
    void Send(RuxStunMessage* response, RuxStunAttribute* attribute, const sockaddr_in& to)
    {
        RuxStunMessageAddAttribute(response, attribute);
        RuxStunAttributeDestruct(attribute);
        RuxDataBuffer wire;
        RuxDataBufferConstruct(&wire, 0, Alloc());
        // If encoding fails nothing is sent, and the stream under test sees the same as for a lost
        // datagram: silence.
        if (RuxStunMessageEncode(response, &wire, Alloc()))
            sendto(fd_, RuxDataBufferGetData(&wire), RuxDataBufferGetLength(&wire), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        RuxDataBufferDestruct(&wire);
        RuxStunMessageDestruct(response);
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Guards the settings and records declared below it. fd_ and port_ need no lock, since they
    // are set before the thread starts and fd_ is closed only after the join.
    std::mutex mutex_;
    std::string mapped_;
    uint16_t errorCode_ = 0;
    std::string errorReason_;
    size_t requests_ = 0;
    std::vector<std::string> indications_;
};

// coturn's turnserver as a STUN-only server on 127.0.0.1, started and stopped by the test.
class Turnserver
{
public:
    Turnserver()
    {
        port_ = RuxTestFreePort();
        if (port_ == 0)
            return;
        const std::string portText = std::to_string(port_);
        // With -n the server reads no configuration file, so its behaviour does not depend on what
        // is installed on the machine. The remaining options leave plain UDP on loopback as the
        // way in.
        std::vector<std::string> arguments = {"turnserver",
                                              "-n",
                                              "--stun-only",
                                              "--listening-ip=127.0.0.1",
                                              "--listening-port=" + portText,
                                              "--no-tcp",
                                              "--no-tls",
                                              "--no-dtls",
                                              "--no-cli",
                                              "--no-stdout-log",
                                              "--log-file=/dev/null",
                                              "--simple-log",
                                              "--no-software-attribute"};
        pid_ = SpawnWithOutput(arguments, "/dev/null");
        // A positive pid only tells that a child exists. The server counts as ready once it has
        // really answered on its port.
        if (pid_ > 0)
            ready_ = WaitUntilAnswering();
    }
    ~Turnserver()
    {
        // This check must stay: kill with -1 would signal every process the user is allowed to
        // signal, and 0 the test's own process group.
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits until the child has really ended, so that no zombie process is left behind.
        waitpid(pid_, &status, 0);
    }
    Turnserver(const Turnserver&) = delete;
    Turnserver& operator=(const Turnserver&) = delete;

    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }

private:
    // Sends a plain Binding request every 100 ms (real time) until a response comes, for 10 s.
    bool WaitUntilAnswering()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port_);
        const uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1,  2,
                                     3,    4,    5,    6,    7,    8,    9,    10,   11, 12};
        bool answered = false;
        for (int attempt = 0; attempt < 100 && !answered; ++attempt)
        {
            int status = 0;
            // Notices a server that exits early, for example because it could not start, and ends
            // the wait at once. This call has already reaped the child, so pid_ is reset to keep
            // the destructor from signalling a number the system may have given to another
            // process.
            if (waitpid(pid_, &status, WNOHANG) == pid_)
            {
                pid_ = -1;
                break;
            }
            // A datagram that arrives before the server has bound its port is lost, so each
            // attempt sends again. A late reply to an earlier attempt counts as well, because all
            // of them use the same socket.
            sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            pollfd p{fd, POLLIN, 0};
            uint8_t reply[512];
            // The reply is not parsed: any datagram at least as long as the 20-byte request is
            // taken as the answer.
            answered = poll(&p, 1, 100) > 0 && recv(fd, reply, sizeof reply, 0) >= 20;
        }
        close(fd);
        return answered;
    }

    uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool ready_ = false;
};
}  // namespace icetest
