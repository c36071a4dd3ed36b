/*
 * Runs RTCP sessions in tests and records what they do. RtcpEndpoint owns a session and the mutex
 * that session uses; its static callbacks find the endpoint through the session's user data and
 * store datagrams, subpackets and removals together under a second mutex, m. If a link is set,
 * each sent datagram also goes to RtcpLink, which queues it and hands it to the receiving endpoint
 * from a timer callback. Joining two endpoints in both directions takes one link each way. Locks
 * are taken in the order session mutex, then m or the link's mutex, and the last two are not held
 * together.
 */
#pragma once
// Test support for the RTCP session: a session with its mutex and recording callbacks, a delayed
// link that carries one session's RTCP to another through a timer, and RTP header helpers.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "RuxRtcpSession.h"
#include "RuxRtcpTesting.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"

namespace rtptest
{
// Ties a header's construct and destruct calls to a scope. The pointer from Set refers to the
// member, so it is valid while this object lives, and the next Set overwrites what it points to.
class RtpHeader
{
public:
    RtpHeader() { RuxRtpHeaderConstruct(&h_, RuxAllocatorGetDefault()); }
    ~RtpHeader() { RuxRtpHeaderDestruct(&h_); }
    RtpHeader(const RtpHeader&) = delete;
    RtpHeader& operator=(const RtpHeader&) = delete;
    const RuxRtpHeader* Set(uint32_t ssrc, uint16_t seq, uint32_t timestamp = 0)
    {
        h_.ssrc = ssrc;
        h_.sequenceNumber = seq;
        h_.timestamp = timestamp;
        return &h_;
    }

private:
    RuxRtpHeader h_;
};

// Declared ahead because link and endpoint refer to each other; Fire is defined after
// RtcpEndpoint, since it calls a member of it.
class RtcpEndpoint;

// Carries datagrams to a session after a delay, always through a timer (also at 0 ms): a send
// callback runs under the sender's mutex, and a direct call would take the receiver's mutex
// inside it. The timer is started only when no delivery is armed, and disarmed only after the
// callback has delivered, so a start never waits for a callback that waits for a session.
class RtcpLink
{
public:
    RtcpLink(RuxTimerManager* tm, RtcpEndpoint* to, RuxTime delay) : to_(to), delay_(delay)
    {
        RuxTimerConstruct(&timer_, Fire, this, tm);
    }
    // The destructor body runs before the members are destroyed, so the mutex and queue that Fire
    // uses still exist while the timer is destructed.
    ~RtcpLink() { RuxTimerDestruct(&timer_); }
    RtcpLink(const RtcpLink&) = delete;
    RtcpLink& operator=(const RtcpLink&) = delete;
    void Queue(const Bytes& datagram);

private:
    static void Fire(RuxTimer* timer, void* data);

    RuxTimer timer_;
    RtcpEndpoint* to_;
    RuxTime delay_;
    // Guards queue_ and armed_. It is released before datagrams are delivered.
    std::mutex m_;
    // Due time and datagram. The delay is the same for all entries, so the front is treated as the
    // next one due.
    std::deque<std::pair<RuxTime, Bytes>> queue_;
    bool armed_ = false;
};

class RtcpEndpoint
{
public:
    RtcpEndpoint(RuxTimerManager* tm, uint32_t profile = RUX_RTCP_SESSION_AVPF,
                 uint64_t bandwidth = 0, RuxTime regularInterval = RuxTimeFromSeconds(1),
                 RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        // The mutex comes first because the session is given its address; the destructor goes the
        // other way, session before mutex.
        RuxMutexConstruct(&mutex);
        const RuxRtcpSessionCallbacks callbacks{Send, Subpacket, LocalRemoved, RemoteRemoved};
        // Passing this as user data is what lets Of find the endpoint again. A null result leaves
        // constructed false, which makes the destructor skip the session.
        constructed = RuxRtcpSessionConstruct(&session, profile, 1, &callbacks, tm, regularInterval,
                                              90000, bandwidth, this, &mutex, allocator) != nullptr;
        if (constructed)
            RuxRtcpSessionSetAbandonedFeedbackCallback(&session, Abandoned);
    }
    ~RtcpEndpoint()
    {
        if (constructed)
            RuxRtcpSessionDestruct(&session);
        RuxMutexDestruct(&mutex);
    }
    RtcpEndpoint(const RtcpEndpoint&) = delete;
    RtcpEndpoint& operator=(const RtcpEndpoint&) = delete;

    RuxRtcpSession* get() { return &session; }
    // A local member with a CNAME that reports for this endpoint.
    void AddLocal(uint32_t ssrc, const char* cname = "me@example.net")
    {
        EXPECT_TRUE(RuxRtcpSessionSetLocalMemberSdesItem(&session, ssrc, 1, cname));
    }
    void Receive(const Bytes& datagram)
    {
        Buffer b(datagram);
        RuxRtcpSessionRtcpReceived(&session, b.get());
    }
    void RtpIn(uint32_t ssrc, uint16_t seq, uint32_t timestamp = 0)
    {
        RtpHeader h;
        EXPECT_TRUE(RuxRtcpSessionRtpReceived(&session, h.Set(ssrc, seq, timestamp), nullptr));
    }
    void RtpOut(uint32_t ssrc, uint16_t seq, uint32_t timestamp = 0,
                RuxTime captureTime = RUX_TIME_INFINITE)
    {
        RtpHeader h;
        RuxRtcpSessionRtpSent(&session, h.Set(ssrc, seq, timestamp), nullptr, 100, captureTime);
    }
    size_t PendingFeedback()
    {
        // This reads the session's own state, so it takes the session's mutex, whereas the
        // accessors for recorded data take m.
        RuxMutexGuard g(&mutex);
        return RuxVector_RuxRtcpSubpacketSize(&session.pendingFeedback);
    }

    size_t SentCount()
    {
        std::lock_guard<std::mutex> l(m);
        return sent.size();
    }
    Bytes Sent(size_t i)
    {
        std::lock_guard<std::mutex> l(m);
        // Returns a copy, because a callback may grow the vector and move its elements once the
        // lock is gone. An index out of range throws std::out_of_range.
        return sent.at(i);
    }
    RuxTime SentAt(size_t i)
    {
        std::lock_guard<std::mutex> l(m);
        return sentAt.at(i);
    }
    // Copies of the subpackets handed to the owner, in order.
    template <typename F>
    void ForEachReceived(F f)
    {
        // m stays locked while f runs, so f must not call SentCount, ReceivedCount or another
        // accessor that locks m: std::mutex is not recursive.
        std::lock_guard<std::mutex> l(m);
        for (size_t i = 0; i < received.Size(); ++i) f(received.At(i), receivedAt[i]);
    }
    size_t ReceivedCount()
    {
        std::lock_guard<std::mutex> l(m);
        return received.Size();
    }

    RuxMutex mutex;
    RuxRtcpSession session;
    bool constructed = false;
    // Not owned, and read by Send without taking m, so set it before the session starts sending.
    RtcpLink* link = nullptr;  // where sent datagrams go, if anywhere
    std::mutex m;
    std::vector<Bytes> sent;
    std::vector<RuxTime> sentAt;
    Packet received;
    std::vector<RuxTime> receivedAt;
    // These three lists have no accessor; a test that reads them while the session is active has
    // to lock m itself.
    std::vector<uint32_t> localRemoved;
    std::vector<uint32_t> remoteRemoved;
    std::vector<uint32_t> abandoned;
    // Called before m is locked, so the hook can use the accessors that take m.
    std::function<void()> onAbandoned;

private:
    static RtcpEndpoint* Of(RuxRtcpSession* s)
    {
        return static_cast<RtcpEndpoint*>(RuxRtcpSessionGetUserData(s));
    }
    static void Send(RuxRtcpSession* s, const RuxString* packet)
    {
        RtcpEndpoint* e = Of(s);
        const Bytes bytes = Str::BytesOf(packet);
        {
            std::lock_guard<std::mutex> l(e->m);
            e->sent.push_back(bytes);
            e->sentAt.push_back(RuxTimeGetCurrentMonotonicTime());
        }
        // The lock on m has ended by now, so the link's mutex is not taken inside it.
        if (e->link)
            e->link->Queue(bytes);
    }
    static void Subpacket(RuxRtcpSession* s, const RuxRtcpSubpacket* subpacket)
    {
        RtcpEndpoint* e = Of(s);
        std::lock_guard<std::mutex> l(e->m);
        EXPECT_TRUE(RuxRtcpPacketAppendSubpacket(e->received.get(), subpacket));
        // Pushed under the same lock as the subpacket, so both containers keep matching indices
        // for ForEachReceived.
        e->receivedAt.push_back(RuxTimeGetCurrentMonotonicTime());
    }
    static void LocalRemoved(RuxRtcpSession* s, RuxRtpSourceId source)
    {
        std::lock_guard<std::mutex> l(Of(s)->m);
        Of(s)->localRemoved.push_back(source);
    }
    static void RemoteRemoved(RuxRtcpSession* s, RuxRtpSourceId source)
    {
        std::lock_guard<std::mutex> l(Of(s)->m);
        Of(s)->remoteRemoved.push_back(source);
    }
    static void Abandoned(RuxRtcpSession* s, RuxRtpSourceId source)
    {
        RtcpEndpoint* e = Of(s);
        if (e->onAbandoned)
            e->onAbandoned();
        std::lock_guard<std::mutex> l(e->m);
        e->abandoned.push_back(source);
    }
};

inline void RtcpLink::Queue(const Bytes& datagram)
{
    const RuxTime due = RuxTimeGetCurrentMonotonicTime() + delay_;
    {
        std::lock_guard<std::mutex> l(m_);
        queue_.emplace_back(due, datagram);
        // The timer is already armed, and Fire will pick this entry up. With a delay of 50 ms,
        // datagrams queued at 0 and 10 ms are due at 50 and 60: the first starts the timer, the
        // second just waits in the queue.
        if (armed_)
            return;
        armed_ = true;
    }
    // Started after m_ is released, since Fire needs that mutex. armed_ was set under the lock, so
    // a concurrent Queue does not start the timer a second time.
    EXPECT_TRUE(RuxTimerStartAbsolute(&timer_, due));
}

inline void RtcpLink::Fire(RuxTimer* timer, void* data)
{
    RtcpLink* link = static_cast<RtcpLink*>(data);
    std::vector<Bytes> due;
    const RuxTime now = RuxTimeGetCurrentMonotonicTime();
    {
        std::lock_guard<std::mutex> l(link->m_);
        while (!link->queue_.empty() && link->queue_.front().first <= now)
        {
            due.push_back(std::move(link->queue_.front().second));
            link->queue_.pop_front();
        }
    }
    // Delivered without m_ because receiving involves the session's mutex, while Queue takes m_
    // under a sender's mutex. Holding it here could close a deadlock cycle between two endpoints
    // linked both ways.
    for (const Bytes& d : due) link->to_->Receive(d);
    std::lock_guard<std::mutex> l(link->m_);
    // armed_ stayed true during delivery, so a datagram queued meanwhile did not start the timer.
    // The queue is therefore checked again under the lock, and the timer restarted for its front.
    if (link->queue_.empty())
        link->armed_ = false;
    else
        EXPECT_TRUE(RuxTimerStartAbsolute(timer, link->queue_.front().first));
}

// Packet types of a datagram, in order; empty when it does not parse.
inline std::vector<uint32_t> TypesOf(const Bytes& datagram)
{
    Packet p;
    std::vector<uint32_t> types;
    if (!p.Read(datagram))
        return types;
    // A datagram with a sender report, an SDES and a BYE gives 200, 202, 203.
    for (size_t i = 0; i < p.Size(); ++i) types.push_back(p.At(i)->type);
    return types;
}
}  // namespace rtptest
