// The participant's local addresses, its chains and the four builders, against the framework
// stand-in (the participant records what it was built with) and the real transports.

#include "AppLogicTransports.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeFramework.h"
#include "AppLogicAppObj.h"
#include "AppLogicInternal.h"
#include "AppLogicSession.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxAppFramework.h"
#include "RuxCsNabroProxy.h"
#include "RuxCsTls.h"
#include "RuxCsWebProxy.h"
#include "RuxLogCapture.h"
#include "RuxNetworkInterface.h"
#include "RuxSocketTimerLoop.h"
#include "RuxTcpTransport.h"
#include "RuxTransportManager.h"
#include "RuxUdpTransport.h"
#include "SrtpPlugIn.h"

namespace
{
// ---- Interface lists the enumerator hands out ----

struct TransportsTestInterface
{
    std::string name;
    std::string address;  // "" for an interface without address
    // One of the RUX_NETWORK_INTERFACE_KIND_ values. It decides what the collector does with the
    // entry: loopback is dropped, and wireless goes behind the wired ones.
    int32_t kind;
    // Zero means the enumerator does not touch the address's scope. The rows that set it use IPv6
    // addresses.
    uint32_t scope = 0;
    int32_t family = 0;  // non-zero: forced family
};

// The enumerator's signature has no room for user data, so tests pass their list through this
// global. Assign it before each refresh. It has no lock, so it must be written and enumerated on
// the same thread.
std::vector<TransportsTestInterface> g_transportsTestInterfaces;

// Takes the place of the machine's own enumeration. Entries are appended in list order, so the
// order a test writes is the order the collector sees.
bool TransportsTestEnumerator(RuxVector_RuxNetworkInterface* interfaces, RuxAllocator* allocator)
{
    for (const auto& i : g_transportsTestInterfaces)
    {
        RuxSocketAddress address;
        RuxSocketAddressConstructDefault(&address);
        if (!i.address.empty())
            RuxSocketAddressConstructFromCStr(&address, i.address.c_str());
        if (i.scope)
            RuxSocketAddressSetScope(&address, i.scope);
        RuxNetworkInterface entry;
        RuxNetworkInterfaceConstruct(&entry, i.name.c_str(), i.address.empty() ? nullptr : &address,
                                     i.kind, nullptr, 0, allocator);
        // The vector holds its own copy, which is why the local entry can be destructed at once
        // and the family is patched in the vector's element afterwards.
        RuxVector_RuxNetworkInterfacePushBack(interfaces, &entry);
        RuxNetworkInterfaceDestruct(&entry);
        // A family the machine cannot make, set in place (copies check the family).
        if (i.family)
            RuxVector_RuxNetworkInterfaceAt(interfaces,
                                            RuxVector_RuxNetworkInterfaceSize(interfaces) - 1)
                ->address.address.family = i.family;
    }
    // Enumeration itself succeeds for any list. A test that wants an empty result has to supply
    // entries the collector filters out.
    return true;
}

constexpr int32_t kWired = RUX_NETWORK_INTERFACE_KIND_ETHERNET;
constexpr int32_t kWireless = RUX_NETWORK_INTERFACE_KIND_WIRELESS;

std::string SocketAddressText(const RuxSocketAddress& a)
{
    char text[RUX_SOCKET_ADDRESS_STRING_SIZE] = "";
    RuxSocketAddressAsStr(&a, text, sizeof text);
    return text;
}

// Runs the collector over the current test list and returns the addresses as text. The scopes
// travel separately, so a caller that does not ask for them can ignore them.
std::vector<std::string> TransportsTestCollect(AppLogic* logic, uint32_t* count,
                                               std::vector<uint32_t>* scopes = nullptr)
{
    RuxSocketAddress addresses[APP_LOGIC_VALID_ADDRESS_COUNT];
    memset(addresses, 0, sizeof addresses);
    // The array is handed over without its length, so the limit of APP_LOGIC_VALID_ADDRESS_COUNT
    // has to be kept inside the collector. The loop below then trusts the count it reports.
    LogicGetAllValidNetworkInferfaceAddressesFrom(logic, RuxAllocatorGetDefault(),
                                                  TransportsTestEnumerator, addresses, count);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < *count; ++i)
    {
        out.push_back(SocketAddressText(addresses[i]));
        if (scopes)
            scopes->push_back(RuxSocketAddressGetScope(&addresses[i]));
    }
    return out;
}

// Looks the name up in the default manager, the same one the builders register with. A null result
// means that no transport holds the name.
RuxTransport* Registered(const char* type)
{
    return RuxTransportManagerGetTransport(RuxTransportManagerGetDefault(), type);
}

// Linux keeps at most 15 characters of a thread name, so the wanted name is cut the same way. "Sig
// Socket/Timer loop" becomes "Sig Socket/Time" and "Media Socket/Timer loop" becomes "Media
// Socket/Ti". The two stay distinct after the cut, so each loop can be counted by itself.
size_t ThreadsNamed(const std::string& name)
{
    const auto names = AppLogicTestThreadNames();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name.substr(0, 15)));
}

class AppLogicTransportsTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, because these modules are initialised for the
    // process and not for a single participant.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(RuxCsTlsInitialize());
        ASSERT_TRUE(RuxCsWebProxyInitialize());
        ASSERT_TRUE(RuxCsNabroProxyInitialize());
        ASSERT_TRUE(SrtpPlugInInitialize());
    }

    void SetUp() override
    {
        AppFakeFrameworkSetUp();
        // The braces value-initialise the object, so a test starts without transports, storage or
        // plug-in and with secure off. The fixture owns it; logic() just points to it until
        // TearDown.
        app_ = new RuxAppObj{};
        logic()->appFramework = app_;
        // CreateSecureProxiedLocalParticipant takes no participant id, yet its test expects the
        // URI "scip:pid-7;transport=TLS". The id for that build comes from here.
        strcpy(logic()->participantId, "pid-7");
        // Construction stored this machine's list without reporting it.
        EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_NETWORK_INFO_REFRESHED), 0u);
        EXPECT_FALSE(logic()->networkChanged);
        // One IPv4 and one IPv6 address, which is why direct builds in the tests below record two
        // signaling and two media addresses. The refresh must return true, and it also raises
        // networkChanged and sends one event that later tests count from.
        g_transportsTestInterfaces = {{"eth0", "192.0.2.10:0", kWired},
                                      {"eth1", "[2001:db8::5]:0", kWired}};
        ASSERT_TRUE(RefreshStoredValidIpAddressFrom(logic(), TransportsTestEnumerator));
    }

    void TearDown() override
    {
        // The participant and its transports are reached through app_, so they go before it is
        // deleted. Many tests have destroyed them already, so this call also runs on an object
        // that holds nothing. The framework goes down last, because destroying the chains puts its
        // own transports back under their names.
        LogicDestroyParticipantAndTransports(app_);
        logic()->appFramework = nullptr;
        delete app_;
        AppFakeFrameworkTearDown();
    }

    AppLogic* logic() { return core_.logic(); }
    AppConfiguration* configuration() { return core_.configuration(); }

    // Nothing of a chain is left: the stand-in's own transports hold the names again, no loop
    // thread runs and no storage is held.
    void ExpectNothingLeft()
    {
        EXPECT_EQ(Registered("TCP"), AppFakeFrameworkTcp());
        EXPECT_EQ(Registered("UDP"), AppFakeFrameworkUdp());
        EXPECT_EQ(Registered("TLS"), nullptr);
        EXPECT_EQ(ThreadsNamed("Sig Socket/Timer loop"), 0u);
        EXPECT_EQ(ThreadsNamed("Media Socket/Timer loop"), 0u);
        EXPECT_EQ(app_->csStorage, nullptr);
        EXPECT_FALSE(app_->sigTransportRegistered);
        EXPECT_FALSE(app_->mediaTransportRegistered);
        EXPECT_EQ(AppFakeFrameworkLiveParticipants(), 0);
    }

    AppLogicTestCore core_;
    RuxAppObj* app_ = nullptr;
};

// ---- Interface addresses ----

TEST_F(AppLogicTransportsTest, AddressCollectionSkipsSortsAndCaps)
{
    struct Row
    {
        // The text is more than a label for the trace: the log checks further down are chosen by
        // comparing it, so a renamed row needs its comparison changed too.
        const char* what;
        std::vector<TransportsTestInterface> interfaces;
        std::vector<std::string> expected;
    };
    std::vector<TransportsTestInterface> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back(
            {"eth" + std::to_string(i), "10.1.0." + std::to_string(i + 1) + ":0", kWired});
    twenty.push_back({"wlan0", "10.9.0.1:0", kWireless});
    std::vector<std::string> firstSixteen;
    for (int i = 0; i < 16; ++i) firstSixteen.push_back("10.1.0." + std::to_string(i + 1) + ":0");
    const Row rows[] = {
        {"skipped kinds",
         {{"lo", "127.0.0.1:0", RUX_NETWORK_INTERFACE_KIND_LOOPBACK},
          {"eth9", "", kWired},
          {"eth0", "[fe80::1]:0", kWired},
          {"eth0", "192.0.2.1:0", kWired},
          {"odd", "192.0.2.2:0", kWired, 0, 7}},
         {"192.0.2.1:0"}},
        {"twenty wired", twenty, firstSixteen},
        {"wired before wireless",
         {{"wlan0", "[2001:db8::9]:0", kWireless, 4},
          {"eth0", "192.0.2.1:0", kWired},
          {"wlan1", "192.0.2.50:0", kWireless},
          {"eth1", "192.0.2.2:0", kWired},
          {"eth2", "[2001:db8::2]:0", kWired, 3}},
         {"192.0.2.1:0", "192.0.2.2:0", "[2001:db8::2]:0", "[2001:db8::9]:0", "192.0.2.50:0"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        LogCapture log;
        g_transportsTestInterfaces = row.interfaces;
        // Starts at a wrong value on purpose, so the comparison below fails if the collector
        // leaves the count alone or adds to it.
        uint32_t count = 99;
        std::vector<uint32_t> scopes;
        EXPECT_EQ(TransportsTestCollect(logic(), &count, &scopes), row.expected);
        EXPECT_EQ(count, row.expected.size());
        if (std::string(row.what) == "skipped kinds")
        {
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                                "Skipping loopback network interface with IP address 127.0.0.1"),
                      1u);
            // This is the eth9 entry, which was built with a null address and is reported as
            // 0.0.0.0.
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG,
                                "Skipping inactive network interface with IP address 0.0.0.0"),
                      1u);
            EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Skipping IP V6 link local IP address fe80::1"), 1u);
            EXPECT_EQ(
                log.Count(RUX_LOG_INFO,
                          "Skipping network interface address with unknown IP address family 7"),
                1u);
            EXPECT_EQ(log.Count(RUX_LOG_INFO,
                                "Valid network interface addresses of machine are: 192.0.2.1"),
                      1u);
        }
        if (std::string(row.what) == "twenty wired")
        {
            // Five of the 21 entries find no room, but the message is expected once and not once
            // per entry.
            EXPECT_EQ(log.Count(RUX_LOG_INFO,
                                "Skipping network interface address as the number of interface on "
                                "machine are more than max = 16"),
                      1u);
        }
        if (std::string(row.what) == "wired before wireless")
        {
            // The wired entry keeps its scope; a wireless one takes none.
            EXPECT_EQ(scopes, (std::vector<uint32_t>{0, 0, 3, 0, 0}));
            EXPECT_EQ(log.CountContaining(RUX_LOG_INFO,
                                          "Adding WiFi network interface with IP address to the "
                                          "end of valid interface list "),
                      2u);
            EXPECT_EQ(log.Count(RUX_LOG_INFO,
                                "Valid network interface addresses of machine are: "
                                "192.0.2.1,192.0.2.2,2001:db8::2,2001:db8::9,192.0.2.50"),
                      1u);
        }
    }
}

// Follows the stored list through three refreshes: the same addresses, a collection that yields
// nothing, and a real change. The return value, the networkChanged flag and the event count must
// agree at each step.
TEST_F(AppLogicTransportsTest, RefreshReplacesOnlyAChangedList)
{
    // Set-up stored 192.0.2.10 and 2001:db8::5 and reported them.
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_NETWORK_INFO_REFRESHED), 1u);
    EXPECT_TRUE(logic()->networkChanged);
    // Cleared by hand so that the next checks show whether a refresh raises it again.
    logic()->networkChanged = false;

    LogCapture log;
    // The same two addresses in reverse order, one of them now with port 9. Neither order nor port
    // counts as a change, so the refresh returns false and sends no event.
    g_transportsTestInterfaces = {{"eth1", "[2001:db8::5]:0", kWired},
                                  {"eth0", "192.0.2.10:9", kWired, 0}};
    EXPECT_FALSE(RefreshStoredValidIpAddressFrom(logic(), TransportsTestEnumerator));
    EXPECT_FALSE(logic()->networkChanged);
    EXPECT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_NETWORK_INFO_REFRESHED), 1u);

    // Both entries are filtered out, which leaves nothing to store. The refresh warns and keeps
    // the two addresses it had, so a moment without usable interfaces does not wipe the list.
    g_transportsTestInterfaces = {{"lo", "127.0.0.1:0", RUX_NETWORK_INTERFACE_KIND_LOOPBACK},
                                  {"eth0", "[fe80::2]:0", kWired}};
    EXPECT_FALSE(RefreshStoredValidIpAddressFrom(logic(), TransportsTestEnumerator));
    EXPECT_EQ(log.Count(RUX_LOG_WARNING, "LogicGetAllValidNetworkInferfaceAddresses Failed!"), 1u);
    EXPECT_EQ(logic()->validAddressCount, 2u);

    // The count stays at two and just the IPv6 address differs, so a comparison of counts alone
    // would miss this change.
    g_transportsTestInterfaces = {{"eth0", "192.0.2.10:0", kWired},
                                  {"eth1", "[2001:db8::6]:0", kWired}};
    EXPECT_TRUE(RefreshStoredValidIpAddressFrom(logic(), TransportsTestEnumerator));
    EXPECT_TRUE(logic()->networkChanged);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Stored updated network information"), 1u);
    const auto events = core_.recorder().Events();
    // A fatal check on purpose: it guarantees that the event list is not empty before its last
    // element is read below.
    ASSERT_EQ(core_.recorder().Count(NABRO_CLIENT_OUT_EVENT_NETWORK_INFO_REFRESHED), 2u);
    const AppLogicRecordedEvent& last = events.back();
    // The payload is the bare number of stored addresses. It is copied out with memcpy, since a
    // byte buffer promises no alignment for a uint32_t.
    ASSERT_EQ(last.size, sizeof(uint32_t));
    uint32_t count = 0;
    memcpy(&count, last.payload.data(), sizeof count);
    EXPECT_EQ(count, 2u);
    RuxSocketAddress copy[APP_LOGIC_VALID_ADDRESS_COUNT];
    ASSERT_EQ(LogicCopyValidAddresses(logic(), copy), 2u);
    EXPECT_EQ(SocketAddressText(copy[1]), "[2001:db8::6]:0");
}

// The handler acts at once while no call is running and otherwise leaves networkChanged raised.
// The test walks through a change while idle, an unchanged list, and a change during a call.
TEST_F(AppLogicTransportsTest, InterfaceChangeWhileIdleResetsARegisteredEndpoint)
{
    ASSERT_TRUE(core_.Start());
    // Set by hand, so the handler sees a registered endpoint without a registration having taken
    // place.
    logic()->managerState = MANAGER_STATE_REGISTERED;
    {
        LogCapture log;
        g_transportsTestInterfaces = {{"eth0", "192.0.2.99:0", kWired}};
        NabroClientHandleNetworkInterfaceChangeEventFrom(logic(), TransportsTestEnumerator);
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Network interface changed when call fsm is idle and endpoint status = "
                            "1. Reset EMCP connection & refresh Portal communication"),
                  1u);
        // The refresh inside the handler raised the flag, and the handler took it back after
        // acting on it. A flag that stayed up would look like a change still waiting.
        EXPECT_FALSE(logic()->networkChanged);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "NabroManager connection path reset"), 1u);
    }
    {
        // The same list again: nothing.
        LogCapture log;
        NabroClientHandleNetworkInterfaceChangeEventFrom(logic(), TransportsTestEnumerator);
        EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Network interface changed"), 0u);
    }
    // During a call the change waits for the call's end.
    logic()->callState = APP_STATE_JOINED;
    g_transportsTestInterfaces = {{"eth0", "192.0.2.98:0", kWired}};
    LogCapture log;
    NabroClientHandleNetworkInterfaceChangeEventFrom(logic(), TransportsTestEnumerator);
    // The new address is already stored, but the flag stays raised as the note that the reset is
    // still owed.
    EXPECT_TRUE(logic()->networkChanged);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "NabroManager connection path reset"), 0u);
    // Both states were set by hand, so they go back to idle and inactive before Stop runs.
    logic()->callState = APP_STATE_IDLE;
    logic()->managerState = MANAGER_STATE_INACTIVE;
    ASSERT_TRUE(core_.Stop());
}

// The join thread copies the list while the event thread replaces it.
TEST_F(AppLogicTransportsTest, CopiesNeverSeeAHalfReplacedList)
{
    // The set-up's list mixes the families: start from one that does not.
    g_transportsTestInterfaces = {{"eth0", "192.0.2.7:0", kWired}};
    ASSERT_TRUE(RefreshStoredValidIpAddressFrom(logic(), TransportsTestEnumerator));
    std::atomic<bool> done{false};
    // The reader counts here and asserts nothing itself; the total is checked on the test's own
    // thread after the join.
    std::atomic<int> torn{0};
    std::thread reader(
        [&]
        {
            while (!done.load())
            {
                // The copy is local to the reader, so the checks on it need no lock. What is under
                // test is the copying itself, which runs against the replacement on the other
                // thread.
                RuxSocketAddress copy[APP_LOGIC_VALID_ADDRESS_COUNT];
                const uint32_t count = LogicCopyValidAddresses(logic(), copy);
                // Every list the writer stores holds one family throughout.
                for (uint32_t i = 1; i < count; ++i)
                    if (RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(&copy[i])) !=
                        RuxIpAddressGetFamily(RuxSocketAddressGetIpAddress(&copy[0])))
                        ++torn;
            }
        });
    // Even rounds store three IPv6 addresses and odd rounds three IPv4 ones. Each round therefore
    // differs from the stored list and really replaces it, beginning with round 0 against the
    // single 192.0.2.7. A copy that holds both families can only come from a replacement seen
    // halfway. The interface list itself is touched by this thread alone.
    for (int round = 0; round < 200; ++round)
    {
        if (round % 2)
            g_transportsTestInterfaces = {{"eth0", "192.0.2.1:0", kWired},
                                          {"eth1", "192.0.2.2:0", kWired},
                                          {"eth2", "192.0.2.3:0", kWired}};
        else
            g_transportsTestInterfaces = {{"eth0", "[2001:db8::1]:0", kWired},
                                          {"eth1", "[2001:db8::2]:0", kWired},
                                          {"eth2", "[2001:db8::3]:0", kWired}};
        RefreshStoredValidIpAddressFrom(logic(), TransportsTestEnumerator);
    }
    // Must come before the join, because the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

// ---- Certificate checks of the router ----

TEST_F(AppLogicTransportsTest, RouterVerificationFollowsTheExceptionHost)
{
    const struct
    {
        const char* exception;
        const char* router;
        bool verify;
    } rows[] = {
        {"", "router.test", true},
        {"https://router.test/services/;alice", "router.test", false},
        {"https://ROUTER.test:8443/services/;alice", "router.test", false},
        {"https://portal.test/services/;alice", "router.test", true},
        {"https://router.test/services/;alice", "router.test.evil", true},
        {"https://router.test/services/;alice", "", true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.exception) + " / " + row.router);
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(configuration(), row.exception));
        EXPECT_EQ(LogicRouterNeedsVerification(logic(), row.router), row.verify);
    }
}

// The exception host that makes LogicRouterNeedsVerification return false must have no effect on
// the secure builder. Both passes expect the same host names and the same log lines.
TEST_F(AppLogicTransportsTest, SecureAddressesAlwaysCheckTheRouterName)
{
    strcpy(logic()->routerAddress, "scip:router.test:5070;transport=TLS");
    // Without this flag the secure builder falls back to the plain one, as a later test shows.
    app_->secure = true;
    for (const char* exception : {"", "https://router.test/services/;alice"})
    {
        SCOPED_TRACE(exception);
        ASSERT_TRUE(AppConfigurationSetverifyCertPortalAcct(configuration(), exception));
        LogCapture log;
        AppFakeFrameworkSetUp();
        ASSERT_TRUE(CreateSecureLocalParticipant(logic(), "pid-7", "Alice", 50000, 50100));
        const auto records = AppFakeFrameworkParticipants();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].uri, "scip:pid-7;transport=TLS");
        // The name is cut out of "scip:router.test:5070;transport=TLS" without scheme, port and
        // parameter. It appears twice because each of the two stored local addresses gets its own
        // signaling entry, and the log line below is counted twice for the same reason.
        EXPECT_EQ(records[0].signalingHostNames,
                  (std::vector<std::string>{"router.test", "router.test"}));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Enabling host name verification of certificate"), 2u);
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Disabling host name verification of certificate"), 0u);
        LogicDestroyParticipantAndTransports(app_);
        ExpectNothingLeft();
        // ExpectNothingLeft does not look at the plug-in, so the secure tests check it separately.
        EXPECT_EQ(app_->srtpPlugIn, nullptr);
    }
}

// ---- Builders ----

TEST_F(AppLogicTransportsTest, DirectBuildHandsTheParticipantItsAddressesAndPrecedences)
{
    AppConfiguration* c = configuration();
    // The seven precedences all differ, so two that were swapped on their way to the participant
    // would show up below.
    ASSERT_TRUE(AppConfigurationSetAudioIpPrecedence(c, 46));
    ASSERT_TRUE(AppConfigurationSetVideoIpPrecedence(c, 34));
    ASSERT_TRUE(AppConfigurationSetApplicationIpPrecedence(c, 26));
    ASSERT_TRUE(AppConfigurationSetMessageIpPrecedence(c, 18));
    ASSERT_TRUE(AppConfigurationSetTextIpPrecedence(c, 10));
    ASSERT_TRUE(AppConfigurationSetOamIpPrecedence(c, 8));
    ASSERT_TRUE(AppConfigurationSetSignalingIpPrecedence(c, 40));
    ASSERT_TRUE(CreateLocalParticipant(logic(), "pid-7", "Alice", 50000, 50100));

    const auto records = AppFakeFrameworkParticipants();
    ASSERT_EQ(records.size(), 1u);
    const AppFakeParticipantRecord& r = records[0];
    EXPECT_EQ(r.displayName, "Alice");
    EXPECT_EQ(r.uri, "scip:pid-7;transport=TCP");
    ASSERT_EQ(r.signalingAddresses.size(), 2u);
    EXPECT_EQ(r.signalingModes, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(r.signalingTransports[0], app_->sigTransport);
    EXPECT_EQ(r.mediaAddresses,
              (std::vector<std::string>{"UDP 192.0.2.10:0", "UDP [2001:db8::5]:0"}));
    // Both addresses get the same port range; it is not divided between them.
    EXPECT_EQ(r.mediaMinPorts, (std::vector<uint16_t>{50000, 50000}));
    EXPECT_EQ(r.mediaMaxPorts, (std::vector<int32_t>{50100, 50100}));
    EXPECT_EQ(r.mediaTransports[0], app_->mediaTransport);
    EXPECT_TRUE(r.useIce);
    EXPECT_FALSE(r.stunServerGiven);
    EXPECT_EQ(r.audioMode, 0u);
    EXPECT_TRUE(r.dscpEnabled);
    EXPECT_EQ(r.dscp.audio, 46);
    EXPECT_EQ(r.dscp.video, 34);
    EXPECT_EQ(r.dscp.app, 26);
    EXPECT_EQ(r.dscp.message, 18);
    EXPECT_EQ(r.dscp.text, 10);
    EXPECT_EQ(r.dscp.oam, 8);
    EXPECT_EQ(r.dscp.signaling, 40);
    // app_->secure is still false here, so the participant is built without encryption.
    EXPECT_EQ(r.cryptoPlugIn, nullptr);
    EXPECT_EQ(r.userData, logic());

    // The chains replace the framework's transports and run on their own loops.
    EXPECT_EQ(Registered("TCP"), app_->sigTransport);
    EXPECT_EQ(Registered("UDP"), app_->mediaTransport);
    EXPECT_NE(Registered("TCP"), AppFakeFrameworkTcp());
    EXPECT_EQ(ThreadsNamed("Sig Socket/Timer loop"), 1u);
    EXPECT_EQ(ThreadsNamed("Media Socket/Timer loop"), 1u);
    EXPECT_FALSE(app_->viaNabroProxy);
    EXPECT_FALSE(app_->viaWebProxy);

    LogicDestroyParticipantAndTransports(app_);
    ExpectNothingLeft();
}

// With app_->secure left false, the secure builder logs an error but still succeeds, and its
// participant must match one from the plain builder field by field.
TEST_F(AppLogicTransportsTest, SecureBuilderWithoutEncryptionBuildsThePlainOne)
{
    ASSERT_TRUE(AppConfigurationSetVideoPreferences(configuration(), 3));
    ASSERT_TRUE(CreateLocalParticipant(logic(), "pid-7", "Alice", 50000, 50100));
    LogicDestroyParticipantAndTransports(app_);
    LogCapture log;
    ASSERT_TRUE(CreateSecureLocalParticipant(logic(), "pid-7", "Alice", 50000, 50100));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "CreateSecureLocalParticipant() called when no encryption is needed!"),
              1u);
    const auto records = AppFakeFrameworkParticipants();
    ASSERT_EQ(records.size(), 2u);
    const AppFakeParticipantRecord &plain = records[0], &secure = records[1];
    EXPECT_EQ(secure.uri, plain.uri);
    EXPECT_EQ(secure.signalingAddresses, plain.signalingAddresses);
    EXPECT_EQ(secure.mediaAddresses, plain.mediaAddresses);
    EXPECT_EQ(secure.cryptoPlugIn, nullptr);
    EXPECT_EQ(plain.audioMode, 1u);  // "Video Preferences" 3
    EXPECT_EQ(secure.audioMode, 1u);
    // The signaling chain sits under "TCP", so the fallback really built the plain chain and not
    // the TLS one.
    EXPECT_EQ(Registered("TCP"), app_->sigTransport);
}

TEST_F(AppLogicTransportsTest, SecureProxiedBuildSetsNoPrecedence)
{
    // Set so that the dscpEnabled check below means something: a precedence is configured and the
    // proxied build must still ignore it.
    ASSERT_TRUE(AppConfigurationSetAudioIpPrecedence(configuration(), 46));
    // This builder takes no port arguments, so the range in the record has to come from the
    // configuration.
    ASSERT_TRUE(AppConfigurationSetMediaLowPort(configuration(), 51000));
    ASSERT_TRUE(AppConfigurationSetMediaHighPort(configuration(), 51010));
    strcpy(logic()->routerAddress, "scip:127.0.0.1:5070;transport=TLS");
    app_->secure = true;
    LogCapture log;
    // The proxy port "0" stands for the default: the log below shows 443, with TLS = 0. The four
    // empty strings are the web proxy's host, port, user and password, so no web proxy is
    // involved.
    ASSERT_TRUE(
        CreateSecureProxiedLocalParticipant(logic(), "Alice", "127.0.0.1", "0", "", "", "", ""));
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "We don't set IP precedence for Proxied connections!"), 1u);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using secured RTP for media transport"), 1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Call thru NabroProxy. Using 0.0.0.0:0 as media transport address"),
        1u);
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "Using NabroProxy at 127.0.0.1:443 for media. NabroProxy TLS = 0"),
        1u);
    const auto records = AppFakeFrameworkParticipants();
    ASSERT_EQ(records.size(), 1u);
    const AppFakeParticipantRecord& r = records[0];
    EXPECT_FALSE(r.dscpEnabled);
    EXPECT_NE(r.cryptoPlugIn, nullptr);
    EXPECT_EQ(r.cryptoPlugIn, app_->srtpPlugIn);
    EXPECT_EQ(r.uri, "scip:pid-7;transport=TLS");
    // Two local addresses are stored, but the proxied build uses a single one for signaling and a
    // single one for media.
    ASSERT_EQ(r.signalingAddresses.size(), 1u);
    EXPECT_EQ(r.signalingHostNames[0], "127.0.0.1");
    EXPECT_EQ(r.mediaAddresses.size(), 1u);
    EXPECT_EQ(r.mediaMinPorts[0], 51000);
    EXPECT_EQ(r.mediaMaxPorts[0], 51010);
    EXPECT_EQ(r.mediaTransports[0], app_->mediaMediaProxyUdpTransport);
    EXPECT_TRUE(app_->viaNabroProxy);
    EXPECT_EQ(Registered("TLS"), app_->tlsTransport);
    EXPECT_EQ(Registered("TCP"), AppFakeFrameworkTcp());
    EXPECT_EQ(Registered("UDP"), app_->mediaMediaProxyUdpTransport);
    LogicDestroyParticipantAndTransports(app_);
    ExpectNothingLeft();
    EXPECT_EQ(app_->srtpPlugIn, nullptr);
}

// The web proxy's port decides whether the connection to it uses TLS. Signaling and media build
// separate chains, so the choice is checked in the log for both.
TEST_F(AppLogicTransportsTest, ProxiedChainsFollowTheWebProxyPort)
{
    const struct
    {
        const char* port;
        int tls;
    } rows[] = {{"", 1}, {"0", 1}, {"8080", 0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.port);
        LogCapture log;
        AppFakeFrameworkSetUp();
        ASSERT_TRUE(CreateLocalParticipantProxied(logic(), "pid-7", "Alice", 50000, 50100,
                                                  "127.0.0.1", "8443", "127.0.0.1", row.port,
                                                  "user", "s3cret"));
        // An empty port and "0" both become 443 with TLS, while "8080" is kept as given and used
        // without TLS.
        const std::string port = row.tls ? "443" : row.port;
        EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "TLS enabled for Web Porxy for media"),
                  static_cast<size_t>(row.tls));
        EXPECT_EQ(
            log.Count(RUX_LOG_DEBUG, "TLS enabled for Web Porxy for conference control signaling"),
            static_cast<size_t>(row.tls));
        EXPECT_EQ(log.Count(RUX_LOG_INFO,
                            "Connecting through web proxy at 127.0.0.1:" + port +
                                " for media with WebProxy TLS = " + std::to_string(row.tls)),
                  1u);
        EXPECT_EQ(
            log.Count(RUX_LOG_INFO, "Connecting through web proxy at 127.0.0.1:" + port +
                                        " for conference control signaling  with WebProxy TLS = " +
                                        std::to_string(row.tls)),
            1u);
        // The web proxy password must not reach the log at any level. The loop relies on the
        // levels being consecutive numbers from RUX_LOG_FATAL to RUX_LOG_DEBUG.
        for (uint32_t level = RUX_LOG_FATAL; level <= RUX_LOG_DEBUG; ++level)
            EXPECT_EQ(log.CountContaining(level, "s3cret"), 0u) << level;
        EXPECT_TRUE(app_->viaNabroProxy);
        EXPECT_TRUE(app_->viaWebProxy);
        const auto records = AppFakeFrameworkParticipants();
        ASSERT_EQ(records.size(), 1u);
        // Through the proxy: one IPv4 "any" address with port 0, in active mode.
        EXPECT_EQ(records[0].signalingModes, (std::vector<int32_t>{1}));
        EXPECT_EQ(records[0].signalingTransports[0], app_->sigMediaProxyTcpTransport);
        EXPECT_EQ(Registered("TCP"), app_->sigMediaProxyTcpTransport);
        EXPECT_EQ(Registered("UDP"), app_->mediaMediaProxyUdpTransport);
        EXPECT_EQ(ThreadsNamed("Sig Socket/Timer loop"), 1u);
        LogicDestroyParticipantAndTransports(app_);
        ExpectNothingLeft();
        // Put back by hand, so that the next row cannot pass on flags left over from this one.
        app_->viaNabroProxy = app_->viaWebProxy = false;
    }
}

// The participant is constructed with the transports, so both chains already exist when the
// construct call fails. The builder has to take them down again and translate the error into an
// end reason.
TEST_F(AppLogicTransportsTest, ConstructErrorsSetTheEndReasonAndLeaveNothing)
{
    const struct
    {
        int error;
        uint32_t reason;
    } rows[] = {{2, 101}, {4, 102}, {5, 103}, {6, 103}, {7, 45}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.error);
        LogCapture log;
        // Reset for each row, since errors 5 and 6 share reason 103 and a leftover value would let
        // the second one pass unnoticed.
        logic()->endReason = APP_LOGIC_NO_END_REASON;
        AppFakeFrameworkFailParticipant(row.error);
        EXPECT_FALSE(CreateLocalParticipant(logic(), "pid-7", "Alice", 50000, 50100));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, "RuxAppParticipantConstructEx() returned error = " +
                                               std::to_string(row.error)),
                  1u);
        EXPECT_EQ(logic()->endReason.load(), row.reason);
        ExpectNothingLeft();
    }
    // The same failure with encryption on, where the SRTP plug-in has to be released along with
    // the chains.
    app_->secure = true;
    AppFakeFrameworkFailParticipant(5);
    EXPECT_FALSE(CreateSecureLocalParticipant(logic(), "pid-7", "Alice", 50000, 50100));
    ExpectNothingLeft();
    EXPECT_EQ(app_->srtpPlugIn, nullptr);
    // Checked before TearDown runs, so the failed builds themselves must have given back their
    // memory.
    EXPECT_EQ(core_.liveBlocksSinceConstruction(), 0u);
}

TEST_F(AppLogicTransportsTest, MediaAddressesNeedAnInterfaceUnlessProxied)
{
    // The fourth value is the scope, 5, which the builder must carry over to the media address.
    // The "interface 0" in the log is the address's position in the stored list.
    g_transportsTestInterfaces = {{"eth0", "[2001:db8::7]:0", kWired, 5}};
    ASSERT_TRUE(RefreshStoredValidIpAddressFrom(logic(), TransportsTestEnumerator));
    {
        LogCapture log;
        ASSERT_TRUE(CreateLocalParticipant(logic(), "pid-7", "Alice", 50000, 50100));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Using scope_id 5 for interface 0"), 1u);
        LogicDestroyParticipantAndTransports(app_);
    }
    {
        // The list is emptied directly under its lock, because a refresh that finds no usable
        // address keeps the old one and so cannot produce this state.
        std::lock_guard<std::mutex> guard(logic()->validAddressLock);
        logic()->validAddressCount = 0;
    }
    LogCapture log;
    EXPECT_FALSE(CreateLocalParticipant(logic(), "pid-7", "Alice", 50000, 50100));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                        "The machine has not valid network interface to establish connection"),
              1u);
    ExpectNothingLeft();
    // The stored list is still empty, yet this build succeeds because a proxied participant needs
    // no interface address of its own. Null web proxy settings mean a connection without one.
    // TearDown destroys the participant.
    ASSERT_TRUE(CreateLocalParticipantProxied(logic(), "pid-7", "Alice", 50000, 50100, "127.0.0.1",
                                              "8443", nullptr, nullptr, nullptr, nullptr));
}

// ---- Chains: a registration that fails undoes its chain ----

TEST_F(AppLogicTransportsTest, RegistrationFailureUndoesTheChains)
{
    // These transports belong to the test and occupy a name the builder wants. They share one loop
    // of their own, which must exist before them and outlive them.
    RuxUdpTransport foreignUdp;
    RuxSocketTimerLoop loop;
    ASSERT_NE(RuxSocketTimerLoopConstruct(&loop, "ForeignLoop", 0, RuxAllocatorGetDefault()),
              nullptr);
    ASSERT_NE(RuxUdpTransportConstruct(&foreignUdp, RuxSocketTimerLoopGetSocketEngine(&loop),
                                       RuxAllocatorGetDefault()),
              nullptr);
    RuxTcpTransport foreignTcp;
    ASSERT_NE(RuxTcpTransportConstruct(&foreignTcp, RuxSocketTimerLoopGetSocketEngine(&loop),
                                       RuxAllocatorGetDefault()),
              nullptr);
    // A foreign "UDP": the media chain cannot register.
    RuxAppFrameworkUnregisterUdpTransport();
    ASSERT_TRUE(RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                                     RuxUdpTransportGetTransport(&foreignUdp)));
    {
        LogCapture log;
        EXPECT_FALSE(CreateLocalParticipant(logic(), "pid-7", "Alice", 50000, 50100));
        EXPECT_EQ(
            log.Count(RUX_LOG_ERROR, "RuxTransportManagerRegisterTransport() returned error!"), 1u);
        // The failed build must leave the foreign transport in place: undoing a chain may not
        // unregister something the chain did not register.
        EXPECT_EQ(Registered("UDP"), RuxUdpTransportGetTransport(&foreignUdp));
        EXPECT_EQ(ThreadsNamed("Media Socket/Timer loop"), 0u);
        EXPECT_EQ(app_->csStorage, nullptr);
    }
    RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                           RuxUdpTransportGetTransport(&foreignUdp));
    RuxAppFrameworkRegisterUdpTransport();
    // A foreign "TCP": the media chain is built, then goes again with the signaling chain.
    RuxAppFrameworkUnregisterTcpTransport();
    ASSERT_TRUE(RuxTransportManagerRegisterTransport(RuxTransportManagerGetDefault(),
                                                     RuxTcpTransportGetTransport(&foreignTcp)));
    {
        LogCapture log;
        EXPECT_FALSE(CreateLocalParticipant(logic(), "pid-7", "Alice", 50000, 50100));
        EXPECT_EQ(
            log.Count(RUX_LOG_ERROR, "RuxTransportManagerRegisterTransport() returned error!"), 1u);
        EXPECT_EQ(Registered("TCP"), RuxTcpTransportGetTransport(&foreignTcp));
        EXPECT_EQ(Registered("UDP"), AppFakeFrameworkUdp());
        EXPECT_EQ(ThreadsNamed("Sig Socket/Timer loop"), 0u);
        EXPECT_EQ(ThreadsNamed("Media Socket/Timer loop"), 0u);
        EXPECT_EQ(app_->csStorage, nullptr);
    }
    RuxTransportManagerUnregisterTransport(RuxTransportManagerGetDefault(),
                                           RuxTcpTransportGetTransport(&foreignTcp));
    RuxAppFrameworkRegisterTcpTransport();
    // The transports run on the loop's socket engine, so they are destructed before the loop.
    RuxTcpTransportDestruct(&foreignTcp);
    RuxUdpTransportDestruct(&foreignUdp);
    RuxSocketTimerLoopDestruct(&loop);
    ExpectNothingLeft();
}
}  // namespace

namespace
{
// A layer that cannot be built undoes its chain: the proxy address texts below name no host the
// layers accept.
TEST_F(AppLogicTransportsTest, LayerFailuresUndoTheirChains)
{
    // Each row breaks one layer with the host "[" and leaves the other proxy out with a null host,
    // so the single expected error can be tied to that layer.
    const struct
    {
        const char* what;
        const char* proxyHost;
        const char* webProxyHost;
        const char* error;
    } rows[] = {
        {"web proxy", nullptr, "[", "RuxCsWebProxyTransportConstruct() returned error!"},
        {"media proxy", "[", nullptr, "RuxCsNabroProxyUdpTransportConstruct() returned error!"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        LogCapture log;
        EXPECT_FALSE(CreateLocalParticipantProxied(logic(), "pid-7", "Alice", 50000, 50100,
                                                   row.proxyHost, "8443", row.webProxyHost, "3128",
                                                   "", ""));
        EXPECT_EQ(log.Count(RUX_LOG_ERROR, row.error), 1u);
        // The layers beneath the failing one were already built, so their loop threads, storage
        // and names are checked as well as the error.
        ExpectNothingLeft();
        EXPECT_EQ(core_.liveBlocksSinceConstruction(), 0u);
        // The flags are cleared between rows so that each build starts from the same state.
        app_->viaNabroProxy = app_->viaWebProxy = false;
    }
}
}  // namespace
