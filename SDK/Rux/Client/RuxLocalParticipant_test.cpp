// The local participant on a scripted signaling stack with its media session on the in-memory
// network: construction and its failures, the endpoint id and the identification list, local
// sources, media connections, capabilities, codec selection and the forwarders.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RuxClientFarEnd.h"
#include "RuxClientRecordingPlugIns.h"
#include "RuxClientSender.h"
#include "RuxExtensionHeader.h"
#include "RuxFeedbackMessage.h"
#include "RuxG711Encoder.h"
#include "RuxG711PlugIn.h"
#include "RuxH264PlugIn.h"
#include "RuxH264SvcEncoderPlugIn.h"
#include "RuxLocalParticipantFixture.h"
#include "RuxLogCapture.h"
#include "RuxMediaFrame.h"
#include "RuxPcmFrame.h"
#include "RuxSignalingFakes.h"
#include "RuxVideoFrame.h"

using lptest::ParticipantTest;
namespace rec = cltest::recording;

namespace
{
// Initializes the client library before the H.264 plug-in and undoes both in the reverse order,
// once around all tests of the program.
class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RuxClientInitialize());
        ASSERT_TRUE(RuxH264PlugInInitialize());
    }
    void TearDown() override
    {
        RuxH264PlugInUninitialize();
        RuxClientUninitialize();
    }
};
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new Environment);

// The caller owns the returned URI and has to destruct it. The check is an EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
RuxUri MakeUri(const std::string& text)
{
    RuxUri uri;
    EXPECT_NE(RuxUriConstructCStr(&uri, text.c_str(), RuxAllocatorGetDefault()), nullptr);
    return uri;
}

// Gives each identity as "name/version" in list order, so a test can compare the entire list in
// one step. An empty name and version read as "/", which differs from no entry at all.
std::vector<std::string> IdentityTexts(RuxLocalParticipant* lp)
{
    RuxVector_RuxIdentity list;
    RuxVector_RuxIdentityConstructDefault(&list, RuxAllocatorGetDefault());
    EXPECT_TRUE(RuxLocalParticipantGetIdentities(lp, &list));
    std::vector<std::string> out;
    for (size_t i = 0; i < RuxVector_RuxIdentitySize(&list); ++i)
    {
        const RuxIdentity* id = RuxVector_RuxIdentityAtConst(&list, i);
        out.push_back(std::string(RuxIdentityGetNameCStr(id)) + "/" +
                      RuxIdentityGetVersionCStr(id));
    }
    RuxVector_RuxIdentityDestruct(&list);
    return out;
}

// ---- Construction ----

TEST_F(ParticipantTest, EveryAllocationFailureGivesItsCodeAndLeavesNothingBuilt)
{
    // The allocations of one construction, counted.
    const size_t start = allocator.sizes().size();
    ASSERT_NE(Build(), nullptr);
    // sizes() grows by an entry per allocation, so the difference is the number of allocations in
    // one complete construction. The loop below can then fail the first, the second and so on up
    // to the last one.
    const long total = static_cast<long>(allocator.sizes().size() - start);
    Destroy();
    stack.ReleasePeers();
    ASSERT_EQ(allocator.liveBlocks(), 0u);

    // Codes per failing allocation, in order: 2 while the URIs and the name are built, 1 through
    // the media session, 2 again for the containers and the endpoint id; a failure while the
    // identity pair is built still constructs, with an empty list.
    std::string codes;
    for (long k = 1; k <= total; ++k)
    {
        // Counted from the next allocation, so k = 1 hits the first one Build makes. Nothing may
        // allocate from this allocator between here and Build, or the codes would shift by one.
        allocator.failOnce(k);
        int32_t code = -1;
        RuxLocalParticipant* p = Build(&code);
        // Ends the injection before IdentityTexts and Destroy run, so that a failure can hit the
        // construction and nothing after it.
        allocator.failOnce(-1000000);
        if (p)
        {
            EXPECT_EQ(code, 0);
            // An "s" would mean that Build succeeded with its identity in place although an
            // allocation had failed. The check after the loop accepts just "1", "2" and "e", so an
            // "s" fails the test.
            codes += IdentityTexts(p).empty() ? "e" : "s";
            Destroy();
        }
        else
        {
            codes += std::to_string(code);
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u) << "failure " << k;
        EXPECT_EQ(allocator.badFrees(), 0u) << "failure " << k;
    }
    // Adds the collected string to the message of any check that fails below, which shows at once
    // where the sequence went wrong.
    SCOPED_TRACE(codes);
    EXPECT_EQ(codes.find_first_not_of("12e"), std::string::npos);
    // 2…2 1…1 2…2 e…e, each run present.
    const size_t ones = codes.find('1');
    // With "221112ee" the first 1 is at 2, the last at 4 and the first e at 6. The pieces are
    // "22", "111", "2" and "ee", and each must consist of one character. Requiring the first e
    // beyond lastOne + 1 = 5 makes sure that the second run of 2 is not empty.
    const size_t lastOne = codes.rfind('1');
    const size_t firstEmpty = codes.find('e');
    ASSERT_NE(ones, std::string::npos);
    EXPECT_GT(ones, 0u);
    EXPECT_EQ(codes.substr(0, ones).find_first_not_of('2'), std::string::npos);
    EXPECT_EQ(codes.substr(ones, lastOne - ones + 1).find_first_not_of('1'), std::string::npos);
    ASSERT_NE(firstEmpty, std::string::npos);
    EXPECT_GT(firstEmpty, lastOne + 1);
    EXPECT_EQ(codes.substr(lastOne + 1, firstEmpty - lastOne - 1).find_first_not_of('2'),
              std::string::npos);
    EXPECT_EQ(codes.substr(firstEmpty).find_first_not_of('e'), std::string::npos);
}

TEST_F(ParticipantTest, AStackWithoutLocalUrisRefusesWithCodeTwo)
{
    {
        // The script is changed under the stack's lock, and the block ends the lock before Build
        // uses the stack.
        auto lock = stack.Lock();
        stack.script().localUris.clear();
    }
    int32_t code = -1;
    EXPECT_EQ(Build(&code), nullptr);
    EXPECT_EQ(code, 2);
    // With a URI given, the endpoint id still needs the stack's port.
    RuxUri uri = MakeUri(lptest::kLocalUri);
    LogCapture log;
    // The code is 2 both times but for different reasons: above there was no URI to take over,
    // while here the given URI passes that step and the endpoint id fails. The log line tells the
    // two apart.
    EXPECT_EQ(Build(&code, &uri), nullptr);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "No signaling stack lsteners found. Can't create local id"),
              1u);
    RuxUriDestruct(&uri);
}

TEST_F(ParticipantTest, DestructionDropsTheParticipantsReferenceAndLeavesTheHandlesUsable)
{
    ASSERT_NE(Build(), nullptr);
    ASSERT_EQ(AddConnection(RUX_SOURCETYPE_AUDIO, 5000, {{0, "PCMU", 8000}}), 0u);
    RuxLocalSource source;
    ASSERT_NE(RuxLocalSourceConstruct(&source, RUX_SOURCETYPE_AUDIO, "Mic", nullptr, &lp,
                                      allocator.get()),
              nullptr);
    ASSERT_EQ(RuxLocalSourceAdd(&source), 0u);
    EXPECT_EQ(source.impl->refCount, 3);  // ours, the list's, the sender's
    // The list and the sender give up their references, which brings the count from 3 to 1. The
    // last handle keeps the record alive, so the name can still be read, while the links to the
    // sender and the participant are gone and the calls that need them answer null, false or an
    // error code.
    Destroy();
    EXPECT_EQ(source.impl->refCount, 1);
    EXPECT_EQ(RuxLocalSourceGetSender(&source), nullptr);
    RuxClientSenderStatistics stats;
    EXPECT_FALSE(RuxLocalSourceGetStatistics(&source, &stats));
    EXPECT_STREQ(RuxLocalSourceGetName(&source), "Mic");
    EXPECT_EQ(RuxLocalSourceAdd(&source), 4u);  // no participant any more
    // Must come before the fixture's allocator goes, because the record was allocated from it.
    RuxLocalSourceDestruct(&source);
}

// ---- Endpoint id and identification list ----

TEST_F(ParticipantTest, TheEndpointIdComesFromTheFirstNonZeroAddressThePortAndTheTime)
{
    const std::vector<uint8_t> zero6(6, 0);
    const std::vector<uint8_t> mac{0x02, 0x00, 0x00, 0x00, 0x00, 0x0a};
    struct Case
    {
        // A null prefix marks a case in which construction must fail; error is then the expected
        // log text. For the other cases error is not read.
        const char* what;
        std::vector<lptest::Interface> interfaces;
        bool fail;
        const char* prefix;  // nullptr: construction fails
        const char* error;
        bool warning;
    };
    // In the first case lo gives "000000" and eth0 gives "20000A"; eth0 ends the search, so the
    // 0xAB of eth1 must not appear. In the second case six and two zero bytes give eight zeros,
    // and since no byte was non-zero the id is still built but with a warning.
    const Case cases[] = {
        {"zero then non-zero",
         {{"lo", zero6, "127.0.0.1"}, {"eth0", mac, "192.0.2.1"}, {"eth1", {0xAB}, ""}},
         false,
         "00000020000A",
         nullptr,
         false},
        {"only zero addresses",
         {{"lo", zero6, "127.0.0.1"}, {"x", {0, 0}, ""}},
         false,
         "00000000",
         nullptr,
         true},
        {"failed enumeration",
         {},
         true,
         nullptr,
         "Error getting network interfaces. Can't create local id",
         false},
        {"empty list",
         {},
         false,
         nullptr,
         "No network interfaces found. Can't create local id",
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        lptest::SetInterfaces(c.interfaces, c.fail);
        LogCapture log;
        int32_t code = -1;
        const RuxTime before = RuxTimeGetCurrentWallTime();
        RuxLocalParticipant* p = Build(&code);
        const RuxTime after = RuxTimeGetCurrentWallTime();
        // Checked before the branch, so the failing cases also prove that they do not log this
        // warning.
        EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                            "No unique interface addresses found. Local id may not be unique."),
                  c.warning ? 1u : 0u);
        if (!c.prefix)
        {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(code, 2);
            EXPECT_EQ(log.Count(RUX_LOG_ERROR, c.error), 1u);
            continue;
        }
        ASSERT_NE(p, nullptr);
        const std::string id = RuxLocalParticipantGetEndpointId(p);
        // The id has three parts divided by colons: the address digits, the port of the scripted
        // stack, 5062, and the construction time. The first two are known here and compared as
        // text; the time is checked against the readings around Build.
        const std::string head = std::string(c.prefix) + ":5062:";
        ASSERT_EQ(id.substr(0, head.size()), head) << id;
        const long long time = std::stoll(id.substr(head.size()));
        EXPECT_GE(time, static_cast<long long>(before));
        EXPECT_LE(time, static_cast<long long>(after));
        EXPECT_EQ(log.Count(RUX_LOG_INFO, "Local Participant Endpoint id is " + id), 1u);
        // The application may replace the generated id at any time after construction; 0 stands
        // for success.
        EXPECT_EQ(RuxLocalParticipantSetEndpointId(p, "client-core-id"), 0);
        EXPECT_STREQ(RuxLocalParticipantGetEndpointId(p), "client-core-id");
        // The cases share the fixture's one participant, so it has to be destroyed before the next
        // Build.
        Destroy();
    }
}

TEST_F(ParticipantTest, IdentificationTokensAndPairs)
{
    struct Case
    {
        const char* token;
        bool valid;
    };
    // The table accepts letters, digits and the characters dot, underscore, plus and minus, and
    // also the empty token. The slash is refused, which matters because name and version are
    // joined with it elsewhere in these tests, and so is a character outside ASCII.
    const Case tokens[] = {
        {"", true},
        {"NabroTechnology", true},
        {"2.1", true},
        {"a_b.c+d-e", true},
        {"Z9", true},
        {"with blank", false},
        {"a/b", false},
        {"tab\t", false},
        {"semi;colon", false},
        {"at@", false},
        {"é", false},
    };
    for (const Case& c : tokens)
        EXPECT_EQ(RuxLocalParticipantIsValidIdentificationToken(c.token), c.valid) << c.token;

    ASSERT_NE(Build(), nullptr);
    EXPECT_EQ(IdentityTexts(&lp), std::vector<std::string>{"NabroTechnology/2.1"});
    // The name and the version are checked separately: here the name alone is bad, on the next
    // line the version alone.
    EXPECT_FALSE(RuxLocalParticipantAddIdentification(&lp, "bad name", "1.0"));
    EXPECT_FALSE(RuxLocalParticipantAddIdentification(&lp, "Client", "1/0"));
    EXPECT_TRUE(RuxLocalParticipantAddIdentification(&lp, "Client", "3.0.1-rc+2_b"));
    EXPECT_TRUE(RuxLocalParticipantAddIdentification(&lp, "", ""));
    // The built-in pair stays in front, accepted pairs follow in the order they were added, and
    // the two refused ones left no entry behind.
    EXPECT_EQ(IdentityTexts(&lp),
              (std::vector<std::string>{"NabroTechnology/2.1", "Client/3.0.1-rc+2_b", "/"}));
}

// ---- Local sources ----

class LocalSourcesTest : public ParticipantTest
{
protected:
    // The participant gets an encoder plug-in and a video connection but no audio or text
    // connection. Video sources can therefore be added here, while a source of another type is
    // refused.
    void SetUp() override
    {
        ParticipantTest::SetUp();
        ASSERT_NE(Build(), nullptr);
        ASSERT_TRUE(
            RuxLocalParticipantRegisterEncoderPlugIn(&lp, "H264-SVC", &rec::kEncoderOps, nullptr));
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_VIDEO, 5000, {{100, "H264-SVC", 90000}}), 0u);
        // A global of the recording plug-in, which outlives the test. It is reset here and in
        // TearDown so that neither an earlier nor a later test sees a value set in between.
        rec::gSlotResult = 0;
        rec::TakeSlotCalls();
    }
    void TearDown() override
    {
        rec::gSlotResult = 0;
        ParticipantTest::TearDown();
    }
    // The returned handle carries one counted reference, which the caller gives up with
    // RuxLocalSourceDestruct. The source is tied to the participant but not yet added to it.
    RuxLocalSource Make(RuxSourceType type, const char* name)
    {
        RuxLocalSource s;
        EXPECT_NE(RuxLocalSourceConstruct(&s, type, name, nullptr, &lp, allocator.get()), nullptr);
        return s;
    }
};

TEST_F(LocalSourcesTest, IdsAdvanceByTwoPerAdditionAlsoWhenRefusedAndOnEveryReAdd)
{
    RuxLocalSource camera = Make(RUX_SOURCETYPE_VIDEO, "Camera");
    RuxLocalSource share = Make(RUX_SOURCETYPE_VIDEO, "Desktop");
    RuxLocalSource text = Make(RUX_SOURCETYPE_TEXT, nullptr);
    EXPECT_STREQ(RuxLocalSourceGetName(&text), "?");
    struct Step
    {
        RuxLocalSource* source;
        bool remove;
        uint32_t result;
        uint32_t id;
    };
    // Adding a source that is already added answers 2 and keeps its ids and its one sender.
    const Step steps[] = {
        {&camera, false, 0, 1}, {&share, false, 0, 3}, {&text, false, 1, 5},
        {&share, false, 2, 3},  {&camera, true, 0, 1}, {&camera, false, 0, 7},
    };
    // Ids start at 1 and move on by two, the second being the secondary id. Camera takes 1, share
    // 3, and text takes 5 although it is refused. Adding share again changes nothing and uses no
    // id. Camera loses its place on removal and comes back with 7 and not with 1. For a removal
    // step the result and the id of the row are not read.
    for (const Step& s : steps)
    {
        if (s.remove)
        {
            EXPECT_TRUE(RuxLocalParticipantRemoveLocalSource(&lp, s.source));
            continue;
        }
        EXPECT_EQ(RuxLocalSourceAdd(s.source), s.result);
        EXPECT_EQ(RuxLocalSourceGetSourceId(s.source), s.id);
        EXPECT_EQ(RuxLocalSourceGetSecondaryId(s.source), s.id + 1);
    }
    RuxVector_RuxLocalSource listed;
    RuxVector_RuxLocalSourceConstructDefault(&listed, RuxAllocatorGetDefault());
    RuxLocalParticipantGetLocalSources(&lp, &listed);
    // Share comes first: removing camera took it out of the list, and adding it again appended it
    // at the end.
    ASSERT_EQ(RuxVector_RuxLocalSourceSize(&listed), 2u);
    // Two added sources with two ids each give four. The refused text source must not have left a
    // sender behind.
    EXPECT_EQ(RuxClientMediaSessionGetSenderCount(&lp.mediaSession), 4u);  // ids and secondaries
    EXPECT_EQ(share.impl->refCount, 4);  // ours, the list's, the sender's, the copy in listed
    EXPECT_TRUE(RuxLocalSourceEqual(RuxVector_RuxLocalSourceAt(&listed, 0), &share));
    EXPECT_TRUE(RuxLocalSourceEqual(RuxVector_RuxLocalSourceAt(&listed, 1), &camera));
    RuxVector_RuxLocalSourceDestruct(&listed);
    // Filled just when the search succeeds, and then it is a counted handle that has to be
    // destructed. After the second search, which fails, there is nothing to release.
    RuxLocalSource found;
    ASSERT_TRUE(RuxLocalParticipantFindLocalSource(&lp, 7, &found));
    EXPECT_TRUE(RuxLocalSourceEqual(&found, &camera));
    RuxLocalSourceDestruct(&found);
    // The id camera had before its removal no longer leads to it, although the source itself is in
    // the list again.
    EXPECT_FALSE(RuxLocalParticipantFindLocalSource(&lp, 1, &found));
    for (RuxLocalSource* s : {&camera, &share, &text}) RuxLocalSourceDestruct(s);
}

TEST_F(LocalSourcesTest, RecordLifeReferenceLogAndMaximumBitRate)
{
    LogCapture log;
    RuxLocalSource camera = Make(RUX_SOURCETYPE_VIDEO, "Camera");
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Created local source \"Camera\""), 1u);
    RuxLocalSource copy;
    RuxLocalSourceConstructCopy(&copy, &camera);
    // The message shows source 0 because an id is first given when the source is added.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Local source 0 refs = 2 (+)"), 1u);
    RuxLocalSourceDestruct(&copy);
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Local source 0 refs = 1 (-)"), 1u);

    // A cap set before adding reaches the new sender as its override.
    RuxLocalSourceSetMaxEncodeBitRate(&camera, 300000);
    // No sender exists while the first cap is set, so the value has to wait in the source's record
    // until this call creates one. A cap set later goes to the existing sender, as the 450000
    // below shows.
    ASSERT_EQ(RuxLocalSourceAdd(&camera), 0u);
    RuxClientSender* sender = RuxLocalSourceGetSender(&camera);
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(RuxClientSenderGetMaxBitRate(sender), 300000u);
    EXPECT_EQ(RuxLocalSourceGetMaxEncodeBitRate(&camera), 300000u);
    RuxLocalSourceSetMaxEncodeBitRate(&camera, 450000);
    EXPECT_EQ(RuxLocalSourceGetMaxEncodeBitRate(&camera), 450000u);
    // The log gives the rate in kilobits, 450000 / 1000 = 450, with the id and the name of the
    // source.
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Max encode bitrate set to 450 kbps on source 1 [Camera]"),
              1u);

    // Sender operations reach the sender while added and answer false once it is gone.
    RuxLocalSourceSetFecEnabled(&camera, true);
    EXPECT_TRUE(RuxLocalSourceGetFecEnabled(&camera));
    RuxClientSenderStatistics stats;
    EXPECT_TRUE(RuxLocalSourceGetStatistics(&camera, &stats));
    RuxMedia media;
    EXPECT_FALSE(RuxLocalSourceGetMedia(&camera, &media));  // no encoder yet
    // Takes the source out of the list and drops its sender, so the count falls back to our one
    // reference. The handle stays valid, and the queries below answer false without a sender to
    // ask.
    RuxLocalSourceRemove(&camera);
    EXPECT_EQ(RuxLocalSourceGetSender(&camera), nullptr);
    EXPECT_FALSE(RuxLocalSourceGetStatistics(&camera, &stats));
    EXPECT_FALSE(RuxLocalSourceGetFecEnabled(&camera));
    EXPECT_FALSE(RuxLocalSourceIsActive(&camera));
    EXPECT_EQ(camera.impl->refCount, 1);

    // Assigning the last handle to itself keeps the record.
    RuxLocalSourceAssign(&camera, &camera);
    // If the assignment gave up the old record before taking the new one, the count would go from
    // 1 to 0 and the record would be freed while it is still needed. The name read next would show
    // it.
    EXPECT_EQ(camera.impl->refCount, 1);
    EXPECT_STREQ(RuxLocalSourceGetName(&camera), "Camera");
    RuxLocalSourceDestruct(&camera);
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "Destroying local source \"Camera\""), 1u);
}

// A capture thread sends frames and asks for intra pictures while the application adds and
// removes the source: the sender operations hold counted references (run under tsan).
TEST_F(LocalSourcesTest, CaptureThreadAndAdditionsRemovalsRunSideBySide)
{
    RuxLocalSource camera = Make(RUX_SOURCETYPE_VIDEO, "Camera");
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, "I420");
    // I420 has one luma byte per pixel and two chroma planes of a quarter of that size: 16 * 8 =
    // 128 plus 32 plus 32 gives 192 bytes, which is 16 * 8 * 3 / 2.
    std::vector<uint8_t> pixels(16 * 8 * 3 / 2, 0x80);
    RuxVideoFrame frame;
    // The frame is built on the vector's memory, so the vector must neither be resized nor go away
    // before the frame is destructed.
    ASSERT_NE(RuxVideoFrameConstructFromExternal(&frame, pixels.data(), pixels.size(), &format, 16,
                                                 8, 1, 1, 0, 0, RuxAllocatorGetDefault()),
              nullptr);
    RuxMediaFormatDestruct(&format);
    RuxMedia codec;
    RuxMediaConstruct(&codec, 100, "H264-SVC", RuxAllocatorGetDefault());
    RuxMediaSetClockRate(&codec, 90000);
    // Both variables are shared by the two threads and therefore atomic: done ends the capture
    // loop, sent counts its finished rounds.
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread capture(
        [&]
        {
            while (!done.load())
            {
                // The results are ignored on purpose. Depending on the moment, the source has no
                // sender, a sender without an encoder, or both, and each of these must be
                // survived.
                RuxLocalSourceSendFrameResult(&camera, &frame.base);
                RuxLocalSourceRequestIntra(&camera);
                RuxClientSenderStatistics stats;
                RuxLocalSourceGetStatistics(&camera, &stats);
                ++sent;
            }
        });
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_EQ(RuxLocalSourceAdd(&camera), 0u);
        RuxLocalSourceSelectCodec(&camera, &codec);
        const int seen = sent.load();
        // Waits for at least three more finished rounds. The first of them may have begun before
        // the source was added, so at least two run completely after the codec was selected. If
        // the wait times out, the loop just goes on.
        RuxTestWaitFor([&] { return sent.load() > seen + 2; }, 1000);
        RuxLocalSourceRemove(&camera);
    }
    done = true;
    // The thread uses the source and the frame until it ends, so it is joined before they are
    // destructed.
    capture.join();
    EXPECT_GT(sent.load(), 40);
    RuxMediaDestruct(&codec);
    RuxVideoFrameDestruct(&frame);
    RuxLocalSourceDestruct(&camera);
}

// ---- Media connections ----

TEST_F(ParticipantTest, MediaConnectionsGetHostAddressesOwnExtensionsAndFeedback)
{
    ASSERT_NE(Build(), nullptr);
    // "TCP" here is a packet transport on a network of its own: the in-memory network binds no
    // two sockets to one port-0 address, and the point is which addresses the host list holds
    // (the namespace test runs the real transports).
    RuxMemoryNetwork tcpNetwork{6};
    RuxMemoryTransport tcp{&tcpNetwork, "TCP", false};
    RuxTransportManager* manager = RuxTransportManagerGetDefault();
    // UDP alone is registered at first. The case without a TCP transport needs that, and the case
    // after it registers TCP for the rest of the table.
    ASSERT_TRUE(RuxTransportManagerRegisterTransport(manager, udp.get()));
    struct Case
    {
        const char* what;
        std::function<void()> before;
        RuxSourceType type;
        uint16_t port;  // 0: components without addresses
        int32_t profile;
        // The answer of AddMediaConnection: 0 when added, 2 for the wrong profile, 3 when no host
        // address could be found, and 4 when the media session refuses the connection.
        uint32_t result;
        // How often the interfaces are read during the call. Components that bring addresses need
        // no reading, and without a TCP transport the call ends before it gets to the interfaces.
        int enumerations;
        const char* error;
    };
    // The rows run in order on one participant, and each starts from what the earlier ones left:
    // the second video connection is refused because the first exists, and the last row can add
    // audio because all earlier audio attempts failed without taking the slot. The interfaces set
    // by one row also stay for the next.
    const Case cases[] = {
        {"not AVPF", [] {}, RUX_SOURCETYPE_VIDEO, 5000, 1, 2, 0, nullptr},
        {"addressed components", [] {}, RUX_SOURCETYPE_VIDEO, 5000, 2, 0, 0, nullptr},
        {"a second of the type", [] {}, RUX_SOURCETYPE_VIDEO, 5010, 2, 4, 0, nullptr},
        {"no TCP transport", [] {}, RUX_SOURCETYPE_AUDIO, 0, 2, 3, 0,
         "No network interfaces found"},
        {"failed enumeration",
         [&]
         {
             ASSERT_TRUE(RuxTransportManagerRegisterTransport(manager, tcp.get()));
             lptest::SetInterfaces({}, true);
         },
         RUX_SOURCETYPE_AUDIO, 0, 2, 3, 1, "No network interfaces found"},
        {"only loopback",
         [] {
             lptest::SetInterfaces({{"lo", {0, 0, 0, 0, 0, 0}, "127.0.0.1"}});
         },
         RUX_SOURCETYPE_AUDIO, 0, 2, 3, 1, "No network interfaces found"},
        // The host addresses have port 0, which the in-memory network cannot open as a pair:
        // the session's refusal leaves it as it was (the namespace test opens them for real).
        {"host addresses refused by the session",
         []
         {
             lptest::SetInterfaces({{"lo", {0, 0, 0, 0, 0, 0}, "127.0.0.1"},
                                    {"eth0", {2, 0, 0, 0, 0, 10}, "192.0.2.1"}});
         },
         RUX_SOURCETYPE_AUDIO, 0, 2, 4, 1, "Unable to open local RTP and RTCP sockets."},
        {"audio with addresses", [] {}, RUX_SOURCETYPE_AUDIO, 5040, 2, 0, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.before();
        // The counts are taken before the call and compared as differences, because connections
        // and enumerations add up over the rows.
        const size_t connections = RuxClientMediaSessionGetMediaConnectionCount(&lp.mediaSession);
        const int enumerations = lptest::EnumerationCalls();
        LogCapture log;
        RuxConnection connection;
        // Port 0: the RTP component comes without addresses (the RTCP one keeps its own, since
        // the in-memory network gives port 0 no port of its own).
        MakeConnection(&connection, c.type, c.port ? c.port : 5030, {{0, "PCMU", 8000}}, c.profile);
        // The default port 5030 above gave both components an address; an empty list now replaces
        // that of the first one. A single component without addresses is enough to make the
        // participant look for host addresses.
        if (c.port == 0)
        {
            RuxVector_RuxTransportAddress none;
            RuxVector_RuxTransportAddressConstructDefault(&none, RuxAllocatorGetDefault());
            RuxComponentSetAddressList(
                RuxVector_RuxComponentAt(RuxConnectionGetComponentList(&connection), 0), &none);
            RuxVector_RuxTransportAddressDestruct(&none);
        }
        EXPECT_EQ(RuxLocalParticipantAddMediaConnection(&lp, &connection), c.result);
        // Released before the session is examined, so the session must hold its own copy of what
        // it accepted.
        RuxConnectionDestruct(&connection);
        EXPECT_EQ(lptest::EnumerationCalls() - enumerations, c.enumerations);
        EXPECT_EQ(RuxClientMediaSessionGetMediaConnectionCount(&lp.mediaSession),
                  connections + (c.result == 0 ? 1 : 0));
        // A refusal need not log anything: the wrong profile and the second connection of a type
        // are answered by their code alone. For rows without a text, any error record fails the
        // test, and the messages are printed with it.
        if (c.error)
            EXPECT_EQ(log.Count(RUX_LOG_ERROR, c.error), 1u);
        else
            EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR), 0u)
                << ::testing::PrintToString(log.Messages(RUX_LOG_ERROR, ""));
    }

    // What the session now announces: both with the own extensions (energy on audio only) and
    // the AVPF feedback messages.
    RuxVector_RuxConnection local;
    RuxVector_RuxConnectionConstructDefault(&local, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxLocalParticipantGetLocalConnections(&lp, &local));
    // Of all the rows just two were accepted, the first video one and the last audio one. Video is
    // listed first, hence the index 1 for audio in the loop.
    ASSERT_EQ(RuxVector_RuxConnectionSize(&local), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        RuxConnection* c = RuxVector_RuxConnectionAt(&local, i);
        const bool audio = i == 1;
        EXPECT_EQ(RuxConnectionGetSourceType(c),
                  audio ? RUX_SOURCETYPE_AUDIO : RUX_SOURCETYPE_VIDEO);
        std::vector<uint32_t> ids;
        const RuxVector_RuxExtensionHeader* headers = RuxConnectionGetExtensionHeaders(c);
        for (size_t h = 0; h < RuxVector_RuxExtensionHeaderSize(headers); ++h)
            ids.push_back(RuxExtensionHeaderGetId(RuxVector_RuxExtensionHeaderAtConst(headers, h)));
        // The connections were made without any check of extensions here, so the ids that are
        // found must be exactly these: audio has 8 in addition to the two shared ones.
        EXPECT_EQ(ids, audio ? (std::vector<uint32_t>{6, 7, 8}) : (std::vector<uint32_t>{6, 7}));
        std::vector<std::string> feedback;
        const RuxVector_RuxFeedbackMessage* messages = RuxConnectionGetFeedbackMessages(c);
        for (size_t f = 0; f < RuxVector_RuxFeedbackMessageSize(messages); ++f)
            feedback.push_back(
                RuxFeedbackMessageGetNameCStr(RuxVector_RuxFeedbackMessageAtConst(messages, f)));
        EXPECT_EQ(feedback, (std::vector<std::string>{"abafb", "albr"}));
    }
    RuxVector_RuxConnectionDestruct(&local);
    // The manager is the process-wide one, and tcp is a local object of this test. Left
    // registered, it would be a dangling pointer for whatever test comes next.
    RuxTransportManagerUnregisterTransport(manager, tcp.get());
    RuxTransportManagerUnregisterTransport(manager, udp.get());
    Destroy();
}

TEST_F(ParticipantTest, HostAddressesComeFromTheInterfacesUdpOnesBeforeTcpOnes)
{
    RuxMemoryNetwork tcpNetwork{6};
    RuxMemoryTransport tcp{&tcpNetwork, "TCP", false};
    RuxTransportManager* manager = RuxTransportManagerGetDefault();
    // Four interfaces, two of them usable: lo is loopback and eth2 has no IP address. Two
    // transports on two usable interfaces make four host addresses.
    lptest::SetInterfaces({{"lo", {0, 0, 0, 0, 0, 0}, "127.0.0.1"},
                           {"eth0", {2, 0, 0, 0, 0, 10}, "192.0.2.1"},
                           {"eth1", {2, 0, 0, 0, 0, 11}, "198.51.100.7"},
                           {"eth2", {2, 0, 0, 0, 0, 12}, ""}});
    // Returns the addresses as text and the success through the pointer, because the tests look at
    // the list after a failed call as well.
    auto build = [&](bool* ok)
    {
        RuxVector_RuxTransportAddress list;
        RuxVector_RuxTransportAddressConstructDefault(&list, RuxAllocatorGetDefault());
        *ok = RuxLocalParticipantBuildHostAddresses(&list, RuxAllocatorGetDefault());
        std::vector<std::string> texts;
        for (size_t a = 0; a < RuxVector_RuxTransportAddressSize(&list); ++a)
        {
            const RuxTransportAddress* t = RuxVector_RuxTransportAddressAtConst(&list, a);
            char text[128] = {0};
            RuxTransportAddressToString(t, text, sizeof text);
            texts.push_back(std::string(RuxTransportGetType(RuxTransportAddressGetTransport(t))) +
                            " " + text);
        }
        RuxVector_RuxTransportAddressDestruct(&list);
        return texts;
    };
    // Starts as true, so the false expected after the first call must come from the call.
    bool ok = true;
    ASSERT_TRUE(RuxTransportManagerRegisterTransport(manager, udp.get()));
    // With one of the two transports missing the function fails as a whole and does not fall back
    // to the UDP addresses. The enumeration count of 0 shows that the transports are looked up
    // before the interfaces are read.
    EXPECT_TRUE(build(&ok).empty());
    EXPECT_FALSE(ok);  // no TCP transport
    EXPECT_EQ(lptest::EnumerationCalls(), 0);
    ASSERT_TRUE(RuxTransportManagerRegisterTransport(manager, tcp.get()));
    // The list runs through all interfaces for UDP and then again for TCP; it does not alternate
    // between the transports. Port 0 leaves the choice of the port to whoever opens the address.
    EXPECT_EQ(build(&ok), (std::vector<std::string>{"UDP 192.0.2.1:0", "UDP 198.51.100.7:0",
                                                    "TCP 192.0.2.1:0", "TCP 198.51.100.7:0"}));
    EXPECT_TRUE(ok);
    RuxTransportManagerUnregisterTransport(manager, tcp.get());
    RuxTransportManagerUnregisterTransport(manager, udp.get());
}

// ---- Capabilities ----

TEST_F(ParticipantTest, CapabilitiesAnnounceSourcesConnectionsAndTheReceiveBandwidth)
{
    ASSERT_NE(Build(), nullptr);
    ASSERT_TRUE(
        RuxLocalParticipantRegisterEncoderPlugIn(&lp, "H264-SVC", &rec::kEncoderOps, nullptr));
    ASSERT_EQ(AddConnection(RUX_SOURCETYPE_AUDIO, 5010, {{0, "PCMU", 8000}}), 0u);
    ASSERT_EQ(AddConnection(RUX_SOURCETYPE_VIDEO, 5000, {{100, "H264-SVC", 90000}}), 0u);
    RuxLocalSource mic, camera;
    RuxLocalSourceConstruct(&mic, RUX_SOURCETYPE_AUDIO, "Mic", nullptr, &lp, allocator.get());
    RuxLocalSourceConstruct(&camera, RUX_SOURCETYPE_VIDEO, "Camera", nullptr, &lp, allocator.get());
    // Mic is added first and gets the ids 1 and 2, camera gets 3 and 4. The capabilities below
    // must carry these same numbers.
    ASSERT_EQ(RuxLocalSourceAdd(&mic), 0u);
    ASSERT_EQ(RuxLocalSourceAdd(&camera), 0u);
    RuxLocalParticipantSetMaxReceiveBandwidth(&lp, 2000000);

    // Without a call nothing is sent.
    sigtest::ScriptedPeer* peer = stack.Incoming("scip:bob@127.0.0.1:5070");
    // Without a call there is nobody to tell, which counts as success and not as a failure. The
    // incoming peer exists already, but the participant has not taken it as its session.
    EXPECT_TRUE(RuxLocalParticipantSendCapabilities(&lp));
    EXPECT_EQ(peer->Count("setLocalCapabilities"), 0u);

    // This variant names the peer to send to, so it works before the participant has a session.
    EXPECT_TRUE(RuxLocalParticipantSendCapabilitiesOn(&lp, peer->peer()));
    const auto sent = peer->SentCapabilities();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(sent[0]->ok());
    const RuxCapabilities* c = sent[0]->get();
    const RuxVector_RuxSource* sources = RuxCapabilitiesGetSources(c);
    ASSERT_NE(sources, nullptr);
    ASSERT_EQ(RuxVector_RuxSourceSize(sources), 2u);
    EXPECT_EQ(RuxSourceGetId(RuxVector_RuxSourceAtConst(sources, 0)), 1u);
    EXPECT_STREQ(RuxSourceGetNameCStr(RuxVector_RuxSourceAtConst(sources, 0)), "Mic");
    EXPECT_EQ(RuxSourceGetId(RuxVector_RuxSourceAtConst(sources, 1)), 3u);
    EXPECT_EQ(RuxSourceGetSecondaryId(RuxVector_RuxSourceAtConst(sources, 1)), 4u);
    const RuxVector_RuxConnection* connections = RuxCapabilitiesGetConnections(c);
    ASSERT_NE(connections, nullptr);
    ASSERT_EQ(RuxVector_RuxConnectionSize(connections), 2u);
    EXPECT_EQ(RuxConnectionGetSourceType(RuxVector_RuxConnectionAtConst(connections, 0)),
              RUX_SOURCETYPE_VIDEO);  // slot order, not the order of adding
    EXPECT_EQ(RuxConnectionGetSourceType(RuxVector_RuxConnectionAtConst(connections, 1)),
              RUX_SOURCETYPE_AUDIO);
    EXPECT_EQ(RuxCapabilitiesGetBandwidth(c), 2000000u);
    // Nothing in this test set the flags or the string list, so they must be false and null, and
    // not some leftover value.
    EXPECT_FALSE(RuxCapabilitiesGetFlag(c));
    EXPECT_FALSE(RuxCapabilitiesGetShowByDefault(c));
    EXPECT_EQ(RuxCapabilitiesGetStringList(c), nullptr);

    // With the peer as the call's session, every change that the far end must learn is sent,
    // and nothing else is.
    RuxSignalingPeerAddReference(peer->peer());
    // The test plays the part of an established call by setting the field itself. The reference
    // taken just before belongs to this field; the test does not give it back, which leaves that
    // to the participant.
    lp.session = peer->peer();
    RuxLocalSource share;
    // There is no connection for the application type, so adding this source is refused with 1. It
    // serves as the refused change in the table.
    RuxLocalSourceConstruct(&share, RUX_SOURCETYPE_APPLICATION, "Desktop", nullptr, &lp,
                            allocator.get());
    struct Step
    {
        const char* what;
        std::function<void()> act;
        size_t sends;
    };
    // The order matters. The first row repeats the 2000000 set above, and the second changes it to
    // the 900000 that is checked after the loop. The refused connection collides with the video
    // one still in place, and the removed one is audio, which leaves video to be updated. Decoders
    // describe what can be received and are announced; an encoder plug-in is not.
    const Step steps[] = {
        {"equal receive bandwidth",
         [&] { RuxLocalParticipantSetMaxReceiveBandwidth(&lp, 2000000); }, 0},
        {"other receive bandwidth", [&] { RuxLocalParticipantSetMaxReceiveBandwidth(&lp, 900000); },
         1},
        {"encoder plug-in",
         [&] { RuxLocalParticipantRegisterEncoderPlugIn(&lp, "X", &rec::kEncoderOps, nullptr); },
         0},
        {"decoder plug-in",
         [&] { RuxLocalParticipantRegisterDecoderPlugIn(&lp, "X", &rec::kDecoderOps, nullptr); },
         1},
        {"refused source", [&] { EXPECT_EQ(RuxLocalSourceAdd(&share), 1u); }, 0},
        {"removed source", [&] { RuxLocalSourceRemove(&mic); }, 1},
        {"refused connection", [&] { AddConnection(RUX_SOURCETYPE_VIDEO, 5020, {}); }, 0},
        {"removed connection",
         [&] { EXPECT_TRUE(RuxLocalParticipantRemoveMediaConnection(&lp, RUX_SOURCETYPE_AUDIO)); },
         1},
        {"updated connection",
         [&]
         {
             RuxConnection u;
             MakeConnection(&u, RUX_SOURCETYPE_VIDEO, 5000, {{100, "H264-SVC", 90000}});
             EXPECT_TRUE(RuxLocalParticipantUpdateConnection(&lp, RUX_SOURCETYPE_VIDEO, &u));
             RuxConnectionDestruct(&u);
         },
         1},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        const size_t before = peer->Count("setLocalCapabilities");
        s.act();
        // Exactly the expected number, so a change that is announced twice fails just like one
        // that is not announced.
        EXPECT_EQ(peer->Count("setLocalCapabilities"), before + s.sends);
    }
    // The last message was caused by the updated connection, not by the bandwidth. It still
    // carries 900000, so each message describes the entire state and not just the change.
    EXPECT_EQ(RuxCapabilitiesGetBandwidth(peer->SentCapabilities().back()->get()), 900000u);
    for (RuxLocalSource* s : {&mic, &camera, &share}) RuxLocalSourceDestruct(s);
    Destroy();
}

// ---- Codec selection ----

class CodecSelectionTest : public ParticipantTest
{
protected:
    // Prepares a participant with one encoder per type, one connection per type and one source per
    // type. Mic is added first and gets id 1, camera gets id 3, which are the numbers in the
    // events below. No codec is selected yet, so there is no encoder until a test calls Select.
    void SetUp() override
    {
        ParticipantTest::SetUp();
        ASSERT_NE(Build(), nullptr);
        ASSERT_TRUE(RuxLocalParticipantRegisterEncoderPlugIn(
            &lp, "PCMU", RuxG711EncoderPlugInGetOps(), nullptr));
        ASSERT_TRUE(RuxLocalParticipantRegisterEncoderPlugIn(
            &lp, "H264", RuxH264SvcEncoderPlugInGetOps(), nullptr));
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_VIDEO, 5000, {{96, "H264", 90000}}), 0u);
        ASSERT_EQ(AddConnection(RUX_SOURCETYPE_AUDIO, 5010, {{0, "PCMU", 8000}}), 0u);
        RuxLocalSourceConstruct(&mic, RUX_SOURCETYPE_AUDIO, "Mic", nullptr, &lp, allocator.get());
        RuxLocalSourceConstruct(&camera, RUX_SOURCETYPE_VIDEO, "Camera", nullptr, &lp,
                                allocator.get());
        ASSERT_EQ(RuxLocalSourceAdd(&mic), 0u);
        ASSERT_EQ(RuxLocalSourceAdd(&camera), 0u);
        // The lambdas capture nothing, since the callback is a plain function with a user pointer.
        // That pointer is the fixture's event list, and each event is noted with the id of its
        // source, as in "created 1".
        RuxLocalParticipantSetEncoderCreatedCallback(
            &lp,
            [](RuxLocalParticipant*, RuxLocalSource* s, RuxEncoder*, void* u) {
                static_cast<lptest::Events*>(u)->Note("created " +
                                                      std::to_string(s->impl->source.id));
            });
        RuxLocalParticipantSetEncoderDestroyedCallback(
            &lp,
            [](RuxLocalParticipant*, RuxLocalSource* s, RuxEncoder*, void* u) {
                static_cast<lptest::Events*>(u)->Note("destroyed " +
                                                      std::to_string(s->impl->source.id));
            });
    }
    // Mic and camera still hold references to records from the fixture's allocator, so they are
    // released before the base class takes the rest down.
    void TearDown() override
    {
        RuxLocalSourceDestruct(&mic);
        RuxLocalSourceDestruct(&camera);
        ParticipantTest::TearDown();
    }
    struct Entry
    {
        int32_t pt;
        const char* name;
        uint32_t clock;
        // Empty by default, so most entries can be written with three values. It lists the payload
        // types an entry refers to, as in the "red" entry with 0 and 0.
        std::vector<uint32_t> bindings = {};
    };
    // Far-end connections, one per (type, list) given.
    void Select(const std::vector<std::pair<RuxSourceType, std::vector<Entry>>>& far)
    {
        RuxVector_RuxConnection remotes;
        RuxVector_RuxConnectionConstructDefault(&remotes, RuxAllocatorGetDefault());
        for (const auto& [type, entries] : far)
        {
            RuxConnection c;
            // Made with an empty media list, which is then filled by hand, because the entries
            // here carry bindings as well.
            MakeConnection(&c, type, 6000, {});
            RuxVector_RuxMedia* list = RuxConnectionGetMediaList(&c);
            for (const Entry& e : entries)
            {
                RuxMedia m;
                RuxMediaConstruct(&m, e.pt, e.name, RuxAllocatorGetDefault());
                RuxMediaSetClockRate(&m, e.clock);
                RuxMediaSetChannels(&m, 1);
                for (uint32_t b : e.bindings) RuxMediaAddBinding(&m, b);
                // The list takes a copy, so the local entry is destructed right after it. The same
                // holds for the connection pushed below.
                RuxVector_RuxMediaPushBack(list, &m);
                RuxMediaDestruct(&m);
            }
            RuxVector_RuxConnectionPushBack(&remotes, &c);
            RuxConnectionDestruct(&c);
        }
        RuxLocalParticipantSelectCodecs(&lp, &remotes);
        RuxVector_RuxConnectionDestruct(&remotes);
    }
    // Returns -1 when the source has no codec. The media is filled in just on success, and so it
    // is destructed on that path alone.
    int32_t SelectedPayloadType(RuxLocalSource* s)
    {
        RuxMedia m;
        if (!RuxLocalSourceGetMedia(s, &m))
            return -1;
        const int32_t pt = RuxMediaGetPayloadType(&m);
        RuxMediaDestruct(&m);
        return pt;
    }
    // Static because Choose is a plain function without access to the fixture object.
    static std::vector<std::string> gCandidates;
    static uint32_t gChoice;
    static uint32_t Choose(RuxLocalParticipant*, RuxLocalSource*, const RuxVector_RuxMedia* list,
                           void*)
    {
        // Cleared at each call, so after a selection over several sources the list holds what was
        // offered for the last one.
        gCandidates.clear();
        for (size_t i = 0; i < RuxVector_RuxMediaSize(list); ++i)
        {
            const RuxMedia* m = RuxVector_RuxMediaAtConst(list, i);
            gCandidates.push_back(std::to_string(RuxMediaGetPayloadType(m)) + "/" +
                                  RuxMediaGetNameCStr(m));
        }
        // An index into the list that was passed in, not a payload type. It may lie outside the
        // list; the caller has to cope with that.
        return gChoice;
    }

    RuxLocalSource mic;
    RuxLocalSource camera;
};
std::vector<std::string> CodecSelectionTest::gCandidates;
uint32_t CodecSelectionTest::gChoice = 0;

TEST_F(CodecSelectionTest, FecAndRetransmissionEntriesAreFilteredAndExactUlpfecIsStored)
{
    LogCapture log;
    // The name is written in capitals here. The entry is still dropped from the candidates, since
    // camera ends up with 96 although 127 comes first, but it is not stored as the FEC codec, as
    // the null below shows. Storing asks for the exact lower-case "ulpfec", which the second
    // selection offers.
    Select(
        {{RUX_SOURCETYPE_VIDEO, {{127, "ULPFEC", 90000}, {96, "H264", 90000}, {97, "RTX", 90000}}},
         {RUX_SOURCETYPE_AUDIO, {{0, "PCMU", 8000}}}});
    EXPECT_EQ(SelectedPayloadType(&camera), 96);
    EXPECT_EQ(SelectedPayloadType(&mic), 0);
    EXPECT_EQ(RuxClientMediaSessionGetMedia(&lp.mediaSession, RUX_SOURCETYPE_VIDEO), nullptr);
    // The far end's offer is an INFO record of every call, no warning.
    EXPECT_EQ(log.Count(RUX_LOG_INFO, "List of audio codecs received: 0/PCMU/1/8000Hz, "), 1u);
    // Video entries are logged as payload type and name; audio entries add the channel count and
    // the clock rate, and bindings follow after "b:". The list shows what was received, so the
    // entries that are filtered out later appear in it too, and each one ends with a comma and a
    // blank.
    EXPECT_EQ(
        log.Count(RUX_LOG_INFO, "List of video codecs received: 127/ULPFEC, 96/H264, 97/RTX, "),
        1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_WARNING, "codecs received"), 0u);

    Select({{RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}, {127, "ulpfec", 90000}}},
            {RUX_SOURCETYPE_AUDIO,
             {{99, "red", 8000, {0, 0}}, {0, "PCMU", 8000}, {98, "rtx", 8000}}}});
    // Kept by the session and not by a source: the FEC entry belongs to the video connection and
    // is never chosen as a source's codec.
    const RuxMedia* fec = RuxClientMediaSessionGetMedia(&lp.mediaSession, RUX_SOURCETYPE_VIDEO);
    ASSERT_NE(fec, nullptr);
    EXPECT_STREQ(RuxMediaGetNameCStr(fec), "ulpfec");
    EXPECT_EQ(RuxMediaGetPayloadType(fec), 127);
    EXPECT_EQ(log.Count(RUX_LOG_INFO,
                        "List of audio codecs received: 99/red/1/8000Hz b:0/0, 0/PCMU/1/8000Hz, "
                        "98/rtx/1/8000Hz, "),
              1u);
    EXPECT_EQ(SelectedPayloadType(&mic), 0);  // no "red" encoder here: the next candidate
}

TEST_F(CodecSelectionTest, TheChosenIndexIsTriedFirstAndOtherwiseTheFirstAcceptedCandidate)
{
    RuxLocalParticipantSetChooseCodecCallback(&lp, Choose);
    // The rtx entry is filtered out before the callback sees the list, so the indexes are 0 for
    // G722, 1 for PCMU with payload type 0 and 2 for PCMU with 100.
    const std::vector<Entry> offer = {
        {9, "G722", 8000}, {98, "rtx", 8000}, {0, "PCMU", 8000}, {100, "PCMU", 8000}};
    struct Case
    {
        uint32_t choice;
        int32_t selected;
    };
    // Index 2 gives 100 and index 1 gives 0. Indexes 3 and 7 are past the end, so the candidates
    // are tried from the start: G722 has no encoder here, and PCMU with 0 is the first to be
    // accepted. Index 0 names G722 itself, is refused, and ends the same way.
    for (const Case c : {Case{2, 100}, Case{1, 0}, Case{3, 0}, Case{7, 0}, Case{0, 0}})
    {
        SCOPED_TRACE(c.choice);
        // The same index is also returned for camera, whose list has a single entry. For any
        // choice but 0 it is out of range there.
        gChoice = c.choice;
        Select({{RUX_SOURCETYPE_AUDIO, offer}, {RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}}}});
        EXPECT_EQ(gCandidates, (std::vector<std::string>{"96/H264"}));  // the camera's, last
        EXPECT_EQ(SelectedPayloadType(&mic), c.selected);
    }
    RuxLocalParticipantSetChooseCodecCallback(&lp, nullptr);
}

TEST_F(CodecSelectionTest, AFarEndWithoutTheTypeMakesTheSourceDropItsEncoder)
{
    Select({{RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}}},
            {RUX_SOURCETYPE_AUDIO, {{0, "PCMU", 8000}}}});
    EXPECT_EQ(events.Log(), (std::vector<std::string>{"created 1", "created 3"}));
    events.Clear();
    Select({{RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}}}});
    // A single event: mic loses its encoder because no audio connection is offered, while camera
    // is offered the codec it already uses and keeps its encoder instead of getting a new one.
    EXPECT_EQ(events.Log(), (std::vector<std::string>{"destroyed 1"}));
    EXPECT_EQ(SelectedPayloadType(&mic), -1);
    EXPECT_EQ(SelectedPayloadType(&camera), 96);
    events.Clear();
    // An audio connection without any codec is treated like a missing one. Mic has no encoder
    // left, so nothing is reported a second time.
    Select({{RUX_SOURCETYPE_VIDEO, {{96, "H264", 90000}}}, {RUX_SOURCETYPE_AUDIO, {}}});
    EXPECT_EQ(events.Log(), std::vector<std::string>{});  // nothing left to drop
    Select({{RUX_SOURCETYPE_VIDEO, {{5, "nothing", 90000}}}});
    // A list without a usable entry has the same effect as no list: camera drops the encoder it
    // had and does not keep the old codec.
    EXPECT_EQ(events.Log(), (std::vector<std::string>{"destroyed 3"}));
}

// ---- Forwarders ----

TEST_F(ParticipantTest, ForwardersReachTheMediaSession)
{
    ASSERT_NE(Build(), nullptr);
    ASSERT_EQ(AddConnection(RUX_SOURCETYPE_VIDEO, 5000, {{100, "H264-SVC", 90000}}), 0u);
    // The rows below set a value through the participant and read it from the session, or the
    // other way round, so a forwarder that reaches the wrong function or swaps arguments is
    // noticed.
    RuxClientMediaSession* s = &lp.mediaSession;
    // A made-up address that is stored and compared but never followed. The row that sets it as
    // the decoder pool also sets the pool back to null, so no decoder can come to use it.
    RuxThreadPool* pool = reinterpret_cast<RuxThreadPool*>(uintptr_t{0x5000});
    void* data = nullptr;
    RuxLocalSource camera;
    RuxLocalSourceConstruct(&camera, RUX_SOURCETYPE_VIDEO, "Camera", nullptr, &lp, allocator.get());
    ASSERT_EQ(RuxLocalSourceAdd(&camera), 0u);
    // A remote source of a far participant; the media session's copy of the handle is freed at
    // its release.
    cltest::DecoderScript script;
    // Serves both as the id of the described source and as the SSRC of the packet sent below,
    // which is how the packet finds its receiver.
    constexpr uint32_t kFarSource = 0x7300;
    RuxSource description;
    RuxSourceConstruct(&description, RUX_SOURCETYPE_VIDEO, kFarSource, RuxAllocatorGetDefault());
    RuxUri farUri = MakeUri("scip:far@127.0.0.1:6010");
    RuxRemoteParticipant farParticipant;
    ASSERT_NE(RuxRemoteParticipantConstruct(&farParticipant, "Far", &farUri, nullptr, nullptr, &lp,
                                            allocator.get()),
              nullptr);
    RuxUriDestruct(&farUri);
    RuxRemoteSource farSource;
    ASSERT_NE(RuxRemoteSourceConstruct(&farSource, &description, &farParticipant, allocator.get()),
              nullptr);
    // The remote source keeps its participant alive, so this handle can go at once.
    RuxRemoteParticipantDestruct(&farParticipant);
    LogCapture log("debug");
    struct Row
    {
        const char* what;
        std::function<bool()> check;
    };
    // The rows run in order on one session and depend on it: the remote source is first asked
    // without a receiver, and the next row creates that receiver. The lambdas refer to the local
    // variables, so these must stay alive until the loop has run.
    const Row rows[] = {
        {"max send bandwidth",
         [&]
         {
             RuxLocalParticipantSetMaxSendBandwidth(&lp, 555000);
             return RuxClientMediaSessionGetMaxSendBandwidth(s) == 555000 &&
                    RuxLocalParticipantGetMaxSendBandwidth(&lp) == 555000 &&
                    log.Count(RUX_LOG_DEBUG, "max TX bandwidth 555000 set") == 1;
         }},
        {"max encode bit rate of a local source",
         [&]
         {
             // The camera was the first source added, so the session knows it by id 1.
             RuxLocalSourceSetMaxEncodeBitRate(&camera, 300000);
             return RuxClientMediaSessionGetMaxEncodeBitRateSource(s, 1) == 300000 &&
                    RuxLocalSourceGetMaxEncodeBitRate(&camera) == 300000 &&
                    log.Count(RUX_LOG_DEBUG,
                              "Max encode bitrate set to 300 kbps on source 1 [Camera]") == 1;
         }},
        {"remote source without a receiver",
         [&]
         {
             RuxClientReceiverStatistics stats;
             RuxMedia media;
             return !RuxLocalParticipantGetRemoteSourceStatistics(&lp, &farSource, &stats) &&
                    !RuxLocalParticipantGetRemoteSourceMedia(&lp, &farSource, &media) &&
                    !RuxLocalParticipantDecoderControl(&lp, &farSource, 5);
         }},
        {"remote source with a receiver and a decoder",
         [&]
         {
             if (!RuxClientMediaSessionRegisterDecoderPlugIn(s, "H264-SVC",
                                                             &cltest::kScriptedDecoderOps, &script))
                 return false;
             // The session takes over this copy of the handle and its storage. Both come from the
             // participant's allocator, because the release callback returns the storage there.
             void* handle = RuxAllocatorAllocate(allocator.get(), sizeof(RuxRemoteSource));
             RuxRemoteSourceConstructCopy(static_cast<RuxRemoteSource*>(handle), &farSource);
             if (!RuxClientMediaSessionRegisterRemoteSource(s, &description, handle))
                 return false;
             mptest::PacketFields f;
             f.seq = 1;
             f.payloadType = 100;
             f.ssrc = kFarSource;
             f.payload = {1, 2, 3};
             mptest::Packet packet(f);
             // Hands the packet straight to the session's receive function without using the
             // network. Payload type 100 is the H264-SVC of the video connection, so a decoder is
             // created from the plug-in registered above, and the statistics and the media have
             // something to report.
             RuxClientMediaSessionOnRtpReceived(
                 RuxMediaConnectionGetRtpSession(
                     RuxClientMediaSessionGetMediaConnection(s, RUX_SOURCETYPE_VIDEO)),
                 packet.header(), packet.payload(), false, nullptr);
             RuxClientReceiverStatistics ours;
             RuxClientReceiverStatistics sessions;
             const bool stats =
                 RuxLocalParticipantGetRemoteSourceStatistics(&lp, &farSource, &ours) &&
                 RuxClientMediaSessionGetReceiverStatistics(s, kFarSource, &sessions) &&
                 ours.packetsReceived == 1 && ours.bytesReceived == sessions.bytesReceived;
             RuxMedia media;
             if (!RuxLocalParticipantGetRemoteSourceMedia(&lp, &farSource, &media))
                 return false;
             const bool mediaOk = RuxMediaGetPayloadType(&media) == 100 &&
                                  std::string(RuxMediaGetNameCStr(&media)) == "H264-SVC";
             RuxMediaDestruct(&media);
             script.controlResult = true;
             const bool accepted = RuxLocalParticipantDecoderControl(&lp, &farSource, 42);
             script.controlResult = false;
             // The refusal comes from the decoder and is passed back. Both 42 and 43 are in the
             // list of values the decoder saw, so the second call did reach it; the 5 of the
             // previous row is missing because there was no decoder then.
             const bool refused = !RuxLocalParticipantDecoderControl(&lp, &farSource, 43);
             return stats && mediaOk && accepted && refused &&
                    script.controlValues == std::vector<uint64_t>{42, 43};
         }},
        {"max receive bandwidth",
         [&]
         {
             RuxLocalParticipantSetMaxReceiveBandwidth(&lp, 777000);
             return RuxClientMediaSessionGetMaxReceiveBandwidth(s) == 777000 &&
                    RuxLocalParticipantGetMaxReceiveBandwidth(&lp) == 777000;
         }},
        {"receive limit",
         [&]
         {
             // This limit has no setter on the participant in this test, so it is set on the
             // session and read through the participant.
             RuxClientMediaSessionSetReceiveBandwidthLimit(s, 123000);
             return RuxLocalParticipantGetReceiveBandwidthLimit(&lp) == 123000;
         }},
        {"send bandwidth without estimate",
         [&]
         {
             // The first call is accepted because nothing is known about the bandwidth, and 640000
             // becomes the available value. That now counts as known, so the second call is
             // refused and its 1 must not take effect.
             return RuxLocalParticipantSetSendBandwidthIfNoEstimate(&lp, 640000) &&
                    RuxLocalParticipantGetAvailableSendBandwidth(&lp) ==
                        RuxClientMediaSessionGetAvailableSendBandwidth(s) &&
                    RuxLocalParticipantGetAvailableSendBandwidth(&lp) == 640000 &&
                    !RuxLocalParticipantSetSendBandwidthIfNoEstimate(&lp, 1);
         }},
        {"available receive bandwidth",
         [&]
         {
             return RuxLocalParticipantGetAvailableReceiveBandwidth(&lp) ==
                    RuxClientMediaSessionGetAvailableReceiveBandwidth(s);
         }},
        {"ABA send flag",
         [&]
         {
             RuxLocalParticipantDisableAbaSend(&lp);
             const bool off = !RuxLocalParticipantIsAbaSendEnabled(&lp) &&
                              !RuxAbaIsSenderEnabled(RuxClientMediaSessionGetAba(s));
             RuxLocalParticipantEnableAbaSend(&lp);
             return off && RuxAbaIsSenderEnabled(RuxClientMediaSessionGetAba(s));
         }},
        {"ABA receive flag",
         [&]
         {
             RuxLocalParticipantDisableAbaReceive(&lp);
             const bool off = !RuxLocalParticipantIsAbaReceiveEnabled(&lp) &&
                              !RuxAbaIsReceiverEnabled(RuxClientMediaSessionGetAba(s));
             RuxLocalParticipantEnableAbaReceive(&lp);
             return off && RuxLocalParticipantIsAbaReceiveEnabled(&lp);
         }},
        {"loss event rate",
         [&]
         {
             return RuxLocalParticipantGetAbaLossEventRate(&lp) ==
                    RuxAbaGetLossEventRate(RuxClientMediaSessionGetAba(s));
         }},
        {"ABA feedback receive rate",
         [&]
         {
             // The rate is 0 until a feedback message arrives. Afterwards it is the 812000 from
             // the message and not its 900000 or 100000, which tells the fields apart.
             RuxRtcpPsfbAfbAbafb fb;
             RuxRtcpPsfbAfbAbafbConstructFull(&fb, 1, 0, 0, 812000, 0, 900000, 0, 100000);
             return RuxLocalParticipantGetAbaFeedbackReceiveRate(&lp) == 0 &&
                    RuxAbaFeedbackReceived(RuxClientMediaSessionGetAba(s), &fb) &&
                    RuxLocalParticipantGetAbaFeedbackReceiveRate(&lp) == 812000;
         }},
        {"send statistics",
         [&]
         {
             RuxRateShaperSetSetAvailableBandwidth(&s->shaperSet, RUX_SOURCETYPE_VIDEO, 321000);
             RuxClientMediaSessionSetTargetEncodeBitRate(s, RUX_SOURCETYPE_VIDEO, 64000);
             // The two arrays start with different values, ones here and zeros below. An output
             // the forwarder does not write would keep its 1 and show up in the comparison unless
             // the session really reports 1.
             uint32_t ours[6] = {1, 1, 1, 1, 1, 1};
             uint32_t sessions[6] = {};
             RuxLocalParticipantGetSendStatistics(&lp, RUX_SOURCETYPE_VIDEO, 1, 2, &ours[0],
                                                  &ours[1], &ours[2], &ours[3], &ours[4], &ours[5]);
             RuxClientMediaSessionGetSendStatistics(s, RUX_SOURCETYPE_VIDEO, 1, 2, &sessions[0],
                                                    &sessions[1], &sessions[2], &sessions[3],
                                                    &sessions[4], &sessions[5]);
             return ours[0] == 321000 && ours[1] == 64000 && std::equal(ours, ours + 6, sessions);
         }},
        {"shaper statistics",
         [&]
         {
             struct Query
             {
                 RuxSourceType type;
                 uint32_t queue, which;
                 uint32_t answer;
             };
             // One row per kind of answer and more: a readable queue for video and for
             // application, audio and an unknown type without a shaper, and then a queue number
             // and a selector that are out of range for a type that has one.
             const Query queries[] = {
                 {RUX_SOURCETYPE_VIDEO, 1, 1, RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_READ},
                 {RUX_SOURCETYPE_APPLICATION, 2, 0, RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_READ},
                 {RUX_SOURCETYPE_AUDIO, 1, 1, RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_NO_SHAPER},
                 {RuxSourceType{7}, 1, 1, RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_NO_SHAPER},
                 {RUX_SOURCETYPE_VIDEO, 3, 1, RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_BAD_QUERY},
                 {RUX_SOURCETYPE_VIDEO, 0, 2, RUX_LOCALPARTICIPANT_SHAPER_STATISTICS_BAD_QUERY},
             };
             bool all = true;
             for (const Query& q : queries)
             {
                 // The variables for the participant start at 9 and those for the session at 0.
                 // They can be equal afterwards just when both calls wrote the same values, so the
                 // outputs must be set for the refused queries as well.
                 uint32_t d = 9, p = 9, n = 9, d2 = 0, p2 = 0, n2 = 0;
                 int32_t l = 9, l2 = 0;
                 const uint32_t answer = RuxLocalParticipantGetShaperStatistics(
                     &lp, q.type, q.queue, q.which, 0, &d, &p, &n, &l);
                 const uint32_t sessions = RuxClientMediaSessionGetQueueStats(
                     s, q.type, q.queue, q.which, 0, &d2, &p2, &n2, &l2);
                 all = all && answer == q.answer && answer == sessions && d == d2 && p == p2 &&
                       n == n2 && l == l2;
             }
             return all;
         }},
        {"bit rates",
         [&]
         {
             // Type 5 asks for the rate of all types together.
             return RuxLocalParticipantGetSendBitRate(&lp, RUX_SOURCETYPE_VIDEO) ==
                        RuxClientMediaSessionGetSendBitRate(s, RUX_SOURCETYPE_VIDEO) &&
                    RuxLocalParticipantGetReceiveBitRate(&lp, 5) ==
                        RuxClientMediaSessionGetReceiveBitRate(s, 5);
         }},
        {"transport settings",
         [&]
         {
             // The four values are numbered from 0, so 2 reads the 30 and 3 the 40. There is no
             // setting 4, which gives -1.
             return RuxLocalParticipantSetTransportSettings(&lp, RUX_SOURCETYPE_VIDEO, 10, 20, 30,
                                                            40) &&
                    RuxLocalParticipantGetTransportSetting(&lp, RUX_SOURCETYPE_VIDEO, 2) == 30 &&
                    RuxClientMediaSessionGetTransportSetting(s, RUX_SOURCETYPE_VIDEO, 3) == 40 &&
                    RuxLocalParticipantGetTransportSetting(&lp, RUX_SOURCETYPE_VIDEO, 4) == -1;
         }},
        {"decoder cache size",
         [&]
         {
             RuxLocalParticipantSetDecoderCacheSize(&lp, 3);
             return s->lruLimit.load() == 3;
         }},
        {"decoder thread pool",
         [&]
         {
             // The pool is taken away again at once, since the pointer does not lead to a real
             // pool.
             return RuxLocalParticipantSetDecoderThreadPool(&lp, pool) &&
                    RuxClientMediaSessionGetDecoderThreadPool(s) == pool &&
                    RuxLocalParticipantSetDecoderThreadPool(&lp, nullptr);
         }},
        {"receive buffer",
         [&]
         {
             RuxLocalParticipantSetMinReceiveBufferSize(&lp, 262144);
             return RuxClientMediaSessionGetMinReceiveBufferSize(s) == 262144 &&
                    RuxLocalParticipantGetMinReceiveBufferSize(&lp) == 262144;
         }},
        {"connection index",
         [&]
         {
             const bool ok =
                 RuxLocalParticipantSetConnectionIndex(&lp, RUX_SOURCETYPE_APPLICATION, 0);
             return ok &&
                    RuxClientMediaSessionGetConnectionIndex(s, RUX_SOURCETYPE_APPLICATION) == 0;
         }},
        {"plug-ins",
         [&]
         {
             return RuxLocalParticipantRegisterEncoderPlugIn(&lp, "E", &rec::kEncoderOps,
                                                             nullptr) &&
                    RuxLocalParticipantRegisterDecoderPlugIn(&lp, "D", &rec::kDecoderOps,
                                                             nullptr) &&
                    RuxClientMediaSessionHasDecoderPlugIn(s, "D") &&
                    RuxClientMediaSessionGetEncoderPlugInByMimeType(s, "E", &data) ==
                        &rec::kEncoderOps;
         }},
    };
    // An EXPECT, so one failing row does not keep the others from running; the text names the row.
    for (const Row& r : rows) EXPECT_TRUE(r.check()) << r.what;
    RuxSourceDestruct(&description);
    RuxRemoteSourceDestruct(&farSource);

    // Plain accessors: the conference mode only while connected.
    bool mode = false;
    EXPECT_FALSE(RuxLocalParticipantGetConferenceMode(&lp, &mode));
    // The fields are set directly, because no call is made in this test. The mode is reported in
    // the connected state alone: while disconnecting the call answers false and leaves the output
    // as it was, even though the field is still true.
    lp.state = RUX_LOCALPARTICIPANTCALLSTATE_CONNECTED;
    lp.conferenceMode = true;
    EXPECT_TRUE(RuxLocalParticipantGetConferenceMode(&lp, &mode));
    EXPECT_TRUE(mode);
    lp.state = RUX_LOCALPARTICIPANTCALLSTATE_DISCONNECTING;
    mode = false;
    EXPECT_FALSE(RuxLocalParticipantGetConferenceMode(&lp, &mode));
    EXPECT_FALSE(mode);
    // Back to idle before Destroy, so that the participant is not taken down as if a call were
    // still in progress.
    lp.state = RUX_LOCALPARTICIPANTCALLSTATE_IDLE;
    lp.conferenceMode = false;
    EXPECT_STREQ(RuxLocalParticipantGetName(&lp), "Alice");
    EXPECT_TRUE(RuxLocalParticipantSetName(&lp, "Alice B."));
    EXPECT_STREQ(RuxLocalParticipantGetName(&lp), "Alice B.");
    // Both values are opaque to the participant: any pointer will do, and it is handed back
    // unchanged.
    RuxLocalParticipantSetCapturerData(&lp, &mode);
    RuxLocalParticipantSetRendererData(&lp, pool);
    EXPECT_EQ(RuxLocalParticipantGetCapturerData(&lp), &mode);
    EXPECT_EQ(RuxLocalParticipantGetRendererData(&lp), pool);
    EXPECT_EQ(RuxLocalParticipantGetSession(&lp), nullptr);

    EXPECT_EQ(RuxLocalParticipantGetEncoderFrameRate(&lp, &camera),
              RuxClientMediaSessionGetEncoderFrameRate(s, 1));
    EXPECT_EQ(RuxLocalSourceIsActive(&camera), RuxClientMediaSessionIsSenderActive(s, 1));
    RuxLocalSourceDestruct(&camera);
    Destroy();
}

// The media session's callbacks reach the participant's slots with the participant's argument
// order; the handle-release callbacks free the handle storage.
TEST_F(ParticipantTest, MediaSessionCallbacksReachTheirSlots)
{
    ASSERT_NE(Build(), nullptr);
    RuxClientMediaSession* s = &lp.mediaSession;
    // The session's table of callbacks. The test calls the entries itself in place of the session,
    // so each forwarder is exercised without any media.
    RuxClientMediaSessionCallbackTable& t = s->callbacks;
    using lptest::Events;
    auto Bits = [](auto v) { return RuxSlotBits(v); };
    // Every callback is noted under a number and with the bits of its arguments, so that one
    // comparison at the end covers the order of the calls and of the arguments.
    RuxLocalParticipantSetEncoderCreatedCallback(
        &lp,
        [](RuxLocalParticipant* p, RuxLocalSource* src, RuxEncoder* e, void* u) {
            static_cast<Events*>(u)->Note("17", {RuxSlotBits(p), RuxSlotBits(src), RuxSlotBits(e)});
        });
    RuxLocalParticipantSetEncoderDestroyedCallback(
        &lp,
        [](RuxLocalParticipant* p, RuxLocalSource* src, RuxEncoder* e, void* u) {
            static_cast<Events*>(u)->Note("18", {RuxSlotBits(p), RuxSlotBits(src), RuxSlotBits(e)});
        });
    RuxLocalParticipantSetDecoderCreatedCallback(
        &lp,
        [](RuxLocalParticipant* p, RuxRemoteSource* src, RuxDecoder* d, void* u) {
            static_cast<Events*>(u)->Note("19", {RuxSlotBits(p), RuxSlotBits(src), RuxSlotBits(d)});
        });
    RuxLocalParticipantSetDecoderDestroyedCallback(
        &lp,
        [](RuxLocalParticipant* p, RuxRemoteSource* src, RuxDecoder* d, void* u) {
            static_cast<Events*>(u)->Note("20", {RuxSlotBits(p), RuxSlotBits(src), RuxSlotBits(d)});
        });
    RuxLocalParticipantSetMediaReceivedCallback(
        &lp,
        [](RuxLocalParticipant* p, RuxRemoteSource* src, RuxFrameBase* f, void* u) {
            static_cast<Events*>(u)->Note("21", {RuxSlotBits(p), RuxSlotBits(src), RuxSlotBits(f)});
        });
    RuxLocalParticipantSetSocketErrorCallback(
        &lp,
        [](RuxLocalParticipant* p, const char* status, uint8_t rtcp, uint8_t flag, void* u)
        {
            static_cast<Events*>(u)->Note(std::string("22 ") + status,
                                          {RuxSlotBits(p), RuxSlotBits(rtcp), RuxSlotBits(flag)});
        });
    RuxLocalParticipantSetConnectivityFailedCallback(
        &lp,
        [](RuxLocalParticipant* p, uint32_t type, void* u) {
            static_cast<Events*>(u)->Note("25", {RuxSlotBits(p), RuxSlotBits(type)});
        });

    // Made-up addresses, all different, that are recorded but never followed. Two swapped
    // arguments would show up as swapped numbers.
    auto* encoder = reinterpret_cast<RuxEncoder*>(uintptr_t{0xE0});
    auto* decoder = reinterpret_cast<RuxDecoder*>(uintptr_t{0xD0});
    auto* frame = reinterpret_cast<RuxFrameBase*>(uintptr_t{0xF0});
    void* handle = reinterpret_cast<void*>(uintptr_t{0xA0});
    // The session passes its own user data, from which the forwarder finds the participant. The
    // source id 7 is not passed on; the application gets the handle instead.
    t.encoderCreated.load()(s, 7, encoder, s->userData, handle);
    t.encoderDestroyed.load()(s, 7, encoder, s->userData, handle);
    t.decoderCreated.load()(s, 8, decoder, s->userData, handle);
    t.decoderDestroyed.load()(s, 8, decoder, s->userData, handle);
    // The payload type 96 is dropped on the way, and true reports that a callback took the frame.
    EXPECT_TRUE(t.mediaReceived.load()(s, 8, s->userData, handle, 96, frame));
    t.socketError.load()(s, "refused", true, false, s->userData);
    t.connectivityFailed.load()(s, 5, s->userData);
    const uintptr_t p = Bits(&lp);
    // Each row starts with the participant, then come the handle and the object. For the socket
    // error the two flags arrive as the bytes 1 and 0, in the order in which they were given.
    const std::vector<std::vector<uintptr_t>> expected = {
        {p, 0xA0, 0xE0}, {p, 0xA0, 0xE0}, {p, 0xA0, 0xD0}, {p, 0xA0, 0xD0},
        {p, 0xA0, 0xF0}, {p, 1, 0},       {p, 5}};
    EXPECT_EQ(events.Log(),
              (std::vector<std::string>{"17", "18", "19", "20", "21", "22 refused", "25"}));
    EXPECT_EQ(events.arguments, expected);

    // Slot 23: unset the forwarder answers false (the session dispatches the packet itself),
    // set it passes the application's answer on with the arguments in order.
    const RuxRtpHeader* header = reinterpret_cast<const RuxRtpHeader*>(uintptr_t{0xB0});
    const RuxDataBuffer* payload = reinterpret_cast<const RuxDataBuffer*>(uintptr_t{0xB8});
    EXPECT_FALSE(t.rtpReceived.load()(s, header, payload, true, s->userData));
    // Static, because a lambda without captures can reach it then and be used as a plain function.
    static std::vector<uintptr_t> seen;
    RuxLocalParticipantSetRtpReceivedCallback(&lp,
                                              [](RuxLocalParticipant* lp2, const RuxRtpHeader* h,
                                                 const RuxDataBuffer* d, uint8_t f, void* u)
                                              {
                                                  seen = {RuxSlotBits(lp2), RuxSlotBits(h),
                                                          RuxSlotBits(d), RuxSlotBits(f),
                                                          RuxSlotBits(u)};
                                                  return true;
                                              });
    EXPECT_TRUE(t.rtpReceived.load()(s, header, payload, true, s->userData));
    // The flag arrives as the byte 1, and the last argument is the user pointer given at
    // construction, which is the fixture's event list.
    EXPECT_EQ(seen, (std::vector<uintptr_t>{p, 0xB0, 0xB8, 1, Bits(&events)}));

    // Unset slots are skipped.
    RuxLocalParticipantSetEncoderCreatedCallback(&lp, nullptr);
    RuxLocalParticipantSetMediaReceivedCallback(&lp, nullptr);
    events.Clear();
    t.encoderCreated.load()(s, 7, encoder, s->userData, handle);
    // False says that nobody took the frame. The handle and the frame are made-up pointers, so
    // this also shows that the forwarder does not follow them when the slot is empty.
    EXPECT_FALSE(t.mediaReceived.load()(s, 8, s->userData, handle, 96, frame));
    EXPECT_TRUE(events.Log().empty());

    // The release callbacks drop the handle and free its storage.
    const size_t blocks = allocator.liveBlocks();
    RuxLocalSource source;
    RuxLocalSourceConstruct(&source, RUX_SOURCETYPE_VIDEO, "Camera", nullptr, &lp, allocator.get());
    // The release callback has to destruct the handle and free this storage with the participant's
    // allocator, just as the media session relies on for handles it was given. The count going
    // from 2 to 1 shows the first, and the block count at the end shows the second.
    void* localStorage = RuxAllocatorAllocate(allocator.get(), sizeof(RuxLocalSource));
    RuxLocalSourceConstructCopy(static_cast<RuxLocalSource*>(localStorage), &source);
    EXPECT_EQ(source.impl->refCount, 2);
    t.localSourceReleased.load()(s, localStorage, s->userData);
    EXPECT_EQ(source.impl->refCount, 1);
    RuxUri farUri = MakeUri("scip:far@127.0.0.1:6010");
    RuxRemoteParticipant far;
    ASSERT_NE(
        RuxRemoteParticipantConstruct(&far, "Far", &farUri, nullptr, nullptr, &lp, allocator.get()),
        nullptr);
    RuxUriDestruct(&farUri);
    RuxSource description;
    RuxSourceConstruct(&description, RUX_SOURCETYPE_VIDEO, 9, RuxAllocatorGetDefault());
    RuxRemoteSource remote;
    ASSERT_NE(RuxRemoteSourceConstruct(&remote, &description, &far, allocator.get()), nullptr);
    RuxSourceDestruct(&description);
    void* remoteStorage = RuxAllocatorAllocate(allocator.get(), sizeof(RuxRemoteSource));
    RuxRemoteSourceConstructCopy(static_cast<RuxRemoteSource*>(remoteStorage), &remote);
    EXPECT_EQ(RuxRemoteSourceGetReferenceCount(&remote), 2);
    t.remoteSourceReleased.load()(s, remoteStorage, s->userData);
    EXPECT_EQ(RuxRemoteSourceGetReferenceCount(&remote), 1);
    // The last handle to the remote source goes before the one to its participant. In either order
    // the participant's memory is freed when both are gone.
    RuxRemoteSourceDestruct(&remote);
    RuxRemoteParticipantDestruct(&far);
    RuxLocalSourceDestruct(&source);
    // Back to the number from before, so neither a record nor one of the two storages was left
    // behind.
    EXPECT_EQ(allocator.liveBlocks(), blocks);
    Destroy();
}

// ---- The scripted peer ----

// Listener events raised on another thread while the user calls the peer: every call and every
// event is recorded once, and the listener may call the peer back (run under tsan).
TEST(ScriptedSignaling, EventsFromAnotherThreadWhileTheUserCallsThePeer)
{
    struct Heard
    {
        // Has to stay the first member: the callbacks get a pointer to the listener and cast it to
        // the entire struct.
        RuxSignalingPeerListener listener;
        RuxSignalingPeerListenerOps ops;
        std::atomic<int> shows{0};
        std::atomic<int> hides{0};
    } heard;
    RuxSignalingPeerListenerOpsConstruct(
        &heard.ops,
        [](RuxSignalingPeerListener*, RuxSignalingPeer*, uint8_t, const RuxStringVector*) -> int32_t
        { return 0; },
        [](RuxSignalingPeerListener*, RuxSignalingPeer*) {},
        [](RuxSignalingPeerListener*, RuxSignalingPeer*, RuxSignalingPeerEndReason) {},
        [](RuxSignalingPeerListener*, RuxSignalingPeer*) {},
        [](RuxSignalingPeerListener*, RuxSignalingPeer*, bool) {},
        [](RuxSignalingPeerListener*, RuxSignalingPeer*, bool) { return true; },
        [](RuxSignalingPeerListener* l, RuxSignalingPeer* p, uint32_t id, const RuxShowParameters*)
        {
            reinterpret_cast<Heard*>(l)->shows++;
            // The listener calls the peer from inside an event. If the peer raised its events
            // while holding its own lock, this call would wait for that lock on the same thread
            // and never return.
            RuxSignalingPeerShowSource(p, id, nullptr);  // back into the peer
        },
        [](RuxSignalingPeerListener* l, RuxSignalingPeer*, uint32_t)
        { reinterpret_cast<Heard*>(l)->hides++; },
        [](RuxSignalingPeerListener*, RuxSignalingPeer*, const char*, const char*, uint32_t)
        { return true; });
    RuxSignalingPeerListenerConstruct(&heard.listener, &heard.ops);
    sigtest::ScriptedStack stack;
    RuxUri remote;
    RuxUriConstructCStr(&remote, "scip:bob@127.0.0.1:5070;transport=UDP", RuxAllocatorGetDefault());
    RuxSignalingPeer* peer =
        RuxSignalingStackCreatePeer(stack.stack(), &remote, nullptr, &heard.listener);
    RuxUriDestruct(&remote);
    ASSERT_NE(peer, nullptr);
    sigtest::ScriptedPeer* scripted = sigtest::ScriptedPeer::From(peer);
    // One thread raises 200 show and 200 hide events while the main thread makes 200 calls below,
    // so the peer's record is written from both sides at once.
    std::thread events(
        [&]
        {
            for (uint32_t i = 0; i < 200; ++i)
            {
                scripted->RaiseShowSource(i, nullptr);
                scripted->RaiseHideSource(i);
            }
        });
    for (int i = 0; i < 200; ++i) RuxSignalingPeerSetLocalDisplayText(peer, "Alice");
    // The counts are read after the join, when no more events can arrive.
    events.join();
    EXPECT_EQ(heard.shows.load(), 200);
    EXPECT_EQ(heard.hides.load(), 200);
    // These calls were all made by the listener from inside the show events, one per event, and
    // each of them must have been recorded.
    EXPECT_EQ(scripted->Count("showSource"), 200u);
    EXPECT_EQ(scripted->Count("setLocalDisplayText"), 200u);
    EXPECT_EQ(scripted->LocalDisplayText(), "Alice");
    EXPECT_EQ(stack.Calls().front(), "createPeer:scip:bob@127.0.0.1:5070;transport=UDP");
    RuxSignalingPeerStop(peer);
    // A stopped peer must not call its listener any more, so the count stays at 200. The listener
    // can then be destructed once the reference to the peer has been given back.
    scripted->RaiseHideSource(7);  // no listener call after stop
    EXPECT_EQ(heard.hides.load(), 200);
    RuxSignalingPeerRemoveReference(peer);
    RuxSignalingPeerListenerDestruct(&heard.listener);
}

// ---- Frames end to end ----

// PCMU from a far end on the in-memory network reaches slot 21 decoded, with the remote source's
// handle; the receive rate of all types sums the types with a connection. The local source's
// frames reach its encoder (what leaves the sender is the send path's concern).
TEST_F(ParticipantTest, ReceivedMediaReachesTheApplicationAndTheReceiveRateSumsTheTypes)
{
    ASSERT_NE(Build(), nullptr);
    // Filled by the media callback and read by the test, which need not happen on one thread,
    // hence the mutex. The object is static so that the lambda can reach it without a capture.
    struct Received
    {
        std::mutex mutex;
        std::vector<int16_t> samples;
        std::vector<RuxRemoteSource*> handles;
    };
    static Received received;
    // A static object keeps its contents when the test is repeated in one process, so it is
    // emptied first.
    received.samples.clear();
    received.handles.clear();
    RuxLocalParticipantSetMediaReceivedCallback(
        &lp,
        [](RuxLocalParticipant*, RuxRemoteSource* source, RuxFrameBase* base, void*)
        {
            RuxPcmFrame* pcm = RuxMediaFrameGetPcmFrame(reinterpret_cast<RuxMediaFrame*>(base));
            std::lock_guard lock(received.mutex);
            // The handle is noted before the frame is examined, so a frame without PCM is recorded
            // as well and its handle checked with the others.
            received.handles.push_back(source);
            if (!pcm)
                return;
            const int16_t* samples = RuxPcmFrameGetSamplesConst(pcm);
            received.samples.insert(received.samples.end(), samples,
                                    samples + RuxPcmFrameGetNumSamples(pcm));
        });
    ASSERT_TRUE(RuxLocalParticipantRegisterDecoderPlugIn(&lp, "PCMU", RuxG711DecoderPlugInGetOps(),
                                                         nullptr));
    ASSERT_TRUE(RuxLocalParticipantRegisterEncoderPlugIn(&lp, "PCMU", RuxG711EncoderPlugInGetOps(),
                                                         nullptr));
    ASSERT_EQ(AddConnection(RUX_SOURCETYPE_AUDIO, 5010, {{0, "PCMU", 8000}}), 0u);
    // Nothing is received on the video connection. It is here so that the sum over all types has a
    // second type to include.
    ASSERT_EQ(AddConnection(RUX_SOURCETYPE_VIDEO, 5000, {{96, "H264", 90000}}), 0u);
    RuxMediaConnection* audio =
        RuxClientMediaSessionGetMediaConnection(&lp.mediaSession, RUX_SOURCETYPE_AUDIO);
    RuxTransportAddress rtp = Address(6010);
    RuxTransportAddress rtcp = Address(6011);
    cltest::FarEnd far(Timers(), &rtp, &rtcp, RUX_SOURCETYPE_AUDIO, {{0, "PCMU", 8000}});
    RuxTransportAddressDestruct(&rtp);
    RuxTransportAddressDestruct(&rtcp);
    ASSERT_TRUE(far.Connect(&lp.mediaSession, audio));

    constexpr uint32_t kFarSource = 0x7200;
    RuxSource description;
    RuxSourceConstruct(&description, RUX_SOURCETYPE_AUDIO, kFarSource, RuxAllocatorGetDefault());
    // The handle the media session gives back at release: a remote source of a far participant.
    RuxUri farUri = MakeUri("scip:far@127.0.0.1:6010");
    RuxRemoteParticipant farParticipant;
    ASSERT_NE(RuxRemoteParticipantConstruct(&farParticipant, "Far", &farUri, nullptr, nullptr, &lp,
                                            allocator.get()),
              nullptr);
    RuxUriDestruct(&farUri);
    RuxRemoteSource farSource;
    ASSERT_NE(RuxRemoteSourceConstruct(&farSource, &description, &farParticipant, allocator.get()),
              nullptr);
    RuxRemoteParticipantDestruct(&farParticipant);  // the source keeps it
    // Ownership passes to the session when the source is registered. The storage therefore comes
    // from the participant's allocator, where the release callback frees it, and the test must not
    // free it itself.
    void* handle = RuxAllocatorAllocate(allocator.get(), sizeof(RuxRemoteSource));
    RuxRemoteSourceConstructCopy(static_cast<RuxRemoteSource*>(handle), &farSource);
    RuxRemoteSourceDestruct(&farSource);  // the media session's copy is the last
    ASSERT_NE(RuxClientMediaSessionRegisterRemoteSource(&lp.mediaSession, &description, handle),
              nullptr);
    RuxSourceDestruct(&description);

    // Ten packets of 160 samples, 200 ms in all at 8000 samples per second. The tone has 1000 Hz,
    // so a period is 8 samples long, with an amplitude of 8000.
    std::vector<int16_t> input;
    for (int i = 0; i < 160 * 10; ++i)
        input.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0)));
    for (uint16_t f = 0; f < 10; ++f)
    {
        // Mu-law needs one byte per sample, so 160 samples or 20 ms make 160 bytes. The sequence
        // number goes up by one per packet from 100 on, and the timestamp by 160.
        std::vector<uint8_t> law(160);
        RuxG711MuLawEncode(input.data() + 160 * f, 160, law.data(), 160);
        ASSERT_TRUE(far.Send(kFarSource, 0, static_cast<uint16_t>(100 + f), 160u * f, law));
        network.Pump();
    }
    ASSERT_TRUE(RuxTestWaitFor(
        [&]
        {
            // The network moves packets just when it is pumped, so the wait has to go on pumping;
            // without that, a packet still queued would never arrive.
            network.Pump();
            std::lock_guard lock(received.mutex);
            return received.samples.size() >= input.size();
        }));
    {
        std::lock_guard lock(received.mutex);
        ASSERT_EQ(received.samples.size(), input.size());
        // Mu-law is lossy and its steps grow with the level, so the tolerance does as well: 8000 /
        // 16 + 8 = 508 at the peak and 8 near zero. The exact sample count above rules out gaps
        // and additions.
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_LE(std::abs(received.samples[i] - input[i]), std::abs(input[i]) / 16 + 8)
                << "sample " << i;
        // The application gets the very pointer that was registered, not another handle to the
        // same source.
        for (RuxRemoteSource* h : received.handles) EXPECT_EQ(static_cast<void*>(h), handle);
    }
    const uint32_t audioRate = RuxLocalParticipantGetReceiveBitRate(&lp, RUX_SOURCETYPE_AUDIO);
    EXPECT_GT(audioRate, 0u);
    EXPECT_EQ(RuxLocalParticipantGetReceiveBitRate(&lp, RUX_SOURCETYPE_VIDEO), 0u);
    EXPECT_EQ(RuxLocalParticipantGetReceiveBitRate(&lp, RUX_SOURCETYPE_APPLICATION), 0u);
    // Type 5 is the sum over the types. Video contributes 0 and application has no connection, so
    // the sum equals the audio rate.
    EXPECT_EQ(RuxLocalParticipantGetReceiveBitRate(&lp, 5), audioRate);

    // The local source's frames reach the PCMU encoder once it is selected and started.
    RuxClientMediaSessionOnConnectivityDone(RuxMediaConnectionGetRtpSession(audio), true);
    RuxLocalSource mic;
    RuxLocalSourceConstruct(&mic, RUX_SOURCETYPE_AUDIO, "Mic", nullptr, &lp, allocator.get());
    ASSERT_EQ(RuxLocalSourceAdd(&mic), 0u);
    RuxPcmFrame pcm;
    RuxPcmFrameConstruct(&pcm, 16, 8000, 1, RuxAllocatorGetDefault());
    // The first packet's samples are used again, 160 of them at 16 bits and one channel.
    RuxPcmFrameSetSamples(&pcm, 160, input.data());
    RuxMediaFrame frame;
    RuxMediaFrameConstruct(&frame, &pcm, 0, 0, RuxAllocatorGetDefault());
    RuxPcmFrameDestruct(&pcm);
    // The frame is refused for one reason after the other: first the source has not been started,
    // then it is started but has no encoder. Selecting the codec removes the last obstacle, and
    // the same frame is accepted.
    EXPECT_EQ(RuxLocalSourceSendFrameResult(&mic, RuxMediaFrameGetFrameBase(&frame)),
              RUX_CLIENT_SENDER_FRAME_NOT_ENABLED);
    // The session addresses the source by its id, which is 1 because mic is the first source this
    // participant was given.
    RuxClientMediaSessionStartLocalSource(&lp.mediaSession, 1, nullptr, nullptr);
    EXPECT_EQ(RuxLocalSourceSendFrameResult(&mic, RuxMediaFrameGetFrameBase(&frame)),
              RUX_CLIENT_SENDER_FRAME_NO_ENCODER);
    RuxMedia pcmu;
    RuxMediaConstruct(&pcmu, 0, "PCMU", RuxAllocatorGetDefault());
    RuxMediaSetClockRate(&pcmu, 8000);
    EXPECT_TRUE(RuxLocalSourceSelectCodec(&mic, &pcmu));
    RuxMediaDestruct(&pcmu);
    EXPECT_TRUE(RuxLocalSourceSendFrame(&mic, RuxMediaFrameGetFrameBase(&frame)));
    // Frame and source are released before the participant, and Destroy then lets the session
    // release the registered remote source with its storage.
    RuxMediaFrameDestruct(&frame);
    RuxLocalSourceDestruct(&mic);
    Destroy();
}
}  // namespace
