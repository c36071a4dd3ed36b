// Presence publications: the expiry rule, entity tags, modification, refresh and removal as a raw
// peer sees them, and a publisher on stack A reaching the listener of stack B.

#include "RuxScipPublication.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "RuxScipTestStacks.h"

namespace
{
// What B's publication listener heard; answers with the configured value.
struct PublicationRecorder
{
    RuxServerPublicationListener listener;
    RuxServerPublicationListenerOps ops;
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<uint32_t> answer{RUX_SERVERPUBLICATION_ACCEPT};

    static PublicationRecorder* Of(RuxServerPublicationListener* l)
    {
        return reinterpret_cast<PublicationRecorder*>(reinterpret_cast<char*>(l) -
                                                      offsetof(PublicationRecorder, listener));
    }
    uint32_t Add(std::string event)
    {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        return answer;
    }
    static std::string Describe(const RuxPresenceStatus* status)
    {
        std::string out = RuxPresenceStatusGetEntityCStr(status);
        const RuxVector_RuxPresenceContact* contacts = RuxPresenceStatusGetContacts(status);
        out += " contacts=" + std::to_string(RuxVector_RuxPresenceContactSize(contacts));
        return out;
    }
    static uint32_t Published(RuxServerPublicationListener* l, const RuxPresenceStatus* status)
    {
        return Of(l)->Add("published:" + Describe(status));
    }
    static uint32_t Modified(RuxServerPublicationListener* l, const RuxPresenceStatus* status)
    {
        return Of(l)->Add("modified:" + Describe(status));
    }
    static void Removed(RuxServerPublicationListener* l, const RuxString* entity)
    {
        Of(l)->Add(std::string("removed:") + RuxStringCStr(entity));
    }
    std::vector<std::string> Events()
    {
        std::lock_guard lock(mutex);
        return events;
    }
    PublicationRecorder()
    {
        RuxServerPublicationListenerOpsConstruct(&ops, Published, Modified, Removed);
        RuxServerPublicationListenerConstruct(&listener, &ops);
    }
};

// The publisher's listener.
struct PublisherRecorder
{
    RuxPublicationListener listener;
    RuxPublicationListenerOps ops;
    std::mutex mutex;
    std::vector<uint32_t> reasons;

    static void Ended(RuxPublicationListener* l, RuxPublication*, uint32_t reason)
    {
        auto* self = reinterpret_cast<PublisherRecorder*>(reinterpret_cast<char*>(l) -
                                                          offsetof(PublisherRecorder, listener));
        std::lock_guard lock(self->mutex);
        self->reasons.push_back(reason);
    }
    std::vector<uint32_t> Reasons()
    {
        std::lock_guard lock(mutex);
        return reasons;
    }
    PublisherRecorder()
    {
        RuxPublicationListenerOpsConstruct(&ops, Ended);
        RuxPublicationListenerConstruct(&listener, &ops);
    }
};

// The text of an element in a reply, or "" when absent.
std::string Element(const std::string& reply, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t begin = reply.find(open);
    if (begin == std::string::npos)
        return "";
    const size_t from = begin + open.size();
    return reply.substr(from, reply.find("</" + name + ">", from) - from);
}

std::string Result(const std::string& reply)
{
    const size_t at = reply.find("result=\"");
    return at == std::string::npos ? "" : reply.substr(at + 8, 3);
}

const char kPresence[] =
    "<presence entity=\"scip:alice@example\"><tuple id=\"t1\"><status><basic>open</basic>"
    "</status></tuple></presence>";

std::string Publish(const std::string& inner)
{
    return "<pub>" + inner + "</pub>";
}

class ScipPublications : public ScipStacks
{
protected:
    void SetUp() override
    {
        ScipStacks::SetUp();
        RuxSignalingStackSetPublicationListener(RuxScipSignalingStackGetSignalingStack(&b_),
                                                &server_.listener);
    }

    // Opens a new dialog with one publish; the reply.
    std::string Open(uint32_t local, const std::string& inner)
    {
        return Exchange(Commands("<local>" + std::to_string(local) + "</local>", Publish(inner)));
    }
    // Sends one publish on the dialog the reply opened.
    std::string Again(uint32_t local, const std::string& opened, const std::string& inner)
    {
        return Exchange(Commands("<local>" + std::to_string(local) + "</local><remote>" +
                                     Element(opened, "remote") + "</remote>",
                                 Publish(inner)));
    }
    bool Kept(const std::string& reply)
    {
        RuxScipDialog* dialog =
            RuxScipSignalingStackFindDialog(&b_, std::stoul(Element(reply, "remote")));
        if (dialog)
            RuxScipDialogRemoveReference(dialog);
        return dialog != nullptr;
    }

    RuxPublication* CreatePublication(PublisherRecorder* publisher)
    {
        RuxUri uri;
        EXPECT_NE(nullptr, RuxUriConstructCStr(&uri, UriText("b@", bPort_).c_str(),
                                               RuxAllocatorGetDefault()));
        RuxPublication* publication = RuxSignalingStackCreatePublication(
            RuxScipSignalingStackGetSignalingStack(&a_), &uri, nullptr, &publisher->listener);
        RuxUriDestruct(&uri);
        return publication;
    }
    static RuxScipPublication* PublicationOf(RuxPublication* publication)
    {
        return reinterpret_cast<RuxScipPublication*>(reinterpret_cast<char*>(publication) -
                                                     offsetof(RuxScipPublication, interface));
    }
    static bool Registered(RuxScipSignalingStack* stack, uint32_t number)
    {
        RuxScipDialog* dialog = RuxScipSignalingStackFindDialog(stack, number);
        if (dialog)
            RuxScipDialogRemoveReference(dialog);
        return dialog != nullptr;
    }

    PublicationRecorder server_;
};

class ScipRawPublications : public ScipPublications
{
};

// A new publication's expiry: too brief is refused with the minimum, too long is cut, none gets the
// default.
TEST_P(ScipRawPublications, ExpiryIsCheckedAndBounded)
{
    StartRaw();
    const struct
    {
        const char* expire;
        const char* result;
        const char* acknowledged;
        const char* minimum;
    } cases[] = {
        {"<expire>600</expire>", "408", "", "900"},
        {"<expire>10000</expire>", "200", "7200", ""},
        {"", "200", "1800", ""},
        {"<expire>900</expire>", "200", "900", ""},
    };
    uint32_t local = 20;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expire);
        const std::string reply = Open(++local, std::string(c.expire) + kPresence);
        EXPECT_EQ(c.result, Result(reply)) << reply;
        EXPECT_EQ(c.acknowledged, Element(reply, "expire"));
        EXPECT_EQ(c.minimum, Element(reply, "minExpire"));
        // Only an admitted publication stays.
        EXPECT_EQ(std::string(c.result) == "200", Kept(reply));
    }
    EXPECT_EQ(3u, server_.Events().size());
}

// Entity tags are random and change on every admitted publish; only the current one modifies,
// refreshes or removes the publication.
TEST_P(ScipRawPublications, OnlyTheCurrentTagNamesThePublication)
{
    StartRaw();
    const std::string first = Open(31, kPresence);
    ASSERT_EQ("200", Result(first)) << first;
    const std::string tag = Element(first, "etag");
    const std::regex shape("rux-[0-9a-f]{16}");
    EXPECT_TRUE(std::regex_match(tag, shape)) << tag;
    const std::string other = Open(32, kPresence);
    EXPECT_NE(tag, Element(other, "etag"));

    // A wrong tag is refused and changes nothing, a removal included.
    for (const std::string& inner : {"<ifMatch>rux-1</ifMatch>" + std::string(kPresence),
                                     std::string("<ifMatch>rux-1</ifMatch>"),
                                     std::string("<ifMatch>rux-1</ifMatch><expire>0</expire>")})
    {
        SCOPED_TRACE(inner);
        EXPECT_EQ("402", Result(Again(31, first, inner)));
        EXPECT_TRUE(Kept(first));
    }
    // A modification with the tag: the listener hears it, a new tag and the expiry come back.
    const std::string modified = Again(31, first, "<ifMatch>" + tag + "</ifMatch>" + kPresence);
    EXPECT_EQ("200", Result(modified)) << modified;
    const std::string tag2 = Element(modified, "etag");
    EXPECT_TRUE(std::regex_match(tag2, shape));
    EXPECT_NE(tag, tag2);
    EXPECT_EQ("1800", Element(modified, "expire"));
    // The old tag is spent.
    EXPECT_EQ("402", Result(Again(31, first, "<ifMatch>" + tag + "</ifMatch>")));
    // A refresh: a new tag, no expiry, the listener not asked.
    const std::string refreshed = Again(31, first, "<ifMatch>" + tag2 + "</ifMatch>");
    EXPECT_EQ("200", Result(refreshed));
    const std::string tag3 = Element(refreshed, "etag");
    EXPECT_NE(tag2, tag3);
    EXPECT_EQ("", Element(refreshed, "expire"));
    // Removal with the current tag ends it.
    EXPECT_EQ("200", Result(Again(31, first, "<ifMatch>" + tag3 + "</ifMatch><expire>0</expire>")));
    EXPECT_FALSE(Kept(first));
    const std::vector<std::string> expected = {
        "published:scip:alice@example contacts=1", "published:scip:alice@example contacts=1",
        "modified:scip:alice@example contacts=1", "removed:scip:alice@example"};
    EXPECT_EQ(expected, server_.Events());
}

// The listener's answer decides a new publication; one outside its range is a server failure. A
// publish that fits none of the forms is a protocol violation. None of these stays registered.
TEST_P(ScipRawPublications, RefusedPublicationsLeaveTheRegistry)
{
    StartRaw();
    const struct
    {
        uint32_t answer;
        std::string inner;
        const char* result;
    } cases[] = {
        {1, kPresence, "403"},
        {2, kPresence, "500"},
        {3, kPresence, "400"},
        {7, kPresence, "500"},
        {0, "<expire>0</expire>" + std::string(kPresence), "402"},
        {0, "", "402"},
    };
    uint32_t local = 40;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.inner + " " + std::to_string(c.answer));
        server_.answer = c.answer;
        const std::string reply = Open(++local, c.inner);
        EXPECT_EQ(c.result, Result(reply)) << reply;
        EXPECT_EQ("", Element(reply, "etag"));
        EXPECT_FALSE(Kept(reply));
    }
}

TEST_P(ScipRawPublications, PublishWithoutListenerIsNotImplemented)
{
    RuxSignalingStackSetPublicationListener(RuxScipSignalingStackGetSignalingStack(&b_), nullptr);
    StartRaw();
    EXPECT_EQ("501", Result(Open(50, kPresence)));
}

// A's publisher: the first publish is admitted, the next one modifies with the tag it was told,
// and publishing nothing removes it, which ends the publisher without a failure.
TEST_P(ScipPublications, PublisherFollowsTheServersTags)
{
    PublisherRecorder publisher;
    RuxPresenceStatus status;
    RuxPresenceStatusConstruct(&status, RuxAllocatorGetDefault());
    RuxStringAssignCStr(&status.entity, "scip:alice@example");
    ASSERT_NE(nullptr, RuxPresenceStatusAddContact(&status, "c1", true, "scip:alice@host", 1,
                                                   nullptr, 0, 0));
    RuxPublication* publication = CreatePublication(&publisher);
    ASSERT_NE(nullptr, publication);
    RuxScipPublication* scip = PublicationOf(publication);
    auto tag = [&]
    {
        RuxMutexGuard guard(&scip->lock);
        return std::string(RuxStringCStr(&scip->entityTag));
    };

    ASSERT_TRUE(RuxPublicationPublish(publication, &status));
    ASSERT_TRUE(RuxTestWaitFor([&] { return !tag().empty(); }));
    const std::string first = tag();
    {
        RuxMutexGuard guard(&scip->lock);
        EXPECT_EQ(1800u, scip->expire);
    }
    ASSERT_TRUE(RuxPublicationPublish(publication, &status));
    ASSERT_TRUE(RuxTestWaitFor([&] { return tag() != first; }));
    // A refused publish ends its publisher once, with its reason. (Made while the first one lives:
    // B's side of a stream connection goes with the last dialog on it.)
    server_.answer = 1;
    RuxPublication* refused = CreatePublication(&publisher);
    ASSERT_NE(nullptr, refused);
    ASSERT_TRUE(RuxPublicationPublish(refused, &status));
    EXPECT_TRUE(RuxTestWaitFor([&] { return !publisher.Reasons().empty(); }));
    EXPECT_EQ(std::vector<uint32_t>{RUX_PUBLICATION_END_REFUSED_403}, publisher.Reasons());
    EXPECT_FALSE(Registered(&a_, PublicationOf(refused)->dialog.localNumber));
    EXPECT_FALSE(RuxPublicationPublish(refused, &status));
    EXPECT_EQ(1u, publisher.Reasons().size());
    RuxPublicationRemoveReference(refused);

    // Removal ends the first publisher without a failure.
    ASSERT_TRUE(RuxPublicationPublish(publication, nullptr));
    EXPECT_TRUE(RuxTestWaitFor([&] { return server_.Events().size() == 4; }));
    const std::vector<std::string> expected = {
        "published:scip:alice@example contacts=1", "modified:scip:alice@example contacts=1",
        "published:scip:alice@example contacts=1", "removed:scip:alice@example"};
    EXPECT_EQ(expected, server_.Events());
    EXPECT_TRUE(RuxTestWaitFor([&] { return !Registered(&a_, scip->dialog.localNumber); }));
    EXPECT_FALSE(RuxPublicationPublish(publication, &status));
    EXPECT_EQ(1u, publisher.Reasons().size());
    RuxPublicationRemoveReference(publication);
    RuxPresenceStatusDestruct(&status);
}

INSTANTIATE_TEST_SUITE_P(Udp, ScipRawPublications, ::testing::Values(false),
                         [](const auto&) { return "UDP"; });
INSTANTIATE_TEST_SUITE_P(Transports, ScipPublications, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "TCP" : "UDP"; });
}  // namespace
