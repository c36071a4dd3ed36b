// The local participant on a real SCIP stack listening on 127.0.0.1 over UDP and TCP, and, in a
// network namespace the test makes, its endpoint id and host addresses from the real interfaces.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxClient.h"
#include "RuxLocalParticipant.h"
#include "RuxLogCapture.h"
#include "RuxNetworkInterface.h"
#include "RuxScipPlugIn.h"
#include "RuxScipSignalingStack.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTransport.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"

namespace
{
// Brings up the client library and then the SCIP plug-in, and takes them down in the reverse
// order. gtest runs SetUp before the first test of the program and TearDown after the last one, so
// the fixture below can build stacks and participants without initializing anything itself.
class ScipEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RuxClientInitialize());
        ASSERT_TRUE(RuxScipPlugInInitialize());
    }
    void TearDown() override
    {
        RuxScipPlugInUninitialize();
        RuxClientUninitialize();
    }
};
// The initializer runs before main, which is early enough for gtest to know the environment when
// the tests start. gtest owns the object from then on and deletes it, so nothing here may free it;
// the pointer exists just to have an initializer to run.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ScipEnvironment);

std::string Text(const RuxUri* uri)
{
    // The buffer holds the longest URI text plus the terminator and starts zeroed, so it reads as
    // an empty string until something is printed into it. The return value is a copy and outlives
    // the buffer.
    char text[RUX_URI_MAX_TEXT_LENGTH + 1] = {0};
    RuxUriPrint(uri, text, sizeof text);
    return text;
}

// Transport and IP of each address (the port the system chose left out).
std::vector<std::string> Texts(const RuxVector_RuxTransportAddress* list)
{
    std::vector<std::string> out;
    for (size_t a = 0; a < RuxVector_RuxTransportAddressSize(list); ++a)
    {
        const RuxTransportAddress* t = RuxVector_RuxTransportAddressAtConst(list, a);
        char text[128] = {0};
        RuxTransportAddressToString(t, text, sizeof text);
        const std::string s = text;
        out.push_back(std::string(RuxTransportGetType(RuxTransportAddressGetTransport(t))) + " " +
                      s.substr(0, s.rfind(':')));
    }
    return out;
}

// One SCIP stack on a socket/timer loop under the test clock, listening on 127.0.0.1 with ports
// the system picks, over UDP and then TCP; both transports registered for the host addresses.
class ScipParticipantTest : public ::testing::Test
{
protected:
    // The order follows what is built on what: the loop supplies the socket engine for both
    // transports and the timer manager for the stack, and the listeners need a transport and the
    // stack. An ASSERT leaves this function at the first failure, so two flags record how far it
    // came and TearDown releases just that part.
    void SetUp() override
    {
        // The clock is created before the loop and, as the first member declared, destroyed after
        // all the others, so the loop and the stack never run without it.
        clock_.emplace();
        ASSERT_NE(RuxSocketTimerLoopConstruct(&loop_, "scip", 0, RuxAllocatorGetDefault()),
                  nullptr);
        RuxSocketEngine* engine = RuxSocketTimerLoopGetSocketEngine(&loop_);
        ASSERT_NE(RuxUdpTransportConstruct(&udp_, engine, RuxAllocatorGetDefault()), nullptr);
        ASSERT_NE(RuxTcpTransportConstruct(&tcp_, engine, RuxAllocatorGetDefault()), nullptr);
        // Set before the registrations, so that TearDown destructs both transports also when a
        // registration fails.
        transports_ = true;
        for (bool tcp : {false, true})
            ASSERT_TRUE(RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                                             Transport(tcp)));
        ASSERT_NE(RuxScipSignalingStackConstruct(&stack_, RuxSocketTimerLoopGetTimerManager(&loop_),
                                                 RuxAllocatorGetDefault()),
                  nullptr);
        stackBuilt_ = true;
        // UDP comes first, which makes it listener 0 and TCP listener 1. The tests count on this
        // order when they ask for a listener's port by index and when they compare with the first
        // local URI.
        for (bool tcp : {false, true})
        {
            RuxTransportAddress any;
            // The 11 is the length of the text: nine characters of address plus ":0". Port 0 lets
            // the system pick a free port, so runs side by side do not collide.
            ASSERT_NE(
                RuxTransportAddressConstructFromString(&any, Transport(tcp), "127.0.0.1:0", 11),
                nullptr);
            RuxUri uri;
            ASSERT_NE(
                RuxUriConstructCStr(
                    &uri, tcp ? "scip:127.0.0.1;transport=TCP" : "scip:127.0.0.1;transport=UDP",
                    RuxAllocatorGetDefault()),
                nullptr);
            // An EXPECT and not an ASSERT, so that the URI and the address below are destructed
            // also when the listener is refused.
            EXPECT_TRUE(RuxScipSignalingStackAddListener(&stack_, &uri, &any));
            RuxUriDestruct(&uri);
            RuxTransportAddressDestruct(&any);
        }
        ASSERT_TRUE(RuxScipSignalingStackStart(&stack_));
    }
    // The stack goes first because it uses the transports and the loop's timers. The loop is
    // stopped before the transports are unregistered and destructed, and destructed after them,
    // because they were built on its socket engine.
    void TearDown() override
    {
        if (stackBuilt_)
            RuxScipSignalingStackDestruct(&stack_);
        RuxSocketTimerLoopStop(&loop_);
        if (transports_)
        {
            for (bool tcp : {false, true})
                RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                                       Transport(tcp));
            RuxTcpTransportDestruct(&tcp_);
            RuxUdpTransportDestruct(&udp_);
        }
        RuxSocketTimerLoopDestruct(&loop_);
        // Build is where this allocator is handed out, while the loop, the transports and the
        // stack use the default one. A block still alive here was therefore taken for a
        // participant and not given back.
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }
    RuxTransport* Transport(bool tcp)
    {
        return tcp ? RuxTcpTransportGetTransport(&tcp_) : RuxUdpTransportGetTransport(&udp_);
    }
    RuxSignalingStack* Stack() { return RuxScipSignalingStackGetSignalingStack(&stack_); }
    std::vector<std::string> LocalUris()
    {
        RuxVector_RuxUri uris;
        RuxVector_RuxUriConstructDefault(&uris, RuxAllocatorGetDefault());
        EXPECT_TRUE(RuxSignalingStackGetLocalUris(Stack(), &uris));
        std::vector<std::string> texts;
        for (size_t i = 0; i < RuxVector_RuxUriSize(&uris); ++i)
            texts.push_back(Text(RuxVector_RuxUriAtConst(&uris, i)));
        RuxVector_RuxUriDestruct(&uris);
        return texts;
    }
    // A null uri makes the participant take over the stack's local URIs; otherwise it answers to
    // the given one. The result is null when construction fails, and code then holds the reason;
    // on success it is 0.
    RuxLocalParticipant* Build(RuxLocalParticipant* lp, const RuxUri* uri, int32_t* code)
    {
        return RuxLocalParticipantConstruct(lp, "Alice", Stack(), uri, false, nullptr,
                                            RuxSocketTimerLoopGetTimerManager(&loop_), nullptr,
                                            nullptr, allocator_.get(), code);
    }
    bool IsLocal(RuxLocalParticipant* lp, const std::string& text)
    {
        RuxUri uri;
        EXPECT_NE(RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault()), nullptr);
        const bool local = RuxLocalParticipantIsLocalUri(lp, &uri);
        RuxUriDestruct(&uri);
        return local;
    }

    std::optional<RuxTestClock> clock_;
    RuxSocketTimerLoop loop_;
    RuxUdpTransport udp_;
    RuxTcpTransport tcp_;
    bool transports_ = false;
    RuxScipSignalingStack stack_;
    bool stackBuilt_ = false;
    RuxTestAllocator allocator_;
};

TEST_F(ScipParticipantTest, TheParticipantsUrisAreTheStacksOrTheOneGiven)
{
    const std::vector<std::string> uris = LocalUris();
    ASSERT_EQ(uris.size(), 2u);
    const uint16_t udpPort = RuxScipSignalingStackGetListenerPort(&stack_, 0);
    const uint16_t tcpPort = RuxScipSignalingStackGetListenerPort(&stack_, 1);
    // Same host and transport as the first listener with the port one higher, such as 40001 for
    // 40000, so the port alone makes it foreign. The cast wraps 65535 to 0 and keeps the text a
    // valid port number.
    const std::string other =
        "scip:127.0.0.1:" + std::to_string(static_cast<uint16_t>(udpPort + 1)) + ";transport=UDP";

    RuxLocalParticipant all;
    // Starts at -1, so the 0 expected below must have been written by the constructor.
    int32_t code = -1;
    // The two readings enclose the construction. The comparisons further down allow equality,
    // because the time need not advance between them.
    const RuxTime before = RuxTimeGetCurrentWallTime();
    ASSERT_NE(Build(&all, nullptr, &code), nullptr);
    const RuxTime after = RuxTimeGetCurrentWallTime();
    EXPECT_EQ(code, 0);
    for (const std::string& uri : uris) EXPECT_TRUE(IsLocal(&all, uri)) << uri;
    EXPECT_FALSE(IsLocal(&all, other));
    EXPECT_EQ(Text(RuxLocalParticipantGetUri(&all)), uris[0]);
    // The id ends with the first listener's port and the construction time.
    const std::string id = RuxLocalParticipantGetEndpointId(&all);
    const std::string port = ":" + std::to_string(udpPort) + ":";
    const size_t at = id.find(port);
    ASSERT_NE(at, std::string::npos) << id;
    // The part in front of the port depends on the machine's interfaces, so the port is searched
    // for and the time read after it. With "00000020000A:40000:123" the match is at 12, the port
    // text is 7 long, and the digits from 19 on give 123.
    const long long time = std::stoll(id.substr(at + port.size()));
    EXPECT_GE(time, static_cast<long long>(before));
    EXPECT_LE(time, static_cast<long long>(after));
    RuxLocalParticipantDestruct(&all);

    RuxUri given;
    const std::string tcpUri = "scip:127.0.0.1:" + std::to_string(tcpPort) + ";transport=TCP";
    ASSERT_NE(RuxUriConstructCStr(&given, tcpUri.c_str(), RuxAllocatorGetDefault()), nullptr);
    RuxLocalParticipant one;
    ASSERT_NE(Build(&one, &given, &code), nullptr);
    // Destructed before the participant is asked anything, so the checks that follow also show
    // that the participant does not depend on the caller's URI.
    RuxUriDestruct(&given);
    EXPECT_TRUE(IsLocal(&one, tcpUri));
    // This URI belongs to the stack, yet it is not local here: a given URI replaces the stack's
    // list and is not added to it.
    EXPECT_FALSE(IsLocal(&one, uris[0]));
    EXPECT_FALSE(IsLocal(&one, other));
    EXPECT_EQ(Text(RuxLocalParticipantGetUri(&one)), tcpUri);
    RuxLocalParticipantDestruct(&one);
}

// Runs inside the namespace the parent below makes: lo and a veth pair whose v0 end has
// 02:00:00:00:00:0a and 192.0.2.1/24.
TEST_F(ScipParticipantTest, DISABLED_EndpointIdAndHostAddressesInsideTheNamespace)
{
    // The digits the id must start with: the interface layer's entries up to the first one with
    // a non-zero hardware address.
    RuxVector_RuxNetworkInterface interfaces;
    RuxVector_RuxNetworkInterfaceConstructDefault(&interfaces, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxNetworkInterfaceGetInterfaces(&interfaces, RuxAllocatorGetDefault()));
    std::string digits;
    bool unique = false;
    // The flag is tested between interfaces and not between bytes, so the entry that sets it still
    // contributes all its bytes. The "%X" does not pad: lo's six zero bytes give "000000", v0's 02
    // 00 00 00 00 0a gives "20000A", and together they are "00000020000A".
    for (size_t i = 0; i < RuxVector_RuxNetworkInterfaceSize(&interfaces) && !unique; ++i)
    {
        const RuxNetworkInterface* entry = RuxVector_RuxNetworkInterfaceAtConst(&interfaces, i);
        const uint8_t* bytes = RuxNetworkInterfaceGetPhysicalAddress(entry);
        for (size_t b = 0; b < RuxNetworkInterfaceGetPhysicalAddressLength(entry); ++b)
        {
            char hex[4];
            snprintf(hex, sizeof hex, "%X", bytes[b]);
            digits += hex;
            unique = unique || bytes[b] != 0;
        }
    }
    RuxVector_RuxNetworkInterfaceDestruct(&interfaces);
    // Twelve digits are lo's six and v0's six. More are allowed, since other interfaces may be
    // listed between the two, but the last check requires their bytes to be zero.
    ASSERT_GE(digits.size(), 12u);
    EXPECT_EQ(digits.substr(0, 6), "000000");  // lo comes first
    EXPECT_EQ(digits.substr(digits.size() - 6), "20000A");
    EXPECT_EQ(digits.substr(0, digits.size() - 6).find_first_not_of('0'), std::string::npos);

    // Has to exist before Build, because the endpoint id is logged during construction.
    LogCapture log("info");
    RuxLocalParticipant lp;
    int32_t code = -1;
    const RuxTime before = RuxTimeGetCurrentWallTime();
    ASSERT_NE(Build(&lp, nullptr, &code), nullptr);
    const RuxTime after = RuxTimeGetCurrentWallTime();
    const std::string id = RuxLocalParticipantGetEndpointId(&lp);
    const std::string head =
        digits + ":" + std::to_string(RuxScipSignalingStackGetListenerPort(&stack_, 0)) + ":";
    ASSERT_EQ(id.substr(0, head.size()), head) << id;
    const long long time = std::stoll(id.substr(head.size()));
    EXPECT_GE(time, static_cast<long long>(before));
    EXPECT_LE(time, static_cast<long long>(after));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Local Participant Endpoint id is " + id), 1u);
    // The exact text was found once and its beginning is found once as well, so no second id was
    // logged.
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Local Participant Endpoint id is "), 1u);

    // The host addresses are those of the usable interfaces (v0's; lo is loopback, v1 is
    // elsewhere): UDP first, then TCP.
    RuxVector_RuxTransportAddress hosts;
    RuxVector_RuxTransportAddressConstructDefault(&hosts, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxLocalParticipantBuildHostAddresses(&hosts, RuxAllocatorGetDefault()));
    EXPECT_EQ(Texts(&hosts), (std::vector<std::string>{"UDP 192.0.2.1", "TCP 192.0.2.1"}));
    RuxVector_RuxTransportAddressDestruct(&hosts);

    // A connection whose components have no addresses is opened on them.
    RuxConnection c;
    RuxConnectionConstruct(&c, 1, RUX_SOURCETYPE_AUDIO, 2, RuxAllocatorGetDefault());
    for (int32_t component : {0, 1})
    {
        RuxComponent k;
        RuxComponentConstruct(&k, component, nullptr, RuxAllocatorGetDefault());
        RuxConnectionAddComponent(&c, &k);
        RuxComponentDestruct(&k);
    }
    RuxConnectionEnableExtensionHeaders(&c);
    EXPECT_EQ(RuxLocalParticipantAddMediaConnection(&lp, &c), 0u);
    RuxConnectionDestruct(&c);
    RuxVector_RuxConnection local;
    RuxVector_RuxConnectionConstructDefault(&local, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxLocalParticipantGetLocalConnections(&lp, &local));
    ASSERT_EQ(RuxVector_RuxConnectionSize(&local), 1u);
    RuxVector_RuxComponent* components =
        RuxConnectionGetComponentList(RuxVector_RuxConnectionAt(&local, 0));
    ASSERT_EQ(RuxVector_RuxComponentSize(components), 2u);
    // Both components were added without addresses, so what is found here came from the host
    // address list. UDP leads that list, which is why the first address is the UDP one.
    for (size_t k = 0; k < 2; ++k)
    {
        const std::vector<std::string> texts =
            Texts(RuxComponentGetAddressList(RuxVector_RuxComponentAt(components, k)));
        ASSERT_FALSE(texts.empty()) << "component " << k;
        EXPECT_EQ(texts[0], "UDP 192.0.2.1") << "component " << k;
    }
    RuxVector_RuxConnectionDestruct(&local);
    RuxLocalParticipantDestruct(&lp);
}

TEST(LocalParticipantNamespace, EndpointIdAndHostAddressesFromTheRealInterfaces)
{
    ASSERT_TRUE(HaveProgram("unshare"));
    ASSERT_TRUE(HaveProgram("ip"));
    // readlink writes no terminator. The zeroed buffer and the one byte held back from the length
    // supply it.
    char self[4096] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string out = ::testing::TempDir() + "participant-namespace.txt";
    // The veth pair's far end goes to a namespace of its own (a sleeping helper's), so that the
    // test's namespace holds lo and v0 only; the helper ends with the test.
    const std::string command =
        std::string(
            "ip link set lo up || exit 1; unshare -n sleep 60 & P=$!; "
            "while [ \"$(readlink /proc/$P/ns/net)\" = \"$(readlink /proc/$$/ns/net)\" ]; "
            "do sleep 0.01; done; "
            "ip link add v0 type veth peer name v1 netns $P && "
            "ip link set v0 address 02:00:00:00:00:0a && "
            "ip addr add 192.0.2.1/24 dev v0 && ip link set v0 up && '") +
        self +
        "' --gtest_also_run_disabled_tests "
        "--gtest_filter=ScipParticipantTest.DISABLED_EndpointIdAndHostAddressesInsideTheNamespace;"
        " R=$?; kill $P; exit $R";
    // The script compares the two network namespace links in a loop because the helper starts in
    // the background and may still be in the shell's own namespace; v1 would then stay next to v0.
    // The test's status is saved before the helper is killed, so the child exits with the status
    // of the test.
    ChildProcess child({"unshare", "-n", "sh", "-c", command}, out);
    EXPECT_EQ(child.Wait(), 0) << ReadFileText(out);
    // The exit status alone is not enough: a gtest run whose filter matches no test also ends with
    // 0. The summary line proves that the one test ran.
    EXPECT_NE(ReadFileText(out).find("[  PASSED  ] 1 test"), std::string::npos)
        << ReadFileText(out);
}
}  // namespace
