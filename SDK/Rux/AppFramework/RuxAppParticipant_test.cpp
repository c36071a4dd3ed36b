// The application participant on the framework's own loop and transports: what it offers, how it
// fails, how its slots answer the local participant, and a real call between two of them on
// 127.0.0.1.

#include "RuxAppParticipant.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RuxAppFramework.h"
#include "RuxChildProcess.h"
#include "RuxLogCapture.h"
#include "RuxTestFreePort.h"
#include "RuxTestNamespace.h"
#include "RuxTestXServerEnvironment.h"
#include "SrtpPlugIn.h"

// For the whole test program: libpulse recycles its packets and I/O records through lock-free
// lists, and publishes its static mutexes with a compare-and-swap, in code ThreadSanitizer cannot
// see into (the library is not instrumented). Accesses to those blocks from different threads are
// ordered by the library, not racing.
extern "C" const char* __tsan_default_suppressions()
{
    // ThreadSanitizer finds this hook by its name and reads one rule per line. It drops a race
    // report when a frame of the reported stacks matches a listed function, so races with none of
    // these three functions on the stack are still reported.
    return "race:pa_packet_new_data\nrace:pa_iochannel_read_with_ancil_data\nrace:pa_mutex_lock\n";
}

// The link wraps (CMakeLists.txt) route the participant's calls of these two through the test
// program: every dynamic view policy the participant sends is noted with its application's
// events, and the statistics window can be refused.
std::atomic<bool> g_refuseStatisticsDialog{false};
// With the linker's wrap option, a call to a symbol goes to __wrap_ plus its name, while __real_
// plus its name reaches the wrapped function. The name is the mangled one, starting with _Z, so a
// change to the function's name or parameter types changes these names too. The extern "C" keeps
// the compiler from mangling them a second time.
extern "C" RuxClientStatisticsDialog*
__real__Z34RuxClientStatisticsDialogConstructP25RuxClientStatisticsDialogP19RuxLocalParticipantP12RuxAllocator(
    RuxClientStatisticsDialog* dialog, RuxLocalParticipant* participant, RuxAllocator* allocator);
// The parameters must match the wrapped function exactly, because the linker joins the two by name
// and checks no types.
extern "C" RuxClientStatisticsDialog*
__wrap__Z34RuxClientStatisticsDialogConstructP25RuxClientStatisticsDialogP19RuxLocalParticipantP12RuxAllocator(
    RuxClientStatisticsDialog* dialog, RuxLocalParticipant* participant, RuxAllocator* allocator)
{
    // Null stands for a failed construction. The real constructor does not run, so the dialog's
    // memory stays as the participant handed it over.
    if (g_refuseStatisticsDialog)
        return nullptr;
    // With the flag clear the call passes straight through, so the other tests get the real
    // window.
    return __real__Z34RuxClientStatisticsDialogConstructP25RuxClientStatisticsDialogP19RuxLocalParticipantP12RuxAllocator(
        dialog, participant, allocator);
}
// Declared ahead because its body needs App and AppOf, which come further down. It stays outside
// the unnamed namespace, so that this declaration and the later definition are the same function.
void NotePolicy(RuxLocalParticipant* participant, int32_t policy);
extern "C" void __real__Z39RuxLocalParticipantSetDynamicViewPolicyP19RuxLocalParticipanti(
    RuxLocalParticipant* participant, int32_t policy);
extern "C" void __wrap__Z39RuxLocalParticipantSetDynamicViewPolicyP19RuxLocalParticipanti(
    RuxLocalParticipant* participant, int32_t policy)
{
    // Noted before the real call, so that the policy stands in the event list ahead of whatever
    // the call itself sets off. The tests compare whole event lists and depend on that order.
    NotePolicy(participant, policy);
    __real__Z39RuxLocalParticipantSetDynamicViewPolicyP19RuxLocalParticipanti(participant, policy);
}

namespace
{
// True when a TCP socket can be bound to the IPv4 any address with that port.
bool CanBind(uint16_t port)
{
    // If no socket can be had, fd is -1, the bind fails as well and the answer is false.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    // On Linux this lets the bind succeed while old connections of the port linger in TIME_WAIT,
    // yet it still fails while another socket listens there. Without it, a port just given up
    // after a call could look taken.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // The port is released before returning, so the check itself does not stand in the way of a
    // later bind.
    close(fd);
    return bound;
}

// Ports of this process's listening TCP sockets (IPv4 and IPv6): /proc/net/tcp and tcp6 list the
// namespace's sockets, /proc/self/fd names this process's inodes.
std::set<uint16_t> ListeningTcpPorts()
{
    // The socket tables in /proc name no process. The inode number is what links a table row to a
    // descriptor of this process.
    std::set<std::string> inodes;
    if (DIR* fds = opendir("/proc/self/fd"))
    {
        while (dirent* entry = readdir(fds))
        {
            char target[64] = "";
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            // readlink writes no terminating zero, so the text is built from the returned length.
            // For entries that are no links, such as "." and "..", it returns -1 and the text
            // becomes empty.
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            const std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
            // A socket's link reads like "socket:[12345]", 14 characters: the prefix takes 8, and
            // substr(8, 14 - 9) leaves the 5 digits "12345" without the closing bracket.
            if (text.rfind("socket:[", 0) == 0)
                inodes.insert(text.substr(8, text.size() - 9));
        }
        closedir(fds);
    }
    std::set<uint16_t> ports;
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"})
    {
        std::ifstream table(file);
        std::string line;
        // The first line holds the column titles and is read only to be skipped.
        std::getline(table, line);
        while (std::getline(table, line))
        {
            std::istringstream fields(line);
            // Fields are split at white space. The send and receive queues are joined by a colon
            // and count as one field, as do the two timer values, which makes the inode the tenth.
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            // State 0A is LISTEN in the kernel's table. The port is the hexadecimal number after
            // the colon: "0100007F:1F90" gives 8080. Searching for the colon serves both tables,
            // whose addresses differ in length, and the set keeps a port found in both just once.
            if (state == "0A" && inodes.count(inode))
                ports.insert(static_cast<uint16_t>(
                    std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
        }
    }
    return ports;
}

size_t ThreadCount()
{
    // The kernel shows one directory per thread under /proc/self/task. The comparison adds 1 for a
    // thread and 0 for "." and "..".
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// Local ports of this process's UDP sockets bound to 127.0.0.1: /proc/net/udp lists the sockets
// of the whole namespace, /proc/self/fd names the inodes of this process's.
std::vector<uint16_t> LoopbackUdpPorts()
{
    // The same matching by inode as in ListeningTcpPorts, because the UDP table also lists sockets
    // of other processes.
    std::set<std::string> inodes;
    if (DIR* fds = opendir("/proc/self/fd"))
    {
        while (dirent* entry = readdir(fds))
        {
            char target[64] = "";
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            const std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
            if (text.rfind("socket:[", 0) == 0)
                inodes.insert(text.substr(8, text.size() - 9));
        }
        closedir(fds);
    }
    // A vector keeps the table's order and repeated ports, so two results compare equal only if
    // they list the same ports in the same order.
    std::vector<uint16_t> ports;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (local.rfind("0100007F:", 0) == 0 && inodes.count(inode))
            ports.push_back(static_cast<uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
    }
    return ports;
}

// What an application saw of its participant.
struct App
{
    // Callbacks add events while the test thread polls them through WaitFor, so each method below
    // takes this lock before it touches the list.
    std::mutex mutex;
    // Kept in order of arrival, because the tests check the sequence as well as the presence of
    // events.
    std::vector<std::string> events;

    void Note(const std::string& e)
    {
        std::lock_guard lock(mutex);
        events.push_back(e);
    }
    // Returns a copy, so the caller can compare or print it after the lock is released while new
    // events keep coming.
    std::vector<std::string> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    // Counts exact matches of the whole text: "disconnect:true" does not count a
    // "disconnect:false".
    size_t Count(const std::string& e)
    {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(events.begin(), events.end(), e));
    }
    // Lets a test look at the events of one step alone, without those of earlier steps.
    void Clear()
    {
        std::lock_guard lock(mutex);
        events.clear();
    }
};

App* AppOf(void* userData)
{
    // The cast is unchecked. It holds because the tests that set callbacks pass the address of an
    // App as user data when they construct the participant.
    return static_cast<App*>(userData);
}
}  // namespace

// Every local participant of this program belongs to an application participant, whose user data
// is an App.
void NotePolicy(RuxLocalParticipant* participant, int32_t policy)
{
    // The local participant's user data is the address of the handle variable, not the participant
    // itself, which is why there are two levels of pointer to follow.
    auto* handle = static_cast<RuxAppParticipant**>(participant->userData);
    // Each level is tested before it is followed, since a policy may be sent while the handle is
    // still null or when no application was given. Such a policy goes unnoted.
    if (handle != nullptr && *handle != nullptr && (*handle)->userData != nullptr)
        AppOf((*handle)->userData)->Note("policy:" + std::to_string(policy));
}

namespace
{

void SetAppCallbacks(RuxAppParticipant** handle)
{
    // The lambdas capture nothing, as they have to convert to plain function pointers. The App is
    // reached through the user data argument alone, so one set of callbacks serves any number of
    // participants.
    RuxAppParticipantSetJoinAckCallback(
        handle, [](RuxAppParticipant**, void* u) { AppOf(u)->Note("ack"); });
    RuxAppParticipantSetJoinNackCallback(
        handle, [](RuxAppParticipant**, void* u) { AppOf(u)->Note("nack"); });
    // The flag becomes part of the event text, so that one string comparison tells the two kinds
    // of disconnect apart.
    RuxAppParticipantSetRemoteDisconnectCallback(
        handle, [](RuxAppParticipant**, bool flag, void* u)
        { AppOf(u)->Note(std::string("disconnect:") + (flag ? "true" : "false")); });
    RuxAppParticipantSetLeaveAckCallback(
        handle, [](RuxAppParticipant**, void* u) { AppOf(u)->Note("leave"); });
    RuxAppParticipantSetNotifyCallback(handle, [](RuxAppParticipant**, uint32_t v, void* u)
                                       { AppOf(u)->Note("notify:" + std::to_string(v)); });
    RuxAppParticipantSetConnectivityFailedCallback(
        handle, [](RuxAppParticipant**, uint32_t v, void* u)
        { AppOf(u)->Note("connectivity:" + std::to_string(v)); });
}

// Polls the condition every 5 ms for up to 2000 rounds, about 10 seconds of sleeping plus the time
// the condition itself takes. The condition runs once per round, so it may also do work, as the
// capture probe of the signaling test does.
bool WaitFor(const std::function<bool()>& done)
{
    // Real sockets on loopback: the events come within milliseconds; the bound only ends a hang.
    for (int i = 0; i < 2000; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep, so that an event arriving during it still counts.
    return done();
}

// Listener and media addresses on the framework's transports.
struct Addresses
{
    RuxVector_RuxTransportAddress listen;
    RuxVector_RuxTransportAddress media;
    RuxUri uri;
    // Kept as a number next to the URI, because the tests bind, connect and filter by it.
    uint16_t port;

    // Port 0 in the default text leaves the choice of media ports to the system, so participants
    // living at the same time do not compete for a fixed one.
    explicit Addresses(const char* mediaText = "127.0.0.1:0")
    {
        RuxAllocator* a = RuxAllocatorGetDefault();
        // Chosen first, since both the listen address and the URI below are made from it.
        port = RuxTestFreePort();
        RuxVector_RuxTransportAddressConstructDefault(&listen, a);
        RuxVector_RuxTransportAddressConstructDefault(&media, a);
        const std::string listenText = "127.0.0.1:" + std::to_string(port);
        RuxTransportAddress address;
        // Needs the framework's transports, so an Addresses object belongs inside a test whose
        // suite has initialized the framework.
        RuxTransportAddressConstructFromString(&address, RuxAppFrameworkGetTcpTransport(),
                                               listenText.c_str(), listenText.size());
        RuxVector_RuxTransportAddressPushBack(&listen, &address);
        // The local is destructed before it is constructed again for the media address, which
        // keeps constructions and destructions in pairs.
        RuxTransportAddressDestruct(&address);
        RuxTransportAddressConstructFromString(&address, RuxAppFrameworkGetUdpTransport(),
                                               mediaText, std::strlen(mediaText));
        RuxVector_RuxTransportAddressPushBack(&media, &address);
        RuxTransportAddressDestruct(&address);
        // The URI names the port of the listen address, so it serves both as the participant's own
        // address and as the target of another participant's join.
        RuxUriConstructScip(&uri, nullptr, "127.0.0.1", port, "TCP", a);
    }
    ~Addresses()
    {
        RuxVector_RuxTransportAddressDestruct(&listen);
        RuxVector_RuxTransportAddressDestruct(&media);
        RuxUriDestruct(&uri);
    }
};

::testing::Environment* const g_xServer =
    ::testing::AddGlobalTestEnvironment(new RuxTestXServerEnvironment);

// Shares one framework among the tests of a suite: it is initialized before the first test and
// taken down after the last. Tests must therefore destruct their participants themselves, since no
// per-test teardown does it for them.
class AppParticipantTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(RuxAppFrameworkInitialize()); }
    static void TearDownTestSuite() { RuxAppFrameworkUninitialize(); }

    // Constructs a participant with the given addresses and returns the constructor's code, where
    // 0 is success. The defaults give a plain participant without DSCP values or encryption, so a
    // test names just what it varies.
    int Build(RuxAppParticipant** handle, Addresses& at, App* app, bool dscp = false,
              const RuxAppDscpValues* values = nullptr, RuxCryptoPlugIn* crypto = nullptr,
              uint32_t audioMode = 0)
    {
        const int code =
            RuxAppParticipantConstructEx(handle, "Tester", &at.uri, &at.listen, &at.media, true,
                                         nullptr, audioMode, dscp, values, crypto, app);
        // A failed construction leaves no participant to set callbacks on. As they are set after
        // construction, nothing that happens during it reaches them; policies are still noted,
        // because they come through the link wrap.
        if (code == 0)
            SetAppCallbacks(handle);
        return code;
    }
};

TEST_F(AppParticipantTest, OffersTheCodecTableOnThreeConnections)
{
    // Comes before the factory is constructed. The teardown at the end runs the other way round:
    // participants, factory, plug-in.
    ASSERT_TRUE(SrtpPlugInInitialize());
    SrtpFactory srtp;
    ASSERT_NE(nullptr, SrtpFactoryConstruct(&srtp, RuxAllocatorGetDefault()));
    // The same checks run without and with a crypto plug-in. Codecs, identities and addresses must
    // not depend on it; the encryption and authentication entries must.
    for (bool secure : {false, true})
    {
        SCOPED_TRACE(secure ? "SRTP" : "plain");
        Addresses at;
        App app;
        RuxAppParticipant* p = nullptr;
        ASSERT_EQ(0, Build(&p, at, &app, false, nullptr,
                           secure ? SrtpFactoryGetCryptoPlugIn(&srtp) : nullptr));
        RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&p);
        ASSERT_NE(nullptr, lp);
        EXPECT_EQ(&app, RuxAppParticipantGetUserData(&p));

        RuxVector_RuxConnection connections;
        RuxVector_RuxConnectionConstructDefault(&connections, RuxAllocatorGetDefault());
        // Fills a vector that belongs to the test, which destructs it once the checks are done.
        ASSERT_TRUE(RuxLocalParticipantGetLocalConnections(lp, &connections));
        ASSERT_EQ(3u, RuxVector_RuxConnectionSize(&connections));
        struct Codec
        {
            int32_t pt;
            const char* name;
            uint32_t clock;
            // The payload type a RED entry refers to, or -1 for a codec that must have no
            // bindings.
            int32_t binding;
        };
        // Payload types are numbered per connection, so 96 can mean H264-SVC here and RED in the
        // audio list.
        const std::vector<Codec> video = {{96, "H264-SVC", 90000, -1}};
        // Each RED entry is bound to the SPEEX entry of the same clock rate: 96 to 99 at 32000, 97
        // to 100 at 16000, 98 to 101 at 8000. PCMU has its fixed payload type 0.
        const std::vector<Codec> audio = {{96, "RED", 32000, 99},    {97, "RED", 16000, 100},
                                          {98, "RED", 8000, 101},    {99, "SPEEX", 32000, -1},
                                          {100, "SPEEX", 16000, -1}, {101, "SPEEX", 8000, -1},
                                          {0, "PCMU", 8000, -1}};
        for (uint32_t i = 0; i < 3; ++i)
        {
            RuxConnection* c = RuxVector_RuxConnectionAt(&connections, i);
            SCOPED_TRACE(i);
            EXPECT_EQ(i + 1, c->id);
            // The position decides the kind: the connection at index 0 has id 1 and source type 0,
            // and so on. Only the one at index 1 is audio.
            EXPECT_EQ(static_cast<RuxSourceType>(i), c->sourceType);
            EXPECT_EQ(2, c->profile);
            const std::vector<Codec>& expected = i == 1 ? audio : video;
            const RuxVector_RuxMedia* media = RuxConnectionGetMediaListConst(c);
            ASSERT_EQ(expected.size(), RuxVector_RuxMediaSize(media));
            // Compared by position, since the order of the offer matters as well as its content.
            for (size_t k = 0; k < expected.size(); ++k)
            {
                const RuxMedia* m = RuxVector_RuxMediaAtConst(media, k);
                EXPECT_EQ(expected[k].pt, RuxMediaGetPayloadType(m));
                EXPECT_STREQ(expected[k].name, RuxMediaGetNameCStr(m));
                EXPECT_EQ(expected[k].clock, RuxMediaGetClockRate(m));
                const RuxUintVector* bindings = RuxMediaGetBindings(m);
                if (expected[k].binding < 0)
                {
                    // No bindings means a null pointer here, not an empty vector, so the pointer
                    // must be tested before the size is asked for.
                    EXPECT_EQ(nullptr, bindings);
                    continue;
                }
                ASSERT_NE(nullptr, bindings);
                // RED 96 lists 99 twice: the primary and the redundant data use the same codec and
                // clock rate.
                ASSERT_EQ(2u, RuxVector_RuxUintSize(bindings));
                EXPECT_EQ(uint32_t(expected[k].binding), *RuxVector_RuxUintAtConst(bindings, 0));
                EXPECT_EQ(uint32_t(expected[k].binding), *RuxVector_RuxUintAtConst(bindings, 1));
            }
            RuxVector_RuxComponent* components = RuxConnectionGetComponentList(c);
            ASSERT_EQ(2u, RuxVector_RuxComponentSize(components));
            for (int32_t type : {0, 1})
            {
                // The type doubles as the index, so the component of type 0 has to come first in
                // the list.
                RuxComponent* k = RuxVector_RuxComponentAt(components, type);
                EXPECT_EQ(type, RuxComponentGetType(k));
                const RuxVector_RuxTransportAddress* addresses = RuxComponentGetAddressList(k);
                ASSERT_EQ(1u, RuxVector_RuxTransportAddressSize(addresses));
                char text[64] = "";
                RuxSocketAddressAsStr(RuxTransportAddressGetAddress(
                                          RuxVector_RuxTransportAddressAtConst(addresses, 0)),
                                      text, sizeof text);
                // Just the ten characters of address and colon are compared, because the system
                // chose the port.
                EXPECT_EQ(0, std::strncmp(text, "127.0.0.1:", 10)) << text;
                const RuxEncryption* encryption = RuxComponentGetEncryption(k);
                const RuxAuthentication* authentication = RuxComponentGetAuthentication(k);
                if (!secure)
                {
                    EXPECT_EQ(nullptr, encryption);
                    EXPECT_EQ(nullptr, authentication);
                    continue;
                }
                ASSERT_NE(nullptr, encryption);
                ASSERT_NE(nullptr, authentication);
                // Lengths are in bits. Together the values make the common SRTP suite: AES in
                // counter mode with a 128-bit key, and HMAC-SHA-1 with a 160-bit key and an 80-bit
                // tag.
                EXPECT_STREQ("AES", RuxEncryptionGetMethodCStr(encryption));
                EXPECT_STREQ("CM", RuxEncryptionGetModeCStr(encryption));
                EXPECT_EQ(128u, RuxEncryptionGetKeyLength(encryption));
                EXPECT_STREQ("SHA-1", RuxAuthenticationGetMethodCStr(authentication));
                EXPECT_STREQ("HMAC", RuxAuthenticationGetModeCStr(authentication));
                EXPECT_EQ(160u, RuxAuthenticationGetKeyLength(authentication));
                EXPECT_EQ(80u, RuxAuthenticationGetTagLength(authentication));
            }
        }
        RuxVector_RuxConnectionDestruct(&connections);

        RuxVector_RuxIdentity identities;
        RuxVector_RuxIdentityConstructDefault(&identities, RuxAllocatorGetDefault());
        ASSERT_TRUE(RuxLocalParticipantGetIdentities(lp, &identities));
        bool found = false;
        for (size_t i = 0; i < RuxVector_RuxIdentitySize(&identities); ++i)
        {
            const RuxIdentity* id = RuxVector_RuxIdentityAtConst(&identities, i);
            // The result is carried along the loop, so the identity may stand anywhere among
            // others in the list.
            found = found || (std::string(RuxIdentityGetNameCStr(id)) == "Nabro_AppFramework" &&
                              std::string(RuxIdentityGetVersionCStr(id)) == "2.0");
        }
        EXPECT_TRUE(found);
        RuxVector_RuxIdentityDestruct(&identities);
        // A name with a space is refused, while underscore, dot and plus sign are accepted.
        EXPECT_FALSE(RuxAppParticipantAddIdentification(&p, "bad name", "1"));
        EXPECT_TRUE(RuxAppParticipantAddIdentification(&p, "Client_1", "3.4+b"));

        RuxClientMediaSession* session = RuxLocalParticipantGetMediaSession(lp);
        // One video and one audio codec, each needed in both directions: an encoder to send and a
        // decoder to receive.
        for (const char* codec : {"H264-SVC", "PCMU"})
        {
            void* data = nullptr;
            EXPECT_NE(nullptr,
                      RuxClientMediaSessionGetEncoderPlugInByMimeType(session, codec, &data))
                << codec;
            EXPECT_TRUE(RuxClientMediaSessionHasDecoderPlugIn(session, codec)) << codec;
        }

        // The suppressor exists for the capturer and starts off.
        ASSERT_NE(nullptr, RuxAppParticipantGetEchoSuppressor(&p));
        EXPECT_FALSE(RuxAppParticipantIsEchoSuppressorOn(&p));
        EXPECT_TRUE(RuxAppParticipantEnableEchoSuppressor(&p));
        EXPECT_TRUE(RuxAppParticipantIsEchoSuppressorOn(&p));
        // The reset happens while the suppressor is on, and the following disable must still
        // succeed.
        RuxAppParticipantResetEchoSuppressor(&p, 1);
        EXPECT_TRUE(RuxAppParticipantDisableEchoSuppressor(&p));
        EXPECT_FALSE(RuxAppParticipantIsEchoSuppressorOn(&p));
        // Takes the address of the handle and sets the handle to null, so a later call through it
        // meets the "no participant" case checked at the end of this test.
        RuxAppParticipantDestruct(&p);
        EXPECT_EQ(nullptr, p);
    }
    // Both participants are gone by now. The second was given this factory's crypto plug-in, so
    // the factory has to outlive it.
    SrtpFactoryDestruct(&srtp);
    SrtpPlugInUninitialize();

    // No participant: every suppressor accessor answers nothing.
    RuxAppParticipant* none = nullptr;
    // There are two ways to have no participant: no handle at all, and a handle that holds null.
    // Both must be accepted.
    for (RuxAppParticipant** handle : {static_cast<RuxAppParticipant**>(nullptr), &none})
    {
        EXPECT_EQ(nullptr, RuxAppParticipantGetEchoSuppressor(handle));
        EXPECT_FALSE(RuxAppParticipantEnableEchoSuppressor(handle));
        EXPECT_FALSE(RuxAppParticipantDisableEchoSuppressor(handle));
        EXPECT_FALSE(RuxAppParticipantIsEchoSuppressorOn(handle));
        // This call, like SetDscp and Destruct below, returns nothing to compare; getting past it
        // is the check.
        RuxAppParticipantResetEchoSuppressor(handle, 0);
        EXPECT_EQ(0, RuxAppParticipantGetEchoLevel(handle));
        RuxAppParticipantSetDscp(handle, nullptr);
        RuxAppParticipantDestruct(handle);
    }
}

TEST_F(AppParticipantTest, ConstructionFailuresLeaveNothingBehind)
{
    // Taken before anything is built and compared at the end, so a thread left running by any of
    // the three blocks makes the test fail.
    const size_t threads = ThreadCount();
    {
        // Built and destructed: its listen port binds again.
        LogCapture log("error");
        Addresses at;
        App app;
        RuxAppParticipant* p = nullptr;
        ASSERT_EQ(0, Build(&p, at, &app));
        // Shows that CanBind does notice a running listener. Without this, the true after the
        // destruction would prove little.
        EXPECT_FALSE(CanBind(at.port));
        RuxAppParticipantDestruct(&p);
        EXPECT_TRUE(CanBind(at.port));
        EXPECT_EQ(0u, log.CountLevel(RUX_LOG_ERROR));
    }
    {
        // The listen port is taken.
        Addresses at;
        // A plain socket of the test takes the port first, so the participant's own listener must
        // fail.
        const int holder = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(at.port);
        ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ASSERT_EQ(0, listen(holder, 1));
        LogCapture log("error");
        App app;
        // The handle starts with a meaningless non-null value, to show that a failed construction
        // overwrites it with null and does not merely leave it alone.
        RuxAppParticipant* p = reinterpret_cast<RuxAppParticipant*>(&app);
        EXPECT_EQ(1, Build(&p, at, &app));
        EXPECT_EQ(nullptr, p);
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Signaling stack add listner failed"));
        // The test's own socket must go first. After that the port binds only if the failed
        // participant has left no listener behind.
        close(holder);
        EXPECT_TRUE(CanBind(at.port));
    }
    {
        // The statistics window cannot be built: after the connections and the plug-ins, before
        // the stack starts.
        LogCapture log("error");
        Addresses at;
        App app;
        RuxAppParticipant* p = nullptr;
        // Set for this one construction and cleared before the results are looked at. The check in
        // between is an EXPECT, which does not leave the function, so the flag cannot stay set for
        // later tests.
        g_refuseStatisticsDialog = true;
        EXPECT_EQ(8, Build(&p, at, &app));
        g_refuseStatisticsDialog = false;
        EXPECT_EQ(nullptr, p);
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "RuxClientStatisticsDialogConstruct failed"));
        // Exactly one error in total: taking down the half-built participant must not log another.
        EXPECT_EQ(1u, log.CountLevel(RUX_LOG_ERROR));
        EXPECT_TRUE(CanBind(at.port));
        // The callbacks are not set after a failure, so what this rules out is a view policy sent
        // during the failed construction.
        EXPECT_TRUE(app.Events().empty());
    }
    // Checked after the blocks have closed, when their participants and log captures are gone.
    EXPECT_EQ(threads, ThreadCount());
}

TEST(AppParticipantNamespace, FailsWithoutResolverOrInterfaces)
{
    // Names the test below, which does the actual work. The DISABLED_ prefix keeps that test out
    // of ordinary runs, where a resolver and real interfaces may exist and its expected failures
    // would not occur.
    RuxTestRunInOwnNetworkNamespace("AppParticipantTest.DISABLED_FailuresInsideTheNamespace");
}

TEST_F(AppParticipantTest, DISABLED_FailuresInsideTheNamespace)
{
    // As in the test above, the count at the end must match this one after both failures.
    const size_t threads = ThreadCount();
    App app;
    {
        // The STUN server's name cannot be resolved: no media session.
        LogCapture log("error");
        Addresses at;
        RuxAppParticipant* p = nullptr;
        // Calls the constructor directly, because Build passes null for the STUN server. The
        // .invalid domain is reserved and never resolves.
        EXPECT_EQ(2, RuxAppParticipantConstructEx(&p, "Tester", &at.uri, &at.listen, &at.media,
                                                  true, "stun.example.invalid", 0, false, nullptr,
                                                  nullptr, &app));
        EXPECT_EQ(nullptr, p);
        // The log carries the local participant's own code, 1, while the caller receives 2, the
        // code for this step of the construction.
        EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Local participant construct failed with 1"));
        EXPECT_TRUE(CanBind(at.port));
    }
    {
        // No media addresses given and no interface but lo.
        LogCapture log("error");
        Addresses at;
        RuxAppParticipant* p = nullptr;
        // A null media list leaves the participant to find addresses itself. With nothing but the
        // loopback interface it finds none, and the first connection, video, fails.
        EXPECT_EQ(4, RuxAppParticipantConstructEx(&p, "Tester", &at.uri, &at.listen, nullptr, true,
                                                  nullptr, 0, false, nullptr, nullptr, &app));
        EXPECT_EQ(nullptr, p);
        EXPECT_EQ(1u,
                  log.Count(RUX_LOG_ERROR, "Media connection for video failed with error code: 3"));
        EXPECT_TRUE(CanBind(at.port));
    }
    EXPECT_EQ(threads, ThreadCount());
}

TEST_F(AppParticipantTest, DscpValuesInRangeAreApplied)
{
    // The order matters: entries 0 and 1 of the list collected below are used as the audio and
    // video defaults.
    const RuxSourceType kinds[] = {RUX_SOURCETYPE_AUDIO, RUX_SOURCETYPE_VIDEO,
                                   RUX_SOURCETYPE_APPLICATION, RUX_SOURCETYPE_MESSAGE,
                                   RUX_SOURCETYPE_TEXT};
    App app;
    std::vector<int32_t> untouched;
    {
        LogCapture log("info");
        Addresses at;
        RuxAppParticipant* p = nullptr;
        // All values are in range, but the switch passed to Build is false. The settings read here
        // are therefore the defaults, and no line about DSCP may be logged.
        const RuxAppDscpValues values = {10, 20, 30, 40, 50, 60, 46};
        ASSERT_EQ(0, Build(&p, at, &app, false, &values));
        for (RuxSourceType kind : kinds)
            untouched.push_back(RuxLocalParticipantGetTransportSetting(
                RuxAppParticipantGetLocalParticipant(&p), kind, 0));
        EXPECT_EQ(0u, log.CountContaining(RUX_LOG_INFO, "DSCP"));
        RuxAppParticipantDestruct(&p);
    }
    LogCapture log("info");
    Addresses at;
    RuxAppParticipant* p = nullptr;
    // The first five are audio, video, application, message and text. A DSCP value has six bits, 0
    // to 63, so -1 and 64 lie just outside on either side and must be left out, while 10, 20 and
    // 30 are applied.
    const RuxAppDscpValues values = {-1, 64, 10, 20, 30, 0, 46};
    ASSERT_EQ(0, Build(&p, at, &app, true, &values));
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&p);
    // The line shows the values as given, including the two that are not applied.
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                            "Using media DSCP precedence audio = -1, video = 64, "
                            "app = 10 message = 20, text = 30"));
    EXPECT_EQ(untouched[0], RuxLocalParticipantGetTransportSetting(lp, RUX_SOURCETYPE_AUDIO, 0));
    EXPECT_EQ(untouched[1], RuxLocalParticipantGetTransportSetting(lp, RUX_SOURCETYPE_VIDEO, 0));
    // A value set for a kind must be found under each of the indexes 0 to 3, not under the first
    // alone.
    for (uint32_t c = 0; c < 4; ++c)
    {
        EXPECT_EQ(10, RuxLocalParticipantGetTransportSetting(lp, RUX_SOURCETYPE_APPLICATION, c));
        EXPECT_EQ(20, RuxLocalParticipantGetTransportSetting(lp, RUX_SOURCETYPE_MESSAGE, c));
        EXPECT_EQ(30, RuxLocalParticipantGetTransportSetting(lp, RUX_SOURCETYPE_TEXT, c));
    }
    // Later changes go through the same rule.
    const RuxAppDscpValues later = {34, -5, 100, 20, 30, 0, 46};
    RuxAppParticipantSetDscp(&p, &later);
    EXPECT_EQ(34, RuxLocalParticipantGetTransportSetting(lp, RUX_SOURCETYPE_AUDIO, 0));
    EXPECT_EQ(untouched[1], RuxLocalParticipantGetTransportSetting(lp, RUX_SOURCETYPE_VIDEO, 0));
    EXPECT_EQ(10, RuxLocalParticipantGetTransportSetting(lp, RUX_SOURCETYPE_APPLICATION, 0));
    RuxAppParticipantDestruct(&p);
}

TEST_F(AppParticipantTest, SlotsAnswerTheLocalParticipant)
{
    App app;
    Addresses at;
    RuxAppParticipant* p = nullptr;
    ASSERT_EQ(0, Build(&p, at, &app));
    RuxLocalParticipant* lp = RuxAppParticipantGetLocalParticipant(&p);
    // The test calls these function pointers itself, in place of the local participant, so each
    // case can be tried without a peer or a network. They are atomic, hence the load() before each
    // call.
    RuxLocalParticipantCallbacks& slots = lp->callbacks;
    void* self = lp->userData;
    // The slots receive the address of the variable p. It must therefore stay where it is for as
    // long as the participant lives.
    ASSERT_EQ(static_cast<void*>(&p), self);

    // End reasons.
    const struct
    {
        // Reason 0 is the application's own leave. Reasons 1, 3, 4, 6 and 7 are reported as a
        // refused join, 2 and 9 as a disconnect with true, 5 as one with false, and 8 and 10 are
        // not reported at all.
        uint32_t reason;
        const char* event;  // null: nothing
    } ends[] = {{0, "leave"},
                {1, "nack"},
                {2, "disconnect:true"},
                {3, "nack"},
                {4, "nack"},
                {5, "disconnect:false"},
                {6, "nack"},
                {7, "nack"},
                {8, nullptr},
                {9, "disconnect:true"},
                {10, nullptr}};
    for (const auto& end : ends)
    {
        SCOPED_TRACE(end.reason);
        app.Clear();
        slots.callEnded.load()(lp, 0, end.reason, self);
        // The whole list is compared, so a second event for the same reason would fail as well.
        if (end.event)
            EXPECT_EQ(std::vector<std::string>{end.event}, app.Events());
        else
            EXPECT_TRUE(app.Events().empty());
    }
    // Without application callbacks nothing is called.
    RuxAppParticipantSetLeaveAckCallback(&p, nullptr);
    RuxAppParticipantSetJoinNackCallback(&p, nullptr);
    RuxAppParticipantSetRemoteDisconnectCallback(&p, nullptr);
    app.Clear();
    // These four reasons would reach the three callbacks just removed, the disconnect one with
    // both flags.
    for (uint32_t reason : {0u, 1u, 2u, 5u}) slots.callEnded.load()(lp, 0, reason, self);
    EXPECT_TRUE(app.Events().empty());
    // Put back, because the blocks below count events again.
    SetAppCallbacks(&p);

    // Codec choice.
    RuxLocalSource audio{}, video{}, share{};
    RuxLocalSourceConstruct(&audio, RUX_SOURCETYPE_AUDIO, "Mic", nullptr, lp,
                            RuxAllocatorGetDefault());
    RuxLocalSourceConstruct(&video, RUX_SOURCETYPE_VIDEO, "Camera", nullptr, lp,
                            RuxAllocatorGetDefault());
    RuxLocalSourceConstruct(&share, RUX_SOURCETYPE_APPLICATION, "Share", nullptr, lp,
                            RuxAllocatorGetDefault());
    const RuxVector_RuxMedia* offered = &p->audioCodecs;
    // chooseCodec answers with an index into the list, so the list's size is free to mean "no
    // choice".
    const uint32_t size = static_cast<uint32_t>(RuxVector_RuxMediaSize(offered));
    // Turns an index into its payload type. It may be used only when a codec was chosen, since the
    // size itself is past the end.
    auto payloadOf = [&](uint32_t index)
    { return RuxMediaGetPayloadType(RuxVector_RuxMediaAtConst(offered, index)); };
    // Mode 1 picks 97, RED at 16000, and mode 0 picks 96, RED at 32000. The unknown mode 7 gets
    // the same answer as mode 0.
    p->audioMode = 1;
    EXPECT_EQ(97, payloadOf(slots.chooseCodec.load()(lp, &audio, offered, self)));
    p->audioMode = 0;
    EXPECT_EQ(96, payloadOf(slots.chooseCodec.load()(lp, &audio, offered, self)));
    p->audioMode = 7;
    EXPECT_EQ(96, payloadOf(slots.chooseCodec.load()(lp, &audio, offered, self)));
    // For video and application sources the slot makes no choice, even though the list offered has
    // entries.
    EXPECT_EQ(size, slots.chooseCodec.load()(lp, &video, offered, self));
    EXPECT_EQ(size, slots.chooseCodec.load()(lp, &share, offered, self));
    RuxVector_RuxMedia stereo;
    RuxVector_RuxMediaConstructDefault(&stereo, RuxAllocatorGetDefault());
    // All three entries share payload type 96, so the check below compares the index. RED is
    // present, but with two channels, and the answer is 3, the size of the list: nothing chosen.
    // audioMode is still 7 here.
    for (const char* name : {"PCMU", "RED", "SPEEX"})
    {
        RuxMedia m;
        RuxMediaConstruct(&m, 96, name, RuxAllocatorGetDefault());
        RuxMediaSetClockRate(&m, 16000);
        if (std::string(name) == "RED")
            RuxMediaSetChannels(&m, 2);
        RuxVector_RuxMediaPushBack(&stereo, &m);
        RuxMediaDestruct(&m);
    }
    EXPECT_EQ(3u, slots.chooseCodec.load()(lp, &audio, &stereo, self));
    RuxVector_RuxMediaDestruct(&stereo);
    // The sources were constructed on this local participant, so they go before it does.
    for (RuxLocalSource* s : {&audio, &video, &share}) RuxLocalSourceDestruct(s);

    // Connectivity: the call ends only when all three kinds failed.
    {
        LogCapture log("info");
        app.Clear();
        slots.connectivityFailed.load()(lp, RUX_SOURCETYPE_AUDIO, self);
        slots.connectivityFailed.load()(lp, RUX_SOURCETYPE_VIDEO, self);
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "RTP Session connectivity check failed for audio"));
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "RTP Session connectivity check failed for video"));
        EXPECT_TRUE(app.Events().empty());
        // A failure sets the state of its own kind to 1. The application's state is still 0, which
        // is why no event has come yet.
        EXPECT_EQ(1u, p->audioConnState.load());
        EXPECT_EQ(1u, p->videoConnState.load());
        EXPECT_EQ(0u, p->appConnState.load());
        slots.connectivityFailed.load()(lp, RUX_SOURCETYPE_APPLICATION, self);
        EXPECT_EQ(1u,
                  log.Count(RUX_LOG_INFO, "RTP Session connectivity check failed for application"));
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO,
                                "RTP Session connectivity check failed for all media. "
                                "Disconnecting the whole call session"));
        // The third failure completes the set and produces a single event for the whole call.
        EXPECT_EQ(std::vector<std::string>{"connectivity:3"}, app.Events());
        // An unknown kind changes nothing.
        slots.connectivityFailed.load()(lp, 5, self);
        // Still the one event from before: a count of 2 would mean that the unknown kind had
        // repeated the report.
        EXPECT_EQ(1u, app.Count("connectivity:3"));
    }
    // The slot-14 notice carries no value in this local participant: the application hears 0.
    app.Clear();
    slots.slot14.load()(lp, self);
    EXPECT_EQ(std::vector<std::string>{"notify:0"}, app.Events());
    // A connected call asks for a static view before the application hears of it.
    app.Clear();
    // Connecting sets the three states to 2, replacing the 1 that the failures above left in them.
    slots.callConnected.load()(lp, 0, self);
    EXPECT_EQ((std::vector<std::string>{"policy:0", "ack"}), app.Events());
    for (uint32_t state :
         {p->audioConnState.load(), p->videoConnState.load(), p->appConnState.load()})
        EXPECT_EQ(2u, state);
    RuxAppParticipantDestruct(&p);
}

// The statistics window runs Qt, whose own threads may hold a few blocks at exit: this suite runs
// without LeakSanitizer (CMakeLists.txt); the test allocator is not in play, since the participant
// takes the default allocator, and AddressSanitizer still checks every access.
class AppParticipantStatisticsTest : public AppParticipantTest
{
};

TEST_F(AppParticipantStatisticsTest, ShowStatisticsOpensOneWindowThatDestructionCloses)
{
    // Without a participant the request does nothing, for a null handle as well as for a handle
    // that holds null.
    RuxAppParticipantShowStatistics(nullptr);
    RuxAppParticipant* none = nullptr;
    RuxAppParticipantShowStatistics(&none);

    // No application object in this program: the window takes a thread of its own, offscreen.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Points to a socket that does not exist, so that Qt does not talk to the desktop session of
    // the machine. Both variables are set before the window's thread starts, in time for Qt to
    // read them.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    App app;
    Addresses at;
    RuxAppParticipant* p = nullptr;
    ASSERT_EQ(0, Build(&p, at, &app));
    RuxClientStatisticsDialog* dialog = &p->statisticsDialog;
    EXPECT_EQ(RuxAppParticipantGetLocalParticipant(&p), dialog->participant);
    ASSERT_NE(nullptr, dialog->window);
    // Construction prepares the window but does not show it; that waits for the first
    // ShowStatistics.
    EXPECT_FALSE(dialog->window->shown);
    // The window's own thread sets this pointer, so it is read under that thread's lock.
    auto running = [dialog]
    {
        std::lock_guard<std::mutex> lock(dialog->window->threadLock);
        return dialog->window->threadWindow;
    };
    RuxAppParticipantShowStatistics(&p);
    // ShowStatistics may return before the new thread has created its window, so the test has to
    // wait for it.
    ASSERT_TRUE(WaitFor([&] { return running() != nullptr; }));
    const auto* window = running();
    EXPECT_TRUE(dialog->window->shown);
    RuxAppParticipantShowStatistics(&p);
    // The second request must find the same window object: had another been created, the pointer
    // would differ.
    EXPECT_EQ(window, running());
    EXPECT_TRUE(dialog->window->hasThread);
    // Closes the window, waits for its thread, then takes the local participant down.
    RuxAppParticipantDestruct(&p);
    EXPECT_EQ(nullptr, p);
    // The environment belongs to the whole test program, so the settings are removed again for the
    // tests that follow.
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(AppParticipantTest, MediaInterfaceMustBeAnAddress)
{
    LogCapture log("error");
    RuxAppParticipant* p = nullptr;
    // This constructor reports failure by returning null and takes the interface as text, so bad
    // text has to be caught while it runs.
    EXPECT_EQ(nullptr, RuxAppParticipantConstruct(&p, "Tester", "127.0.0.1", RuxTestFreePort(),
                                                  "not-an-address", nullptr, nullptr));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Invalid media interface address: not-an-address"));
}

// The subsystem's milestone: two endpoints hold a call given each other's addresses.
TEST_F(AppParticipantTest, TwoEndpointsHoldACall)
{
    App appA, appB;
    RuxAppParticipant* a = nullptr;
    RuxAppParticipant* b = nullptr;
    const uint16_t portB = RuxTestFreePort();
    // The two ranges have 20 ports each and do not overlap, so a port number alone tells which
    // participant a media socket belongs to.
    ASSERT_NE(nullptr, RuxAppParticipantConstructWithMediaPortRange(&a, "Alice", "127.0.0.1",
                                                                    RuxTestFreePort(), "127.0.0.1",
                                                                    40000, 40019, nullptr, &appA));
    ASSERT_NE(nullptr,
              RuxAppParticipantConstructWithMediaPortRange(
                  &b, "Bob", "127.0.0.1", portB, "127.0.0.1", 40020, 40039, nullptr, &appB));
    // Set before the join. A callback set later could miss the acknowledgement that the test waits
    // for.
    SetAppCallbacks(&a);
    SetAppCallbacks(&b);
    // The listener serves the IPv4 any address: another loopback address reaches it too.
    EXPECT_FALSE(CanBind(portB));
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in other = {};
        other.sin_family = AF_INET;
        other.sin_port = htons(portB);
        inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
        // A bare TCP connection that is closed without sending anything. The event lists checked
        // later show that B reported nothing for it.
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&other), sizeof other));
        close(fd);
    }

    RuxUri uriB;
    RuxUriConstructScip(&uriB, nullptr, "127.0.0.1", portB, "TCP", RuxAllocatorGetDefault());
    // True means that the attempt has begun. Its outcome arrives later through the callbacks.
    ASSERT_TRUE(RuxAppParticipantJoin(&a, &uriB));
    RuxUriDestruct(&uriB);
    // The events come from two independent participants, so both must be waited for. On a timeout
    // the numbers of events show how far each side got.
    ASSERT_TRUE(WaitFor([&] { return appA.Count("ack") == 1 && appB.Count("ack") == 1; }))
        << appA.Events().size() << " " << appB.Events().size();
    // B answered and A connected: each asked for a static view once, before its acknowledgement.
    EXPECT_EQ((std::vector<std::string>{"policy:0", "ack"}), appA.Events());
    EXPECT_EQ((std::vector<std::string>{"policy:0", "ack"}), appB.Events());
    for (RuxAppParticipant* p : {a, b})
    {
        // 2 is the state that the connected slot sets, so none of the three kinds is left in its
        // initial or failed state.
        EXPECT_EQ(2u, p->audioConnState.load());
        EXPECT_EQ(2u, p->videoConnState.load());
        EXPECT_EQ(2u, p->appConnState.load());
    }
    // Every media socket of the call lies in its end's range, and both ends have some.
    size_t inA = 0, inB = 0;
    // Both participants live in this process, so the list holds the sockets of both ends.
    for (uint16_t port : LoopbackUdpPorts())
    {
        EXPECT_TRUE(port >= 40000 && port <= 40039) << port;
        // The comparison adds 0 or 1: port 40019 counts for A and 40020 for B.
        inA += port >= 40000 && port <= 40019;
        inB += port >= 40020 && port <= 40039;
    }
    EXPECT_GT(inA, 0u);
    EXPECT_GT(inB, 0u);

    RuxAppParticipantLeave(&a);
    // For B any third event ends the wait, so a wrong one shows up in the comparison below and not
    // as a timeout.
    ASSERT_TRUE(WaitFor([&] { return appA.Count("leave") == 1 && appB.Events().size() >= 3; }));
    EXPECT_EQ((std::vector<std::string>{"policy:0", "ack", "leave"}), appA.Events());
    // The side that leaves hears "leave", while its peer hears a disconnect with false, the event
    // that the slot test ties to end reason 5.
    EXPECT_EQ((std::vector<std::string>{"policy:0", "ack", "disconnect:false"}), appB.Events());
    RuxAppParticipantDestruct(&a);
    RuxAppParticipantDestruct(&b);
}
}  // namespace

namespace
{
// The signaling value marks the stack's sockets: what the listener side of a call sends carries
// it, as a capture on lo shows.
TEST_F(AppParticipantTest, SignalingDscpMarksTheListenerSegments)
{
    // Asked first, so that a skipped run has built nothing that would need destructing.
    if (!HaveProgram("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    App appA, appB;
    Addresses atB;
    RuxAppParticipant* b = nullptr;
    // The last value is the one for signaling. The others are -1, outside the valid range, so
    // media keeps its defaults.
    const RuxAppDscpValues values = {-1, -1, -1, -1, -1, -1, 46};
    // B is the listener and gets the value. A is built without any, which gives the capture
    // unmarked segments to compare with.
    ASSERT_EQ(0, Build(&b, atB, &appB, true, &values));
    Addresses atA;
    RuxAppParticipant* a = nullptr;
    ASSERT_EQ(0, Build(&a, atA, &appA));

    const std::string out = ::testing::TempDir() + "appparticipant-dscp.txt";
    const std::string port = std::to_string(atB.port);
    // A capture is live only some time after it says so: datagrams to a probe port (nobody
    // listens there) show when it really sees the traffic.
    const uint16_t probePort = RuxTestFreePort();
    const std::string probe = std::to_string(probePort);
    // The filter admits the call's TCP port and the probe's datagrams. Output is flushed line by
    // line (-l), since the test reads the file while the capture runs, and the four fields are
    // printed in a fixed order that the parser below relies on.
    ChildProcess capture(
        {"tshark", "-i", "lo", "-l", "-n", "-f", "tcp port " + port + " or udp dst port " + probe,
         "-T", "fields", "-E", "separator=,", "-e", "tcp.srcport", "-e", "udp.dstport", "-e",
         "ip.dsfield.dscp", "-e", "tcp.flags.reset"},
        out);
    const int prober = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(probePort);
    ASSERT_TRUE(WaitFor(
        [&]
        {
            // Sends one datagram per round until one is seen, as those sent before the capture is
            // live are lost.
            sendto(prober, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            // A probe line has no TCP source port, so it starts with a comma followed by the probe
            // port and another comma.
            return ReadFileText(out).find("," + probe + ",") != std::string::npos;
        }))
        << ReadFileText(out);
    close(prober);

    // Joined only now, so that the capture sees the call from its first segment.
    ASSERT_TRUE(RuxAppParticipantJoin(&a, &atB.uri));
    ASSERT_TRUE(WaitFor([&] { return appA.Count("ack") == 1 && appB.Count("ack") == 1; }));
    RuxAppParticipantLeave(&a);
    ASSERT_TRUE(WaitFor([&] { return appA.Count("leave") == 1; }));
    // The closing segments are printed as they come; wait until both sides' show.
    auto count = [&](size_t* marked, size_t* unmarked)
    {
        *marked = *unmarked = 0;
        // The whole file is read again each time, so the counts start from zero and do not add up
        // over the rounds.
        std::istringstream lines(ReadFileText(out));
        std::string line;
        while (std::getline(lines, line))
        {
            // Field lines of the call: "source port,,dscp,reset".
            std::vector<std::string> fields;
            std::istringstream split(line);
            // getline yields no empty field after a final comma: ",5000,0," gives three fields,
            // not four. That is why the reset field is used below only if there are more than
            // three.
            for (std::string field; std::getline(split, field, ',');) fields.push_back(field);
            // Keeps the call's TCP lines. Probe lines have an empty first field, messages of the
            // program do not start with a plain number, and a line still being written may have
            // too few fields.
            if (fields.size() < 3 || fields[0].empty() || !fields[1].empty() ||
                fields[0].find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string& source = fields[0];
            const std::string& dscp = fields[2];
            // The source port decides the side: segments sent from B's listen port are the
            // listener's, and the rest of the call comes from A.
            if (source == port)
            {
                ++*marked;
                EXPECT_EQ("46", dscp) << line;
                continue;
            }
            // A reset from a port with no socket for the connection (the caller's, once it has
            // left, answering the listener's late tries) is the kernel's, not the caller's
            // stack's, and carries the marking of the segment it answers.
            if (fields.size() > 3 && (fields[3] == "1" || fields[3] == "True"))
                continue;
            // The caller's stack was given no value: its segments stay unmarked.
            ++*unmarked;
            EXPECT_EQ("0", dscp) << line;
        }
    };
    size_t marked = 0, unmarked = 0;
    // The result is not used: if the wait runs out, the expectations below fail and print the
    // captured text.
    WaitFor(
        [&]
        {
            count(&marked, &unmarked);
            return marked > 0 && unmarked > 0 && appB.Events().size() >= 3;
        });
    // The interrupt lets the program end in its regular way. The count is then taken once more,
    // over everything it has written.
    capture.Stop(SIGINT);
    count(&marked, &unmarked);
    EXPECT_GT(marked, 0u) << ReadFileText(out);
    EXPECT_GT(unmarked, 0u) << ReadFileText(out);
    RuxAppParticipantDestruct(&a);
    RuxAppParticipantDestruct(&b);
}
}  // namespace

namespace
{
// An address in active mode only connects out: nobody can reach the participant through it, and
// a transport that would bind a port for it is refused.
TEST_F(AppParticipantTest, ActiveAddressesOpenNoListener)
{
    App appA, appB;
    Addresses atB;
    RuxAppParticipant* b = nullptr;
    ASSERT_EQ(0, Build(&b, atB, &appB));
    EXPECT_EQ(1u, ListeningTcpPorts().count(atB.port));  // an address without mode listens

    Addresses atA;
    // The mode belongs to the listen address, so it has to be set before the participant is built
    // from it.
    ASSERT_TRUE(
        RuxTransportAddressSetConnectionMode(RuxVector_RuxTransportAddressAt(&atA.listen, 0),
                                             RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE));
    // B is already listening and is part of this set. Equality after A is built therefore means
    // that A added no listener of its own.
    const std::set<uint16_t> before = ListeningTcpPorts();
    RuxAppParticipant* a = nullptr;
    ASSERT_EQ(0, Build(&a, atA, &appA));
    EXPECT_EQ(before, ListeningTcpPorts());
    EXPECT_TRUE(CanBind(atA.port));
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(atA.port);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        EXPECT_NE(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
        close(fd);
    }
    // A SCIP call to the port it would have listened on reaches nobody: the caller's join ends
    // in a disconnect and the participant hears of no call.
    {
        RuxUri uriA;
        RuxUriConstructScip(&uriA, nullptr, "127.0.0.1", atA.port, "TCP", RuxAllocatorGetDefault());
        // The join still starts successfully, because the missing listener is found out only when
        // the connection is tried.
        ASSERT_TRUE(RuxAppParticipantJoin(&b, &uriA));
        RuxUriDestruct(&uriA);
        EXPECT_TRUE(WaitFor([&] { return appB.Count("disconnect:true") == 1; }));
        EXPECT_EQ(0u, appB.Count("ack"));
        EXPECT_TRUE(appA.Events().empty());
        // Removes the failed call's events, so that the acknowledgement counted below belongs to
        // the next call.
        appB.Clear();
    }
    // It still calls out.
    RuxUri uriB;
    RuxUriConstructScip(&uriB, nullptr, "127.0.0.1", atB.port, "TCP", RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxAppParticipantJoin(&a, &uriB));
    RuxUriDestruct(&uriB);
    EXPECT_TRUE(WaitFor([&] { return appA.Count("ack") == 1 && appB.Count("ack") == 1; }));
    RuxAppParticipantLeave(&a);
    EXPECT_TRUE(WaitFor([&] { return appA.Count("leave") == 1; }));
    RuxAppParticipantDestruct(&a);
    RuxAppParticipantDestruct(&b);

    // A datagram transport binds a socket for any address: in active mode that is refused.
    Addresses atU;
    // Replaces the TCP address made by the constructor, leaving the datagram address as the only
    // one to listen on.
    RuxVector_RuxTransportAddressClear(&atU.listen);
    RuxTransportAddress udp;
    ASSERT_NE(nullptr, RuxTransportAddressConstructFromString(
                           &udp, RuxAppFrameworkGetUdpTransport(), "127.0.0.1:0", 11));
    RuxTransportAddressSetConnectionMode(&udp, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE);
    RuxVector_RuxTransportAddressPushBack(&atU.listen, &udp);
    RuxTransportAddressDestruct(&udp);
    // Taken after both participants are gone, so no media socket of theirs can disappear between
    // the two lists.
    const std::vector<uint16_t> udpBefore = LoopbackUdpPorts();
    RuxAppParticipant* u = nullptr;
    EXPECT_EQ(RUX_APP_PARTICIPANT_NO_STACK, Build(&u, atU, &appA));
    EXPECT_EQ(nullptr, u);
    // The refusal must leave no socket behind, neither for the listen address nor for media.
    EXPECT_EQ(udpBefore, LoopbackUdpPorts());
}
}  // namespace
