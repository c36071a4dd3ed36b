#include "RuxTransportPlugIn.h"

#include <gtest/gtest.h>

#include <vector>

#include "RuxTestAllocator.h"
#include "RuxTransportManager.h"
#include "RuxTransportTesting.h"

namespace
{
// A transport whose CreateSocket succeeds a given number of times, then fails.
struct FakeTransport
{
    RuxTransport base;
    int createsLeft = 0;
    std::vector<RuxTransportSocket*> created;
    std::vector<RuxTransportSocket*> destroyed;
    RuxTransportSocket sockets[2];
};

FakeTransport* Fake(RuxTransport* t)
{
    return reinterpret_cast<FakeTransport*>(t);
}

RuxTransportSocket* CreateSocket(RuxTransport* t, const RuxTransportAddress*)
{
    FakeTransport* fake = Fake(t);
    if (fake->createsLeft-- <= 0)
        return nullptr;
    RuxTransportSocket* s = &fake->sockets[fake->created.size()];
    fake->created.push_back(s);
    return s;
}

void DestroySocket(RuxTransport* t, RuxTransportSocket* s)
{
    Fake(t)->destroyed.push_back(s);
}

RuxTransportPlugIn MakeTable(const char* type)
{
    RuxTransportPlugIn table;
    RuxTransportPlugInConstruct(&table, CreateSocket, nullptr, DestroySocket, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, type, RUX_FALSE, RUX_TRUE,
                                RUX_TRUE);
    return table;
}

TEST(TransportPlugIn, DefaultSocketPairUndoesTheFirstSocketWhenTheSecondFails)
{
    const RuxTransportPlugIn table = MakeTable("UDP");
    struct Row
    {
        int creates;
        bool ok;
        size_t destroyed;
    };
    for (const Row& r : {Row{0, false, 0}, Row{1, false, 1}, Row{2, true, 0}})
    {
        SCOPED_TRACE(r.creates);
        FakeTransport fake;
        RuxTransportConstructBase(&fake.base, &table);
        fake.createsLeft = r.creates;
        RuxTransportSocket* s1 = nullptr;
        RuxTransportSocket* untouched = reinterpret_cast<RuxTransportSocket*>(&fake);
        RuxTransportSocket* s2 = untouched;
        EXPECT_EQ(RuxTransportCreateSocketPair(&fake.base, nullptr, nullptr, &s1, &s2), r.ok);
        ASSERT_EQ(fake.destroyed.size(), r.destroyed);
        if (r.ok)
        {
            EXPECT_EQ(s1, &fake.sockets[0]);
            EXPECT_EQ(s2, &fake.sockets[1]);
        }
        else
        {
            EXPECT_EQ(s1, nullptr);
            // The second out is untouched when the first creation already failed.
            EXPECT_EQ(s2, r.creates == 0 ? untouched : nullptr);
        }
        if (r.destroyed == 1)
        {
            EXPECT_EQ(fake.destroyed[0], &fake.sockets[0]);
        }
    }
}

TEST(TransportPlugIn, TransportFlagsAndTypeComeFromTheTable)
{
    const RuxTransportPlugIn udp = MakeTable("UDP");
    RuxTransport t;
    RuxTransportConstructBase(&t, &udp);
    EXPECT_STREQ(RuxTransportGetType(&t), "UDP");
    EXPECT_FALSE(RuxTransportIsReliable(&t));
    EXPECT_TRUE(RuxTransportIsConnectionless(&t));
    EXPECT_TRUE(RuxTransportIsPacketOriented(&t));
}

// A socket and a connection with only their required slots.
RuxTransportConnection g_connection;
bool Start(RuxTransportSocket*, RuxTransportReceiver*)
{
    return true;
}
void Stop(RuxTransportSocket*) {}
RuxTransportConnection* CreateConnection(RuxTransportSocket*, const RuxTransportAddress*, void*,
                                         int32_t* state)
{
    *state = RUX_TRANSPORT_CONNECTION_OPEN;
    return &g_connection;
}
void DestroyConnection(RuxTransportSocket*, RuxTransportConnection*) {}
bool GetLocal(RuxTransportSocket*, RuxTransportAddress*)
{
    return true;
}
bool Send(RuxTransportConnection*, const void*, size_t)
{
    return true;
}
bool SendMsg(RuxTransportConnection*, const RuxTransportBuffer*, size_t)
{
    return true;
}
bool GetRemote(RuxTransportConnection*, RuxTransportAddress*)
{
    return true;
}
size_t PrintRemote(RuxTransportConnection*, char*, size_t)
{
    return 0;
}

TEST(TransportPlugIn, EmptyOptionalSlotsAnswerTheirDefaults)
{
    RuxTransportSocketPlugIn socketTable;
    RuxTransportSocketPlugInConstruct(&socketTable, Start, Stop, CreateConnection,
                                      DestroyConnection, GetLocal, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
    RuxTransportSocket s;
    RuxTransportSocketConstructBase(&s, &socketTable);
    size_t size = 7;
    uint32_t precedence = 7;
    EXPECT_FALSE(RuxTransportSocketGetSendBufferSize(&s, &size));
    EXPECT_FALSE(RuxTransportSocketSetSendBufferSize(&s, 1000));
    EXPECT_FALSE(RuxTransportSocketGetReceiveBufferSize(&s, &size));
    EXPECT_FALSE(RuxTransportSocketSetReceiveBufferSize(&s, 1000));
    EXPECT_FALSE(RuxTransportSocketGetPrecedence(&s, &precedence));
    EXPECT_FALSE(RuxTransportSocketSetPrecedence(&s, 46));
    EXPECT_TRUE(RuxTransportSocketIsAddressCompatible(&s, nullptr));
    int32_t state = -1;
    EXPECT_EQ(RuxTransportSocketCreateConnection(&s, nullptr, nullptr, &state), &g_connection);
    EXPECT_EQ(state, RUX_TRANSPORT_CONNECTION_OPEN);

    RuxTransportConnectionPlugIn connectionTable;
    RuxTransportConnectionPlugInConstruct(&connectionTable, nullptr, nullptr, Send, SendMsg,
                                          nullptr, GetRemote, PrintRemote, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    RuxTransportConnection c;
    RuxTransportConnectionConstructBase(&c, &connectionTable);
    EXPECT_EQ(RuxTransportConnectionGetState(&c), RUX_TRANSPORT_CONNECTION_OPEN);
    RuxTransportConnectionShutDown(&c);  // nothing to call, nothing happens
    RuxBool option = RUX_FALSE;
    EXPECT_TRUE(RuxTransportConnectionGetBooleanOption(&c, &option));
    EXPECT_TRUE(option);
    EXPECT_TRUE(RuxTransportConnectionSetBooleanOption(&c, RUX_FALSE));
    EXPECT_FALSE(RuxTransportConnectionGetLocalAddress(&c, nullptr));
    EXPECT_FALSE(RuxTransportConnectionGetSendBufferSize(&c, &size));
    EXPECT_FALSE(RuxTransportConnectionSetSendBufferSize(&c, 1));
    EXPECT_FALSE(RuxTransportConnectionGetReceiveBufferSize(&c, &size));
    EXPECT_FALSE(RuxTransportConnectionSetReceiveBufferSize(&c, 1));
    EXPECT_FALSE(RuxTransportConnectionGetPrecedence(&c, &precedence));
    EXPECT_FALSE(RuxTransportConnectionSetPrecedence(&c, 1));
}

// Present slots are called with the dispatcher's arguments and their answers pass through.
size_t g_lastSize = 0;
bool SetSize(RuxTransportConnection*, size_t size)
{
    g_lastSize = size;
    return false;
}
int32_t Connecting(RuxTransportConnection*)
{
    return RUX_TRANSPORT_CONNECTION_CONNECTING;
}
bool OptionFalse(RuxTransportConnection*, RuxBool* value)
{
    *value = RUX_FALSE;
    return true;
}
bool Incompatible(RuxTransportSocket*, const RuxTransportAddress*)
{
    return false;
}

TEST(TransportPlugIn, PresentSlotsAreCalled)
{
    RuxTransportConnectionPlugIn table;
    RuxTransportConnectionPlugInConstruct(&table, Connecting, nullptr, Send, SendMsg, nullptr,
                                          GetRemote, PrintRemote, nullptr, SetSize, nullptr,
                                          nullptr, nullptr, nullptr, OptionFalse, nullptr);
    RuxTransportConnection c;
    RuxTransportConnectionConstructBase(&c, &table);
    EXPECT_EQ(RuxTransportConnectionGetState(&c), RUX_TRANSPORT_CONNECTION_CONNECTING);
    EXPECT_FALSE(RuxTransportConnectionSetSendBufferSize(&c, 4242));
    EXPECT_EQ(g_lastSize, 4242u);
    RuxBool option = RUX_TRUE;
    EXPECT_TRUE(RuxTransportConnectionGetBooleanOption(&c, &option));
    EXPECT_FALSE(option);

    RuxTransportSocketPlugIn socketTable;
    RuxTransportSocketPlugInConstruct(&socketTable, Start, Stop, CreateConnection,
                                      DestroyConnection, GetLocal, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, Incompatible);
    RuxTransportSocket s;
    RuxTransportSocketConstructBase(&s, &socketTable);
    EXPECT_FALSE(RuxTransportSocketIsAddressCompatible(&s, nullptr));
}

TEST(TransportPlugIn, BufferVectorHasTheSystemLayout)
{
    char a[] = "ab", b[] = "cde";
    RuxTransportBuffer buffers[2] = {{a, 2}, {b, 3}};
    const iovec* v = reinterpret_cast<const iovec*>(buffers);
    EXPECT_EQ(v[1].iov_base, b);
    EXPECT_EQ(v[1].iov_len, 3u);
}

// ---- Transport manager ----

class TransportManager : public ::testing::Test
{
protected:
    RuxTransportPlugIn udpTable = MakeTable("UDP");
    RuxTransport first{&udpTable};
    RuxTransport second{&udpTable};
    RuxTransportManager* manager = RuxTransportManagerGetDefault();
};

TEST_F(TransportManager, SecondRegistrationOfATypeIsRefused)
{
    ASSERT_NE(manager, nullptr);
    LogCapture log("warning");
    ASSERT_TRUE(RuxTransportManagerRegisterTransport(manager, &first));
    EXPECT_FALSE(RuxTransportManagerRegisterTransport(manager, &second));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Transport UDP already registered."), 1u);
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "UDP"), &first);

    // Unregistering the other object leaves the registration in place.
    RuxTransportManagerUnregisterTransport(manager, &second);
    EXPECT_EQ(
        log.Count(RUX_LOG_WARNING, "Unregister failed: Not the transport registered for type UDP"),
        1u);
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "UDP"), &first);

    RuxTransportManagerUnregisterTransport(manager, &first);
    RuxTransportManagerUnregisterTransport(manager, &first);
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "Unregister failed: type UDP not registered"), 1u);
    ASSERT_TRUE(RuxTransportManagerRegisterTransport(manager, &second));
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "UDP"), &second);
    RuxTransportManagerUnregisterTransport(manager, &second);
}

TEST_F(TransportManager, UnknownTypeAnswersNullWithAnError)
{
    LogCapture log("error");
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "X"), nullptr);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No transport registered for type X"), 1u);
    // Type names are case-sensitive keys.
    RuxTransportManagerRegisterTransport(manager, &first);
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "udp"), nullptr);
    RuxTransportManagerUnregisterTransport(manager, &first);
}

TEST_F(TransportManager, OwnManagerUsesItsAllocatorAndHoldsManyTypes)
{
    RuxTransportManager own;
    ASSERT_NE(RuxTransportManagerConstruct(&own, RuxAllocatorGetDefault()), nullptr);
    EXPECT_EQ(RuxTransportManagerGetAllocator(&own), RuxAllocatorGetDefault());
    constexpr int kCount = 40;
    std::vector<std::string> names;
    std::vector<RuxTransportPlugIn> tables(kCount);
    std::vector<RuxTransport> transports(kCount);
    for (int i = 0; i < kCount; ++i) names.push_back("T" + std::to_string(i));
    for (int i = 0; i < kCount; ++i)
    {
        tables[i] = MakeTable(names[i].c_str());
        RuxTransportConstructBase(&transports[i], &tables[i]);
        ASSERT_TRUE(RuxTransportManagerRegisterTransport(&own, &transports[i]));
    }
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(RuxTransportManagerGetTransport(&own, names[i].c_str()), &transports[i]);
    // The default manager is a different table.
    EXPECT_EQ(RuxTransportManagerGetTransport(manager, "T0"), nullptr);
    RuxTransportManagerDestruct(&own);
}
TEST_F(TransportManager, RunningOutOfMemoryRefusesTheRegistration)
{
    RuxTestAllocator heap;
    RuxTransportManager own;
    ASSERT_NE(RuxTransportManagerConstruct(&own, heap.get()), nullptr);
    LogCapture log("error");
    heap.failAfter(0);  // not even the key: refused without a message
    EXPECT_FALSE(RuxTransportManagerRegisterTransport(&own, &first));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "register"), 0u);
    heap.failAfter(1);  // the key, but no room in the map
    EXPECT_FALSE(RuxTransportManagerRegisterTransport(&own, &first));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Could not register transport UDP"), 1u);
    heap.failAfter(-1);
    EXPECT_TRUE(RuxTransportManagerRegisterTransport(&own, &first));
    EXPECT_EQ(RuxTransportManagerGetTransport(&own, "UDP"), &first);
    RuxTransportManagerDestruct(&own);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}
}  // namespace
