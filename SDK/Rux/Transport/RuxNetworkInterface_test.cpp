/*
 * Tests the interface enumeration, the list comparisons and the change manager. The enumeration is
 * checked against the ip tool and sysfs, and the comparisons against lists built from short
 * entries. The manager tests replace the enumeration with a scripted list and move a test clock by
 * hand, so that a test decides when a worker pass happens and what it reads. The last test uses
 * the real enumeration in a network namespace of its own, where it can add addresses without
 * touching the host.
 */
#include "RuxNetworkInterface.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "RuxNetworkInterfaceManager.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTransportTesting.h"

namespace
{
RuxAllocator* Alloc()
{
    return RuxAllocatorGetDefault();
}

// The vector of a test, destructed with it.
struct Interfaces
{
    RuxVector_RuxNetworkInterface v;
    Interfaces() { RuxVector_RuxNetworkInterfaceConstructDefault(&v, Alloc()); }
    ~Interfaces() { RuxVector_RuxNetworkInterfaceDestruct(&v); }
    size_t size() const { return RuxVector_RuxNetworkInterfaceSize(&v); }
    const RuxNetworkInterface* at(size_t i) const
    {
        return RuxVector_RuxNetworkInterfaceAtConst(&v, i);
    }
};

// One entry in a compact form: name, address text ("" for none), kind.
struct Entry
{
    // The name also decides the hardware address that Add makes up.
    std::string name;
    std::string address;
    int32_t kind;
};

// Builds a real interface entry and appends it. The last byte of the hardware address is the
// length of the name: 4 for eth0 and eth1, 5 for wlan0. Entries for eth0 and eth1 with the same
// address therefore differ in their name only.
void Add(RuxVector_RuxNetworkInterface* v, const Entry& e)
{
    RuxSocketAddress address;
    if (!e.address.empty())
    {
        RuxIpAddress ip;
        ASSERT_TRUE(RuxIpAddressConstructFromCStr(&ip, e.address.c_str())) << e.address;
        RuxSocketAddressConstruct(&address, &ip, 0);
    }
    const uint8_t mac[6] = {2, 0, 0, 0, 0, static_cast<uint8_t>(e.name.size())};
    RuxNetworkInterface i;
    ASSERT_TRUE(RuxNetworkInterfaceConstruct(&i, e.name.c_str(),
                                             e.address.empty() ? nullptr : &address, e.kind, mac,
                                             sizeof mac, Alloc()));
    ASSERT_TRUE(RuxVector_RuxNetworkInterfacePushBack(v, &i));
    RuxNetworkInterfaceDestruct(&i);
}

void Fill(Interfaces* list, const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) Add(&list->v, e);
}

// Returns what the command printed, or an empty string if it could not be run. The exit status is
// dropped, so callers tell a missing tool by the empty output. Lines longer than the buffer arrive
// in pieces and are joined again.
std::string Output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    return out;
}

// (interface, address bytes) pairs the system reports through netlink ("ip -o addr").
std::set<std::pair<std::string, std::string>> IpAddrPairs()
{
    std::set<std::pair<std::string, std::string>> pairs;
    std::istringstream lines(Output("ip -o addr show 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream words(line);
        std::string index, name, family, address;
        words >> index >> name >> family >> address;
        // Cuts a name such as d0@d1 down to d0. Without the sign, find returns npos and the whole
        // name is kept.
        name = name.substr(0, name.find('@'));
        address = address.substr(0, address.find('/'));
        unsigned char bytes[16] = {};
        const int af = family == "inet6" ? AF_INET6 : AF_INET;
        // Compares bytes rather than text, so two spellings of one IPv6 address count as equal.
        // The string gets an explicit length because address bytes may be zero.
        if (inet_pton(af, address.c_str(), bytes) == 1)
            pairs.emplace(name,
                          std::string(reinterpret_cast<char*>(bytes), af == AF_INET ? 4 : 16));
    }
    return pairs;
}

// Brings the library's list into the same form as IpAddrPairs, so that the two sets can be
// compared directly. Entries without an address are left out because the other side has none
// either.
std::set<std::pair<std::string, std::string>> OwnPairs(const Interfaces& list)
{
    std::set<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < list.size(); ++i)
    {
        const RuxNetworkInterface* e = list.at(i);
        if (!RuxNetworkInterfaceHasAddress(e))
            continue;
        const RuxIpAddress* ip = RuxSocketAddressGetIpAddress(RuxNetworkInterfaceGetAddress(e));
        pairs.emplace(RuxStringCStr(RuxNetworkInterfaceGetName(e)),
                      std::string(reinterpret_cast<const char*>(RuxIpAddressGetBytes(ip)),
                                  RuxIpAddressIsV4(ip) ? 4 : 16));
    }
    return pairs;
}

// Gives an empty string when the interface has no such file.
std::string SysfsMac(const std::string& name)
{
    std::ifstream in("/sys/class/net/" + name + "/address");
    std::string text;
    in >> text;
    return text;
}

std::string MacText(const RuxNetworkInterface* e)
{
    std::string text;
    // Room for the longest piece: a colon, two hex digits and the terminator.
    char part[4];
    for (size_t i = 0; i < RuxNetworkInterfaceGetPhysicalAddressLength(e); ++i)
    {
        snprintf(part, sizeof part, i ? ":%02x" : "%02x",
                 RuxNetworkInterfaceGetPhysicalAddress(e)[i]);
        text += part;
    }
    return text;
}

// ---- Enumeration ----

TEST(NetworkInterface, ListingMatchesTheSystemsOwn)
{
    if (Output("ip -o link show 2>/dev/null").empty())
        GTEST_SKIP() << "no ip command";
    Interfaces list;
    ASSERT_TRUE(RuxNetworkInterfaceGetInterfaces(&list.v, Alloc()));
    // Sets ignore order and repeats, so this compares the contents only. The loop below checks the
    // entries one by one.
    EXPECT_EQ(IpAddrPairs(), OwnPairs(list));

    // Starts with the names that have at least one address, and grows by the address-less ones as
    // the loop meets them.
    std::set<std::string> addressed;
    for (const auto& pair : OwnPairs(list)) addressed.insert(pair.first);
    for (size_t i = 0; i < list.size(); ++i)
    {
        const RuxNetworkInterface* e = list.at(i);
        const std::string name = RuxStringCStr(RuxNetworkInterfaceGetName(e));
        SCOPED_TRACE(name);
        // Checked for address-less entries too, whose address has to read as port 0.
        EXPECT_EQ(0, RuxSocketAddressGetPort(RuxNetworkInterfaceGetAddress(e)));
        if (name == "lo")
        {
            EXPECT_TRUE(RuxNetworkInterfaceIsLoopback(e));
        }
        if (RuxNetworkInterfaceGetKind(e) == RUX_NETWORK_INTERFACE_KIND_ETHERNET)
        {
            EXPECT_EQ(SysfsMac(name), MacText(e));
        }
        // An interface without address is listed exactly once, without address.
        if (!RuxNetworkInterfaceHasAddress(e))
        {
            EXPECT_EQ(0u, addressed.count(name));
            // Remembers the name, so that a second address-less entry for the same interface fails
            // the check above.
            addressed.insert(name);
        }
    }
}

// ---- Comparisons ----

TEST(NetworkInterface, FilteredComparisons)
{
    // The entries differ in one respect at a time. The address of renamed equals that of eth4, lo
    // is loopback, bare has no address and link6 is link-local.
    const Entry eth4{"eth0", "192.0.2.7", RUX_NETWORK_INTERFACE_KIND_ETHERNET};
    const Entry eth6{"eth0", "2001:db8::7", RUX_NETWORK_INTERFACE_KIND_ETHERNET};
    const Entry link6{"eth0", "fe80::7", RUX_NETWORK_INTERFACE_KIND_ETHERNET};
    const Entry lo{"lo", "127.0.0.1", RUX_NETWORK_INTERFACE_KIND_LOOPBACK};
    const Entry bare{"wlan0", "", RUX_NETWORK_INTERFACE_KIND_WIRELESS};
    const Entry renamed{"eth1", "192.0.2.7", RUX_NETWORK_INTERFACE_KIND_ETHERNET};
    const struct
    {
        const char* name;
        std::vector<Entry> x, y;
        // The expected answers, where true means that the comparison calls the lists equal. In the
        // last row an empty list meets lo, bare and link6: leaving out trivial entries still
        // leaves link6, leaving out link-local ones still leaves lo and bare, and only both
        // filters together leave nothing.
        bool full, nonTrivial, nonLinkLocal, nonTrivialNonLinkLocal;
    } rows[] = {
        {"same", {eth4, eth6}, {eth4, eth6}, true, true, true, true},
        {"loopback and bare entries differ", {eth4}, {lo, eth4, bare}, false, true, false, true},
        {"link-local entry added", {eth4}, {eth4, link6}, false, false, true, true},
        {"renamed: same address", {eth4}, {renamed}, false, true, false, true},
        {"address added", {eth4}, {eth4, eth6}, false, false, false, false},
        {"order matters", {eth6, eth4}, {eth4, eth6}, false, false, false, false},
        {"empty sides", {}, {lo, bare, link6}, false, false, false, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        Interfaces x, y;
        Fill(&x, row.x);
        Fill(&y, row.y);
        // Runs each row both ways round, because the comparisons have to be symmetric.
        for (const auto& [a, b] : {std::pair(&x.v, &y.v), std::pair(&y.v, &x.v)})
        {
            EXPECT_EQ(row.full, RuxVector_RuxNetworkInterfaceEqual(a, b));
            EXPECT_EQ(row.nonTrivial, RuxNetworkInterfaceVectorEqualNonTrivial(a, b));
            EXPECT_EQ(row.nonLinkLocal, RuxNetworkInterfaceVectorEqualNonLinkLocal(a, b));
            EXPECT_EQ(row.nonTrivialNonLinkLocal,
                      RuxNetworkInterfaceVectorEqualNonTrivialNonLinkLocal(a, b));
        }
    }
}

TEST(NetworkInterface, HostAddressesSkipLoopbackAndBareEntries)
{
    RuxTransportPlugIn table{};
    table.type = "FAKE";
    RuxTransport transport;
    RuxTransportConstructBase(&transport, &table);

    Interfaces list;
    Fill(&list, {{"lo", "127.0.0.1", RUX_NETWORK_INTERFACE_KIND_LOOPBACK},
                 {"eth0", "192.0.2.7", RUX_NETWORK_INTERFACE_KIND_ETHERNET},
                 {"wlan0", "", RUX_NETWORK_INTERFACE_KIND_WIRELESS},
                 {"eth0", "2001:db8::7", RUX_NETWORK_INTERFACE_KIND_ETHERNET}});
    RuxVector_RuxTransportAddress addresses;
    RuxVector_RuxTransportAddressConstructDefault(&addresses, Alloc());
    // An address that is in the vector beforehand, to show that the build appends to the vector
    // and does not replace its contents.
    RuxTransportAddress first;
    RuxTransportAddressConstructBase(&first, &transport);
    ASSERT_TRUE(RuxVector_RuxTransportAddressPushBack(&addresses, &first));
    RuxTransportAddressDestruct(&first);

    ASSERT_TRUE(
        RuxTransportAddressBuildVectorFromNetworkInterfaces(&addresses, &list.v, &transport));
    // One address from before plus two from the list: lo and wlan0 give none.
    ASSERT_EQ(3u, RuxVector_RuxTransportAddressSize(&addresses));
    const char* expected[] = {"192.0.2.7:0", "[2001:db8::7]:0"};
    for (size_t i = 0; i < 2; ++i)
    {
        // Index 0 is the address from before, so the new ones start at 1, in the order of the
        // interface list.
        const RuxTransportAddress* a = RuxVector_RuxTransportAddressAtConst(&addresses, i + 1);
        EXPECT_EQ(&transport, RuxTransportAddressGetTransport(a));
        char text[RUX_SOCKET_ADDRESS_STRING_SIZE];
        RuxSocketAddressAsStr(RuxTransportAddressGetAddress(a), text, sizeof text);
        EXPECT_STREQ(expected[i], text);
        EXPECT_EQ(nullptr, RuxTransportAddressGetType(a));
        EXPECT_EQ(RUX_TRANSPORT_ADDRESS_STATE_VALID, RuxTransportAddressGetState(a));
    }
    RuxVector_RuxTransportAddressDestruct(&addresses);
}

// ---- Manager, driven by a scripted interface list and the test clock ----

std::mutex g_scriptMutex;
// The list that the next reading returns. The test thread writes it and the worker reads it, so
// both hold g_scriptMutex.
std::vector<Entry> g_script;
// Atomic because tests set it without taking the script mutex.
std::atomic<bool> g_scriptFails{false};

// Stands in for the system's enumeration. It runs on the worker, and also on the test thread when
// Start takes the first reading. On failure it hands back an emptied vector, which the manager
// must not take for its new list.
bool ScriptedEnumerator(RuxVector_RuxNetworkInterface* v, RuxAllocator*)
{
    std::lock_guard lock(g_scriptMutex);
    RuxVector_RuxNetworkInterfaceClear(v);
    if (g_scriptFails)
        return false;
    for (const Entry& e : g_script) Add(v, e);
    return true;
}

void SetScript(std::vector<Entry> entries)
{
    std::lock_guard lock(g_scriptMutex);
    g_script = std::move(entries);
}

// Shared between the callback on the worker and the checks on the test thread, hence the atomics.
// destructSelf is a plain bool and has to be set before Start.
struct Counter
{
    std::atomic<int> calls{0};
    std::atomic<size_t> lastSize{0};
    bool destructSelf = false;
};

void CountingCallback(RuxNetworkInterfaceManager* manager,
                      const RuxVector_RuxNetworkInterface* interfaces, void* userData)
{
    Counter* counter = static_cast<Counter*>(userData);
    // Read before the manager may be destructed below.
    counter->lastSize = RuxVector_RuxNetworkInterfaceSize(interfaces);
    if (counter->destructSelf)
        RuxNetworkInterfaceManagerDestruct(manager);
    // Raised last, so that a test which sees the new count knows that Destruct has already
    // returned.
    counter->calls++;
}

// Gives each test the scripted enumerator, a list of one loopback and one Ethernet entry, and its
// own clock. A test destructs its managers before it ends, because the enumerator may only be
// changed while none is started.
class NetworkInterfaceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetScript({{"lo", "127.0.0.1", RUX_NETWORK_INTERFACE_KIND_LOOPBACK},
                   {"eth0", "192.0.2.7", RUX_NETWORK_INTERFACE_KIND_ETHERNET}});
        g_scriptFails = false;
        RuxNetworkInterfaceManagerSetEnumeratorForTest(ScriptedEnumerator);
    }
    void TearDown() override { RuxNetworkInterfaceManagerSetEnumeratorForTest(nullptr); }

    // One worker pass: a second of virtual time, then wait until it sleeps again.
    void Pass()
    {
        // One second is the period of a manager, so this step makes exactly one pass due.
        clock_.AdvanceSeconds(1);
        ASSERT_TRUE(clock_.WaitForIdle(1));
    }

    RuxTestClock clock_;
};

TEST_F(NetworkInterfaceManagerTest, DefaultOptionsReportNonTrivialChangesAndLinkLocalOnePassLate)
{
    RuxNetworkInterfaceManager manager;
    ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&manager, Alloc()));
    EXPECT_TRUE(RuxNetworkInterfaceManagerGetNonTrivialOnly(&manager));
    EXPECT_TRUE(RuxNetworkInterfaceManagerGetDelayLinkLocal(&manager));
    Counter counter;
    ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&manager, CountingCallback, &counter));
    ASSERT_TRUE(clock_.WaitForIdle(1));
    EXPECT_EQ(1, counter.calls);  // started: called once even without a change
    // The two entries are lo and eth0 from SetUp.
    EXPECT_EQ(2u, counter.lastSize);
    Pass();
    // A pass that reads the same list again stays silent.
    EXPECT_EQ(1, counter.calls);

    // A change of the loopback entry only is trivial.
    SetScript({{"lo", "127.0.0.2", RUX_NETWORK_INTERFACE_KIND_LOOPBACK},
               {"eth0", "192.0.2.7", RUX_NETWORK_INTERFACE_KIND_ETHERNET}});
    Pass();
    // The worker sees a difference, but none among the non-trivial entries, so the default options
    // filter it out.
    EXPECT_EQ(1, counter.calls);

    // A link-local address: reported at the pass after the one that saw it.
    SetScript({{"lo", "127.0.0.2", RUX_NETWORK_INTERFACE_KIND_LOOPBACK},
               {"eth0", "192.0.2.7", RUX_NETWORK_INTERFACE_KIND_ETHERNET},
               {"eth0", "fe80::1", RUX_NETWORK_INTERFACE_KIND_ETHERNET}});
    Pass();
    // This pass sees the new address but only carries the change over.
    EXPECT_EQ(1, counter.calls);
    Pass();
    EXPECT_EQ(2, counter.calls);
    Pass();
    // The carried change is used up by one report, so a third pass adds no call.
    EXPECT_EQ(2, counter.calls);

    // A global address: reported at once.
    SetScript({{"lo", "127.0.0.2", RUX_NETWORK_INTERFACE_KIND_LOOPBACK},
               {"eth0", "192.0.2.8", RUX_NETWORK_INTERFACE_KIND_ETHERNET},
               {"eth0", "fe80::1", RUX_NETWORK_INTERFACE_KIND_ETHERNET}});
    Pass();
    EXPECT_EQ(3, counter.calls);

    Interfaces copy;
    ASSERT_TRUE(RuxNetworkInterfaceManagerGetInterfaces(&manager, &copy.v));
    // The copy holds all entries, including lo and fe80::1: the options decide about callbacks,
    // not about the contents of the list.
    EXPECT_EQ(3u, copy.size());
    RuxNetworkInterfaceManagerDestruct(&manager);
}

TEST_F(NetworkInterfaceManagerTest, ManagerWithoutOptionsSeesEveryChange)
{
    RuxNetworkInterfaceManager plain, defaults;
    ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&plain, Alloc()));
    ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&defaults, Alloc()));
    RuxNetworkInterfaceManagerSetNonTrivialOnly(&plain, false);
    RuxNetworkInterfaceManagerSetDelayLinkLocal(&plain, false);
    Counter plainCount, defaultCount;
    ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&plain, CountingCallback, &plainCount));
    ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&defaults, CountingCallback, &defaultCount));
    ASSERT_TRUE(clock_.WaitForIdle(1));
    // A manager started after the worker's first pass gets its first report with the next pass.
    if (defaultCount.calls == 0)
        Pass();
    // Both orders of events end here with one call each. If the extra pass was needed, it found no
    // change and so left the first manager at one.
    ASSERT_EQ(1, plainCount.calls);
    ASSERT_EQ(1, defaultCount.calls);

    SetScript({{"lo", "127.0.0.1", RUX_NETWORK_INTERFACE_KIND_LOOPBACK},
               {"eth0", "192.0.2.7", RUX_NETWORK_INTERFACE_KIND_ETHERNET},
               {"wlan0", "", RUX_NETWORK_INTERFACE_KIND_WIRELESS}});
    Pass();
    // wlan0 has no address, so its arrival is a change but a trivial one: only the manager without
    // filters is called.
    EXPECT_EQ(2, plainCount.calls);
    EXPECT_EQ(1, defaultCount.calls);

    // Delay link-local alone: a link-local change one pass late.
    RuxNetworkInterfaceManagerSetNonTrivialOnly(&defaults, false);
    SetScript({{"lo", "127.0.0.1", RUX_NETWORK_INTERFACE_KIND_LOOPBACK},
               {"eth0", "192.0.2.7", RUX_NETWORK_INTERFACE_KIND_ETHERNET},
               {"eth0", "fe80::2", RUX_NETWORK_INTERFACE_KIND_ETHERNET},
               {"wlan0", "", RUX_NETWORK_INTERFACE_KIND_WIRELESS}});
    Pass();
    EXPECT_EQ(3, plainCount.calls);
    // The filtered manager now accepts trivial changes, but fe80::2 is link-local, so its call
    // waits for the next pass.
    EXPECT_EQ(1, defaultCount.calls);
    Pass();
    EXPECT_EQ(2, defaultCount.calls);

    RuxNetworkInterfaceManagerDestruct(&defaults);
    RuxNetworkInterfaceManagerDestruct(&plain);
}

TEST_F(NetworkInterfaceManagerTest, LaterManagerIsCalledOnceAtTheNextPass)
{
    RuxNetworkInterfaceManager first, second;
    ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&first, Alloc()));
    ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&second, Alloc()));
    Counter one, two;
    ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&first, CountingCallback, &one));
    ASSERT_TRUE(clock_.WaitForIdle(1));
    ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&second, CountingCallback, &two));
    // Starting twice is refused and leaves the first start in force.
    EXPECT_FALSE(RuxNetworkInterfaceManagerStart(&second, CountingCallback, &two));
    // The worker is already asleep and a later listener does not wake it, so nothing happens until
    // the clock moves.
    EXPECT_EQ(0, two.calls);
    Pass();
    // The pass was due to the second manager's pending mark only; the first sees no change.
    EXPECT_EQ(1, one.calls);
    EXPECT_EQ(1, two.calls);

    // Refresh runs a pass at once, without virtual time.
    SetScript({{"eth0", "192.0.2.9", RUX_NETWORK_INTERFACE_KIND_ETHERNET}});
    ASSERT_TRUE(RuxNetworkInterfaceManagerRefresh(&first));
    // Polls instead of using Pass, because the refreshed pass runs on the worker while the clock
    // stands still. Both managers are called, since they share that pass.
    EXPECT_TRUE(RuxTestWaitFor([&] { return one.calls == 2 && two.calls == 2; }));

    RuxNetworkInterfaceManagerStop(&first);
    // The second manager keeps the worker running, yet a stopped manager can neither wake it nor
    // read its list.
    EXPECT_FALSE(RuxNetworkInterfaceManagerRefresh(&first));
    Interfaces copy;
    EXPECT_FALSE(RuxNetworkInterfaceManagerGetInterfaces(&first, &copy.v));
    RuxNetworkInterfaceManagerDestruct(&first);
    RuxNetworkInterfaceManagerDestruct(&second);
}

TEST_F(NetworkInterfaceManagerTest, StoppingTheLastAndStartingAgainRestartsTheWorker)
{
    RuxNetworkInterfaceManager manager;
    ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&manager, Alloc()));
    Counter counter;
    ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&manager, CountingCallback, &counter));
    ASSERT_TRUE(clock_.WaitForIdle(1));
    RuxNetworkInterfaceManagerStop(&manager);  // joins the worker
    // A joined worker no longer sleeps on the clock.
    EXPECT_EQ(0, clock_.Waiters());
    ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&manager, CountingCallback, &counter));
    ASSERT_TRUE(clock_.WaitForIdle(1));
    // One call for each Start, although the list never changed.
    EXPECT_EQ(2, counter.calls);
    RuxNetworkInterfaceManagerDestruct(&manager);
}

// The shared internal comes from the allocator of the manager that created it; once the last
// manager is destructed nothing of it stays on that allocator, which its owner may then drop.
TEST_F(NetworkInterfaceManagerTest, LastDestructReleasesEverythingOnItsAllocator)
{
    // Counts the blocks of the first manager's allocator apart from those of the default one.
    RuxTestAllocator heap;
    {
        RuxNetworkInterfaceManager first;
        RuxNetworkInterfaceManager second;
        ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&first, heap.get()));
        ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&second, Alloc()));  // shares the internal
        Counter counter;
        ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&first, CountingCallback, &counter));
        // Waits for a real pass, so that the worker has run and the interface list has been read
        // before anything is destructed.
        ASSERT_TRUE(RuxTestWaitFor([&] { return counter.calls == 1; }));
        RuxNetworkInterfaceManagerDestruct(&first);
        // The second manager was never started, but being constructed is enough to hold the
        // internal.
        EXPECT_GT(heap.liveBlocks(), 0u);  // still held by the second manager
        RuxNetworkInterfaceManagerDestruct(&second);
    }
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
    // A later manager makes a new internal on its own allocator.
    RuxTestAllocator later;
    RuxNetworkInterfaceManager manager;
    ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&manager, later.get()));
    // Blocks on this allocator show that a new internal was made and the deleted one was not found
    // again.
    EXPECT_GT(later.liveBlocks(), 0u);
    RuxNetworkInterfaceManagerDestruct(&manager);
    EXPECT_EQ(later.liveBlocks(), 0u);
}

TEST_F(NetworkInterfaceManagerTest, CallbackMayDestructItsOwnManager)
{
    RuxNetworkInterfaceManager manager;
    ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&manager, Alloc()));
    Counter counter;
    counter.destructSelf = true;
    ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&manager, CountingCallback, &counter));
    // Destruct has returned by then, while the worker may still be finishing its pass.
    ASSERT_TRUE(RuxTestWaitFor([&] { return counter.calls == 1; }));
    SetScript({{"eth0", "192.0.2.10", RUX_NETWORK_INTERFACE_KIND_ETHERNET}});
    // The worker outlives its manager. It worked out its one-second sleep before the callback, so
    // moving the clock brings a further pass, now without listeners.
    Pass();
    EXPECT_EQ(1, counter.calls);

    // The parked internal serves (or is released for) the next manager.
    RuxNetworkInterfaceManager next;
    ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&next, Alloc()));
    Counter nextCount;
    ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&next, CountingCallback, &nextCount));
    // No virtual time passes here. The worker sleeps without limit by now, so this call comes only
    // because Start wakes it for its first listener.
    EXPECT_TRUE(RuxTestWaitFor([&] { return nextCount.calls == 1; }));
    RuxNetworkInterfaceManagerDestruct(&next);
    // The new manager uses the same worker, and the destructed one must not be called through it.
    EXPECT_EQ(1, counter.calls);
}

TEST_F(NetworkInterfaceManagerTest, FailedReadingKeepsTheListAndRetries)
{
    LogCapture log("error");
    RuxNetworkInterfaceManager manager;
    ASSERT_TRUE(RuxNetworkInterfaceManagerConstruct(&manager, Alloc()));
    Counter counter;
    ASSERT_TRUE(RuxNetworkInterfaceManagerStart(&manager, CountingCallback, &counter));
    ASSERT_TRUE(clock_.WaitForIdle(1));
    g_scriptFails = true;
    Pass();
    // One failed pass logs one message.
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Error checking for new network interface vector."));
    EXPECT_EQ(1, counter.calls);
    Interfaces copy;
    ASSERT_TRUE(RuxNetworkInterfaceManagerGetInterfaces(&manager, &copy.v));
    // The enumerator emptied the vector it was given, but that was the new reading and not the
    // kept list.
    EXPECT_EQ(2u, copy.size());
    g_scriptFails = false;
    SetScript({{"eth0", "192.0.2.11", RUX_NETWORK_INTERFACE_KIND_ETHERNET}});
    Pass();
    EXPECT_EQ(2, counter.calls);
    RuxNetworkInterfaceManagerDestruct(&manager);
}

// ---- A private network namespace: real interfaces, real changes ----

int Sh(const std::string& command)
{
    return system((command + " >/dev/null 2>&1").c_str());
}

// In a fresh network namespace: a device "d0" (dummy, or one end of a veth pair where dummy
// devices are not available) whose peer "d1" is up without addresses.
bool MakeNamespaceDevices()
{
    // Moves the calling process into the new namespace, so it is done only in child processes and
    // the test program itself stays where it is.
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    if (Sh("ip link add d0 type dummy") != 0 && Sh("ip link add d0 type veth peer name d1") != 0)
        return false;
    // With a dummy device there is no d1, the first command fails and that counts as success. With
    // a veth pair d1 exists and has to be brought up.
    return Sh("ip link show d1") != 0 || Sh("ip link set d1 up") == 0;
}

// Tries the setup in a forked child and reads the answer from its exit code. A failed fork, a
// signal or a non-zero code all mean no. The child leaves with _exit, so it does not run the exit
// handlers it inherited from the test program.
bool NamespacesAvailable()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(MakeNamespaceDevices() ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Used instead of the gtest macros because the parent judges the child by its exit code. A failed
// condition goes to stderr and ends the child with 1.
#define NS_CHECK(condition)                                              \
    do                                                                   \
    {                                                                    \
        if (!(condition))                                                \
        {                                                                \
            fprintf(stderr, "namespace check failed: %s\n", #condition); \
            _exit(1);                                                    \
        }                                                                \
    } while (0)

// Adds 1 for each entry that has the given name and whose having an address matches withAddress.
size_t CountEntries(const Interfaces& list, const char* name, bool withAddress)
{
    size_t n = 0;
    for (size_t i = 0; i < list.size(); ++i)
        n += RuxStringEqualCStr(RuxNetworkInterfaceGetName(list.at(i)), name) &&
             RuxNetworkInterfaceHasAddress(list.at(i)) == withAddress;
    return n;
}

// Runs in the death-test child, inside its own namespace.
void NamespaceScenario()
{
    NS_CHECK(MakeNamespaceDevices());
    NS_CHECK(Sh("ip addr add 10.200.0.1/24 dev d0") == 0);
    // nodad skips the IPv6 duplicate address detection.
    NS_CHECK(Sh("ip addr add 2001:db8::5/64 dev d0 nodad") == 0);
    NS_CHECK(Sh("ip addr add 2001:db8::6/64 dev d0 nodad") == 0);
    Interfaces list;
    NS_CHECK(RuxNetworkInterfaceGetInterfaces(&list.v, Alloc()));
    NS_CHECK(CountEntries(list, "d0", true) == 3);  // one IPv4 and two IPv6 addresses
    NS_CHECK(CountEntries(list, "d0", false) == 0);
    // Holds for both kinds of device: either there is no d1, or it is listed once without an
    // address.
    NS_CHECK(Sh("ip link show d1") != 0 || CountEntries(list, "d1", false) == 1);
    // The loopback device of a new namespace has no address yet, so it appears as an address-less
    // entry.
    NS_CHECK(CountEntries(list, "lo", false) == 1);
    NS_CHECK(IpAddrPairs() == OwnPairs(list));

    RuxTestClock clock;
    RuxNetworkInterfaceManager manager;
    NS_CHECK(RuxNetworkInterfaceManagerConstruct(&manager, Alloc()));
    Counter counter;
    NS_CHECK(RuxNetworkInterfaceManagerStart(&manager, CountingCallback, &counter));
    NS_CHECK(clock.WaitForIdle(1));
    // The first call comes from the start itself, not from a change.
    NS_CHECK(counter.calls == 1);

    NS_CHECK(Sh("ip addr add 10.200.0.2/24 dev d0") == 0);
    clock.AdvanceSeconds(1);
    NS_CHECK(clock.WaitForIdle(1));
    // Another IPv4 address is neither trivial nor link-local, so the next pass reports it.
    NS_CHECK(counter.calls == 2);

    NS_CHECK(Sh("ip addr add fe80::99/64 dev d0 nodad") == 0);
    clock.AdvanceSeconds(1);
    NS_CHECK(clock.WaitForIdle(1));
    // The link-local address has been seen but is held back under the default options; the next
    // second brings the third call.
    NS_CHECK(counter.calls == 2);
    clock.AdvanceSeconds(1);
    NS_CHECK(clock.WaitForIdle(1));
    NS_CHECK(counter.calls == 3);
    RuxNetworkInterfaceManagerDestruct(&manager);
    // The only way out with code 0, which the parent expects.
    _exit(0);
}

TEST(NetworkInterfaceNamespaceDeathTest, AddedAddressesReachManagers)
{
    if (!NamespacesAvailable())
        GTEST_SKIP() << "network namespaces or virtual devices are refused here";
    // In this style gtest runs the test program anew for the child, so the child does not inherit
    // the state of threads from earlier tests. It has to be set before EXPECT_EXIT.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(NamespaceScenario(), ::testing::ExitedWithCode(0), "");
}
}  // namespace
