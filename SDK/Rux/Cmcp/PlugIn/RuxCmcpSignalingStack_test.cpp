// Two CMCP stacks joined by a loopback session: routing of commands to dialogs, the answers for
// unknown dialogs and unserved commands, version checks, atomic processing, the dialog's sending
// and completion rules, the tunnel's reports, tags and the redaction of logged documents.

#include "RuxCmcpSignalingStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "RuxCmcpLoopback.h"
#include "RuxCmcpPlugIn.h"
#include "RuxCrypto.h"
#include "RuxCryptoTesting.h"
#include "RuxLogCapture.h"
#include "RuxRandomBytes.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"

namespace
{
class PlugInEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE(RuxCmcpPlugInInitialize()); }
    void TearDown() override { RuxCmcpPlugInUninitialize(); }
};
const bool g_registered = (::testing::AddGlobalTestEnvironment(new PlugInEnvironment), true);

constexpr RuxTime kMs = 1000000;  // in nanoseconds
constexpr RuxTime kSecond = 1000 * kMs;

// A request sent straight through a remote entity, and what came back for it.
struct RawExchange
{
    bool completed = false;
    bool answered = false;
    std::string body;

    static void Done(RuxTransaction*, const RuxResponse* response, void* data)
    {
        auto* self = static_cast<RawExchange*>(data);
        self->completed = true;
        self->answered = response != nullptr;
        if (response && RuxResponseGetUnparsed(response))
            self->body = RuxResponseGetUnparsed(response);
    }
};

std::string Commands(const std::string& attributes, const std::string& commands)
{
    return "<commands" + attributes + "><from>scip:a</from>" + commands + "</commands>";
}

std::string DialogId(uint32_t local, std::optional<uint32_t> remote)
{
    std::string id = "<dialogId><local>" + std::to_string(local) + "</local>";
    if (remote)
        id += "<remote>" + std::to_string(*remote) + "</remote>";
    return id + "</dialogId>";
}

std::string Command(uint32_t local, std::optional<uint32_t> remote, const std::string& body)
{
    return "<command>" + DialogId(local, remote) + body + "</command>";
}

RuxCmcpCommandBody JoinBody(const char* conference)
{
    RuxCmcpConferenceJoin join;
    RuxCmcpConferenceJoinConstructCStr(&join, conference, RuxAllocatorGetDefault());
    RuxCmcpCommandBody body;
    RuxCmcpCommandBodyConstructConferenceJoin(&body, &join, RuxAllocatorGetDefault());
    RuxCmcpConferenceJoinDestruct(&join);
    return body;
}

RuxCmcpCommandBody LeaveBody(const char* conference)
{
    RuxCmcpConferenceLeave leave;
    RuxCmcpConferenceLeaveConstructCStr(&leave, conference, RuxAllocatorGetDefault());
    RuxCmcpCommandBody body;
    RuxCmcpCommandBodyConstructConferenceLeave(&body, &leave, RuxAllocatorGetDefault());
    RuxCmcpConferenceLeaveDestruct(&leave);
    return body;
}

// The results of a received replies document, in order; empty when it does not parse.
std::vector<int32_t> Results(const std::string& text)
{
    std::vector<int32_t> results;
    RuxCmcpReplies* replies = RuxCmcpRepliesParseCStr(text.c_str(), RuxAllocatorGetDefault());
    if (!replies)
        return results;
    const RuxVector_RuxCmcpReply* list =
        RuxCmcpRepliesContentGetReply(RuxCmcpRepliesGetContent(replies));
    for (size_t i = 0; list && i < RuxVector_RuxCmcpReplySize(list); ++i)
        results.push_back(*RuxCmcpReplyGetResult(RuxVector_RuxCmcpReplyAtConst(list, i)));
    RuxCmcpRepliesDestroy(replies);
    return results;
}

class CmcpStacks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clock_.emplace();
        ASSERT_NE(nullptr, RuxTimerManagerConstruct(&timers_, 16, 1, RuxAllocatorGetDefault()));
        a_.emplace(&timers_, "scip:a@127.0.0.1", RuxAllocatorGetDefault());
        b_.emplace(&timers_, "scip:b@127.0.0.1", bAllocator_);
        ASSERT_TRUE(a_->ok());
        ASSERT_TRUE(b_->ok());
        link_.emplace(&*a_, &*b_);
        toB_ = RuxCmcpSignalingStackCreateRemote_(&a_->stack, link_->Peer(0));
        ASSERT_NE(nullptr, toB_);
        RuxRemoteEntitySetNextRequestIdForTest(toB_, 100);
    }
    void TearDown() override
    {
        owners_.clear();
        for (RuxRemoteEntity* e : {toB_, toA_})
            if (e)
                RuxRemoteEntityRemoveReference(e);
        a_.reset();
        b_.reset();
        if (link_)
        {
            EXPECT_EQ(0, link_->ExtraReferences(0));
            EXPECT_EQ(0, link_->ExtraReferences(1));
        }
        link_.reset();
        if (clock_)
            RuxTimerManagerDestruct(&timers_);
        clock_.reset();
    }
    // Delivers and runs the timers until duration has passed on the test clock.
    void Run(RuxTime duration)
    {
        const RuxTime end = clock_->Now() + duration;
        for (;;)
        {
            for (;;)
            {
                size_t delivered = link_->Pump();
                const RuxTime next = RuxTimerManagerExecute(&timers_, 0);
                delivered += link_->Pump();
                if (delivered == 0 && next > clock_->Now())
                    break;
            }
            if (clock_->Now() >= end)
                break;
            clock_->Advance(10 * kMs);
        }
    }
    // B's entity for A's packets, made before A's first packet arrives.
    RuxRemoteEntity* ToA()
    {
        if (!toA_)
            toA_ = RuxProtocolStackGetOrCreateRemoteByTunnel(
                &b_->stack.protocolStack, RuxStringCStr(&toB_->localUri), link_->Peer(1));
        return toA_;
    }
    RuxCmcpTestOwner* Owner(RuxCmcpTestNode* node, RuxRemoteEntity* remote)
    {
        owners_.push_back(std::make_unique<RuxCmcpTestOwner>(node, remote));
        RuxCmcpTestOwner* owner = owners_.back().get();
        EXPECT_TRUE(RuxCmcpSignalingStackAddDialog(&node->stack, &owner->dialog));
        return owner;
    }
    void Remove(RuxCmcpTestNode* node, RuxCmcpTestOwner* owner)
    {
        RuxCmcpSignalingStackRemoveDialog(&node->stack, owner->dialog.localId);
    }
    RawExchange* SendRaw(RuxRemoteEntity* entity, const std::string& body)
    {
        exchanges_.push_back(std::make_unique<RawExchange>());
        RuxRequest request;
        RuxRequestConstruct(&request, body.c_str(), 0, RuxAllocatorGetDefault());
        EXPECT_NE(nullptr, RuxRemoteEntitySendRequest(entity, &request, RawExchange::Done,
                                                      exchanges_.back().get()));
        RuxRequestDestruct(&request);
        return exchanges_.back().get();
    }

    RuxAllocator* bAllocator_ = RuxAllocatorGetDefault();
    std::optional<RuxTestClock> clock_;
    RuxTimerManager timers_;
    std::optional<RuxCmcpTestNode> a_, b_;
    std::optional<RuxCmcpLoopback> link_;
    RuxRemoteEntity* toB_ = nullptr;
    RuxRemoteEntity* toA_ = nullptr;
    std::vector<std::unique_ptr<RuxCmcpTestOwner>> owners_;
    std::vector<std::unique_ptr<RawExchange>> exchanges_;
};

// Without a handler a join or subscribe that opens a dialog is not served, and a command naming a
// dialog the receiver does not have is unknown; each reply carries the command's own dialog id.
TEST_F(CmcpStacks, UnservedAndUnknownDialogsAreAnswered)
{
    LogCapture log("info@RuxCmcpSignaling");
    RuxCmcpTestOwner* a = Owner(&*a_, toB_);
    RuxCmcpCommandBody join = JoinBody("c1");
    ASSERT_NE(nullptr, a->Send(&join));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "---> Request 100 <conferenceJoin>"));
    Run(kMs);
    ASSERT_EQ(1u, a->completions.size());
    EXPECT_TRUE(a->completions[0].hasReply);
    EXPECT_EQ(501, a->completions[0].result);
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "<--- Response 100 <conferenceJoin>: Not implemented"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "---> Response 100 <conferenceJoin>: Not implemented"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "<--- Request 100 <conferenceJoin>"));

    const struct
    {
        const char* label;
        std::optional<uint32_t> remote;
        std::string body;
        int32_t result;
    } rows[] = {
        {"subscribe without remote id", std::nullopt,
         "<sub><rsrc>r</rsrc><pkg>participant</pkg><dur>3600</dur></sub>", 501},
        {"leave without remote id", std::nullopt, "<cLeave><c>c</c></cLeave>", 404},
        {"unknown remote id", 99, "<cLeave><c>c</c></cLeave>", 404},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.label);
        RawExchange* x =
            SendRaw(toB_, Commands(R"( version="5")", Command(7, row.remote, row.body)));
        Run(kMs);
        ASSERT_TRUE(x->answered);
        EXPECT_EQ(std::vector<int32_t>{row.result}, Results(x->body));
        // The reply names the dialog exactly as the command did.
        EXPECT_NE(std::string::npos, x->body.find(DialogId(7, row.remote))) << x->body;
    }
    RuxCmcpCommandBodyDestruct(&join);
    Remove(&*a_, a);
    Run(kMs);
    EXPECT_EQ(0, a->ExtraReferences());
}

// A request whose version is not 5 is dropped: no response at all, the sender's request runs into
// its time-out.
TEST_F(CmcpStacks, OtherVersionGetsNoResponse)
{
    LogCapture log("error@RuxCmcpSignaling");
    RawExchange* x = SendRaw(toB_, Commands(R"( version="4")", Command(1, 2, "<cAcc></cAcc>")));
    Run(kMs);
    EXPECT_FALSE(x->completed);
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, std::string("Invalid CMCP version used by ") +
                                               RuxStringCStr(&toB_->localUri)));
    // A body that is no commands document fares alike.
    RawExchange* y = SendRaw(toB_, "<commands><from>x</from></commands>");
    Run(kMs);
    EXPECT_FALSE(y->completed);
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Could not parse request 101"));
    Run(31 * kSecond);
    EXPECT_TRUE(x->completed);
    EXPECT_FALSE(x->answered);
    EXPECT_TRUE(y->completed);
    EXPECT_FALSE(y->answered);
}

// Commands go to the dialog they name, in order; with atomic 2 or 3 the first failure ends the
// processing, otherwise every command is answered.
TEST_F(CmcpStacks, AtomicProcessingStopsAfterTheFirstFailure)
{
    const struct
    {
        const char* atomic;
        std::vector<int32_t> results;
    } rows[] = {
        {"", {200, 460, 200}},
        {R"( atomic="0")", {200, 460, 200}},
        {R"( atomic="1")", {200, 460, 200}},
        {R"( atomic="2")", {200, 460}},
        {R"( atomic="3")", {200, 460}},
        {R"( atomic="7")", {200, 460, 200}},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.atomic);
        RuxCmcpTestOwner* b = Owner(&*b_, ToA());
        b->script = {200, 460, 200};
        std::string commands;
        for (int i = 0; i < 3; ++i)
            commands += Command(5, b->dialog.localId, "<cLeave><c>c</c></cLeave>");
        RawExchange* x =
            SendRaw(toB_, Commands(std::string(row.atomic) + R"( version="5")", commands));
        Run(kMs);
        ASSERT_TRUE(x->answered);
        EXPECT_EQ(row.results, Results(x->body));
        EXPECT_EQ(row.results.size(), b->handled.size());
        // The dialog adopted the sender's id, and answers with both ids the other way round.
        EXPECT_EQ(5u, RuxCmcpDialogGetRemoteId(&b->dialog));
        EXPECT_NE(std::string::npos,
                  x->body.find("<dialogId><local>5</local><remote>" +
                               std::to_string(b->dialog.localId) + "</remote></dialogId>"));
        Remove(&*b_, b);
    }
}

// Once a dialog knows its peer's id, a command with another sender id, or from another remote
// entity, does not reach it.
TEST_F(CmcpStacks, DialogAcceptsOnlyItsOwnPeer)
{
    RuxCmcpTestOwner* b = Owner(&*b_, ToA());
    const std::string leave = "<cLeave><c>c</c></cLeave>";
    RawExchange* first =
        SendRaw(toB_, Commands(R"( version="5")", Command(5, b->dialog.localId, leave)));
    RawExchange* other =
        SendRaw(toB_, Commands(R"( version="5")", Command(6, b->dialog.localId, leave)));
    Run(kMs);
    EXPECT_EQ(std::vector<int32_t>{200}, Results(first->body));
    EXPECT_EQ(std::vector<int32_t>{404}, Results(other->body));

    // Another session of the same stack towards B is another remote entity there.
    RuxRemoteEntity* second = RuxCmcpSignalingStackCreateRemote_(&a_->stack, link_->Peer(0));
    ASSERT_NE(nullptr, second);
    ASSERT_NE(toB_, second);
    RawExchange* stranger =
        SendRaw(second, Commands(R"( version="5")", Command(5, b->dialog.localId, leave)));
    Run(kMs);
    EXPECT_EQ(std::vector<int32_t>{404}, Results(stranger->body));
    EXPECT_EQ(1u, b->handled.size());
    RuxRemoteEntityRemoveReference(second);
    Remove(&*b_, b);
}

// The completion learns of answers it cannot use as a null reply with the no-response flag clear.
TEST_F(CmcpStacks, BogusAnswersCompleteWithoutReply)
{
    RuxCmcpTestOwner* b = Owner(&*b_, ToA());
    RuxCmcpTestOwner* a = Owner(&*a_, toB_);
    // B's dialog learns A's id, and A's learns B's from the first command and reply.
    RawExchange* open =
        SendRaw(toB_, Commands(R"( version="5")",
                               Command(a->dialog.localId, b->dialog.localId, "<cAcc></cAcc>")));
    Run(kMs);
    ASSERT_EQ(std::vector<int32_t>{200}, Results(open->body));
    RuxCmcpDialogSetRemoteId(&a->dialog, b->dialog.localId);

    const struct
    {
        const char* label;
        const char* answer;  // what B's stack answers, in place of its replies
    } rows[] = {
        {"version mismatch",
         R"(<replies version="5"><from>b</from><verMis id="x" currentVersion="4"></verMis></replies>)"},
        {"not a replies document", "<nonsense></nonsense>"},
        {"empty body", ""},
    };
    static std::string g_answer;
    RuxProtocolStackSetRequestHandler(
        &b_->stack.protocolStack,
        [](RuxProtocolStack*, RuxRemoteEntity* e, RuxTransaction* t, const RuxRequest*, void*)
        {
            RuxResponse response;
            RuxResponseConstruct(&response, g_answer.c_str(), 0, RuxAllocatorGetDefault());
            RuxRemoteEntitySendResponse(e, &response, t);
            RuxResponseDestruct(&response);
        });
    uint32_t id = 101;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.label);
        LogCapture log("error@RuxCmcpSignaling");
        g_answer = row.answer;
        a->completions.clear();
        RuxCmcpCommandBody leave = LeaveBody("c");
        ASSERT_NE(nullptr, a->Send(&leave));
        RuxCmcpCommandBodyDestruct(&leave);
        Run(kMs);
        ASSERT_EQ(1u, a->completions.size());
        EXPECT_FALSE(a->completions[0].hasReply);
        EXPECT_FALSE(a->completions[0].noResponse);
        EXPECT_EQ(
            1u, log.Count(RUX_LOG_ERROR, "Bogus response received for conferenceLeave. (Request " +
                                             std::to_string(id) + ")"));
        if (std::string(row.label) == "version mismatch")
        {
            EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "Version mismatch: Local = 5, b = 4"));
        }
        ++id;
    }
    Remove(&*a_, a);
    Remove(&*b_, b);
    Run(kMs);
    EXPECT_EQ(0, a->ExtraReferences());
}

// Before the peer's id is known only a join or subscribe may go out; the rest is refused locally.
TEST_F(CmcpStacks, CommandsBeforeThePeersIdAreRefusedLocally)
{
    LogCapture log("error@RuxCmcpSignaling");
    RuxCmcpTestOwner* a = Owner(&*a_, toB_);
    RuxCmcpCommandBody leave = LeaveBody("c");
    EXPECT_EQ(nullptr, a->Send(&leave));
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "conferenceLeave missing remote dialog ID"));
    Run(kMs);
    EXPECT_TRUE(link_->Sent(0).empty());
    EXPECT_TRUE(a->completions.empty());
    EXPECT_EQ(1, a->ExtraReferences()) << "the map's reference only";

    // A join carries the local id alone; a later command both ids.
    RuxCmcpCommandBody join = JoinBody("c");
    ASSERT_NE(nullptr, a->Send(&join));
    RuxCmcpDialogSetRemoteId(&a->dialog, 42);
    ASSERT_NE(nullptr, a->Send(&leave));
    const std::vector<std::string> sent = link_->Sent(0);
    ASSERT_EQ(2u, sent.size());
    const std::string local = std::to_string(a->dialog.localId);
    EXPECT_NE(std::string::npos,
              sent[0].find("<dialogId><local>" + local + "</local></dialogId><cJoin>"));
    EXPECT_NE(std::string::npos, sent[1].find("<dialogId><local>" + local +
                                              "</local><remote>42</remote></dialogId><cLeave>"));
    // The session refusing to carry it fails the send at once.
    link_->SetMode(0, RuxCmcpLoopback::kLose);
    Run(kMs);
    link_->SetMode(0, RuxCmcpLoopback::kRefuse);
    EXPECT_EQ(nullptr, a->Send(&leave));
    RuxCmcpCommandBodyDestruct(&leave);
    RuxCmcpCommandBodyDestruct(&join);
    Run(kMs);
    Remove(&*a_, a);
    EXPECT_EQ(0, a->ExtraReferences());
}

// A request never answered completes exactly once, 30 seconds after it was sent, without reply.
TEST_F(CmcpStacks, UnansweredRequestCompletesOnceAfterThirtySeconds)
{
    LogCapture log("error@RuxCmcpSignaling");
    RuxCmcpTestOwner* a = Owner(&*a_, toB_);
    RuxRemoteEntitySetNextRequestIdForTest(toB_, 0x7654321);
    link_->SetMode(0, RuxCmcpLoopback::kSwallow);
    RuxCmcpCommandBody join = JoinBody("c");
    RuxTransaction* t = a->Send(&join);
    ASSERT_NE(nullptr, t);
    RuxCmcpCommandBodyDestruct(&join);
    Run(29900 * kMs);
    EXPECT_TRUE(a->completions.empty());
    EXPECT_EQ(2, a->ExtraReferences()) << "the map's and the outstanding command's";
    Run(200 * kMs);
    ASSERT_EQ(1u, a->completions.size());
    EXPECT_FALSE(a->completions[0].hasReply);
    EXPECT_TRUE(a->completions[0].noResponse);
    EXPECT_EQ(0x7654321u, a->completions[0].transactionId);
    EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR, "No response received for conferenceJoin. (Request " +
                                               std::to_string(0x7654321u) + ")"));
    Run(60 * kSecond);
    EXPECT_EQ(1u, a->completions.size());
    EXPECT_EQ(1, a->ExtraReferences());
    Remove(&*a_, a);
}

// Secrets in a command never reach a SENT or RECEIVED line of either stack.
TEST_F(CmcpStacks, LoggedDocumentsHideSecrets)
{
    LogCapture log("all");
    const std::string secret = "s3cr3tV4lue";
    RawExchange* x = SendRaw(
        toB_,
        Commands(R"( version="5")",
                 "<command><dialogId><local>1</local></dialogId><auth algorithm=\"a\">" + secret +
                     "</auth><cRej></cRej></command><command><dialogId><local>2"
                     "</local></dialogId><authinfo>" +
                     secret + "</authinfo><cRej></cRej></command>"));
    Run(kMs);
    ASSERT_TRUE(x->answered);
    size_t lines = 0;
    for (uint32_t level : {RUX_LOG_SENT, RUX_LOG_RECEIVED})
        for (const std::string& line : log.Messages(level, ""))
        {
            ++lines;
            EXPECT_EQ(std::string::npos, line.find(secret)) << line;
        }
    EXPECT_GE(lines, 4u);
}

// Owners on several threads take ids, enter, find and leave the dialog map at once: every id is
// handed out once, and every reference the map and the look-ups took is given back.
TEST_F(CmcpStacks, DialogMapServesSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kOwners = 50;
    std::vector<std::vector<std::unique_ptr<RuxCmcpTestOwner>>> owners(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&, i]
            {
                for (int n = 0; n < kOwners; ++n)
                {
                    auto owner = std::make_unique<RuxCmcpTestOwner>(&*a_, toB_);
                    RuxCmcpDialog* d = &owner->dialog;
                    EXPECT_TRUE(RuxCmcpSignalingStackAddDialog(&a_->stack, d));
                    EXPECT_FALSE(RuxCmcpSignalingStackAddDialog(&a_->stack, d));
                    RuxCmcpDialog* found = RuxCmcpSignalingStackFindDialog(&a_->stack, d->localId);
                    EXPECT_EQ(d, found);
                    RuxCmcpDialogSetRemoteId(d, d->localId + 1000);
                    if (found)
                        RuxCmcpDialogRemoveReference(found);
                    if (n % 2 == 0)
                        RuxCmcpSignalingStackRemoveDialog(&a_->stack, d->localId);
                    owners[i].push_back(std::move(owner));
                }
            });
    for (std::thread& t : threads) t.join();
    std::set<uint32_t> ids;
    for (auto& list : owners)
        for (auto& owner : list)
        {
            ids.insert(owner->dialog.localId);
            EXPECT_EQ(owner->dialog.localId + 1000, RuxCmcpDialogGetRemoteId(&owner->dialog));
            RuxCmcpSignalingStackRemoveDialog(&a_->stack, owner->dialog.localId);
            EXPECT_EQ(0, owner->ExtraReferences());
        }
    EXPECT_EQ(static_cast<size_t>(kThreads * kOwners), ids.size());
    EXPECT_EQ(nullptr, RuxCmcpSignalingStackFindDialog(&a_->stack, *ids.begin()));
}

// One thread sends requests on a tunnel entity in a loop while another stops the stack. The tunnel
// takes its reference on the entity while the entity's lock is held and the stop takes entity
// locks under the stack's: the stop must still return (a hang aborts the program after 1 s, as
// the stuck threads cannot be joined), and every request that the entity took completes exactly
// once, with no response, while every refused one never completes.
TEST_F(CmcpStacks, StopWhileATunnelSendsEndsEveryTakenRequestOnce)
{
    constexpr int kRuns = 200;
    constexpr int kMostSends = 20000;
    struct Sent
    {
        std::atomic<int> completions{0};
        std::atomic<bool> answered{false};
        bool taken = false;
    };
    const auto done = [](RuxTransaction*, const RuxResponse* response, void* data)
    {
        auto* sent = static_cast<Sent*>(data);
        if (response)
            sent->answered = true;
        ++sent->completions;
    };
    link_->SetMode(0, RuxCmcpLoopback::kSwallow);
    RuxRequest request;
    RuxRequestConstruct(&request,
                        Commands(R"( version="5")", Command(1, 2, "<cAcc></cAcc>")).c_str(), 0,
                        RuxAllocatorGetDefault());
    size_t takenInAll = 0;
    for (int run = 0; run < kRuns; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run));
        RuxRemoteEntity* remote = RuxCmcpSignalingStackCreateRemote_(&a_->stack, link_->Peer(0));
        ASSERT_NE(nullptr, remote);
        std::deque<Sent> sent;  // grows on the sender only; its elements stay in place
        std::atomic<int> taken{0};
        std::thread sender(
            [&]
            {
                for (int i = 0; i < kMostSends; ++i)
                {
                    Sent& s = sent.emplace_back();
                    if (!RuxRemoteEntitySendRequest(remote, &request, done, &s))
                        return;
                    s.taken = true;
                    ++taken;
                }
            });
        // Let the sender get going, by a different number of requests each run.
        while (taken.load() < 1 + run % 7 && taken.load() < kMostSends) std::this_thread::yield();
        auto stopped =
            std::async(std::launch::async, [&] { RuxCmcpSignalingStackStop(&a_->stack); });
        if (stopped.wait_for(std::chrono::seconds(1)) != std::future_status::ready)
        {
            std::fprintf(stderr, "run %d: RuxCmcpSignalingStackStop did not return in 1 s\n", run);
            std::abort();
        }
        sender.join();
        link_->Pump();  // the session's reports on every written packet
        EXPECT_LT(taken.load(), kMostSends) << "the stopped entity kept taking requests";
        for (const Sent& s : sent)
        {
            EXPECT_EQ(s.taken ? 1 : 0, s.completions.load());
            EXPECT_FALSE(s.answered.load());
        }
        takenInAll += static_cast<size_t>(taken.load());
        RuxRemoteEntityRemoveReference(remote);
        ASSERT_TRUE(RuxCmcpSignalingStackStart(&a_->stack));
    }
    RuxRequestDestruct(&request);
    EXPECT_GE(takenInAll, static_cast<size_t>(kRuns));
}

class CmcpStacksOnTestHeap : public CmcpStacks
{
protected:
    CmcpStacksOnTestHeap() { bAllocator_ = heap_.get(); }
    void TearDown() override
    {
        CmcpStacks::TearDown();
        EXPECT_EQ(0u, heap_.liveBlocks());
        EXPECT_EQ(0u, heap_.badFrees());
    }
    RuxTestAllocator heap_;
};

// Every allocation on the receiving side is refused once in turn: the request is answered in full
// or not at all, and nothing is left behind once the stacks are gone. (A response whose tunnel
// write fails stays with its entity until the entity stops, so blocks are counted only then.)
TEST_F(CmcpStacksOnTestHeap, ReceivePathSurvivesEachAllocationFailure)
{
    RuxCmcpTestOwner* b = Owner(&*b_, ToA());
    const std::string request =
        Commands(R"( version="5")", Command(5, b->dialog.localId, "<cLeave><c>c</c></cLeave>") +
                                        Command(5, 99, "<cAcc></cAcc>"));
    const std::vector<int32_t> expected = {200, 404};
    RawExchange* first = SendRaw(toB_, request);
    Run(31 * kSecond);
    ASSERT_EQ(expected, Results(first->body));
    heap_.clearRecord();
    RawExchange* counted = SendRaw(toB_, request);
    Run(kMs);
    ASSERT_EQ(expected, Results(counted->body));
    const long attempts = static_cast<long>(heap_.sizes().size());
    Run(31 * kSecond);
    for (long k = 1; k <= attempts; ++k)
    {
        SCOPED_TRACE("k = " + std::to_string(k));
        heap_.failOnce(k);
        RawExchange* x = SendRaw(toB_, request);
        Run(kMs);
        heap_.failOnce(-1000000);
        if (x->answered)
        {
            EXPECT_EQ(expected, Results(x->body));
        }
        Run(31 * kSecond);
        EXPECT_TRUE(x->completed);
    }
    EXPECT_EQ(0u, heap_.badFrees());
    Remove(&*b_, b);
}

TEST(CmcpSignalingStackTag, SixteenUpperCaseHexDigitsFromTheRandomService)
{
    RuxString a, b;
    RuxStringConstructCStr(&a, "scip:x", RuxAllocatorGetDefault());
    RuxStringConstructCStr(&b, "scip:x", RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxCmcpSignalingStackAppendTag(&a));
    ASSERT_TRUE(RuxCmcpSignalingStackAppendTag(&b));
    const std::regex tag("scip:x;tag=[0-9A-F]{16}");
    EXPECT_TRUE(std::regex_match(RuxStringCStr(&a), tag)) << RuxStringCStr(&a);
    EXPECT_TRUE(std::regex_match(RuxStringCStr(&b), tag)) << RuxStringCStr(&b);
    EXPECT_STRNE(RuxStringCStr(&a), RuxStringCStr(&b));

    // A failed generator fails the tag and leaves the text as it was.
    uint8_t drain[600];
    RuxCryptoSetSelfTestFaultForTest(true);
    EXPECT_FALSE(RuxCryptoSelfTest());
    RuxCryptoSetSelfTestFaultForTest(false);
    EXPECT_FALSE(RuxRandomGetBytes(drain, sizeof drain));
    RuxStringAssignCStr(&a, "scip:x");
    EXPECT_FALSE(RuxCmcpSignalingStackAppendTag(&a));
    EXPECT_STREQ("scip:x", RuxStringCStr(&a));
    RuxRandomUninitialize();
    ASSERT_TRUE(RuxCryptoInitialize());
    ASSERT_TRUE(RuxRandomInitialize());
    EXPECT_TRUE(RuxCmcpSignalingStackAppendTag(&a));
    RuxStringDestruct(&a);
    RuxStringDestruct(&b);
}

TEST(CmcpDialog, CommandNames)
{
    EXPECT_STREQ("conferenceJoin", RuxCmcpDialogGetCommandName(RUXCMCPCOMMANDBODY_conferenceJoin));
    EXPECT_STREQ("conferenceLeave",
                 RuxCmcpDialogGetCommandName(RUXCMCPCOMMANDBODY_conferenceLeave));
    EXPECT_STREQ("genericCommand", RuxCmcpDialogGetCommandName(RUXCMCPCOMMANDBODY_genericCommand));
    EXPECT_STREQ("unparsed", RuxCmcpDialogGetCommandName(RUXCMCPCOMMANDBODY_unparsed));
    EXPECT_STREQ("Unknown enum", RuxCmcpDialogGetCommandName(0));
    EXPECT_STREQ("Unknown enum", RuxCmcpDialogGetCommandName(13));
}
}  // namespace
