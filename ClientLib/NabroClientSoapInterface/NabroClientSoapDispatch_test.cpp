// The door of portal requests: what it refuses, the record it builds for each code, the requests
// the core queues itself, the numbered workers and their reaping.
#include "NabroClientSoapDispatch.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "AppNcsoapRecords.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapWorker.h"
#include "PortalStandin.h"
#include "RecordingSoapCore.h"
#include "RuxLogCapture.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "RuxTestFreePort.h"

namespace
{
// Linux lists each thread of the process as one entry in this directory, so the entries are the
// threads alive now. If the directory can't be opened the count is 0. A worker that ended but was
// not joined correctly is what the before and after counts of the concurrent test are meant to
// show.
size_t ThreadCount()
{
    // Names that start with a dot are the directory's own "." and ".." entries, not threads; the
    // comparison adds 0 for them and 1 for a thread's number.
    size_t count = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// Fills a fixed char field of an in-event or of the core. The array's size N is deduced, so the
// longest text that fits is N - 1 characters; a longer one fails the test and writes nothing. The
// fatal assertion only leaves Put, and the calling test goes on with the field unchanged.
template <size_t N>
void Put(char (&field)[N], const std::string& text)
{
    ASSERT_LT(text.size(), N);
    // The extra byte is the terminator, so a shorter text put over a longer one, as the entity
    // rows do with the core's own ID, leaves no tail of the old text readable.
    memcpy(field, text.c_str(), text.size() + 1);
}

// Drops the reply. Tests use it where only the sender's address in the copy matters, or where a
// request must have some sender but its answer isn't looked at.
void RecordingSender(AppLogic*, uint32_t, const void*, size_t) {}

// Finds the recording core from the AppLogic pointer it is given, so a plain function without any
// captured state can still store the reply under the name "Sender" for the test to read.
void Sender(AppLogic* core, uint32_t event, const void* payload, size_t size)
{
    RecordingSoapCore::From(core)->Record("Sender", event, payload, size);
}

// Every test gets its own allocator, log capture and core. The checks at the end therefore cover
// just the blocks of that test, while the sequence numbers run on across tests of the same
// process.
class NabroClientSoapDispatch : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(RuxOsInitialize());
        // The door takes the copy and the record from the core's allocator. Putting the counting
        // one here is what lets the tests count blocks, make allocations fail and find leaks.
        core_.Fields().allocator = allocator_.get();
        core_.Install();
    }
    // Lets held workers be reaped, waits for the blocks and the reaps, and then checks the
    // balance. A test may therefore return early on a failed assertion and still leave no worker
    // running on the core that is about to be destroyed.
    void TearDown() override
    {
        // This must come before the wait: while reaps are held the copies and records stay
        // allocated, and the wait for zero live blocks would run into its time limit.
        core_.HoldReaps(false);
        // A worker may still be between its reply and its reap post: wait for everything freed.
        EXPECT_TRUE(RuxTestWaitFor([&] { return allocator_.liveBlocks() == 0; }));
        // No live blocks does not show by itself that every posted reap was carried out, so the
        // reaps are counted against the posts as well.
        ASSERT_TRUE(core_.WaitForReaped(core_.PostedRequestCopies().size()));
        EXPECT_EQ(allocator_.liveBlocks(), 0u);
        EXPECT_EQ(allocator_.badFrees(), 0u);
    }

    // Passes the exact size of the in-event type, which is the bound the door reads within. A null
    // portal here means the loopback one of the fixture, so a test that wants the door to see null
    // texts has to call the door itself.
    template <typename InEvent>
    void Make(const InEvent& in, const char* portal = nullptr, const char* user = "alice",
              const char* password = "secret", NabroClientSoapSender sender = nullptr)
    {
        // The lambda refers to the in-event by reference. That holds because Hold runs it before
        // returning, and the door has copied what it needs by then, so a worker does not depend on
        // the caller's object.
        Hold(
            [&]
            {
                NabroClientSoapInterfaceMakeSoapRequest(core_.Core(), &in, sizeof in,
                                                        portal ? portal : portal_.c_str(), user,
                                                        password, sender);
            });
    }

    // With records held, a started worker cannot get its context, so it leaves the record as the
    // door built it (the worker allocates nothing before its context).
    template <typename F>
    void Hold(F request)
    {
        // Without held records the request goes straight through and started_ is not touched. The
        // concurrent test relies on this, since its callers run Make from many threads at once.
        if (!holdRecords_)
            return request();
        const size_t live = allocator_.liveBlocks();
        // Two more allocations succeed, which are the door's copy and record; the third, the
        // worker's context, fails. This works only with one request at a time, because a second
        // one would use up the same allowance.
        allocator_.failAfter(2);
        request();
        // Two more live blocks than before mean that the door kept the copy and the record, so a
        // worker exists. A refused request, such as the download with action 9, leaves the count
        // as it was, and waiting for its post would only time out.
        if (allocator_.liveBlocks() >= live + 2)
        {
            // The allocator must go on failing until the worker has posted its reap. If it were
            // restored earlier, the worker could still get its context, run the request and change
            // the record that the test wants to read.
            EXPECT_TRUE(
                RuxTestWaitFor([&] { return core_.PostedRequestCopies().size() > started_; }));
        }
        // Kept for the next call, which waits for one post more than this. With 4 posts so far,
        // the next started request is done when there are 5.
        started_ = core_.PostedRequestCopies().size();
        allocator_.failAfter(-1);
    }
    // Both switches are needed: the failing allocation keeps the worker from changing the record,
    // and the held reap keeps copy and record from being freed while the test reads them. TearDown
    // lets the reaps go.
    void HoldRecords()
    {
        core_.HoldReaps(true);
        holdRecords_ = true;
    }

    // The request the n-th (1-based) posted reap names; reaps must be held.
    const NabroClientSoapRequestCopy* Posted(size_t n)
    {
        // The copy joins the list just after the post is recorded.
        EXPECT_TRUE(RuxTestWaitFor([&] { return core_.PostedRequestCopies().size() >= n; }));
        // Works on a snapshot of the list. The wait above fails the test without leaving the
        // method, so the size is checked again before the index is used.
        const auto copies = core_.PostedRequestCopies();
        if (copies.size() < n)
            return nullptr;
        // Posts stand in the order in which the requests were made, because Hold waits for one
        // worker's post before the next request starts. Posted(1) is therefore the first request
        // of the test, at index 0.
        return static_cast<const NabroClientSoapRequestCopy*>(copies[n - 1]);
    }

    // Declared before core_ and so destroyed after it: members go in reverse order, and the core
    // holds a pointer to this allocator.
    RuxTestAllocator allocator_;
    // Captures from the debug level up, so that the INFO lines the tests count are recorded along
    // with the warnings and errors.
    LogCapture log_{"debug"};
    RecordingSoapCore core_;
    // A loopback port nobody listens on: a request that gets through fails at once.
    const std::string portal_ =
        "http://127.0.0.1:" + std::to_string(RuxTestFreePort()) + "/services/";
    bool holdRecords_ = false;
    // How many reaps had been posted when the last held request ended; used only while records are
    // held.
    size_t started_ = 0;
};

TEST_F(NabroClientSoapDispatch, DoorRefusesWithoutAllocating)
{
    // The disabled switch is tried first with a plain search. Its warning carries the number 12 of
    // the request, and the empty allocation list shows that the refusal comes before the copy is
    // made.
    core_.Fields().soapInterfaceDisabled = true;
    Make(NabroClientPrivateSoapInEvent{NABRO_CLIENT_PRIVATE_SOAP_SEARCH, 1});
    EXPECT_EQ(log_.Count(RUX_LOG_WARNING,
                         "SOAP interface to NabroPortal is disabled. Ignoring SOAP request 12"),
              1u);
    EXPECT_TRUE(allocator_.sizes().empty());
    core_.Fields().soapInterfaceDisabled = false;

    const uint32_t conferenceOnly[] = {33, 35, 36, 37, 38, 52, 64, 65, 66,
                                       67, 68, 71, 76, 77, 78, 79, 80};
    // States 5 and 7 are the neighbours of 6, the one state that lets these codes run. A check
    // written as "at least" or "at most" 6 would let one of them through and fail here.
    for (uint32_t state : {0u, 5u, 7u})
    {
        core_.Fields().applicationState = state;
        for (uint32_t code : conferenceOnly)
        {
            Make(NabroClientPrivateSoapInEvent{code, 1});
            // The text holds both the code and the state, so each of the 3 x 17 = 51 combinations
            // has a line of its own and must appear exactly once.
            EXPECT_EQ(log_.Count(RUX_LOG_WARNING,
                                 "Soap request " + std::to_string(code) +
                                     " is allowed only in connected state. Current state is " +
                                     std::to_string(state)),
                      1u)
                << code;
        }
    }
    EXPECT_TRUE(allocator_.sizes().empty());
    // From here the check function is asked directly instead of through the door, so that an
    // allowed code starts no worker and the allocation list stays empty.
    core_.Fields().applicationState = 6;
    for (uint32_t code : conferenceOnly)
        EXPECT_FALSE(IsPortalInterfaceInvalidInCurrentState(core_.Core(), code)) << code;
    EXPECT_EQ(log_.CountContaining(RUX_LOG_WARNING, "Current state is 6"), 0u);
    // Every other code runs in every state.
    core_.Fields().applicationState = 0;
    // The range goes one past either end of the codes, 0 and 82, to show that a number without a
    // request is not taken for a conference request; the door turns it down later for having no
    // row.
    for (uint32_t code = 0; code <= 82; ++code)
    {
        if (std::find(std::begin(conferenceOnly), std::end(conferenceOnly), code) ==
            std::end(conferenceOnly))
        {
            EXPECT_FALSE(IsPortalInterfaceInvalidInCurrentState(core_.Core(), code)) << code;
        }
    }

    // Codes 34 and 39 have names in the enum but the door has no row for them, so they end like 0
    // and 82. The code is logged as a signed number: 0xffffffff appears as -1, hence the cast in
    // the expected text.
    for (uint32_t code : {0u, 34u, 39u, 82u, 0xffffffffu})
    {
        Make(NabroClientPrivateSoapInEvent{code, 1});
        EXPECT_EQ(log_.Count(RUX_LOG_INFO, "Make Soap request for " +
                                               std::to_string(static_cast<int>(code)) +
                                               " is not handled"),
                  1u);
    }
    // A record too short for its head is not read.
    const uint32_t shortRecord = NABRO_CLIENT_PRIVATE_SOAP_SEARCH;
    // The 4 bytes hold a valid code, 12, but no requestId. The door must go by the size it is
    // given and stop, although the code alone would name a request it can run.
    NabroClientSoapInterfaceMakeSoapRequest(core_.Core(), &shortRecord, sizeof shortRecord, nullptr,
                                            nullptr, nullptr, nullptr);
    EXPECT_TRUE(allocator_.sizes().empty());
    EXPECT_EQ(core_.CallCount("SendEventSoapDestructThread"), 0u);
}

TEST_F(NabroClientSoapDispatch, RecordsTakeEachFieldFromItsSourceWithinItsBound)
{
    HoldRecords();
    core_.Fields().authToken = "stored-token";
    core_.Fields().userName = "core-user";
    Put(core_.Fields().selfAccount.entityID, "self-42");
    const std::string longText(300, 'q');
    // Number of the last started request. Each Make that starts a worker must be matched by one
    // step of n, or all later reads look at the wrong record.
    size_t n = 0;

    // Searches: the query cut at 127, the limit at 10, flags made 0 or 1.
    for (uint32_t code : {12u, 16u, 17u})
    {
        NabroClientPrivateSoapInEventSearch in{};
        in.head = {code, 700 + code};
        in.start = 3;
        // 25 shows the cap, as the record gets 10; 4 lies under it and must arrive unchanged.
        in.limit = code == 12 ? 25 : 4;
        // Any value but 0 counts as set: 2 becomes 1 in the record, while descending, left at 0,
        // stays 0.
        in.sortByExtension = 2;
        Put(in.query, longText);
        Make(in);
        const auto* copy = Posted(++n);
        ASSERT_NE(copy, nullptr);
        ASSERT_EQ(copy->recordSize, sizeof(AppNcsoapSearchRecord));
        const auto* r = static_cast<const AppNcsoapSearchRecord*>(copy->record);
        EXPECT_EQ(r->head.requestCode, code);
        EXPECT_EQ(r->head.requestId, 700 + code);
        EXPECT_EQ(r->head.pluginResult, 0u);
        EXPECT_EQ(r->head.httpStatus, 200u);
        EXPECT_EQ(r->start, 3);
        EXPECT_EQ(r->limit, code == 12 ? 10 : 4);
        EXPECT_EQ(r->sortByExtension, 1);
        EXPECT_EQ(r->descending, 0);
        // Of the 300 characters 127 remain, followed by the terminator.
        EXPECT_EQ(std::string(r->query), longText.substr(0, 127));
        EXPECT_EQ(r->resultCode, 1001);
        EXPECT_EQ(copy->portalAddress, portal_);
        EXPECT_STREQ(copy->userName, "alice");
        EXPECT_STREQ(copy->password, "secret");
        EXPECT_EQ(copy->core, core_.Core());
    }

    // Entity searches, with and without a filter; code 14 runs as 13 over the user's own ID.
    struct EntityRow
    {
        uint32_t code;
        uint8_t filter;
        const char* selfId;
        int32_t start, limit, sort, descending;
        const char* entityID;
        const char* query;
    };
    // The in-event is the same for all rows: start 5, limit 25, sort 1, descending 9, query "bob".
    // With a filter these arrive as 5, 10, 1, 1 and "bob". Without one they are ignored, and the
    // defaults differ by code: 13 gets limit 10 and sort 0, 14 gets limit 0 and sort 1. The last
    // row has no ID of its own and still starts a worker, with an empty entityID.
    const EntityRow entityRows[] = {
        {13, 1, "self-42", 5, 10, 1, 1, "entity-7", "bob"},
        {13, 0, "self-42", 0, 10, 0, 0, "entity-7", ""},
        {14, 0, "self-42", 0, 0, 1, 0, "self-42", ""},
        {14, 1, "self-42", 5, 10, 1, 1, "self-42", "bob"},
        {14, 0, "", 0, 0, 1, 0, "", ""},
    };
    for (const EntityRow& row : entityRows)
    {
        SCOPED_TRACE(testing::Message() << row.code << "/" << int(row.filter));
        // Set anew for each row, since the door reads the user's own ID at the moment of the
        // request.
        Put(core_.Fields().selfAccount.entityID, row.selfId);
        NabroClientPrivateSoapInEventEntitySearch in{};
        in.head = {row.code, 42};
        Put(in.entityID, "entity-7");
        in.filter = row.filter;
        in.start = 5;
        in.limit = 25;
        in.sortByExtension = 1;
        in.descending = 9;
        Put(in.query, "bob");
        Make(in);
        const auto* copy = Posted(++n);
        ASSERT_NE(copy, nullptr);
        const auto* r = static_cast<const AppNcsoapEntitySearchRecord*>(copy->record);
        // The copy's code changes to 13 together with the record's, so a requester that sent 14
        // has to expect its reply under 13.
        EXPECT_EQ(copy->requestCode, 13u);
        EXPECT_EQ(r->head.requestCode, 13u);
        EXPECT_EQ(r->filterPresent, row.filter);
        EXPECT_EQ(r->start, row.start);
        EXPECT_EQ(r->limit, row.limit);
        EXPECT_EQ(r->sortByExtension, row.sort);
        EXPECT_EQ(r->descending, row.descending);
        EXPECT_STREQ(r->entityID, row.entityID);
        EXPECT_STREQ(r->query, row.query);
        EXPECT_EQ(r->resultCode, 1001);
    }
    // Only the last row has an empty ID of its own, so the line appears once for the five
    // requests.
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "SearchByMyEntityId is not valid when entityID is null"),
              1u);

    // One ID, cut at 128.
    for (uint32_t code : {15u, 21u, 22u, 26u, 28u})
    {
        NabroClientPrivateSoapInEventEntityId in{};
        in.head = {code, 9};
        Put(in.entityID, std::string(200, 'e'));
        Make(in);
        const auto* copy = Posted(++n);
        ASSERT_NE(copy, nullptr);
        // Code 15 has a record type of its own while the other four share one. The cast has to
        // follow the code, because the ID need not lie at the same place in both.
        const char* id = code == 15
                             ? static_cast<const AppNcsoapGetEntityRecord*>(copy->record)->entityID
                             : static_cast<const AppNcsoapEntityIdRecord*>(copy->record)->entityID;
        EXPECT_EQ(std::string(id), std::string(128, 'e')) << code;
    }

    // Room and PIN; the current room's forms take only the PIN.
    for (uint32_t code : {27u, 29u, 30u, 31u, 32u})
    {
        NabroClientPrivateSoapInEventRoomPin in{};
        in.head = {code, 11};
        Put(in.roomID, "room-1");
        // 20 digits go in and 16 arrive, for the current room's forms as well as for those that
        // name a room.
        Put(in.PIN, std::string(20, '7'));
        Make(in);
        const auto* copy = Posted(++n);
        ASSERT_NE(copy, nullptr);
        const auto* r = static_cast<const AppNcsoapRoomPinRecord*>(copy->record);
        // The in-event names "room-1" for all five codes. For 29 and 31 the door must leave it
        // out, so a room named by mistake does not reach the record.
        EXPECT_STREQ(r->roomID, code == 29 || code == 31 ? "" : "room-1") << code;
        EXPECT_EQ(std::string(r->PIN), std::string(16, '7')) << code;
        EXPECT_EQ(r->resultCode, 1001);
    }

    // Sign-in: its texts cut at their fields, client types above 10 made 6; it sets its own
    // results, as does the start of my conference.
    for (uint32_t clientType : {8u, 12u})
    {
        // Client type 8 lies within 0 to 10 and is kept; 12 lies above it and becomes the default
        // 6. The portal and password texts of 300 characters are cut at 256.
        NabroClientPrivateSoapInEventLogIn in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_LOGIN, 3};
        Put(in.portal, std::string(300, 'p'));
        Put(in.userName, "carol");
        Put(in.password, std::string(300, 'w'));
        in.clientType = clientType;
        Make(in);
        const auto* copy = Posted(++n);
        ASSERT_NE(copy, nullptr);
        const auto* r = static_cast<const AppNcsoapLogInRecord*>(copy->record);
        EXPECT_EQ(r->clientType, clientType == 8 ? 8 : 6);
        EXPECT_EQ(std::string(r->portalAddress), std::string(256, 'p'));
        EXPECT_EQ(std::string(r->password), std::string(256, 'w'));
        EXPECT_STREQ(r->userName, "carol");
    }
    {
        NabroClientPrivateSoapInEventStartMyConference in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_START_MY_CONFERENCE, 4};
        Put(in.referenceNumber, std::string(100, 'r'));
        Make(in);
        const auto* copy = Posted(++n);
        ASSERT_NE(copy, nullptr);
        const auto* r = static_cast<const AppNcsoapStartMyConferenceRecord*>(copy->record);
        EXPECT_EQ(std::string(r->referenceNumber), std::string(63, 'r'));
        EXPECT_EQ(r->resultCode, 0);
    }

    // The log-out takes the credentials stored when it is asked.
    Make(NabroClientPrivateSoapInEvent{NABRO_CLIENT_PRIVATE_SOAP_LOGOUT, 5});
    {
        const auto* copy = Posted(++n);
        ASSERT_NE(copy, nullptr);
        const auto* r = static_cast<const AppNcsoapLogOutRecord*>(copy->record);
        EXPECT_STREQ(r->authToken, "stored-token");
        // Make passes "alice" as the user, but the record must hold the name from the core's
        // fields. Because the values are copied when the request is made, a later change in the
        // core does not alter which session is logged out.
        EXPECT_STREQ(r->userName, "core-user");
        EXPECT_EQ(r->resultCode, 1001);
    }

    for (uint32_t code : {54u, 55u})
    {
        Make(NabroClientPrivateSoapInEvent{code, 6});
        const auto* copy = Posted(++n);
        ASSERT_NE(copy, nullptr);
        const auto* r = static_cast<const AppNcsoapPortalFeaturesRecord*>(copy->record);
        // Both codes share one record type, and only this flag tells the anonymous form, 55, from
        // the signed-in one.
        EXPECT_EQ(r->guest, code == 55 ? 1 : 0);
        EXPECT_EQ(r->resultCode, 1001);
    }
    Make(NabroClientPrivateSoapInEvent{NABRO_CLIENT_PRIVATE_SOAP_MY_ACCOUNT, 7});
    Make(NabroClientPrivateSoapInEvent{NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX, 8});
    // Two requests were made without reading either, so n moves by two; waiting for the later post
    // covers the earlier one too.
    n += 2;
    ASSERT_NE(Posted(n), nullptr);
    const auto copies = core_.PostedRequestCopies();
    // Goes over all 26 requests made so far, since pluginResult 0 and httpStatus 200 are the
    // starting values for every code here, also for those whose loops above did not check them.
    for (const void* c : copies)
    {
        const auto* copy = static_cast<const NabroClientSoapRequestCopy*>(c);
        const auto* head = static_cast<const AppNcsoapRequestHead*>(copy->record);
        if (copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_MY_ACCOUNT)
        {
            EXPECT_EQ(static_cast<const AppNcsoapMyAccountRecord*>(copy->record)->resultCode, 1001);
        }
        if (copy->requestCode == NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_PREFIX)
        {
            EXPECT_EQ(static_cast<const AppNcsoapPortalPrefixRecord*>(copy->record)->resultCode,
                      1001);
        }
        EXPECT_EQ(head->pluginResult, 0u);
        EXPECT_EQ(head->httpStatus, 200u);
    }
    // A short in-event reads as zero-filled, never past its end.
    const NabroClientPrivateSoapInEvent head{NABRO_CLIENT_PRIVATE_SOAP_SEARCH, 1};
    // Calls the door directly because Make would replace the null portal. The size covers the head
    // alone, so the limit and the query must read as zero, and the null texts must become empty
    // strings in the copy.
    Hold(
        [&]
        {
            NabroClientSoapInterfaceMakeSoapRequest(core_.Core(), &head, sizeof head, nullptr,
                                                    nullptr, nullptr, nullptr);
        });
    const auto* copy = Posted(++n);
    ASSERT_NE(copy, nullptr);
    const auto* r = static_cast<const AppNcsoapSearchRecord*>(copy->record);
    EXPECT_EQ(r->limit, 0);
    EXPECT_STREQ(r->query, "");
    EXPECT_STREQ(copy->portalAddress, "");
}

// The copy keeps its record without a type, so the size is compared before the cast. This notices
// a test that reads a record as the wrong type, unless the two types happen to have the same size.
template <typename Record>
const Record* RecordOf(const NabroClientSoapRequestCopy* copy)
{
    EXPECT_EQ(copy->recordSize, sizeof(Record));
    return static_cast<const Record*>(copy->record);
}

// The resultCode every row starts with: 1001, except where the operation sets it itself.
TEST_F(NabroClientSoapDispatch, RecordsOfTheOperationRows)
{
    HoldRecords();
    // State 6 lets the conference requests through; otherwise the door would refuse them and the
    // loop over all codes would wait for posts that don't come.
    core_.Fields().applicationState = 6;
    // Above 10 on purpose: a record that takes its client type from the core must show 6, which
    // proves that the value was mapped and not just copied.
    core_.Fields().clientType = 12;
    core_.Fields().pak2Used = 1;
    core_.Fields().guestId = 77;
    core_.Fields().guestUserName = "guest-name";
    Put(core_.Fields().selfAccount.entityID, "self-42");
    size_t n = 0;
    // Steps n and fetches in one go, so it has to be called exactly once for each request that
    // starts a worker and not at all for one that is dropped.
    auto next = [&]
    {
        const NabroClientSoapRequestCopy* copy = Posted(++n);
        EXPECT_NE(copy, nullptr);
        return copy;
    };

    // Client version: the portal argument, or for a guest the in-event's portal first.
    for (uint32_t code : {1u, 60u})
        for (const char* portal : {"", "guest.portal"})
        {
            NabroClientPrivateSoapInEventClientVersion in{};
            in.head = {code, 1};
            in.echoFlag = 5;
            in.clientType = 12;
            Put(in.portal, portal);
            Make(in, "arg.portal");
            const auto* r = RecordOf<AppNcsoapClientVersionRecord>(next());
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->clientType, 6);
            EXPECT_EQ(r->echoFlag, 1);
            // Code 1 ignores a portal named in the in-event and takes the argument. Code 60
            // prefers the in-event's portal and falls back to the argument when that is empty.
            EXPECT_STREQ(r->portalAddress, code == 60 && portal[0] ? portal : "arg.portal");
        }

    // Downloads by action; action 9 is dropped without a worker.
    char path[] = "/tmp/portal-dispatch-download-XXXXXX";
    // Creates an empty file to get a path that surely exists and can be written; it is closed at
    // once, because the door opens the path itself.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    struct DownloadRow
    {
        uint32_t action;
        std::string target;
        int32_t state;
        uint8_t ownsFile;
        bool opened;
    };
    // Actions 1 and 4 need no file and start in the state of the same number. Action 6 opens its
    // target while the record is built: success gives state 1 and an open file, failure gives
    // state 5 and no file. A failed open still starts a worker, and ownsFile is 1 in both cases.
    const DownloadRow downloads[] = {
        {1, "", 1, 0, false},
        {4, "", 4, 0, false},
        {6, path, 1, 1, true},
        {6, "/nonexistent-dir/x/file", 5, 1, false},
    };
    for (const DownloadRow& row : downloads)
    {
        NabroClientPrivateSoapInEventFileDownload in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_FILE_DOWNLOAD, 2};
        in.action = row.action;
        Put(in.url, std::string(1000, 'u'));
        // Put takes char arrays only, so the path is assigned element by element; the zeroed
        // in-event supplies the terminator.
        for (size_t i = 0; i < row.target.size(); ++i) in.targetPath[i] = row.target[i];
        Make(in);
        const auto* copy = next();
        const auto* r = RecordOf<AppNcsoapFileDownloadRecord>(copy);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->downloadState, row.state) << row.action;
        EXPECT_EQ(r->ownsFile, row.ownsFile) << row.action;
        EXPECT_EQ(r->file != nullptr, row.opened) << row.action;
        EXPECT_EQ(strlen(r->url), 935u);
        // The worker got no context and did not use the file, so the test closes it. The pointer
        // is then cleared in the record so that nothing can close the same file again when the
        // request is reaped.
        if (r->file)
            fclose(r->file);
        const_cast<AppNcsoapFileDownloadRecord*>(r)->file = nullptr;
    }
    unlink(path);
    EXPECT_EQ(log_.Count(RUX_LOG_INFO, "create for download file succeeded"), 1u);
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR, "create for download file failed"), 1u);
    {
        NabroClientPrivateSoapInEventFileDownload in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_FILE_DOWNLOAD, 2};
        in.action = 9;
        const size_t before = allocator_.sizes().size();
        Make(in);
        // The list of sizes keeps every allocation ever made, while liveBlocks counts those not
        // freed. Two more sizes with an unchanged live count mean the blocks were taken and given
        // back.
        EXPECT_EQ(allocator_.sizes().size(), before + 2);  // copy and record, both freed
        // Each held request keeps two blocks. With 4 client version requests and 4 downloads
        // before it, n is 8 and 16 blocks are live; the dropped request adds none.
        EXPECT_EQ(allocator_.liveBlocks(), n * 2);
    }

    // Direct calls by kind; by name always invite type 1.
    struct CallRow
    {
        uint32_t code, kind;
        const char* entity;
        int32_t inviteType;
        const char* entityID;
        const char* invite;
    };
    // Every in-event carries the invite "sip:bob" and a display name. Kinds 1 and 3 use the
    // entity; kind 3 without an entity falls back to the invite text; kind 5 becomes invite type 2
    // with neither. By name, only the display name is passed on, and the entity is left out.
    const CallRow calls[] = {
        {18, 1, "ent-1", 1, "ent-1", ""}, {18, 3, "ent-1", 3, "ent-1", ""},
        {18, 3, "", 3, "", "sip:bob"},    {18, 5, "ent-1", 2, "", ""},
        {19, 0, "ent-1", 1, "", ""},
    };
    for (const CallRow& row : calls)
    {
        NabroClientPrivateSoapInEventDirectCall in{};
        in.head = {row.code, 3};
        in.kind = row.kind;
        Put(in.entityID, row.entity);
        Put(in.invite, "sip:bob");
        Put(in.displayName, "Bob Smith");
        Make(in);
        const auto* r = RecordOf<AppNcsoapDirectCallRecord>(next());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->inviteType, row.inviteType) << row.kind;
        EXPECT_STREQ(r->entityID, row.entityID) << row.kind;
        EXPECT_STREQ(r->invite, row.invite) << row.kind;
        EXPECT_STREQ(r->displayName, row.code == 19 ? "Bob Smith" : "");
        EXPECT_EQ(r->resultCode, 1001);
    }

    // The invitation content names a room only when it is not the user's own.
    for (const char* id : {"room-9", "self-42", ""})
    {
        NabroClientPrivateSoapInEventEntityId in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_GET_INVITE_CONTENT, 4};
        Put(in.entityID, id);
        Make(in);
        const auto* r = RecordOf<AppNcsoapInviteContentRecord>(next());
        ASSERT_NE(r, nullptr);
        // "self-42" is the user's own ID, so it is treated like an empty one and the record's
        // roomID stays empty; only "room-9" gets through.
        EXPECT_STREQ(r->roomID, std::string(id) == "room-9" ? "room-9" : "") << id;
    }

    // A guest link takes the portal argument when it names none.
    for (const char* portal : {"", "link.portal"})
    {
        NabroClientPrivateSoapInEventRoomKey in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_GUEST_LINK, 5};
        Put(in.portal, portal);
        Put(in.roomKey, "key");
        // Of the 50 characters 39 arrive, plus the terminator.
        Put(in.requestLocationTag, std::string(50, 't'));
        in.clientType = 8;
        Make(in, "arg.portal");
        const auto* r = RecordOf<AppNcsoapGuestLogInRecord>(next());
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->portalAddress, portal[0] ? portal : "arg.portal");
        EXPECT_EQ(std::string(r->requestLocationTag), std::string(39, 't'));
        EXPECT_EQ(r->clientType, 8);
        EXPECT_EQ(r->resultCode, 0);
    }

    // Endpoint details take requestId from the third word; the link the core's client type.
    {
        NabroClientPrivateSoapInEventEndpointDetails in{};
        in.requestCode = NABRO_CLIENT_PRIVATE_SOAP_SET_ENDPOINT_DETAILS;
        // A different number in the second word: reading requestId from its usual place would give
        // 111 instead of 222.
        in.reserved = 111;
        in.requestId = 222;
        Put(in.EID, "eid-1");
        Make(in);
        const auto* r = RecordOf<AppNcsoapEndpointDetailsRecord>(next());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->head.requestId, 222u);
        EXPECT_STREQ(r->EID, "eid-1");
        EXPECT_EQ(r->guestID, 77);
        // The in-event has no model or application name; the door fills them in. Their text
        // depends on the machine, so only their presence is checked.
        EXPECT_NE(r->deviceModel[0], '\0');
        EXPECT_NE(r->applicationName[0], '\0');
        EXPECT_EQ(r->resultCode, 1001);
    }
    {
        NabroClientPrivateSoapInEventLinkEndpoint in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_LINK_ENDPOINT, 6};
        Put(in.EID, std::string(300, 'e'));
        Make(in);
        const auto* r = RecordOf<AppNcsoapLinkEndpointRecord>(next());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r->EID), std::string(255, 'e'));
        EXPECT_EQ(r->clientType, 6);
        EXPECT_EQ(r->pak2Used, 1);
    }

    // Media control keeps requestId ahead of the results.
    for (uint32_t code : {35u, 36u, 37u, 38u})
    {
        NabroClientPrivateSoapInEventParticipant in{};
        in.head = {code, 333};
        Put(in.conferenceID, "conf");
        Put(in.participantID, "part");
        Make(in);
        const auto* r = RecordOf<AppNcsoapVideoRecord>(next());
        ASSERT_NE(r, nullptr);
        // The fields are read through this record's own type. Read as the common head, requestId
        // would be taken for a result, so code that handles records of any kind must ask for the
        // requestId by code.
        EXPECT_EQ(r->requestCode, code);
        EXPECT_EQ(r->requestId, 333u);
        EXPECT_EQ(r->pluginResult, 0u);
        EXPECT_EQ(r->httpStatus, 200u);
        EXPECT_STREQ(r->participantID, "part");
        EXPECT_EQ(r->resultCode, 1001);
    }

    // The recorder lookup asks for one participant; the hand carries the guest's identity.
    {
        NabroClientPrivateSoapInEventParticipants in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_GET_RECORDING_ID, 7};
        Put(in.conferenceID, "conf");
        // Start 4 and limit 9 are there to be ignored: the lookup uses 0 and 1 whatever the
        // requester asks for.
        in.start = 4;
        in.limit = 9;
        Make(in);
        const auto* r = RecordOf<AppNcsoapParticipantsRecord>(next());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->start, 0);
        EXPECT_EQ(r->limit, 1);
        EXPECT_STREQ(r->conferenceID, "conf");
    }
    {
        NabroClientPrivateSoapInEventConferenceControl in{};
        in.head = {NABRO_CLIENT_PRIVATE_SOAP_LECTURE_CLEAR_RAISE_HAND, 8};
        in.flag = 1;
        Make(in);
        const auto* r = RecordOf<AppNcsoapHandRecord>(next());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->raise, 1);
        EXPECT_EQ(r->guestID, 77);
        EXPECT_STREQ(r->userName, "guest-name");
    }

    // Every code of 1 to 81 with a row: resultCode 1001 unless it sets its own.
    const std::set<uint32_t> ownResult = {1, 2, 4, 7, 8, 57, 58, 60, 61, 62, 63, 64};
    // 3 has no name in the enum, 34 and 39 have no row, and 14 runs under the code 13, so the
    // check that the copy keeps its code could not hold for it.
    const std::set<uint32_t> noRow = {3, 14, 34, 39};
    for (uint32_t code = 1; code <= 81; ++code)
    {
        if (noRow.count(code))
            continue;
        // One in-event type serves all codes, because only its head is filled and the rest reads
        // as zeros in any layout.
        NabroClientPrivateSoapInEventRecording in{};
        in.head = {code, 9};
        if (code == NABRO_CLIENT_PRIVATE_SOAP_FILE_DOWNLOAD)
            continue;  // its action decides
        Make(in);
        const auto* copy = next();
        ASSERT_NE(copy, nullptr) << code;
        EXPECT_EQ(copy->requestCode, code);
        // The first word is the code, the second the sequence number in every layout.
        const auto* words = static_cast<const uint32_t*>(copy->record);
        EXPECT_EQ(words[0], code);
        EXPECT_NE(words[1], 0u);
        if (!ownResult.count(code))
        {
            // The record is zeroed apart from its head and what the in-event gave (nothing here),
            // so a 1001 past the head is the initial resultCode.
            const auto* bytes = static_cast<const uint8_t*>(copy->record);
            bool found = false;
            // The search starts behind the five words of the head, 20 bytes, because the sequence
            // number among them could itself be 1001. It goes in steps of 4, the alignment of an
            // int32_t, and stops while a full value still fits into the record.
            for (size_t offset = 20; offset + 4 <= copy->recordSize && !found; offset += 4)
            {
                int32_t value;
                memcpy(&value, bytes + offset, sizeof value);
                found = value == 1001;
            }
            EXPECT_TRUE(found) << code;
        }
    }
    // The door logs this text for a code without a row, so no such line means that each code tried
    // above was known to it.
    EXPECT_EQ(log_.CountContaining(RUX_LOG_INFO, "Make Soap request for"), 0u);
}

TEST_F(NabroClientSoapDispatch, QueueingFunctionsPassTheirRequest)
{
    HoldRecords();
    NabroClientPrivateSoapInEventStartMyConference start{};
    start.head.requestId = 31;
    Put(start.referenceNumber, "ref-9");

    struct QueueRow
    {
        const char* name;
        // The queueing functions have different parameters. Lambdas without captures turn into
        // plain function pointers, which gives all rows one form; each lambda uses just the
        // arguments its function needs.
        void (*queue)(AppLogic*, const NabroClientPrivateSoapInEventStartMyConference*,
                      NabroClientSoapSender);
        uint32_t code;
        uint32_t requestId;
        const char* text;  // the record's reference number, room ID or nothing
        const char* PIN;
    };
    const QueueRow rows[] = {
        {"start with request",
         [](AppLogic* c, const NabroClientPrivateSoapInEventStartMyConference* s,
            NabroClientSoapSender f)
         { NabroClientPrivateSoapStartMyConference(c, s, "P", "U", "W", f); },
         7, 31, "ref-9", nullptr},
        {"start without request",
         [](AppLogic* c, const NabroClientPrivateSoapInEventStartMyConference*,
            NabroClientSoapSender f)
         { NabroClientPrivateSoapStartMyConference(c, nullptr, "P", "U", "W", f); },
         7, 0, "", nullptr},
        {"my account",
         [](AppLogic* c, const NabroClientPrivateSoapInEventStartMyConference*,
            NabroClientSoapSender f) { NabroClientPrivateSoapMyAccount(c, "P", "U", "W", f); },
         20, 0, nullptr, nullptr},
        {"portal prefix",
         [](AppLogic* c, const NabroClientPrivateSoapInEventStartMyConference*,
            NabroClientSoapSender f)
         { NabroClientPrivateSoapGetPortalPrefix(c, "P", "U", "W", f); },
         70, 0, nullptr, nullptr},
        {"portal features",
         [](AppLogic* c, const NabroClientPrivateSoapInEventStartMyConference*,
            NabroClientSoapSender f)
         { NabroClientPrivateSoapGetPortalFeatures(c, "P", "U", "W", f); },
         54, 0, nullptr, nullptr},
        {"lock room",
         [](AppLogic* c, const NabroClientPrivateSoapInEventStartMyConference*,
            NabroClientSoapSender f)
         { NabroClientPrivateSoapLockRoom(c, 51, "room-3", "1234", "P", "U", "W", f); },
         30, 51, "room-3", "1234"},
        {"unlock room",
         [](AppLogic* c, const NabroClientPrivateSoapInEventStartMyConference*,
            NabroClientSoapSender f)
         { NabroClientPrivateSoapUnlockRoom(c, 52, "room-4", "5678", "P", "U", "W", f); },
         32, 52, "room-4", "5678"},
        {"lock current room",
         [](AppLogic* c, const NabroClientPrivateSoapInEventStartMyConference*,
            NabroClientSoapSender f)
         { NabroClientPrivateSoapLockCurrentRoom(c, 53, "1111", "P", "U", "W", f); },
         29, 53, "", "1111"},
        {"unlock current room",
         [](AppLogic* c, const NabroClientPrivateSoapInEventStartMyConference*,
            NabroClientSoapSender f)
         { NabroClientPrivateSoapUnlockCurrentRoom(c, 54, "2222", "P", "U", "W", f); },
         31, 54, "", "2222"},
    };
    size_t n = 0;
    for (const QueueRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // The casts give null and the function one common type, which the list needs. Each of the
        // 9 rows is thus queued twice, making 18 requests, and the copy must hold the very sender
        // passed in.
        for (NabroClientSoapSender sender : {static_cast<NabroClientSoapSender>(nullptr),
                                             static_cast<NabroClientSoapSender>(RecordingSender)})
        {
            Hold([&] { row.queue(core_.Core(), &start, sender); });
            const auto* copy = Posted(++n);
            ASSERT_NE(copy, nullptr);
            const auto* head = static_cast<const AppNcsoapRequestHead*>(copy->record);
            EXPECT_EQ(copy->requestCode, row.code);
            EXPECT_EQ(head->requestCode, row.code);
            EXPECT_EQ(head->requestId, row.requestId);
            EXPECT_STREQ(copy->portalAddress, "P");
            EXPECT_STREQ(copy->userName, "U");
            EXPECT_STREQ(copy->password, "W");
            EXPECT_EQ(copy->sender, sender);
            // Only the record of code 7 has a reference number. The row without a start request
            // expects an empty one, and 0 as its requestId.
            if (row.code == 7)
            {
                EXPECT_STREQ(static_cast<const AppNcsoapStartMyConferenceRecord*>(copy->record)
                                 ->referenceNumber,
                             row.text);
            }
            // A PIN in the row marks the four room requests; for the other rows the record is not
            // a room record and must not be read as one.
            if (row.PIN)
            {
                const auto* r = static_cast<const AppNcsoapRoomPinRecord*>(copy->record);
                EXPECT_STREQ(r->roomID, row.text);
                EXPECT_STREQ(r->PIN, row.PIN);
            }
        }
    }
}

// The token request names the signed-in user; link and details the core's endpoint.
TEST_F(NabroClientSoapDispatch, QueueingFunctionsTakeTheCoresValues)
{
    // The requests are read only after all three have been made, so their copies and records have
    // to stay until then.
    HoldRecords();
    core_.Fields().userName = "core-user";
    core_.Fields().endpointIdentifier = "endpoint-77";
    Hold(
        [&]
        { NabroClientPrivateSoapGenerateAuthToken(core_.Core(), "P", "U", "W", RecordingSender); });
    Hold([&] { NabroClientPrivateSoapLinkEndpoint(core_.Core(), "P", "U", "W", nullptr); });
    Hold([&] { NabroClientPrivateSoapSetEndpointDetails(core_.Core(), "P", "U", "W", nullptr); });
    const auto* token = RecordOf<AppNcsoapAuthTokenRecord>(Posted(1));
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->head.requestCode, 53u);
    EXPECT_EQ(token->validityTime, 0);
    // The user passed as an argument is "U", yet the record names the core's user; the argument
    // serves only as the copy's sign-in name.
    EXPECT_STREQ(token->endpointID, "core-user");
    EXPECT_EQ(Posted(1)->sender, RecordingSender);
    const auto* link = RecordOf<AppNcsoapLinkEndpointRecord>(Posted(2));
    ASSERT_NE(link, nullptr);
    EXPECT_STREQ(link->EID, "endpoint-77");
    const auto* details = RecordOf<AppNcsoapEndpointDetailsRecord>(Posted(3));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->head.requestCode, 72u);
    EXPECT_STREQ(details->EID, "endpoint-77");
    EXPECT_STREQ(Posted(3)->portalAddress, "P");
}

TEST_F(NabroClientSoapDispatch, ConcurrentRequestsTakeConsecutiveNumbersAndAreReapedOnce)
{
    const size_t threadsBefore = ThreadCount();
    // The counter belongs to the process and not to a core, so earlier tests may have moved it.
    // The test compares only differences from this value.
    const uint32_t base = NabroClientPrivateSoapLastSequenceNumber();
    // With a token and a user name the workers get past the credentials check and run on to their
    // network attempt, instead of all ending at the first refusal.
    core_.Fields().authToken = "stored-token";
    core_.Fields().userName = "core-user";
    constexpr size_t kRequests = 32;
    std::vector<std::thread> callers;
    for (size_t i = 0; i < kRequests; ++i)
        callers.emplace_back(
            [&, i]
            {
                NabroClientPrivateSoapInEventSearch in{};
                // Odd numbers send searches and even ones feature requests, so different rows of
                // the door run side by side. A sender goes with 1, 5, 9 and so on, which is 8 of
                // the 32.
                in.head = {i % 2 ? NABRO_CLIENT_PRIVATE_SOAP_SEARCH
                                 : NABRO_CLIENT_PRIVATE_SOAP_GET_PORTAL_FEATURES,
                           static_cast<uint32_t>(i)};
                Make(in, "portal.example", "alice", "secret",
                     i % 4 == 1 ? RecordingSender : nullptr);
            });
    for (auto& caller : callers) caller.join();
    ASSERT_TRUE(core_.WaitForReaped(kRequests));
    EXPECT_EQ(core_.CallCount("SendEventSoapDestructThread"), kRequests);
    // A set drops duplicates. Since 32 calls must yield exactly the 32 expected names, a number
    // given out twice or skipped would show; with a base of 5 the names end in 6 to 37.
    std::set<std::string> names;
    for (const auto& call : core_.Calls("SendEventSoapDestructThread")) names.insert(call.thread);
    std::set<std::string> expected;
    for (uint32_t i = 1; i <= kRequests; ++i)
        expected.insert("NabroClientNcsoapThread_" + std::to_string(base + i));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(NabroClientPrivateSoapLastSequenceNumber(), base + kRequests);
    EXPECT_EQ(allocator_.liveBlocks(), 0u);
    EXPECT_EQ(allocator_.badFrees(), 0u);
    // The count returns to its old value only if each worker has been joined and all the callers
    // are gone.
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// Rejected requests are reaped too: without credentials, and while a guest is signed in.
TEST_F(NabroClientSoapDispatch, RejectedRequestsPostOneReapEach)
{
    // No token was stored in the core, so the user name and password passed here are not enough.
    // The door accepts the request and the worker rejects it, which is why there is a thread to
    // reap.
    Make(NabroClientPrivateSoapInEvent{NABRO_CLIENT_PRIVATE_SOAP_SEARCH, 1});
    ASSERT_TRUE(core_.WaitForReaped(1));
    EXPECT_EQ(log_.Count(RUX_LOG_ERROR,
                         "Invalid authentication credentials. SOAP request 12 is rejected"),
              1u);
    core_.Update([](RecordingSoapCoreFields& f) { f.guest = 1; });
    // The token is still missing, but the guest line is the one expected, so a guest's request is
    // turned down as such whatever the credentials are.
    Make(NabroClientPrivateSoapInEvent{NABRO_CLIENT_PRIVATE_SOAP_SEARCH, 2});
    ASSERT_TRUE(core_.WaitForReaped(2));
    EXPECT_EQ(
        log_.Count(RUX_LOG_ERROR, "Rejecting SOAP request 12 received when Guest is loggedin"), 1u);
    EXPECT_EQ(core_.CallCount("SendEventSoapDestructThread"), 2u);
}

// A refused request with a sender gets one failed reply of its code's payload; without a sender
// it stays unanswered.
TEST_F(NabroClientSoapDispatch, RefusedRequestsWithASenderGetOneFailedReply)
{
    struct RefusalRow
    {
        const char* name;
        uint32_t code;
        uint32_t replyCode;
        size_t replySize;
        void (*set)(RecordingSoapCoreFields&);
        uint32_t action;  // download action
    };
    // The first five rows are refused by the door and the last two by the worker; the requester
    // sees the same reply either way. Code 14 is answered as 13. A code without a payload of its
    // own gets the bare head of 16 bytes, and 35 gets the head and a 4-byte result, 20 in all.
    const RefusalRow rows[] = {
        {"switched off", 12, 12, 11672,
         [](RecordingSoapCoreFields& f) { f.soapInterfaceDisabled = true; }, 0},
        {"switched off, cache code 14", 14, 13, 11672,
         [](RecordingSoapCoreFields& f) { f.soapInterfaceDisabled = true; }, 0},
        {"outside a conference", 35, 35, 20, [](RecordingSoapCoreFields&) {}, 0},
        {"no row", 34, 34, 16, [](RecordingSoapCoreFields&) {}, 0},
        {"bad download action", 2, 2, 2088, [](RecordingSoapCoreFields&) {}, 9},
        {"no credentials", 12, 12, 11672, [](RecordingSoapCoreFields&) {}, 0},
        {"guest signed in", 16, 16, 11672, [](RecordingSoapCoreFields& f) { f.guest = 1; }, 0},
    };
    size_t replies = 0;
    for (const RefusalRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Puts both switches back before the row sets its own, so that a row is refused for its
        // own reason and not for that of the row before.
        core_.Update(
            [](RecordingSoapCoreFields& f)
            {
                f.soapInterfaceDisabled = false;
                f.guest = 0;
            });
        core_.Update(row.set);
        for (NabroClientSoapSender sender : {static_cast<NabroClientSoapSender>(nullptr),
                                             static_cast<NabroClientSoapSender>(Sender)})
        {
            // The download in-event is used for all codes because it has the action field that
            // code 2 needs; the other codes find their requestId in the same head.
            NabroClientPrivateSoapInEventFileDownload in{};
            in.head = {row.code, 4242};
            in.action = row.action;
            Make(in, nullptr, "alice", "secret", sender);
            // The request without a sender runs first and must not add to the count. A reply sent
            // for it by mistake would make the count after the loop too high.
            if (sender)
                ++replies;
            ASSERT_TRUE(core_.WaitForCall("Sender", replies));
        }
        const auto calls = core_.Calls("Sender");
        ASSERT_EQ(calls.size(), replies);
        const auto& reply = calls.back();
        EXPECT_EQ(reply.number, static_cast<uint32_t>(NABRO_CLIENT_PRIVATE_OUT_EVENT_NCSOAP));
        ASSERT_EQ(reply.payload.size(), row.replySize);
        NabroClientPrivateSoapOutEvent head{};
        memcpy(&head, reply.payload.data(), sizeof head);
        EXPECT_EQ(head.requestCode, row.replyCode);
        EXPECT_EQ(head.pluginResult, 2000u);
        EXPECT_EQ(head.httpStatus, 0u);
        EXPECT_EQ(head.requestId, 4242u);
        // The payload types are told apart by size: 11672 bytes is the search reply, which serves
        // 12, 13 and 16 here, and 20 bytes is the plain result.
        if (row.replySize == sizeof(NabroClientPrivateSoapOutEventSearch))
        {
            NabroClientPrivateSoapOutEventSearch search{};
            memcpy(&search, reply.payload.data(), sizeof search);
            EXPECT_EQ(search.result, 1001u);
        }
        if (row.replySize == sizeof(NabroClientPrivateSoapOutEventResult))
        {
            NabroClientPrivateSoapOutEventResult result{};
            memcpy(&result, reply.payload.data(), sizeof result);
            EXPECT_EQ(result.result, 1001u);
        }
    }
    // Four requests reached a worker: without credentials and from a guest, each with and
    // without a sender.
    ASSERT_TRUE(core_.WaitForReaped(4));
    EXPECT_EQ(core_.CallCount("SendEventSoapDestructThread"), 4u);
    EXPECT_EQ(core_.CallCount("Sender"), replies);
    // A null sender normally means that the core's SendOutEvent answers. For a refused request it
    // means silence, so this count must stay 0.
    EXPECT_EQ(core_.CallCount("SendOutEvent"), 0u);
}

// A direct call the portal cannot be asked for is reported failed to the core, and answered.
TEST_F(NabroClientSoapDispatch, FailedDirectCallIsReported)
{
    // Valid credentials take the worker as far as the network, where the loopback port without a
    // listener makes the exchange fail; without them the call would end earlier, as a rejected
    // request.
    core_.Fields().authToken = "tok";
    core_.Fields().userName = "core-user";
    NabroClientPrivateSoapInEventDirectCall in{};
    in.head = {NABRO_CLIENT_PRIVATE_SOAP_DIRECT_CALL, 61};
    in.kind = 1;
    Put(in.entityID, "ent-1");
    Make(in);
    // The worker asks for its reaping after it has reported and replied, so once it is reaped both
    // calls are recorded and can be counted without a further wait.
    ASSERT_TRUE(core_.WaitForReaped(1));
    EXPECT_EQ(core_.CallCount("SendEventDirectCallFailedReport"), 1u);
    const auto replies = core_.Calls("SendOutEvent");
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].payload.size(), 20u);
    NabroClientPrivateSoapOutEvent head{};
    memcpy(&head, replies[0].payload.data(), sizeof head);
    EXPECT_EQ(head.requestCode, 18u);
    EXPECT_EQ(head.requestId, 61u);
    // Only "not 0" is checked, as the number depends on how the connection failed.
    EXPECT_NE(head.pluginResult, 0u);
}

TEST(NabroClientSoapDispatchClientTypes, MapKeepsZeroToTen)
{
    EXPECT_EQ(NabroClientPrivateSoapDefaultClientType(), 6u);
    // Both ends of the kept range are covered, 0 and 10; 11 below is the first value to become 6.
    for (uint32_t type = 0; type <= 10; ++type)
        EXPECT_EQ(NabroClientPrivateSoapMapClientType(type), type);
    for (uint32_t type : {11u, 12u, 255u, 0xffffffffu})
        EXPECT_EQ(NabroClientPrivateSoapMapClientType(type), 6u);
}
}  // namespace

// The first requests of a process: a CTest entry of its own, so its numbers start at 1.
TEST(NabroClientSoapWorkerNames, FirstWorkersAreNumberedFromOne)
{
    ASSERT_TRUE(RuxOsInitialize());
    RuxTestAllocator allocator;
    RecordingSoapCore core;
    core.Fields().allocator = allocator.get();
    core.Fields().guest = 1;  // refused at once: the names are what matters here
    core.Install();
    const uint32_t base = NabroClientPrivateSoapLastSequenceNumber();
    // Each request is reaped before the next is made, so the calls stand in the order of the
    // numbers and can be compared by index. In a fresh process base is 0 and the names end in 1
    // and 2.
    for (uint32_t i = 0; i < 2; ++i)
    {
        const NabroClientPrivateSoapInEvent in{NABRO_CLIENT_PRIVATE_SOAP_SEARCH, i};
        NabroClientSoapInterfaceMakeSoapRequest(core.Core(), &in, sizeof in, nullptr, nullptr,
                                                nullptr, nullptr);
        ASSERT_TRUE(core.WaitForReaped(i + 1));
    }
    const auto calls = core.Calls("SendEventSoapDestructThread");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].thread, "NabroClientNcsoapThread_" + std::to_string(base + 1));
    EXPECT_EQ(calls[1].thread, "NabroClientNcsoapThread_" + std::to_string(base + 2));
    EXPECT_EQ(allocator.liveBlocks(), 0u);
}
