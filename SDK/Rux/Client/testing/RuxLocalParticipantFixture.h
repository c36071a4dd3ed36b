#pragma once
// The local-participant test fixture: a participant on a scripted signaling stack, its media
// session on the in-memory network under the test clock, its memory from a test allocator (checked
// at the end), the interface list it sees given by the test, and every application callback it
// makes recorded.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "RuxClient.h"
#include "RuxClientSessionTesting.h"
#include "RuxLocalParticipant.h"
#include "RuxLocalParticipantTesting.h"
#include "RuxMemoryTransport.h"
#include "RuxScriptedSignaling.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTimerLoop.h"
#include "RuxTransportManager.h"

namespace lptest
{
// One interface of the list the participant enumerates.
struct Interface
{
    std::string name;
    std::vector<uint8_t> mac;
    std::string ipv4;  // "" for an entry without address
};

// The list every enumeration answers, and how often the participant asked.
struct InterfaceScript
{
    std::mutex mutex;
    bool fail = false;
    std::vector<Interface> interfaces;
    int calls = 0;
};

inline InterfaceScript& Interfaces()
{
    static InterfaceScript script;
    return script;
}

inline bool EnumerateScripted(RuxVector_RuxNetworkInterface* out, RuxAllocator* allocator)
{
    InterfaceScript& script = Interfaces();
    std::lock_guard lock(script.mutex);
    ++script.calls;
    if (script.fail)
        return false;
    for (const Interface& i : script.interfaces)
    {
        RuxSocketAddress address;
        uint8_t bytes[4] = {0, 0, 0, 0};
        if (!i.ipv4.empty())
            sscanf(i.ipv4.c_str(), "%hhu.%hhu.%hhu.%hhu", &bytes[0], &bytes[1], &bytes[2],
                   &bytes[3]);
        RuxSocketAddressConstructV4(&address, bytes, 0);
        RuxNetworkInterface entry;
        if (!RuxNetworkInterfaceConstruct(&entry, i.name.c_str(),
                                          i.ipv4.empty() ? nullptr : &address,
                                          i.name == "lo" ? RUX_NETWORK_INTERFACE_KIND_LOOPBACK
                                                         : RUX_NETWORK_INTERFACE_KIND_ETHERNET,
                                          i.mac.data(), i.mac.size(), allocator))
            return false;
        const bool ok = RuxVector_RuxNetworkInterfacePushBack(out, &entry);
        RuxNetworkInterfaceDestruct(&entry);
        if (!ok)
            return false;
    }
    return true;
}

inline void SetInterfaces(std::vector<Interface> interfaces, bool fail = false)
{
    InterfaceScript& script = Interfaces();
    std::lock_guard lock(script.mutex);
    script.interfaces = std::move(interfaces);
    script.fail = fail;
    script.calls = 0;
}

inline int EnumerationCalls()
{
    InterfaceScript& script = Interfaces();
    std::lock_guard lock(script.mutex);
    return script.calls;
}

// Every application callback, as text with its arguments.
struct Events
{
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::vector<uintptr_t>> arguments;

    void Note(std::string what, std::vector<uintptr_t> args = {})
    {
        std::lock_guard lock(mutex);
        log.push_back(std::move(what));
        arguments.push_back(std::move(args));
    }
    std::vector<std::string> Log()
    {
        std::lock_guard lock(mutex);
        return log;
    }
    void Clear()
    {
        std::lock_guard lock(mutex);
        log.clear();
        arguments.clear();
    }
};

inline constexpr const char* kLocalUri = "scip:alice@127.0.0.1:5062;transport=UDP";

class ParticipantTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetInterfaces({{"lo", {0, 0, 0, 0, 0, 0}, "127.0.0.1"},
                       {"eth0", {0x02, 0, 0, 0, 0, 0x0a}, "192.0.2.1"}});
        RuxLocalParticipantSetInterfaceEnumeratorForTest(EnumerateScripted);
        ASSERT_NE(RuxTimerLoopConstruct(&loop_, "ParticipantTest", 0, 1, RuxAllocatorGetDefault()),
                  nullptr);
        loopOk_ = true;
        {
            auto lock = stack.Lock();
            stack.script().localUris = {kLocalUri};
        }
    }
    void TearDown() override
    {
        if (built_)
            RuxLocalParticipantDestruct(&lp);
        built_ = false;
        stack.ReleasePeers();  // what they recorded was copied with the participant's allocator
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
        if (loopOk_)
            RuxTimerLoopDestruct(&loop_);
        RuxLocalParticipantSetInterfaceEnumeratorForTest(nullptr);
    }
    RuxTimerManager* Timers() { return RuxTimerLoopGetTimerManager(&loop_); }

    // The participant without a URI (all of the stack's), or null with the error code.
    RuxLocalParticipant* Build(int32_t* code = nullptr, const RuxUri* uri = nullptr,
                               RuxCryptoPlugIn* crypto = nullptr)
    {
        int32_t ignored = -1;
        RuxLocalParticipant* p =
            RuxLocalParticipantConstruct(&lp, "Alice", stack.stack(), uri, false, nullptr, Timers(),
                                         crypto, &events, allocator.get(), code ? code : &ignored);
        built_ = p != nullptr;
        return p;
    }
    void Destroy()
    {
        if (built_)
            RuxLocalParticipantDestruct(&lp);
        built_ = false;
    }

    RuxTransportAddress Address(uint16_t port)
    {
        RuxTransportAddress a;
        EXPECT_TRUE(udp.MakeAddress(("127.0.0.1:" + std::to_string(port)).c_str(), &a));
        return a;
    }
    // An AVPF connection of the type; components carry addresses at port, port + 1 when port is
    // not 0, none otherwise. The own extensions are switched on but not added.
    RuxConnection* MakeConnection(RuxConnection* c, RuxSourceType type, uint16_t port,
                                  std::vector<cltest::Description::Codec> codecs,
                                  int32_t profile = 2)
    {
        RuxAllocator* a = RuxAllocatorGetDefault();
        RuxConnectionConstruct(c, 1, type, profile, a);
        for (int32_t component : {0, 1})
        {
            RuxComponent k;
            RuxComponentConstruct(&k, component, nullptr, a);
            if (port != 0)
            {
                RuxTransportAddress address = Address(static_cast<uint16_t>(port + component));
                RuxComponentAddAddress(&k, &address);
                RuxTransportAddressDestruct(&address);
            }
            RuxConnectionAddComponent(c, &k);
            RuxComponentDestruct(&k);
        }
        RuxConnectionEnableExtensionHeaders(c);
        RuxVector_RuxMedia list;
        RuxVector_RuxMediaConstructDefault(&list, a);
        for (const auto& codec : codecs)
        {
            RuxMedia m;
            RuxMediaConstruct(&m, codec.payloadType, codec.name, a);
            RuxMediaSetClockRate(&m, codec.clockRate);
            RuxVector_RuxMediaPushBack(&list, &m);
            RuxMediaDestruct(&m);
        }
        RuxConnectionSetMediaList(c, &list);
        RuxVector_RuxMediaDestruct(&list);
        return c;
    }
    uint32_t AddConnection(RuxSourceType type, uint16_t port,
                           std::vector<cltest::Description::Codec> codecs)
    {
        RuxConnection c;
        MakeConnection(&c, type, port, codecs);
        const uint32_t result = RuxLocalParticipantAddMediaConnection(&lp, &c);
        RuxConnectionDestruct(&c);
        return result;
    }

    RuxTestClock clock;
    RuxMemoryNetwork network{5};
    RuxMemoryTransport udp{&network, "UDP", false};
    RuxTimerLoop loop_;
    bool loopOk_ = false;
    RuxTestAllocator allocator;
    sigtest::ScriptedStack stack;
    Events events;
    RuxLocalParticipant lp;
    bool built_ = false;
};
}  // namespace lptest
