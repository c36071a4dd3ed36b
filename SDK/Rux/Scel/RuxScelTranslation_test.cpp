// Translation between the session description and the signaling model: the fixed mappings, what
// each direction writes and reads, a fully populated round trip through the written compact
// document, the refusals of received data, and allocation failure at every step.

#include "RuxScelTranslation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RuxLog.h"
#include "RuxScelTestDocument.h"
#include "RuxSocketEngine.h"
#include "RuxTcpTransport.h"
#include "RuxTestAllocator.h"
#include "RuxTransport.h"
#include "RuxUdpTransport.h"
#include "RuxXmlTestSupport.h"

namespace
{
using rux::xmltest::Str;

// Both modules are process-wide, so they are brought up once for the whole run rather than in each
// fixture. The description module comes up first and goes down last. A failed ASSERT here is a
// fatal failure of the global set-up, and googletest then runs no test at all.
class TranslationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RuxScelInitialize());
        ASSERT_TRUE(RuxTransportInitialize());
    }
    void TearDown() override
    {
        RuxTransportUninitialize();
        RuxScelUninitialize();
    }
};
// The initializer runs before main, so the environment is registered although this file has no
// main of its own. The comma expression only turns the call into a value that a namespace-scope
// constant can hold. Googletest takes ownership of the object and deletes it, so nothing here may
// do so.
const bool g_registered = (::testing::AddGlobalTestEnvironment(new TranslationEnvironment), true);

// Error records of the transport manager.
class ManagerErrors
{
public:
    // The object hands its own address to the listener as data, and Record writes through it. It
    // must therefore stay where it was built, neither copied nor moved, until the destructor has
    // taken the listener out again.
    ManagerErrors()
    {
        RuxLogListenerConstruct(&listener_, Record, this, RuxAllocatorGetDefault());
        RuxLogListenerSetLevelsAndCategoriesFromCStr(&listener_, "=error@RuxTransportManager",
                                                     false);
        RuxLogAddListener(&listener_);
    }
    ~ManagerErrors()
    {
        // Unregister first, destruct second: in the other order the log would still hold a pointer
        // to a listener that no longer exists.
        RuxLogRemoveListener(&listener_);
        RuxLogListenerDestruct(&listener_);
    }
    std::string text;

private:
    // Static, because the listener takes a plain function; the instance comes back through the
    // listener's data. Messages are appended with a line end each, so a test can search everything
    // logged during the object's lifetime.
    static void Record(RuxLogListener* l, const RuxLogRecord* r)
    {
        static_cast<ManagerErrors*>(RuxLogListenerGetData(l))->text +=
            std::string(RuxLogRecordGetMessage(r)) + "\n";
    }
    RuxLogListener listener_;
};

// EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in a
// function that returns one. With a malformed text the test is marked as failed, but it goes on
// with whatever the structure then holds.
RuxSocketAddress Socket(const char* text)
{
    RuxSocketAddress s;
    EXPECT_NE(nullptr, RuxSocketAddressConstructFromCStr(&s, text)) << text;
    return s;
}

// Two allocators are kept apart here. The engine, the transports and the manager live on the
// default one, while descriptions, model objects and written texts take theirs from heap_ through
// a(). The block counts of heap_ thus show what the translations and the test itself left behind,
// undisturbed by the transport set-up.
class RuxScelTranslationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order matters: both transports are given the engine, and the manager is then given
        // both transports. TearDown goes the opposite way, so nothing is destructed while
        // something that refers to it still stands.
        ASSERT_NE(nullptr, RuxSocketEngineConstruct(&engine_, RuxAllocatorGetDefault()));
        ASSERT_NE(nullptr, RuxUdpTransportConstruct(&udp_, &engine_, RuxAllocatorGetDefault()));
        ASSERT_NE(nullptr, RuxTcpTransportConstruct(&tcp_, &engine_, RuxAllocatorGetDefault()));
        ASSERT_NE(nullptr, RuxTransportManagerConstruct(&manager_, RuxAllocatorGetDefault()));
        // UDP and TCP are the whole set of known transports. ReceivedFailures depends on this: its
        // "SCTP" address has to find no transport, so registering one for that name would change
        // the result there.
        ASSERT_TRUE(RuxTransportManagerRegisterTransport(&manager_, Udp()));
        ASSERT_TRUE(RuxTransportManagerRegisterTransport(&manager_, Tcp()));
    }
    void TearDown() override
    {
        RuxTransportManagerDestruct(&manager_);
        RuxTcpTransportDestruct(&tcp_);
        RuxUdpTransportDestruct(&udp_);
        RuxSocketEngineDestruct(&engine_);
        // Runs after each test of this fixture, so a test must have destructed everything it built
        // with a() by the time its body ends. A forgotten destruct shows up here even when every
        // expectation in the body held.
        EXPECT_EQ(0u, heap_.liveBlocks());
        EXPECT_EQ(0u, heap_.badFrees());
    }
    RuxAllocator* a() { return heap_.get(); }
    RuxTransport* Udp() { return RuxUdpTransportGetTransport(&udp_); }
    RuxTransport* Tcp() { return RuxTcpTransportGetTransport(&tcp_); }

    // Sets transport, socket address and type and nothing else; default flag, foundation,
    // priority, related address and connection mode are left to the test. The address is returned
    // by value and the caller has to destruct it.
    RuxTransportAddress Candidate(RuxTransport* transport, const char* text, int32_t type)
    {
        RuxTransportAddress t;
        const RuxSocketAddress s = Socket(text);
        EXPECT_NE(nullptr, RuxTransportAddressConstructFromSocketAddress(&t, transport, &s));
        RuxTransportAddressSetType(&t, type);
        return t;
    }

    // The description as the session layer sends it: compact, no namespace.
    std::string Written(const RuxScelCapabilities* c)
    {
        // The RuxString is copied into a std::string and released before returning. No block of
        // heap_ stays behind, which AllocationFailureAtEveryStep needs when it compares live
        // blocks right after calling this.
        RuxString out;
        RuxStringConstructDefault(&out, a());
        EXPECT_TRUE(RuxScelCapabilitiesWriteDocument(c, false, true, &out));
        std::string text = Str(&out);
        RuxStringDestruct(&out);
        return text;
    }
    // An address written on its own has no component around it, so the element name has to be
    // passed in. The name "addr" makes the result look the way it does inside a whole document.
    std::string WrittenAddress(const RuxScelAddress* s)
    {
        RuxString out;
        RuxStringConstructDefault(&out, a());
        EXPECT_TRUE(RuxScelAddressWrite(s, "addr", nullptr, nullptr, true, &out));
        std::string text = Str(&out);
        RuxStringDestruct(&out);
        return text;
    }
    // Local capabilities through the written document and back into the model; false when a
    // step fails (nothing then left to release).
    bool ThroughDocument(const RuxCapabilities* local, RuxCapabilities* remote, std::string* text)
    {
        RuxScelCapabilities scel;
        if (!RuxScelCapabilitiesConstructFromGeneric(&scel, local, a()))
            return false;
        RuxString out;
        RuxStringConstructDefault(&out, a());
        const bool written = RuxScelCapabilitiesWriteDocument(&scel, false, true, &out);
        // From here on the text is the sole carrier of the data. The description goes now, the
        // text before the translation and the parsed description before returning, so the remote
        // capabilities must hold everything they need themselves when the caller compares them.
        RuxScelCapabilitiesDestruct(&scel);
        // Copied out even when writing failed, so that the caller can print what there was of the
        // document in its failure message. When the description itself cannot be built, the text
        // is left as the caller passed it.
        if (text)
            *text = Str(&out);
        RuxScelCapabilities* read =
            written ? RuxScelCapabilitiesParseCStr(RuxStringCStr(&out), a()) : nullptr;
        RuxStringDestruct(&out);
        if (!read)
            return false;
        const bool ok = RuxCapabilitiesConstructFromScel(remote, read, &manager_, a()) != nullptr;
        RuxScelCapabilitiesDestroy(read);
        return ok;
    }
    // Parsing and translating fail differently: a text that does not parse is a mistake in the
    // test and is reported here, while a refused translation is returned as null for the caller to
    // judge. After null, c holds nothing to destruct. The text is passed as a C string and so ends
    // at its first NUL byte; documents holding one have to go through
    // RuxScelCapabilitiesParseBuffer instead.
    RuxCapabilities* FromText(const std::string& text, RuxCapabilities* c)
    {
        RuxScelCapabilities* read = RuxScelCapabilitiesParseCStr(text.c_str(), a());
        EXPECT_NE(nullptr, read) << text;
        if (!read)
            return nullptr;
        RuxCapabilities* result = RuxCapabilitiesConstructFromScel(c, read, &manager_, a());
        RuxScelCapabilitiesDestroy(read);
        return result;
    }

    // Every member the model has, on two connections.
    void FullyPopulated(RuxCapabilities* c);

    RuxTestAllocator heap_;
    RuxSocketEngine engine_;
    RuxUdpTransport udp_;
    RuxTcpTransport tcp_;
    RuxTransportManager manager_;
};

// The key bytes are all below 0x80 and the salt bytes all above it, so code that handled bytes as
// signed characters would spoil the salt's text even if the key's came out right.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kSalt[14] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
                           0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD};
// As Python's base64 module encodes kKey and kSalt.
const char kKeyText[] = "AQIDBAUGBwgJCgsMDQ4PEA==";
const char kSaltText[] = "oKGio6SlpqeoqaqrrK0=";

// The ASSERTs in here leave this function but not the test that called it, so a caller has to
// check HasFatalFailure before it uses c. Each part is built on its own, added to its parent and
// then destructed here, which leaves c as the one thing the caller must release.
void RuxScelTranslationTest::FullyPopulated(RuxCapabilities* c)
{
    RuxAllocator* al = a();
    RuxCapabilitiesConstruct(c, al);

    RuxConnection video;
    ASSERT_NE(nullptr, RuxConnectionConstruct(&video, 1, RUX_SOURCETYPE_VIDEO,
                                              RUX_CONNECTIONPROFILE_AVPF, al));
    ASSERT_TRUE(RuxConnectionSetUsername(&video, "user"));
    ASSERT_TRUE(RuxConnectionSetPassword(&video, "secret"));

    RuxSrtpKeys keys;
    RuxSrtpKeysConstruct(&keys, al);
    RuxMasterKey key;
    ASSERT_NE(nullptr, RuxMasterKeyConstruct(&key, kSalt, sizeof kSalt, kKey, sizeof kKey, al));
    // The key is added twice, first bare and then with identifier and numbers set. The list must
    // hold its own copy for this to work: entry 0 stays without an identifier and entry 1 has
    // everything, which is what the round trip looks for at these two positions.
    ASSERT_TRUE(RuxSrtpKeysAddMasterKey(&keys, &key));
    // The 4 is the identifier's length as a number of its own, not the length of the text "7",
    // which is one character. Both have to arrive on the far side separately.
    ASSERT_TRUE(RuxMasterKeySetMki(&key, "7", 4));
    // Lifetime, derivation rate and window must not be 0 here, since a 0 is not written and could
    // not be told from a value that got lost.
    ASSERT_TRUE(RuxMasterKeySetLifetime(&key, 1u << 20));
    ASSERT_TRUE(RuxMasterKeySetKeyDerivationRate(&key, 24));
    ASSERT_TRUE(RuxMasterKeySetReplayWindowSize(&key, 64));
    ASSERT_TRUE(RuxSrtpKeysAddMasterKey(&keys, &key));
    ASSERT_TRUE(RuxConnectionSetSrtpKeys(&video, &keys));
    RuxMasterKeyDestruct(&key);
    RuxSrtpKeysDestruct(&keys);

    RuxComponent rtp, rtcp;
    ASSERT_NE(nullptr, RuxComponentConstruct(&rtp, RUX_COMPONENTTYPE_RTP, nullptr, al));
    ASSERT_TRUE(RuxComponentSetEncryptionCStr(&rtp, "AES", "CM", 128));
    ASSERT_TRUE(RuxComponentSetAuthenticationCStr(&rtp, "SHA-1", "HMAC", 160, 80));
    RuxTransportAddress host4 =
        Candidate(Udp(), "192.0.2.10:5004", RUX_TRANSPORT_ADDRESS_TYPE_HOST);
    RuxTransportAddressSetDefault(&host4, true);
    ASSERT_TRUE(RuxTransportAddressSetFoundationCStr(&host4, "1", al));
    RuxTransportAddressSetPriority(&host4, 2130706431);
    // Carries neither default flag, foundation nor priority, unlike the address before it, so the
    // absent attributes are covered as well. The IPv6 form also needs its brackets to keep the
    // port apart from the address.
    RuxTransportAddress host6 =
        Candidate(Udp(), "[2001:db8::1]:5004", RUX_TRANSPORT_ADDRESS_TYPE_HOST);
    RuxTransportAddress srflx =
        Candidate(Tcp(), "198.51.100.7:9", RUX_TRANSPORT_ADDRESS_TYPE_SRFLX);
    // The blank inside the foundation would expose a reader that trims or splits attribute values.
    ASSERT_TRUE(RuxTransportAddressSetFoundationCStr(&srflx, "f 2", al));
    RuxTransportAddressSetPriority(&srflx, 1694498815);
    const RuxSocketAddress related = Socket("192.0.2.10:9");
    RuxTransportAddressSetRelatedAddress(&srflx, &related);
    RuxTransportAddressSetConnectionMode(&srflx, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE);
    for (RuxTransportAddress* t : {&host4, &host6, &srflx})
    {
        ASSERT_TRUE(RuxComponentAddAddress(&rtp, t));
        RuxTransportAddressDestruct(t);
    }
    // A second component with nothing but its type: no addresses, no encryption, no
    // authentication. Together with the full RTP component it covers the optional parts both
    // present and absent.
    ASSERT_NE(nullptr, RuxComponentConstruct(&rtcp, RUX_COMPONENTTYPE_RTCP, nullptr, al));
    ASSERT_TRUE(RuxConnectionAddComponent(&video, &rtp));
    ASSERT_TRUE(RuxConnectionAddComponent(&video, &rtcp));
    RuxComponentDestruct(&rtcp);
    RuxComponentDestruct(&rtp);

    RuxVector_RuxMedia media;
    RuxVectorConstructDefault(&media, al);
    RuxMedia h264, rtx, opus;
    ASSERT_NE(nullptr, RuxMediaConstruct(&h264, 96, "H264", al));
    RuxMediaSetClockRate(&h264, 90000);
    // This one property is used three times: as a media parameter, as a parameter of the feedback
    // message and as a property of the camera. It is therefore destructed only near the end, after
    // the camera has taken it. The list of feedback messages is likewise used for both the H264
    // media and the connection.
    RuxProperty property;
    ASSERT_NE(nullptr, RuxPropertyConstructCStr(&property, "profile-level-id", "42e01f", al));
    ASSERT_TRUE(RuxMediaAddProperty(&h264, &property));
    RuxFeedbackMessage nack;
    ASSERT_NE(nullptr, RuxFeedbackMessageConstruct(&nack, "nack", al));
    RuxVector_RuxProperty params;
    RuxVectorConstructDefault(&params, al);
    ASSERT_TRUE(RuxVectorPushBack(&params, &property));
    ASSERT_TRUE(RuxFeedbackMessageSetParams(&nack, &params));
    RuxVector_RuxFeedbackMessage messages;
    RuxVectorConstructDefault(&messages, al);
    ASSERT_TRUE(RuxVectorPushBack(&messages, &nack));
    ASSERT_TRUE(RuxMediaSetFeedbackMessages(&h264, &messages));
    // The two media refer to each other: H264 at payload type 96 is bound to 97, and the
    // retransmission media at 97 names 96 as its associated payload type. Changing one of the
    // numbers means changing the other side too.
    ASSERT_TRUE(RuxMediaAddBinding(&h264, 97));
    ASSERT_NE(nullptr, RuxMediaConstructRtx(&rtx, 97, 90000, 96, al));
    ASSERT_NE(nullptr, RuxMediaConstruct(&opus, 111, "opus", al));
    RuxMediaSetClockRate(&opus, 48000);
    RuxMediaSetChannels(&opus, 2);
    // The order of this list fixes the positions the round trip reads later: 0 is H264, 1 is the
    // retransmission media, 2 is opus.
    for (RuxMedia* m : {&h264, &rtx, &opus})
    {
        ASSERT_TRUE(RuxVectorPushBack(&media, m));
        RuxMediaDestruct(m);
    }
    ASSERT_TRUE(RuxConnectionSetMediaList(&video, &media));
    RuxVectorDestruct(&media);
    ASSERT_TRUE(RuxConnectionSetFeedbackMessages(&video, &messages));
    RuxVectorDestruct(&messages);
    RuxFeedbackMessageDestruct(&nack);

    RuxVector_RuxExtensionHeader headers;
    RuxVectorConstructDefault(&headers, al);
    RuxExtensionHeader header;
    ASSERT_NE(nullptr,
              RuxExtensionHeaderConstruct(&header, "urn:ietf:params:rtp-hdrext:toffset", 2, al));
    // Send-only differs from both fallbacks: an unknown code becomes sendrecv and a missing
    // direction becomes inactive. A direction lost on the way therefore cannot pass for the right
    // one.
    RuxExtensionHeaderSetDirection(&header, RUX_EXTENSIONHEADERDIRECTION_SENDONLY);
    ASSERT_TRUE(RuxVectorPushBack(&headers, &header));
    ASSERT_TRUE(RuxConnectionSetExtensionHeaders(&video, &headers));
    RuxExtensionHeaderDestruct(&header);
    RuxVectorDestruct(&headers);

    // Nothing beyond identifier, type and profile is set, so this connection shows that absent
    // user name, keys, media and components come back as absent.
    RuxConnection audio;
    ASSERT_NE(nullptr, RuxConnectionConstruct(&audio, 2, RUX_SOURCETYPE_AUDIO,
                                              RUX_CONNECTIONPROFILE_AVP, al));
    ASSERT_TRUE(RuxVectorPushBack(&c->connections, &video));
    ASSERT_TRUE(RuxVectorPushBack(&c->connections, &audio));
    // Pushing straight into the vector does not mark the list as present. Without this flag the
    // translation would take the connections as absent and write none of them; the same holds for
    // hasSources and hasStringList below.
    c->hasConnections = true;
    RuxConnectionDestruct(&audio);
    RuxConnectionDestruct(&video);

    RuxSource camera, microphone;
    ASSERT_NE(nullptr, RuxSourceConstruct(&camera, RUX_SOURCETYPE_VIDEO, 10, al));
    // The angle brackets have to be escaped in the document and restored when it is read, so the
    // name also checks escaping in an attribute value.
    ASSERT_TRUE(RuxSourceSetNameCStr(&camera, "Camera <front>"));
    RuxSourceSetEnabled(&camera, true);
    RuxSourceSetSecondaryId(&camera, 0);
    ASSERT_TRUE(RuxSourceAddProperty(&camera, &property));
    ASSERT_NE(nullptr, RuxSourceConstruct(&microphone, RUX_SOURCETYPE_AUDIO, 11, al));
    ASSERT_TRUE(RuxVectorPushBack(&c->sources, &camera));
    ASSERT_TRUE(RuxVectorPushBack(&c->sources, &microphone));
    c->hasSources = true;
    RuxSourceDestruct(&microphone);
    RuxSourceDestruct(&camera);
    RuxPropertyDestruct(&property);
    RuxVectorDestruct(&params);

    ASSERT_TRUE(RuxStringVectorAddCStr(&c->stringList, "urn:data:chat", false));
    ASSERT_TRUE(RuxStringVectorAddCStr(&c->stringList, "urn:data:fecc", false));
    c->hasStringList = true;
    RuxCapabilitiesSetBandwidth(c, 1536000);
    // The flag is not on the wire; a received record carries false (the far end asks to be shown
    // what it wants).
    RuxCapabilitiesSetShowByDefault(c, false);
}

// A plain TEST without the fixture: the mappings are pure functions of their arguments and need
// neither allocator nor transports.
TEST(RuxScelMappingTest, FixedTables)
{
    EXPECT_EQ(RUXSCELPROFILE_AVPF, RuxScelProfileFromGeneric(2));
    EXPECT_EQ(RUXSCELPROFILE_AVP, RuxScelProfileFromGeneric(1));
    // The profile mapping has no way to report a failure, so whatever it does not know becomes
    // AVP. The 7 here and the unset code below both end up there.
    EXPECT_EQ(RUXSCELPROFILE_AVP, RuxScelProfileFromGeneric(7));
    EXPECT_EQ(2, RuxScelProfileToGeneric(RUXSCELPROFILE_AVPF));
    EXPECT_EQ(1, RuxScelProfileToGeneric(RUXSCELPROFILE_AVP));
    EXPECT_EQ(1, RuxScelProfileToGeneric(static_cast<RuxScelProfile>(RUX_XSD_ENUM_UNSET)));

    struct Mode
    {
        RuxScelConnectionMode scel;
        int32_t generic;
    } modes[] = {
        {RUXSCELCONNECTIONMODE_Passive, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE},
        {RUXSCELCONNECTIONMODE_Active, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE},
        {RUXSCELCONNECTIONMODE_Simultaneous_Open, RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_SO}};
    for (const Mode& m : modes)
    {
        // Both outputs start with values outside the table, so a mapping that answered true
        // without writing its result would be noticed.
        int32_t generic = -1;
        RuxScelConnectionMode scel = static_cast<RuxScelConnectionMode>(9);
        EXPECT_TRUE(RuxScelConnectionModeToGeneric(m.scel, &generic));
        EXPECT_EQ(m.generic, generic);
        EXPECT_TRUE(RuxScelConnectionModeFromGeneric(m.generic, &scel));
        EXPECT_EQ(m.scel, scel);
    }
    int32_t generic = -1;
    RuxScelConnectionMode scel = RUXSCELCONNECTIONMODE_Active;
    // Unlike profiles and directions, connection modes have no fallback. A value outside the table
    // is answered with false, and the address carrying it is then dropped.
    EXPECT_FALSE(RuxScelConnectionModeToGeneric(static_cast<RuxScelConnectionMode>(3), &generic));
    EXPECT_FALSE(RuxScelConnectionModeFromGeneric(0, &scel));
    EXPECT_FALSE(RuxScelConnectionModeFromGeneric(4, &scel));

    // The codes 0 to 3 must be the same number on both sides. The first value beyond them, 4,
    // becomes sendrecv, and so does the unset code.
    for (uint32_t d = 0; d < 4; ++d)
    {
        EXPECT_EQ(d, RuxScelDirectionToGeneric(static_cast<RuxScelDirection>(d)));
        EXPECT_EQ(static_cast<RuxScelDirection>(d), RuxScelDirectionFromGeneric(d));
    }
    EXPECT_EQ(0u, RuxScelDirectionToGeneric(static_cast<RuxScelDirection>(RUX_XSD_ENUM_UNSET)));
    EXPECT_EQ(RUXSCELDIRECTION_sendrecv, RuxScelDirectionFromGeneric(4));
}

// The whole element is compared as text, so an attribute that should be left out, such as
// defaultAddr when false, fails the test just as a wrong value does.
TEST_F(RuxScelTranslationTest, CandidateAddressesWritten)
{
    struct Case
    {
        const char* what;
        bool tcp;
        const char* address;
        bool isDefault;
        const char* written;
    } cases[] = {
        {"IPv6 host", false, "[2001:db8::1]:5004", false,
         R"(<addr transport="UDP" type="host"><val>[2001:db8::1]:5004</val></addr>)"},
        {"default IPv4 host", false, "192.0.2.1:5006", true,
         R"(<addr transport="UDP" type="host" defaultAddr="true"><val>192.0.2.1:5006</val></addr>)"},
        {"TCP host", true, "192.0.2.1:443", false,
         R"(<addr transport="TCP" type="host"><val>192.0.2.1:443</val></addr>)"},
    };
    for (const Case& c : cases)
    {
        RuxTransportAddress t =
            Candidate(c.tcp ? Tcp() : Udp(), c.address, RUX_TRANSPORT_ADDRESS_TYPE_HOST);
        RuxTransportAddressSetDefault(&t, c.isDefault);
        RuxScelAddress s;
        ASSERT_TRUE(RuxScelTranslateFromTransportAddress(&s, &t, a())) << c.what;
        EXPECT_EQ(c.written, WrittenAddress(&s)) << c.what;
        RuxScelAddressDestruct(&s);
        RuxTransportAddressDestruct(&t);
    }

    // A connection mode without a description text drops the address.
    RuxTransportAddress t = Candidate(Tcp(), "192.0.2.1:443", RUX_TRANSPORT_ADDRESS_TYPE_HOST);
    // The address itself accepts 9; it is the translation that refuses it, because no text of the
    // description stands for it.
    RuxTransportAddressSetConnectionMode(&t, 9);
    RuxScelAddress s;
    // After false, s was not constructed and must not be destructed; the address alone is
    // released.
    EXPECT_FALSE(RuxScelTranslateFromTransportAddress(&s, &t, a()));
    RuxTransportAddressDestruct(&t);
}

TEST_F(RuxScelTranslationTest, LocalCapabilitiesWritten)
{
    RuxCapabilities c;
    RuxCapabilitiesConstruct(&c, a());
    // The same storage serves each step below while c grows from step to step. Every successful
    // construct therefore needs its destruct before the next one, or the earlier description's
    // blocks would be lost.
    RuxScelCapabilities scel;

    // Nothing but the bandwidth, which is always written.
    ASSERT_NE(nullptr, RuxScelCapabilitiesConstructFromGeneric(&scel, &c, a()));
    EXPECT_EQ("<capabilities><bw>0</bw></capabilities>", Written(&scel));
    RuxScelCapabilitiesDestruct(&scel);

    // Two capability strings give one extension with two bodies; an empty list gives none.
    ASSERT_TRUE(RuxStringVectorAddCStr(&c.stringList, "urn:a", false));
    ASSERT_TRUE(RuxStringVectorAddCStr(&c.stringList, "urn:b&c", false));
    c.hasStringList = true;
    ASSERT_NE(nullptr, RuxScelCapabilitiesConstructFromGeneric(&scel, &c, a()));
    EXPECT_EQ(
        R"(<capabilities><ext><body id="urn:a"><command>info</command></body>)"
        R"(<body id="urn:b&amp;c"><command>info</command></body></ext><bw>0</bw></capabilities>)",
        Written(&scel));
    RuxScelCapabilitiesDestruct(&scel);
    // The presence flag stays set, so the list is now present but empty. That case must give no
    // extension element at all, not one without bodies.
    RuxStringVectorClear(&c.stringList);
    ASSERT_NE(nullptr, RuxScelCapabilitiesConstructFromGeneric(&scel, &c, a()));
    EXPECT_EQ(nullptr, RuxScelCapabilitiesGetExtensions(&scel));
    RuxScelCapabilitiesDestruct(&scel);

    // A disabled source without a name: an empty name, no enabled element; media write clock
    // rate, channels and apt only when they say something.
    RuxSource source;
    ASSERT_NE(nullptr, RuxSourceConstruct(&source, RUX_SOURCETYPE_APPLICATION, 3, a()));
    ASSERT_TRUE(RuxVectorPushBack(&c.sources, &source));
    c.hasSources = true;
    RuxSourceDestruct(&source);
    RuxConnection connection;
    ASSERT_NE(nullptr, RuxConnectionConstruct(&connection, 5, RUX_SOURCETYPE_VIDEO, 1, a()));
    RuxVector_RuxMedia media;
    RuxVectorConstructDefault(&media, a());
    RuxMedia h264, stereo;
    ASSERT_NE(nullptr, RuxMediaConstruct(&h264, 96, "H264", a()));
    RuxMediaSetClockRate(&h264, 90000);
    // Payload type 0 is a real identifier and is written as id="0", whereas a clock rate of 0
    // means not set and is left out. The two media complement each other: 96 has a clock rate but
    // no channels, 0 has channels but no clock rate.
    ASSERT_NE(nullptr, RuxMediaConstruct(&stereo, 0, "PCMU", a()));
    RuxMediaSetChannels(&stereo, 2);
    ASSERT_TRUE(RuxVectorPushBack(&media, &h264));
    ASSERT_TRUE(RuxVectorPushBack(&media, &stereo));
    ASSERT_TRUE(RuxConnectionSetMediaList(&connection, &media));
    RuxMediaDestruct(&stereo);
    RuxMediaDestruct(&h264);
    RuxVectorDestruct(&media);
    ASSERT_TRUE(RuxVectorPushBack(&c.connections, &connection));
    c.hasConnections = true;
    RuxConnectionDestruct(&connection);
    ASSERT_NE(nullptr, RuxScelCapabilitiesConstructFromGeneric(&scel, &c, a()));
    EXPECT_EQ(R"(<capabilities><con id="5" type="video" profile="AVP"><rcv id="96" name="H264">)"
              R"(<cr>90000</cr></rcv><rcv id="0" name="PCMU"><chns>2</chns></rcv></con>)"
              R"(<src id="3" name="" type="application"></src><bw>0</bw></capabilities>)",
              Written(&scel));
    RuxScelCapabilitiesDestruct(&scel);
    RuxCapabilitiesDestruct(&c);
}

TEST_F(RuxScelTranslationTest, MasterKeysAsBase64)
{
    RuxMasterKey key;
    ASSERT_NE(nullptr, RuxMasterKeyConstruct(&key, kSalt, sizeof kSalt, kKey, sizeof kKey, a()));
    RuxScelMasterKey scel;
    ASSERT_NE(nullptr, RuxScelMasterKeyConstructFromGeneric(&scel, &key, a()));
    EXPECT_STREQ(kKeyText, RuxScelMasterKeyGetKeyCStr(&scel));
    EXPECT_STREQ(kSaltText, RuxScelMasterKeyGetSaltCStr(&scel));
    // Base64 turns each 3 bytes into 4 characters and pads the rest. The key's 16 bytes are 5 full
    // groups and 1 byte over: 20 + 4 = 24 characters ending in two padding signs. The salt's 14
    // bytes are 4 groups and 2 bytes over: 16 + 4 = 20 characters ending in one. Both kinds of
    // padding are thus covered.
    EXPECT_EQ(24u, std::strlen(RuxScelMasterKeyGetKeyCStr(&scel)));
    EXPECT_EQ(20u, std::strlen(RuxScelMasterKeyGetSaltCStr(&scel)));
    // Nothing but salt and key while the numbers are 0 and no identifier is present.
    EXPECT_EQ(nullptr, RuxScelMasterKeyGetLifeTime(&scel));
    EXPECT_EQ(nullptr, RuxScelMasterKeyGetKeyDerivationRate(&scel));
    EXPECT_EQ(nullptr, RuxScelMasterKeyGetReplayWindowSize(&scel));
    EXPECT_EQ(nullptr, RuxScelMasterKeyGetMki(&scel));

    RuxMasterKey back;
    ASSERT_NE(nullptr, RuxMasterKeyConstructFromScel(&back, &scel, a()));
    EXPECT_TRUE(RuxMasterKeyEqual(&key, &back));
    EXPECT_EQ(16u, RuxMasterKeyGetKeyLength(&back));
    EXPECT_EQ(14u, RuxMasterKeyGetSaltLength(&back));
    EXPECT_EQ(nullptr, RuxMasterKeyGetMki(&back));
    EXPECT_EQ(0u, RuxMasterKeyGetLifetime(&back));
    RuxMasterKeyDestruct(&back);

    // Three different faults: a character outside the alphabet in a text of correct length, a text
    // of 7 characters, which is no multiple of 4, and padding at the front. The key in scel stays
    // valid throughout, so the salt alone causes the refusal. After each null, back is
    // unconstructed and can be used again without a destruct.
    for (const char* bad : {"oKGio6Sl!qeoqaqrrK0=", "oKGio6S", "=oKG"})
    {
        ASSERT_NE(nullptr, RuxScelMasterKeySetSaltCStr(&scel, bad));
        EXPECT_EQ(nullptr, RuxMasterKeyConstructFromScel(&back, &scel, a())) << bad;
    }
    RuxScelMasterKeyDestruct(&scel);
    RuxMasterKeyDestruct(&key);
}

TEST_F(RuxScelTranslationTest, FullyPopulatedCapabilitiesSurviveTheDocument)
{
    RuxCapabilities local;
    FullyPopulated(&local);
    // Needed because a failed ASSERT inside FullyPopulated ends that function only. Without this
    // check the test would go on with half-built capabilities.
    ASSERT_FALSE(HasFatalFailure());
    RuxCapabilities remote;
    std::string text;
    ASSERT_TRUE(ThroughDocument(&local, &remote, &text)) << text;
    EXPECT_TRUE(RuxCapabilitiesEqual(&local, &remote)) << text;
    // The text is checked as well as the model: a writer and a reader that agreed on the same
    // wrong form would still give equal capabilities.
    EXPECT_NE(std::string::npos, text.find(R"(<val>[2001:db8::1]:5004</val>)")) << text;
    EXPECT_NE(std::string::npos,
              text.find(std::string("<salt>") + kSaltText + "</salt><k>" + kKeyText + "</k>"));

    // What the capabilities' own comparison leaves out.
    RuxConnection* local0 = RuxVectorAt(&local.connections, 0);
    RuxConnection* video = RuxVectorAt(&remote.connections, 0);
    EXPECT_STREQ("user", RuxConnectionGetUsername(video));
    EXPECT_STREQ("secret", RuxConnectionGetPassword(video));
    // The audio connection was given no user name, so null is expected here and not an empty text.
    EXPECT_EQ(nullptr, RuxConnectionGetUsername(RuxVectorAt(&remote.connections, 1)));
    const RuxSrtpKeys* keys = RuxConnectionGetSrtpKeys(video);
    ASSERT_NE(nullptr, keys);
    ASSERT_EQ(2u, RuxSrtpKeysGetCount(keys));
    const RuxMasterKey* withMki = RuxSrtpKeysGetMasterKey(keys, 1);
    EXPECT_TRUE(
        RuxMasterKeyEqual(RuxSrtpKeysGetMasterKey(RuxConnectionGetSrtpKeys(local0), 1), withMki));
    EXPECT_STREQ("7", RuxMasterKeyGetMkiCStr(withMki));
    EXPECT_EQ(4u, RuxMasterKeyGetMkiLength(withMki));
    EXPECT_EQ(1u << 20, RuxMasterKeyGetLifetime(withMki));
    EXPECT_EQ(24u, RuxMasterKeyGetKeyDerivationRate(withMki));
    EXPECT_EQ(64u, RuxMasterKeyGetReplayWindowSize(withMki));
    EXPECT_EQ(nullptr, RuxMasterKeyGetMki(RuxSrtpKeysGetMasterKey(keys, 0)));

    RuxComponent* rtp = RuxConnectionGetComponentByType(video, RUX_COMPONENTTYPE_RTP);
    ASSERT_NE(nullptr, rtp);
    EXPECT_STREQ("CM", RuxComponentGetEncryptionModeCStr(rtp));
    EXPECT_EQ(128u, RuxComponentGetEncryptionKeyLength(rtp));
    EXPECT_STREQ("HMAC", RuxComponentGetAuthenticationModeCStr(rtp));
    EXPECT_EQ(80u, RuxComponentGetAuthenticationTagLength(rtp));
    ASSERT_EQ(3u, RuxVectorSize(RuxComponentGetAddressList(rtp)));
    // Addresses keep the order in which they were added: 0 is the IPv4 host, 1 the IPv6 host and 2
    // the TCP one.
    const RuxTransportAddress* host4 = RuxVectorAt(RuxComponentGetAddressList(rtp), 0);
    EXPECT_TRUE(RuxTransportAddressIsDefault(host4));
    EXPECT_FALSE(RuxTransportAddressIsDefault(RuxVectorAt(RuxComponentGetAddressList(rtp), 1)));
    const RuxTransportAddress* srflx = RuxVectorAt(RuxComponentGetAddressList(rtp), 2);
    // Compares pointers: the address must refer to the very transport registered with the manager,
    // found again from the text of its "transport" attribute.
    EXPECT_EQ(Tcp(), RuxTransportAddressGetTransport(srflx));
    EXPECT_EQ("f 2", Str(RuxTransportAddressGetFoundation(srflx)));
    EXPECT_EQ(1694498815u, *RuxTransportAddressGetPriority(srflx));
    EXPECT_EQ(RUX_TRANSPORT_ADDRESS_TYPE_SRFLX, *RuxTransportAddressGetType(srflx));
    EXPECT_EQ(RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_PASSIVE,
              *RuxTransportAddressGetConnectionMode(srflx));
    const RuxSocketAddress related = Socket("192.0.2.10:9");
    EXPECT_TRUE(RuxSocketAddressEqual(&related, RuxTransportAddressGetRelatedAddress(srflx)));

    const RuxMedia* rtx = RuxVectorAt(RuxConnectionGetMediaList(video), 1);
    EXPECT_EQ(97, RuxMediaGetPayloadType(rtx));
    EXPECT_TRUE(RuxMediaHasAssociatedPayloadType(rtx));
    EXPECT_EQ(96, RuxMediaGetAssociatedPayloadType(rtx));
    const RuxMedia* h264 = RuxVectorAt(RuxConnectionGetMediaList(video), 0);
    EXPECT_TRUE(RuxMediaHasBinding(h264, 97));
    EXPECT_EQ(1u, RuxVectorSize(RuxMediaGetFeedbackMessagesConst(h264)));
    EXPECT_EQ(1u, RuxVectorSize(&h264->properties));
    EXPECT_EQ(
        RUX_EXTENSIONHEADERDIRECTION_SENDONLY,
        RuxExtensionHeaderGetDirection(RuxVectorAt(RuxConnectionGetExtensionHeaders(video), 0)));
    RuxCapabilitiesDestruct(&remote);
    RuxCapabilitiesDestruct(&local);
}

// Every allocation of each direction fails once in turn: each failure gives null and leaves
// nothing allocated, released twice or half built, and no item is silently left out.
TEST_F(RuxScelTranslationTest, AllocationFailureAtEveryStep)
{
    RuxCapabilities local;
    FullyPopulated(&local);
    ASSERT_FALSE(HasFatalFailure());
    RuxScelCapabilities scel;
    ASSERT_NE(nullptr, RuxScelCapabilitiesConstructFromGeneric(&scel, &local, a()));
    // The text of an undisturbed run is the yardstick for the loop below. If a failed allocation
    // were swallowed and its item left out, the translation would report success with a different
    // text.
    const std::string expected = Written(&scel);
    RuxScelCapabilitiesDestruct(&scel);

    // The local capabilities are still alive, so the count to return to after each failure is
    // theirs and not 0.
    const size_t baseline = heap_.liveBlocks();
    bool succeeded = false;
    // Lets the first allocation fail, then the second, and so on, until the translation makes
    // fewer allocations than k and succeeds. With 40 allocations, for example, k from 1 to 40 must
    // fail and 41 succeeds. The bound keeps a translation that never succeeds from looping
    // forever, and the check after the loop reports that case.
    for (long k = 1; !succeeded && k < 5000; ++k)
    {
        heap_.failOnce(k);
        succeeded = RuxScelCapabilitiesConstructFromGeneric(&scel, &local, a()) != nullptr;
        // Disarmed before anything else is done, because Written allocates from the same heap and
        // could otherwise meet the failure still pending from the last round.
        heap_.failOnce(0);
        if (succeeded)
        {
            EXPECT_EQ(expected, Written(&scel)) << "failing allocation " << k;
            RuxScelCapabilitiesDestruct(&scel);
        }
        // ASSERT and not EXPECT: after one leaked block the count would be off in every later
        // round too, and the first k is the one that points to the place.
        ASSERT_EQ(baseline, heap_.liveBlocks()) << "failing allocation " << k;
    }
    EXPECT_TRUE(succeeded);

    RuxScelCapabilities* read = RuxScelCapabilitiesParseCStr(expected.c_str(), a());
    ASSERT_NE(nullptr, read);
    // The parsed description is alive now besides the local capabilities, so the second loop needs
    // a new count. Parsing is done before any failure is armed; the loop covers the translation
    // into the model alone.
    const size_t parsed = heap_.liveBlocks();
    succeeded = false;
    for (long k = 1; !succeeded && k < 5000; ++k)
    {
        heap_.failOnce(k);
        RuxCapabilities remote;
        // On failure remote is left unconstructed, so it is compared and destructed only after
        // success. The comparison with local looks for an item that went missing because its
        // failed allocation was taken for bad data.
        succeeded = RuxCapabilitiesConstructFromScel(&remote, read, &manager_, a()) != nullptr;
        heap_.failOnce(0);
        if (succeeded)
        {
            EXPECT_TRUE(RuxCapabilitiesEqual(&local, &remote)) << "failing allocation " << k;
            RuxCapabilitiesDestruct(&remote);
        }
        ASSERT_EQ(parsed, heap_.liveBlocks()) << "failing allocation " << k;
    }
    EXPECT_TRUE(succeeded);
    RuxScelCapabilitiesDestroy(read);
    RuxCapabilitiesDestruct(&local);
}

TEST_F(RuxScelTranslationTest, ReceivedCapabilitiesDefaults)
{
    RuxCapabilities c;
    // No bandwidth, no sources; an extension whose command and kept items carry no string.
    ASSERT_NE(nullptr,
              FromText(R"(<capabilities><ext><command id="x"/><body id="urn:a"><command>)"
                       R"(info</command></body><algorithm id="y"/><body id="urn:b"><command>)"
                       R"(other</command></body></ext></capabilities>)",
                       &c));
    EXPECT_EQ(0u, RuxCapabilitiesGetBandwidth(&c));
    // Two absent lists give two different results: the sources come back as a present, empty list,
    // the connections as null. Code that reads the model has to allow for null with the
    // connections.
    ASSERT_NE(nullptr, RuxCapabilitiesGetSources(&c));
    EXPECT_EQ(0u, RuxVectorSize(RuxCapabilitiesGetSources(&c)));
    EXPECT_EQ(nullptr, RuxCapabilitiesGetConnections(&c));
    // Only the body items count, in document order, and from each only its id. The command with id
    // "x" and the algorithm with id "y" add nothing, while "urn:b" is taken although its inner
    // command is not "info".
    const RuxStringVector* strings = RuxCapabilitiesGetStringList(&c);
    ASSERT_NE(nullptr, strings);
    ASSERT_EQ(2u, RuxVectorSize(strings));
    EXPECT_EQ("urn:a", Str(RuxVectorAtConst(strings, 0)));
    EXPECT_EQ("urn:b", Str(RuxVectorAtConst(strings, 1)));
    EXPECT_FALSE(RuxCapabilitiesGetShowByDefault(&c));
    RuxCapabilitiesDestruct(&c);

    // A header extension without a direction is inactive, and written back so; a source without
    // "enabled" stays disabled.
    ASSERT_NE(nullptr, FromText(R"(<capabilities><con id="1" type="Video" profile="AVPF"><eh>)"
                                R"(<uri>urn:x</uri><id>3</id></eh></con><src id="4" type="audio"/>)"
                                R"(<bw>64000</bw></capabilities>)",
                                &c));
    EXPECT_EQ(64000u, RuxCapabilitiesGetBandwidth(&c));
    RuxConnection* connection = RuxVectorAt(&c.connections, 0);
    // The document says "Video" with a capital letter, so the type is matched regardless of case;
    // written back it is lower case.
    EXPECT_EQ(RUX_SOURCETYPE_VIDEO, RuxConnectionGetSourceType(connection));
    EXPECT_EQ(RUX_CONNECTIONPROFILE_AVPF, RuxConnectionGetProfile(connection));
    // The received header extension is enough to switch the extension headers on. The media list
    // below is null because the connection had no media at all.
    EXPECT_TRUE(RuxConnectionGetExtensionHeadersEnabled(connection));
    EXPECT_EQ(nullptr, RuxConnectionGetMediaList(connection));
    const RuxExtensionHeader* header = RuxVectorAt(RuxConnectionGetExtensionHeaders(connection), 0);
    EXPECT_EQ(RUX_EXTENSIONHEADERDIRECTION_INACTIVE, RuxExtensionHeaderGetDirection(header));
    EXPECT_FALSE(RuxSourceIsEnabled(RuxVectorAtConst(RuxCapabilitiesGetSources(&c), 0)));
    RuxScelCapabilities scel;
    // The direction is written every time, so an extension received without one goes out with an
    // explicit "inactive" instead of with the attribute missing again.
    ASSERT_NE(nullptr, RuxScelCapabilitiesConstructFromGeneric(&scel, &c, a()));
    EXPECT_NE(std::string::npos,
              Written(&scel).find(R"(<eh direction="inactive"><uri>urn:x</uri>)"));
    RuxScelCapabilitiesDestruct(&scel);
    RuxCapabilitiesDestruct(&c);
}

// One bad item fails the whole capabilities, cleanly; only unreadable addresses are dropped.
TEST_F(RuxScelTranslationTest, ReceivedFailures)
{
    const std::string address = R"(<addr transport="UDP"><val>192.0.2.1:5000</val></addr>)";
    const std::string goodKey =
        std::string("<keys><salt>") + kSaltText + "</salt><k>" + kKeyText + "</k></keys>";
    // Puts the given text inside one component of one video connection. The component type can be
    // replaced, which lets the same good address stand in a component that must be refused.
    const auto connection = [](const std::string& inner, const char* type = "RTP")
    {
        return R"(<capabilities><con id="1" type="video" profile="AVP"><comp type=")" +
               std::string(type) + R"(">)" + inner + "</comp></con></capabilities>";
    };
    // Each document has a single fault. The bad salt sits in the second key, so the first is
    // already built and has to be released again. Of the payload types, 200 still fits a byte but
    // is above 127, and 4294967295 is the largest 32-bit value: it would turn into -1 in a signed
    // 32-bit number and pass a check for "above 127" made after such a conversion.
    struct Case
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"invalid base64 salt in the second key",
         R"(<capabilities><con id="1" type="video" profile="AVP"><srtp>)" + goodKey +
             R"(<keys><salt>oKGio6S*pqeoqaqrrK0=</salt><k>)" + kKeyText +
             "</k></keys></srtp></con></capabilities>"},
        {"component type RTCP", connection(address, "RTCP")},
        {"unknown connection type",
         R"(<capabilities><con id="1" type="screen" profile="AVP"/></capabilities>)"},
        {"unknown source type", R"(<capabilities><src id="1" type="screen"/></capabilities>)"},
        {"payload type above 127",
         R"(<capabilities><con id="1" type="audio" profile="AVP"><rcv id="200" name="x"/>)"
         R"(</con></capabilities>)"},
        {"payload type far above 127",
         R"(<capabilities><con id="1" type="audio" profile="AVP"><rcv id="4294967295" name="x"/>)"
         R"(</con></capabilities>)"},
    };
    for (const Case& c : cases)
    {
        RuxCapabilities capabilities;
        EXPECT_EQ(nullptr, FromText(c.text, &capabilities)) << c.what;
        // FromText has already released the parsed description, so a block still alive here
        // belongs to a translation that did not undo its work.
        EXPECT_EQ(0u, heap_.liveBlocks()) << c.what;
    }

    // Of three addresses, the one on an unregistered transport is dropped and logged by the
    // transport manager; so are those that cannot be read in other ways.
    ManagerErrors errors;
    // Seven addresses counting the good one in front, of which five are dropped, each for a reason
    // of its own: unregistered transport, unknown candidate type, related address without a port,
    // unknown connection mode and no transport attribute. The good one and the fully described TCP
    // address remain, in that order.
    const std::string three =
        address + R"(<addr transport="SCTP"><val>192.0.2.2:5000</val></addr>)" +
        R"(<addr transport="TCP" type="srflx" related="192.0.2.3:7" connectionMode="Active">)"
        R"(<val>192.0.2.3:5000</val></addr>)" +
        R"(<addr transport="UDP" type="relayed"><val>192.0.2.4:1</val></addr>)" +
        R"(<addr transport="UDP" related="192.0.2.5"><val>192.0.2.5:1</val></addr>)" +
        R"(<addr transport="UDP" connectionMode="Closed"><val>192.0.2.6:1</val></addr>)" +
        R"(<addr><val>192.0.2.7:1</val></addr>)";
    RuxCapabilities capabilities;
    ASSERT_NE(nullptr, FromText(connection(three), &capabilities));
    RuxComponent* component =
        RuxVectorAt(&RuxVectorAt(&capabilities.connections, 0)->components, 0);
    const RuxVector_RuxTransportAddress* kept = RuxComponentGetAddressList(component);
    ASSERT_EQ(2u, RuxVectorSize(kept));
    EXPECT_EQ(Udp(), RuxTransportAddressGetTransport(RuxVectorAtConst(kept, 0)));
    EXPECT_EQ(Tcp(), RuxTransportAddressGetTransport(RuxVectorAtConst(kept, 1)));
    EXPECT_EQ(RUX_TRANSPORT_ADDRESS_CONNECTION_MODE_ACTIVE,
              *RuxTransportAddressGetConnectionMode(RuxVectorAtConst(kept, 1)));
    // The translation drops an address without logging, so the manager's record is the only trace
    // of the unregistered transport.
    EXPECT_NE(std::string::npos, errors.text.find("No transport registered for type SCTP"));
    RuxCapabilitiesDestruct(&capabilities);
}

// A NUL byte inside a received text would reach the model's C strings cut short (a password or key
// shorter than the peer sent, a type read from its first word): such a text is refused, and an
// address holding one is dropped like any unreadable address.
TEST_F(RuxScelTranslationTest, ReceivedTextWithNulByte)
{
    using namespace std::string_literals;
    // The s suffix matters: such a literal knows its length and keeps an embedded NUL byte, while
    // a plain literal turned into a std::string ends at the first one.
    const std::string key = "<keys><salt>"s + kSaltText + "</salt><k>" + kKeyText + "</k></keys>";
    const auto connection = [](const std::string& inner, const std::string& type = "video")
    {
        return R"(<capabilities><con id="1" type=")" + type + R"(" profile="AVP">)" + inner +
               "</con></capabilities>";
    };
    // Up to the NUL byte most of these texts are valid by themselves: "video", a complete base64
    // salt or key, "opus". Cut short they would be accepted, so only a check for the byte itself
    // refuses them. In the raw literals the byte is added as a separate character, because escapes
    // are not read there. In the others no octal digit may follow \0 directly, since it would
    // become part of the escape.
    struct Case
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"password", connection("<pw>secret\0tail</pw>"s)},
        {"username", connection("<un>user\0tail</un>"s)},
        {"connection type", connection("", "video\0x"s)},
        {"SRTP salt", connection("<srtp><keys><salt>"s + kSaltText + "\0AAAA</salt><k>"s +
                                 kKeyText + "</k></keys></srtp>")},
        {"SRTP key", connection("<srtp>" + key + "<keys><salt>"s + kSaltText + "</salt><k>" +
                                kKeyText + "\0AAAA</k></keys></srtp>"s)},
        {"media name", connection(R"(<rcv id="111" name="opus)"s + '\0' + R"(x"/>)")},
        {"header extension URI", connection("<eh><uri>urn:x\0y</uri><id>3</id></eh>"s)},
        {"component type", connection(R"(<comp type="RTP)"s + '\0' + R"(x"/>)")},
        {"capability string",
         "<capabilities><ext><body id=\"urn:a\0b\"><command>info</command></body></ext>"
         "</capabilities>"s},
        {"source name",
         "<capabilities><src id=\"4\" type=\"audio\" name=\"mic\0x\"/>"
         "</capabilities>"s},
        {"media property value",
         connection("<rcv id=\"96\" name=\"H264\"><prop><nm>profile-level-id</nm><val>42\0e01f"
                    "</val></prop></rcv>"s)},
    };
    for (const Case& c : cases)
    {
        // The length is passed along because reading the text as a C string would end at the NUL
        // byte. Parsing has to succeed, so that the refusal expected below is the translation's
        // own.
        RuxScelCapabilities* read =
            RuxScelCapabilitiesParseBuffer(c.text.data(), c.text.size(), a());
        ASSERT_NE(nullptr, read) << c.what;
        // The description itself holds the whole text, the byte after the NUL included.
        EXPECT_NE(std::string::npos, Written(read).find('\0')) << c.what;
        RuxCapabilities capabilities;
        const bool built =
            RuxCapabilitiesConstructFromScel(&capabilities, read, &manager_, a()) != nullptr;
        EXPECT_FALSE(built) << c.what;
        // Reached only when the expectation above has failed. Releasing the model then keeps the
        // block count below from reporting a second, misleading failure.
        if (built)
            RuxCapabilitiesDestruct(&capabilities);
        RuxScelCapabilitiesDestroy(read);
        EXPECT_EQ(0u, heap_.liveBlocks()) << c.what;
    }

    // Of three addresses, the two with a NUL byte in the transport or the foundation are dropped.
    const std::string addresses =
        R"(<comp type="RTP"><addr transport="UDP" foundation="1"><val>192.0.2.1:5000</val></addr>)"
        R"(<addr transport="UDP)"s +
        '\0' + R"(x"><val>192.0.2.2:5000</val></addr>)" + R"(<addr transport="UDP" foundation="2)" +
        '\0' + R"(x"><val>192.0.2.3:5000</val></addr>)" + "</comp>";
    const std::string text = connection(addresses);
    RuxScelCapabilities* read = RuxScelCapabilitiesParseBuffer(text.data(), text.size(), a());
    ASSERT_NE(nullptr, read);
    RuxCapabilities capabilities;
    ASSERT_NE(nullptr, RuxCapabilitiesConstructFromScel(&capabilities, read, &manager_, a()));
    // The description goes before the addresses are looked at, so the foundation compared below
    // has to be held by the model itself.
    RuxScelCapabilitiesDestroy(read);
    const RuxVector_RuxTransportAddress* kept = RuxComponentGetAddressList(
        RuxVectorAt(&RuxVectorAt(&capabilities.connections, 0)->components, 0));
    // Cut at the NUL byte, the second address would name the registered UDP transport and the
    // third would have foundation "2", so both would have been kept. The foundation "1" confirms
    // that the intact address is the one that remained.
    ASSERT_EQ(1u, RuxVectorSize(kept));
    EXPECT_EQ("1", Str(RuxTransportAddressGetFoundation(RuxVectorAtConst(kept, 0))));
    RuxCapabilitiesDestruct(&capabilities);
}
}  // namespace
