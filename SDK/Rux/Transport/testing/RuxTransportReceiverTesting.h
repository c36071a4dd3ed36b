#pragma once
// Test support for the socket-based transports: a socket/timer loop owned by a test, and a receiver
// that records every call it gets (with the thread it came on), so tests can wait for calls made on
// the loop thread.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "RuxSocketTimerLoop.h"
#include "RuxTestClock.h"
#include "RuxTransportAddress.h"
#include "RuxTransportPlugIn.h"
#include "RuxTransportTesting.h"

// A running loop for the duration of a test.
struct TestLoop
{
    RuxSocketTimerLoop loop;
    bool ok = false;

    explicit TestLoop(const char* name = "Socket/Timer loop")
    {
        ok = RuxSocketTimerLoopConstruct(&loop, name, 0, RuxAllocatorGetDefault()) != nullptr;
    }
    ~TestLoop()
    {
        if (ok)
            RuxSocketTimerLoopDestruct(&loop);
    }
    RuxSocketEngine* Engine() { return RuxSocketTimerLoopGetSocketEngine(&loop); }
    RuxTimerManager* Timers() { return RuxSocketTimerLoopGetTimerManager(&loop); }
    RuxThread* Thread() { return &loop.thread; }
};

// Records receiver calls. Hooks run on the calling (engine) thread inside the call.
class RecordingReceiver
{
public:
    struct Datagram
    {
        std::string data;
        RuxSocketAddress source;
        RuxTransportPacketInfo info;
        bool terminated;  // a zero byte followed the data
        RuxThread* thread;
    };

    RecordingReceiver()
    {
        RuxTransportReceiverConstructBase(&link_.base, &kTable);
        link_.self = this;
    }
    RecordingReceiver(const RecordingReceiver&) = delete;
    RecordingReceiver& operator=(const RecordingReceiver&) = delete;

    RuxTransportReceiver* Get() { return &link_.base; }

    // Hooks (optional).
    std::function<void*(RuxTransportSocket*, RuxTransportConnection*)> onNewConnection;
    std::function<void(RuxTransportConnection*, bool)> onConnectComplete;
    std::function<void(RuxTransportConnection*, const uint8_t*, size_t)> onData;
    std::function<void(RuxTransportConnection*)> onClosed;

    // Recorded state (read under Lock or through the helpers).
    std::vector<Datagram> datagrams;
    std::string data;  // every ProcessData byte, in order
    std::vector<RuxTransportConnection*> accepted;
    std::vector<bool> completes;
    int closed = 0;
    int dataCalls = 0;
    std::vector<RuxThread*> threads;  // thread of every call
    mutable std::mutex mutex;

    template <typename F>
    auto With(F f) const
    {
        std::lock_guard lock(mutex);
        return f();
    }
    size_t DatagramCount() const
    {
        return With([&] { return datagrams.size(); });
    }
    std::string Data() const
    {
        return With([&] { return data; });
    }
    size_t CompleteCount() const
    {
        return With([&] { return completes.size(); });
    }
    int ClosedCount() const
    {
        return With([&] { return closed; });
    }
    size_t AcceptedCount() const
    {
        return With([&] { return accepted.size(); });
    }
    bool AllOn(RuxThread* thread) const
    {
        return With(
            [&]
            {
                for (RuxThread* t : threads)
                    if (t != thread)
                        return false;
                return true;
            });
    }

private:
    // The receiver base first, then the way back to the recorder.
    struct Link
    {
        RuxTransportReceiver base;
        RecordingReceiver* self;
    };
    static RecordingReceiver* Self(RuxTransportReceiver* r)
    {
        return reinterpret_cast<Link*>(r)->self;
    }
    static void* NewConnection(RuxTransportReceiver* r, RuxTransportSocket* s,
                               RuxTransportConnection* c, RuxTransport*)
    {
        RecordingReceiver* self = Self(r);
        {
            std::lock_guard lock(self->mutex);
            self->accepted.push_back(c);
            self->threads.push_back(RuxThreadGetCurrent());
        }
        return self->onNewConnection ? self->onNewConnection(s, c) : self;
    }
    static void ConnectComplete(RuxTransportReceiver* r, RuxTransportConnection* c, void*,
                                RuxBool connected)
    {
        RecordingReceiver* self = Self(r);
        {
            std::lock_guard lock(self->mutex);
            self->completes.push_back(connected);
            self->threads.push_back(RuxThreadGetCurrent());
        }
        if (self->onConnectComplete)
            self->onConnectComplete(c, connected);
    }
    static void Closed(RuxTransportReceiver* r, RuxTransportConnection* c, void*)
    {
        RecordingReceiver* self = Self(r);
        {
            std::lock_guard lock(self->mutex);
            ++self->closed;
            self->threads.push_back(RuxThreadGetCurrent());
        }
        if (self->onClosed)
            self->onClosed(c);
    }
    static void Data(RuxTransportReceiver* r, RuxTransportConnection* c, void*, const uint8_t* d,
                     size_t n, RuxBool complete, const RuxTransportPacketInfo* info)
    {
        RecordingReceiver* self = Self(r);
        EXPECT_FALSE(complete);
        EXPECT_EQ(info, nullptr);
        {
            std::lock_guard lock(self->mutex);
            self->data.append(reinterpret_cast<const char*>(d), n);
            ++self->dataCalls;
            self->threads.push_back(RuxThreadGetCurrent());
        }
        if (self->onData)
            self->onData(c, d, n);
    }
    static void Datagram_(RuxTransportReceiver* r, RuxTransportSocket*, const uint8_t* d, size_t n,
                          RuxTransport*, const RuxTransportAddress* source,
                          const RuxTransportPacketInfo* info)
    {
        RecordingReceiver* self = Self(r);
        std::lock_guard lock(self->mutex);
        self->datagrams.push_back({std::string(reinterpret_cast<const char*>(d), n),
                                   *RuxTransportAddressGetAddress(source), *info, d[n] == 0,
                                   RuxThreadGetCurrent()});
        self->threads.push_back(RuxThreadGetCurrent());
    }

    static constexpr RuxTransportReceiverPlugIn kTable = {NewConnection, ConnectComplete, Closed,
                                                          Data, Datagram_};
    Link link_;
};
