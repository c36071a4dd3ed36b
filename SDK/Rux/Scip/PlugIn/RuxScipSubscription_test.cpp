// Event subscriptions between two SCIP stacks: admission, notifies, unsubscribing, and how each
// refusal reaches the subscriber.

#include "RuxScipSubscription.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "RuxScipResult.h"
#include "RuxScipTestStacks.h"

namespace
{
// What a subscriber's listener heard, in order.
struct SubscriberRecorder
{
    // The callbacks receive only this member's address; Of subtracts the member's offset to get
    // back to the recorder around it.
    RuxSubscriptionListener listener;
    // Held beside the listener, which is constructed with its address, so both last equally long.
    RuxSubscriptionListenerOps ops;
    // Guards events: the callbacks add from the thread that delivers them while the test thread
    // polls.
    std::mutex mutex;
    std::vector<std::string> events;
    // Atomic because the test thread changes it between notifies while Notified reads it without
    // taking the mutex.
    std::atomic<uint32_t> answer{RUX_SUBSCRIPTION_NOTIFY_OK};

    static SubscriberRecorder* Of(RuxSubscriptionListener* l)
    {
        return reinterpret_cast<SubscriberRecorder*>(reinterpret_cast<char*>(l) -
                                                     offsetof(SubscriberRecorder, listener));
    }
    void Add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns a copy, so callers can walk or compare the list without holding the mutex while
    // callbacks keep adding.
    std::vector<std::string> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    bool Has(const std::string& event)
    {
        for (const auto& e : Events())
            if (e == event)
                return true;
        return false;
    }
    // Records the notify before giving the configured answer, so a refused notify leaves an event
    // just as an accepted one does.
    static uint32_t Notified(RuxSubscriptionListener* l, RuxSubscription*, const char* resource,
                             const char* event)
    {
        Of(l)->Add(std::string("notify:") + resource + ":" + event);
        return Of(l)->answer;
    }
    static void Unsubscribed(RuxSubscriptionListener* l, RuxSubscription*, bool answered)
    {
        Of(l)->Add(answered ? "unsubscribed:answered" : "unsubscribed:unanswered");
    }
    // The uint8_t promotes to int in to_string, so reason 8 is recorded as "failed:8" and not as a
    // character.
    static void Failed(RuxSubscriptionListener* l, RuxSubscription*, uint8_t reason)
    {
        Of(l)->Add("failed:" + std::to_string(reason));
    }
    SubscriberRecorder()
    {
        RuxSubscriptionListenerOpsConstruct(&ops, Notified, Unsubscribed, Failed);
        RuxSubscriptionListenerConstruct(&listener, &ops);
    }
};

// The notifier's listener: admits with the configured answer and keeps the subscriptions it saw.
struct NotifierRecorder
{
    RuxServerSubscriptionListener listener;
    RuxServerSubscriptionListenerOps ops;
    std::mutex mutex;
    std::vector<std::string> events;
    // The list grows in Incoming and keeps entries after refusal or end, which is why tests may
    // still read a dead subscription's dialog number.
    std::vector<RuxServerSubscription*> admitted;  // one reference each, dropped by the fixture
    std::atomic<uint32_t> answer{RUX_SERVERSUBSCRIPTION_ACCEPT};

    static NotifierRecorder* Of(RuxServerSubscriptionListener* l)
    {
        return reinterpret_cast<NotifierRecorder*>(reinterpret_cast<char*>(l) -
                                                   offsetof(NotifierRecorder, listener));
    }
    // Joins the subscriber URI, the package and each resource with single spaces, in the order
    // given: package p with resource r yields the URI followed by " p r". Tests compare the whole
    // string, so a missing, extra or reordered resource shows up.
    static std::string Describe(const RuxUri* subscriber, const char* package,
                                const RuxStringVector* resources)
    {
        RuxString text;
        RuxStringConstructDefault(&text, RuxAllocatorGetDefault());
        RuxUriAsString(subscriber, &text);
        std::string out = std::string(RuxStringCStr(&text)) + " " + package;
        RuxStringDestruct(&text);
        for (size_t i = 0; i < RuxStringVectorSize(resources); ++i)
            out += std::string(" ") + RuxStringCStr(RuxVector_RuxStringAtConst(resources, i));
        return out;
    }
    // Takes a reference and stores the subscription whatever the answer will be, so the refusal
    // tests can still look up the dialog of a subscription that was turned down.
    static uint32_t Incoming(RuxServerSubscriptionListener* l, RuxServerSubscription* subscription,
                             const RuxUri* subscriber, const char* package,
                             const RuxStringVector* resources)
    {
        NotifierRecorder* self = Of(l);
        // Taken before the pointer becomes visible in admitted, so an entry found there is backed
        // by a reference.
        RuxServerSubscriptionAddReference(subscription);
        std::lock_guard lock(self->mutex);
        self->admitted.push_back(subscription);
        self->events.push_back("incoming:" + Describe(subscriber, package, resources));
        return self->answer;
    }
    // Leaves the reference taken in Incoming alone; the fixture drops it in TearDown, and until
    // then tests may still pass the ended subscription to a late notify.
    static void Ended(RuxServerSubscriptionListener* l, RuxServerSubscription*,
                      const RuxUri* subscriber, const char* package,
                      const RuxStringVector* resources)
    {
        NotifierRecorder* self = Of(l);
        std::lock_guard lock(self->mutex);
        self->events.push_back("ended:" + Describe(subscriber, package, resources));
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    // Gives a borrowed pointer to the oldest subscription seen, or null if none arrived. The
    // reference stays with admitted, so callers must not remove it.
    RuxServerSubscription* First()
    {
        std::lock_guard lock(mutex);
        return admitted.empty() ? nullptr : admitted.front();
    }
    NotifierRecorder()
    {
        RuxServerSubscriptionListenerOpsConstruct(&ops, Incoming, Ended);
        RuxServerSubscriptionListenerConstruct(&listener, &ops);
    }
};

// Valid only for a subscription created by a SCIP stack, since the cast assumes the interface sits
// inside a RuxScipSubscription.
RuxScipSubscription* SubscriptionOf(RuxSubscription* subscription)
{
    return reinterpret_cast<RuxScipSubscription*>(reinterpret_cast<char*>(subscription) -
                                                  offsetof(RuxScipSubscription, interface));
}

RuxScipServerSubscription* ServerOf(RuxServerSubscription* subscription)
{
    return reinterpret_cast<RuxScipServerSubscription*>(
        reinterpret_cast<char*>(subscription) - offsetof(RuxScipServerSubscription, interface));
}

// Takes the subscription's lock itself. UnsubscribeBeforeTheReplyWaitsForIt calls it while already
// holding that lock on the same thread, so the lock has to allow its owner to enter again.
uint32_t StateOf(RuxSubscription* subscription)
{
    RuxScipSubscription* self = SubscriptionOf(subscription);
    RuxMutexGuard guard(&self->lock);
    return self->state;
}

// A successful lookup hands over a reference, which is dropped at once; afterwards the pointer is
// only compared with null, never followed.
bool InRegistry(RuxScipSignalingStack* stack, uint32_t number)
{
    RuxScipDialog* dialog = RuxScipSignalingStackFindDialog(stack, number);
    if (dialog)
        RuxScipDialogRemoveReference(dialog);
    return dialog != nullptr;
}

class ScipSubscriptions : public ScipStacks
{
protected:
    void TearDown() override
    {
        // One reference per created subscription, dropped while the stacks still exist, even for
        // those a test has released or seen terminated.
        for (RuxSubscription* s : subscriptions_) RuxSubscriptionRemoveReference(s);
        subscriptions_.clear();
        // Dialogs hold their remote entities, which must go before the stacks do.
        for (RuxServerSubscription* s : notifier_.admitted) RuxServerSubscriptionRemoveReference(s);
        notifier_.admitted.clear();
        // Runs last because it destructs both stacks and the loop. The recorders are fixture
        // members and outlive it, so callbacks during the shutdown still find them.
        ScipStacks::TearDown();
    }

    // A's subscription to B's package "presence" for two resources, not yet subscribed.
    RuxSubscription* CreateSubscription()
    {
        RuxUri uri;
        EXPECT_NE(nullptr, RuxUriConstructCStr(&uri, UriText("b@", bPort_).c_str(),
                                               RuxAllocatorGetDefault()));
        RuxStringVector resources;
        RuxStringVectorConstruct(&resources, RuxAllocatorGetDefault());
        RuxStringVectorAddCStr(&resources, "scip:alice@example", false);
        RuxStringVectorAddCStr(&resources, "scip:bob@example", false);
        RuxSubscription* subscription = RuxSignalingStackCreateSubscription(
            RuxScipSignalingStackGetSignalingStack(&a_), &uri, nullptr, "presence", &resources,
            &subscriber_.listener);
        RuxStringVectorDestruct(&resources);
        RuxUriDestruct(&uri);
        // The list owns the reference from creation and the caller gets a borrowed pointer. On
        // failure nothing is stored, so TearDown never meets a null.
        if (subscription)
            subscriptions_.push_back(subscription);
        return subscription;
    }

    // Not part of SetUp, so that a test can leave B without a subscription listener.
    void InstallNotifier()
    {
        RuxSignalingStackSetSubscriptionListener(RuxScipSignalingStackGetSignalingStack(&b_),
                                                 &notifier_.listener);
    }

    // One recorder serves every subscription of a test, so tests that loop over cases clear its
    // events at the start of each round.
    SubscriberRecorder subscriber_;
    NotifierRecorder notifier_;
    std::vector<RuxSubscription*> subscriptions_;
};

TEST_P(ScipSubscriptions, NotifiesReachTheSubscriberUntilItUnsubscribes)
{
    InstallNotifier();
    RuxSubscription* subscription = CreateSubscription();
    ASSERT_NE(nullptr, subscription);
    ASSERT_TRUE(RuxSubscriptionSubscribe(subscription));
    EXPECT_FALSE(RuxSubscriptionSubscribe(subscription));  // once only
    // A successful subscribe produces no listener event, so the state is polled. B's reply depends
    // on what Incoming returned, so the notifier's event is already recorded once this state is
    // reached.
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return StateOf(subscription) == RUX_SCIP_SUBSCRIPTION_SUBSCRIBED; }));
    const std::vector<std::string> admitted = notifier_.Events();
    ASSERT_EQ(1u, admitted.size());
    // The subscriber is the URI A's remote entity speaks from; the package and resources as asked.
    EXPECT_EQ("incoming:" + UriText("", aPort_) + " presence scip:alice@example scip:bob@example",
              admitted[0]);

    RuxServerSubscription* server = notifier_.First();
    ASSERT_NE(nullptr, server);
    // The ampersand and angle brackets have to survive the trip through an XML document: they must
    // be escaped by B and restored by A.
    RuxServerSubscriptionNotify(server, "scip:alice@example", "online & <away>");
    EXPECT_TRUE(RuxTestWaitFor(
        [&] { return subscriber_.Has("notify:scip:alice@example:online & <away>"); }));

    ASSERT_TRUE(RuxSubscriptionUnsubscribe(subscription));
    EXPECT_TRUE(RuxTestWaitFor([&] { return subscriber_.Has("unsubscribed:answered"); }));
    // Waited for separately, since the notifier's event is recorded by the other stack. The two
    // events are the admission and the end.
    EXPECT_TRUE(RuxTestWaitFor([&] { return notifier_.Events().size() == 2; }));
    EXPECT_EQ("ended:" + UriText("", aPort_) + " presence scip:alice@example scip:bob@example",
              notifier_.Events().back());
    // Both dialogs are gone; a notify after the end reaches nobody.
    EXPECT_FALSE(InRegistry(&a_, SubscriptionOf(subscription)->dialog.localNumber));
    // The server subscription has ended, but the reference in admitted keeps its dialog number
    // readable.
    EXPECT_FALSE(InRegistry(&b_, ServerOf(server)->dialog.localNumber));
    RuxServerSubscriptionNotify(server, "scip:alice@example", "late");
    // Proving that nothing arrives needs a bounded wait: the predicate gets 200 milliseconds to
    // come true, and the test passes if it does not.
    EXPECT_FALSE(
        RuxTestWaitFor([&] { return subscriber_.Has("notify:scip:alice@example:late"); }, 200));
}

// Each admission answer becomes a reply, which the subscriber turns into its failure reason; an
// answer outside the listener's range is a server failure. Every refused dialog leaves both
// registries.
TEST_P(ScipSubscriptions, RefusalsReachTheSubscriberWithTheirReason)
{
    const struct
    {
        uint32_t answer;
        int32_t result;
        const char* failure;
    } cases[] = {
        {RUX_SERVERSUBSCRIPTION_REFUSE_403, 403, "failed:3"},
        {RUX_SERVERSUBSCRIPTION_REFUSE_470, 470, "failed:4"},
        {RUX_SERVERSUBSCRIPTION_REFUSE_472, 472, "failed:5"},
        {RUX_SERVERSUBSCRIPTION_REFUSE_500, 500, "failed:8"},
        {RUX_SERVERSUBSCRIPTION_REFUSE_400, 400, "failed:7"},
        {9, 500, "failed:8"},
    };
    InstallNotifier();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.answer);
        // Constructed anew in each round and before the subscribe, so the count below covers this
        // round's lines only.
        LogCapture log("all");
        {
            // Without clearing, the "failed:8" left by the 500 case would satisfy the wait of the
            // last case before its own reply came.
            std::lock_guard lock(subscriber_.mutex);
            subscriber_.events.clear();
        }
        // Must be set before the subscribe goes out, because Incoming reads it when the request
        // arrives.
        notifier_.answer = c.answer;
        RuxSubscription* subscription = CreateSubscription();
        ASSERT_NE(nullptr, subscription);
        ASSERT_TRUE(RuxSubscriptionSubscribe(subscription));
        EXPECT_TRUE(RuxTestWaitFor([&] { return subscriber_.Has(c.failure); }));
        // A refusal is reported once and only as a failure; no unsubscribed event may accompany
        // it.
        EXPECT_EQ(1u, subscriber_.Events().size());
        // B sending the reply and A receiving it.
        EXPECT_EQ(2u, log.CountContaining(RUX_LOG_ERROR, std::string(" <subscribe>: ") +
                                                             RuxScipResultGetText(c.result)));
        EXPECT_FALSE(InRegistry(&a_, SubscriptionOf(subscription)->dialog.localNumber));
        RuxServerSubscription* server;
        {
            // Each round appends one entry, so the last is this round's. The lock covers just the
            // read, as the vector is otherwise changed by the callback.
            std::lock_guard lock(notifier_.mutex);
            server = notifier_.admitted.back();
        }
        EXPECT_FALSE(InRegistry(&b_, ServerOf(server)->dialog.localNumber));
    }
}

// Without a subscription listener B answers 501 and keeps nothing.
TEST_P(ScipSubscriptions, SubscribeWithoutListenerIsNotImplemented)
{
    RuxSubscription* subscription = CreateSubscription();
    ASSERT_NE(nullptr, subscription);
    ASSERT_TRUE(RuxSubscriptionSubscribe(subscription));
    // The 501 reaches the listener as reason 8, the same as a 500.
    EXPECT_TRUE(RuxTestWaitFor([&] { return subscriber_.Has("failed:8"); }));
    // Looks for dialog number 1, so the check has force only if that is the number B gives its
    // first dialog.
    RuxScipDialog* any = RuxScipSignalingStackFindDialog(&b_, 1);
    EXPECT_EQ(nullptr, any);
    if (any)
        RuxScipDialogRemoveReference(any);
}

// Unsubscribe while the subscribe is still unanswered waits for the reply: after a success the
// unsubscribe goes out, after a refusal the listener hears it ended unanswered.
TEST_P(ScipSubscriptions, UnsubscribeBeforeTheReplyWaitsForIt)
{
    InstallNotifier();
    for (const uint32_t answer : {RUX_SERVERSUBSCRIPTION_ACCEPT, RUX_SERVERSUBSCRIPTION_REFUSE_403})
    {
        SCOPED_TRACE(answer);
        {
            std::lock_guard lock(subscriber_.mutex);
            subscriber_.events.clear();
        }
        notifier_.answer = answer;
        RuxSubscription* subscription = CreateSubscription();
        ASSERT_NE(nullptr, subscription);
        {
            // The reply cannot overtake the unsubscribe while the subscriber's lock is held.
            RuxMutexGuard guard(&SubscriptionOf(subscription)->lock);
            ASSERT_TRUE(RuxSubscriptionSubscribe(subscription));
            ASSERT_TRUE(RuxSubscriptionUnsubscribe(subscription));
            // Both calls succeeded, yet the unsubscribe is only noted: the state is STOPPING until
            // the reply to the subscribe is handled.
            EXPECT_EQ(RUX_SCIP_SUBSCRIPTION_STOPPING, StateOf(subscription));
        }
        // The guard's scope has ended by here. Waiting with the lock held would keep the reply
        // from being handled.
        const char* expected = answer == RUX_SERVERSUBSCRIPTION_ACCEPT ? "unsubscribed:answered"
                                                                       : "unsubscribed:unanswered";
        EXPECT_TRUE(RuxTestWaitFor([&] { return subscriber_.Has(expected); }));
        // The refused round must not add "failed:3": once an unsubscribe is pending, the refusal
        // is heard as "unsubscribed:unanswered" alone.
        EXPECT_EQ(1u, subscriber_.Events().size());
        // Read without a wait, so the state has to be final before the listener is called.
        EXPECT_EQ(RUX_SCIP_SUBSCRIPTION_TERMINATED, StateOf(subscription));
    }
}

// A notify the subscriber refuses is answered with the matching result, seen by both ends; after
// Release nothing more is delivered.
TEST_P(ScipSubscriptions, NotifyAnswersFollowTheListener)
{
    InstallNotifier();
    RuxSubscription* subscription = CreateSubscription();
    ASSERT_NE(nullptr, subscription);
    ASSERT_TRUE(RuxSubscriptionSubscribe(subscription));
    ASSERT_TRUE(
        RuxTestWaitFor([&] { return StateOf(subscription) == RUX_SCIP_SUBSCRIPTION_SUBSCRIBED; }));
    RuxServerSubscription* server = notifier_.First();
    ASSERT_NE(nullptr, server);
    // All four run on the same subscription. The accepted one comes last and so shows that earlier
    // refusals did not end it.
    const struct
    {
        uint32_t answer;
        int32_t result;
    } cases[] = {
        {RUX_SUBSCRIPTION_NOTIFY_REFUSED_470, 470},
        {RUX_SUBSCRIPTION_NOTIFY_REFUSED_471, 471},
        {RUX_SUBSCRIPTION_NOTIFY_FAILED, 500},
        {RUX_SUBSCRIPTION_NOTIFY_OK, 200},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        LogCapture log("all");
        subscriber_.answer = c.answer;
        RuxServerSubscriptionNotify(server, "r", "e");
        // A's reply going out and B's receiving it.
        const std::string line = std::string(" <notify>: ") + RuxScipResultGetText(c.result);
        const uint32_t level = c.result == 200 ? RUX_LOG_INFO : RUX_LOG_ERROR;
        // Waiting for both lines also keeps the rounds apart: the next answer is stored only after
        // this notify has been answered.
        EXPECT_TRUE(RuxTestWaitFor([&] { return log.CountContaining(level, line) == 2; }));
    }
    EXPECT_EQ(4u, subscriber_.Events().size());
    RuxSubscriptionRelease(subscription);
    // Checked without a wait, so Release has to take the dialog out of the registry before it
    // returns. The fixture's reference keeps the subscription readable.
    EXPECT_FALSE(InRegistry(&a_, SubscriptionOf(subscription)->dialog.localNumber));
    RuxServerSubscriptionNotify(server, "r", "late");
    EXPECT_FALSE(RuxTestWaitFor([&] { return subscriber_.Has("notify:r:late"); }, 200));
}

// A suite of its own, so it can be instantiated for UDP alone, which the raw peer uses. Tests of
// the base suite are not repeated for it.
class ScipRawSubscriptions : public ScipSubscriptions
{
};

// What the notifier answers, command by command, on one dialog opened by a raw peer: a subscriber
// that names no URI is refused and kept nowhere; a repeated subscribe is answered without asking
// the listener again; other commands are protocol violations; unsubscribe ends it.
TEST_P(ScipRawSubscriptions, NotifierAnswersByItsState)
{
    InstallNotifier();
    StartRaw();
    auto document = [](const std::string& from, const std::string& id, const std::string& body)
    {
        return "<commands version=\"1\"><from>" + from + "</from><command><dialogId>" + id +
               "</dialogId>" + body + "</command></commands>";
    };
    const std::string subscribe = "<sub><rsrc>r</rsrc><pkg>p</pkg><dur>60</dur></sub>";
    const std::string from = "scip:raw@127.0.0.1:1;transport=UDP";

    const std::string refused = Exchange(document("no-colon-here", "<local>3</local>", subscribe));
    EXPECT_NE(std::string::npos, refused.find("result=\"400\"")) << refused;
    // The listener was not asked, so the 400 comes from B's own check of the subscriber's URI.
    EXPECT_TRUE(notifier_.Events().empty());
    EXPECT_FALSE(InRegistry(&b_, 1));

    // The opening request names only the peer's own number, 4; B's number is not known until the
    // reply.
    const std::string opened = Exchange(document(from, "<local>4</local>", subscribe));
    ASSERT_NE(std::string::npos, opened.find("result=\"200\"")) << opened;
    const size_t at = opened.find("<remote>");
    ASSERT_NE(std::string::npos, at);
    // Skips the 8 characters of the opening tag. If that tag starts at 40 and the closing one at
    // 50, the number is the 50 - 40 - 8 = 2 characters from 48.
    const std::string number = opened.substr(at + 8, opened.find("</remote>") - at - 8);
    const std::string id = "<local>4</local><remote>" + number + "</remote>";
    EXPECT_NE(std::string::npos, Exchange(document(from, id, subscribe)).find("result=\"200\""));
    // Still a single event after two subscribes, both answered 200.
    EXPECT_EQ(std::vector<std::string>{"incoming:" + from + " p r"}, notifier_.Events());
    EXPECT_NE(std::string::npos,
              Exchange(document(from, id,
                                "<noti><rsrc>r</rsrc><pkg>p</pkg><evt>e</evt><et>t</et>"
                                "</noti>"))
                  .find("result=\"402\""));
    // Succeeds after the 402, so a protocol violation leaves the dialog open.
    EXPECT_NE(std::string::npos,
              Exchange(document(from, id, "<cUnsub><rsrc>r</rsrc><pkg>p</pkg></cUnsub>"))
                  .find("result=\"200\""));
    // Read right after the reply, so B has to tell its listener before the peer sees the 200.
    EXPECT_EQ("ended:" + from + " p r", notifier_.Events().back());
    EXPECT_FALSE(InRegistry(&b_, std::stoul(number)));
}

// The parameter becomes tcp_ in SetUp, so false selects UDP.
INSTANTIATE_TEST_SUITE_P(Udp, ScipRawSubscriptions, ::testing::Values(false),
                         [](const auto&) { return "UDP"; });
INSTANTIATE_TEST_SUITE_P(Transports, ScipSubscriptions, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TCP" : "UDP"; });
}  // namespace
