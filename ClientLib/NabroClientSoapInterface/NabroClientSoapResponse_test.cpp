/*
 * Checks how finished portal requests are turned into out-event payloads, and how the
 * client-version event is sent. Most cases follow one path: Created makes a zeroed record with a
 * known head, the case sets the code's own fields, Build has the payload written into a pre-filled
 * buffer, and ExpectHead, ExpectEntity or direct comparisons inspect a copy of it. Entity and
 * ExpectEntity belong together, since the second relies on the constants the first writes. The
 * download case also counts open descriptors, because building that reply can close the record's
 * file. The last test builds replies on eight threads, each with its own record and payload.
 */
#include "NabroClientSoapResponse.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "NabroClientSoapResults.h"
#include "RecordingSoapCore.h"
#include "RuxLogCapture.h"

namespace
{
// Neither zero nor a value the records below use as a flag, so a byte that was left alone can be
// told from one that was cleared.
constexpr uint8_t kFill = 0xAB;

// Works for record types that keep their common fields in a member called head. The whole object
// is zeroed first, so a field a test does not set is 0 and a string field is empty. The head
// values all differ from one another, so two swapped fields show up in ExpectHead.
template <typename Record>
Record Created(uint32_t code)
{
    Record r;
    std::memset(&r, 0, sizeof r);
    r.head.requestCode = code;
    r.head.sequenceNumber = 77;
    r.head.pluginResult = 3;
    r.head.httpStatus = 200;
    r.head.requestId = 4242;
    return r;
}

// The payload for a record, built into a buffer pre-filled with kFill and longer than the layout:
// nothing past the layout may change.
template <typename Payload, typename Record>
Payload Build(Record* record)
{
    // The 64 extra bytes are a guard zone behind the layout: a write that runs past
    // sizeof(Payload) lands there and changes the fill value instead of damaging other memory.
    std::vector<uint8_t> buffer(sizeof(Payload) + 64, kFill);
    // The code is read through the out-event head, which needs requestCode at the same offset in
    // the record and in the payload head. The size check ties the test's Payload type to the
    // layout the library reports for that code.
    EXPECT_EQ(NabroClientPrivateSoapResponseSize(
                  reinterpret_cast<const NabroClientPrivateSoapOutEvent*>(record)->requestCode),
              sizeof(Payload));
    NabroClientPrivateMakeSoapResponse(record, buffer.data());
    for (size_t i = sizeof(Payload); i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], kFill) << "byte " << i;
    // Copying the bytes gives a properly typed object that outlives the buffer, so callers can
    // keep the result after this function returns.
    Payload p;
    std::memcpy(&p, buffer.data(), sizeof p);
    return p;
}

// Compares the four head fields that reach the payload. The record's sequenceNumber is not among
// them.
template <typename Record>
void ExpectHead(const NabroClientPrivateSoapOutEvent& head, const Record& r)
{
    EXPECT_EQ(head.requestCode, r.head.requestCode);
    EXPECT_EQ(head.pluginResult, r.head.pluginResult);
    EXPECT_EQ(head.httpStatus, r.head.httpStatus);
    EXPECT_EQ(head.requestId, r.head.requestId);
}

// All bytes of [from, to) of an object are zero.
bool Zero(const void* object, size_t from, size_t to)
{
    const auto* bytes = static_cast<const uint8_t*>(object);
    for (size_t i = from; i < to; ++i)
        if (bytes[i] != 0)
            return false;
    // An empty range also counts as zero.
    return true;
}

// The index i goes into the entity ID, participant ID and display name, so an entity copied to the
// wrong slot is noticed. The other strings are the same for all entities. Extension, type and
// status are arguments because their conversion depends on the value.
AppNcsoapEntityRecord Entity(int i, const char* extension, int32_t type, int32_t status)
{
    AppNcsoapEntityRecord e;
    std::memset(&e, 0, sizeof e);
    std::snprintf(e.entityID, sizeof e.entityID, "entity-%d", i);
    std::snprintf(e.participantID, sizeof e.participantID, "part-%d", i);
    std::snprintf(e.displayName, sizeof e.displayName, "Name %d", i);
    std::snprintf(e.extension, sizeof e.extension, "%s", extension);
    std::strcpy(e.ownerID, "owner");
    std::strcpy(e.emailAddress, "a@b.example");
    std::strcpy(e.tenant, "Default");
    std::strcpy(e.language, "de");
    std::strcpy(e.roomURL, "https://portal.example/flex.html?roomdirect&key=k");
    std::strcpy(e.roomPIN, "1234");
    std::strcpy(e.moderatorPIN, "5678");
    e.entityType = type;
    e.memberStatus = status;
    e.memberMode = 2;
    // Chosen to be changed on the way: ExpectEntity wants 3 for this 9, so a plain copy of
    // roomStatus fails.
    e.roomStatus = 9;
    e.canCallDirect = 1;
    e.canJoinMeeting = 1;
    e.isLocked = 1;
    e.hasPin = 1;
    e.hasModeratorPIN = 1;
    e.canControl = 1;
    e.isInMyContacts = 1;  // never passed on: the cache decides
    // Video differs from its two neighbours, so exchanging it with audio or appshare is detected.
    e.audio = 1;
    e.video = 0;
    e.appshare = 1;
    return e;
}

// Strings are compared with the source record, but numbers and flags with fixed values, so p has
// to come from Entity. The entity type and member status are left to the caller, as they vary with
// Entity's arguments.
void ExpectEntity(const NabroClientPortalEntity& c, const AppNcsoapEntityRecord& p)
{
    EXPECT_STREQ(c.entityID, p.entityID);
    EXPECT_STREQ(c.participantID, p.participantID);
    EXPECT_STREQ(c.ownerID, p.ownerID);
    EXPECT_STREQ(c.displayName, p.displayName);
    EXPECT_STREQ(c.extension, p.extension);
    EXPECT_STREQ(c.emailAddress, p.emailAddress);
    EXPECT_STREQ(c.tenant, p.tenant);
    EXPECT_STREQ(c.language, p.language);
    EXPECT_STREQ(c.roomURL, p.roomURL);
    EXPECT_STREQ(c.roomPIN, p.roomPIN);
    EXPECT_STREQ(c.moderatorPIN, p.moderatorPIN);
    EXPECT_EQ(c.memberMode, 2u);
    EXPECT_EQ(c.roomStatus, 3u);
    EXPECT_EQ(c.canCallDirect, 1);
    EXPECT_EQ(c.canJoinMeeting, 1);
    EXPECT_EQ(c.isLocked, 1);
    EXPECT_EQ(c.hasPIN, 1);
    EXPECT_EQ(c.hasModeratorPIN, 1);
    EXPECT_EQ(c.canControl, 1);
    // The source holds 1 here, so this fails if the portal's flag is copied.
    EXPECT_EQ(c.isInMyContacts, 0);
    EXPECT_EQ(c.audio, 1);
    EXPECT_EQ(c.video, 0);
    EXPECT_EQ(c.appshare, 1);
}

// Counts the directory entries of /proc/self/fd, including the dot entries and the descriptor
// opendir itself uses. These extras are the same in each call, so only differences between two
// counts mean anything. If the directory can't be opened, the result is 0.
size_t OpenDescriptors()
{
    size_t n = 0;
    if (DIR* dir = opendir("/proc/self/fd"))
    {
        while (readdir(dir)) ++n;
        closedir(dir);
    }
    return n;
}
}  // namespace

TEST(NabroClientSoapResponse, Entities)
{
    // Member status 0 and 11 arrive as 2; types outside the list as 3.
    const std::pair<int32_t, uint32_t> statuses[] = {{1, 1},  {3, 3}, {10, 10}, {0, 2},
                                                     {11, 2}, {2, 2}, {-1, 2}};
    // The value 2 takes the same way as unknown values and still gives 2; -1 shows that a negative
    // status is not mistaken for a large valid one.
    for (const auto& [in, out] : statuses)
        EXPECT_EQ(NabroClientPrivateMapMemberStatus(in), out) << in;
    const std::pair<int32_t, uint32_t> types[] = {{1, 1}, {2, 2}, {3, 3}, {0, 3}, {7, 3}};
    for (const auto& [in, out] : types)
    {
        const auto e = Entity(1, "100", in, 5);
        // Starts uninitialised, so the mapping has to write each field that is compared below,
        // including those whose result is 0.
        NabroClientPortalEntity c;
        NabroClientPrivateMapEntity(&e, &c);
        EXPECT_EQ(c.entityType, out) << in;
        EXPECT_EQ(c.memberStatus, 5u);
        ExpectEntity(c, e);
    }
}

// Each block has its own scope and records, and its trace text names the request codes it covers,
// which identifies the failing case in the test output.
TEST(NabroClientSoapResponse, Payloads)
{
    // Has to capture at info level and live until the last block, which counts the info messages
    // logged for codes without a layout.
    LogCapture log("info");
    {
        SCOPED_TRACE("1 and 60: client version");
        for (uint32_t code : {1u, 60u})
        {
            auto r = Created<AppNcsoapClientVersionRecord>(code);
            r.echoFlag = 1;
            // The tag is cut to fit the payload: 100 characters go in and 31 come out. The 935
            // characters of the installer address pass in full.
            std::memset(r.currentTag, 't', 100);
            std::memset(r.installerUri, 'u', 935);
            const auto p = Build<NabroClientPrivateSoapOutEventClientVersion>(&r);
            ExpectHead(p.head, r);
            EXPECT_EQ(p.flag, 1);
            EXPECT_EQ(std::string(p.currentTag), std::string(31, 't'));
            EXPECT_EQ(std::string(p.installerUri), std::string(935, 'u'));
        }
    }
    {
        SCOPED_TRACE("4: browser access key");
        auto r = Created<AppNcsoapBrowserAccessKeyRecord>(4);
        std::strcpy(r.browserAccessKey, "bak");
        const auto p = Build<NabroClientPrivateSoapOutEventBrowserAccessKey>(&r);
        ExpectHead(p.head, r);
        EXPECT_STREQ(p.browserAccessKey, "bak");
    }
    {
        SCOPED_TRACE("5 and 56: joins");
        auto r = Created<AppNcsoapJoinConferenceRecord>(5);
        r.resultCode = 1005;
        r.faultType = 7;
        auto p = Build<NabroClientPrivateSoapOutEventJoin>(&r);
        ExpectHead(p.head, r);
        EXPECT_EQ(p.result, 1005u);
        EXPECT_EQ(p.faultType, 7u);
        // Code 56 has its own record type but shares the payload type of code 5, so p is reused.
        auto ipc = Created<AppNcsoapJoinIpcConferenceRecord>(56);
        ipc.resultCode = 1025;  // not a portal code: 1001
        ipc.faultType = 2;
        p = Build<NabroClientPrivateSoapOutEventJoin>(&ipc);
        ExpectHead(p.head, ipc);
        EXPECT_EQ(p.result, 1001u);
        EXPECT_EQ(p.faultType, 2u);
    }
    {
        SCOPED_TRACE("20-byte results, mapped");
        // The record is taken by value and its type is deduced, so one lambda serves all the
        // record types below and sets the result code on its own copy.
        auto check = [](auto record, int32_t resultCode, uint32_t expected)
        {
            record.resultCode = resultCode;
            const auto p = Build<NabroClientPrivateSoapOutEventResult>(&record);
            ExpectHead(p.head, record);
            EXPECT_EQ(p.result, expected) << record.head.requestCode;
        };
        // In this block the result codes are expected back unchanged, with one exception: code 33
        // is given 1020 and has to report 1001.
        check(Created<AppNcsoapStartMyConferenceRecord>(7), 1000, 1000);
        check(Created<AppNcsoapLogOutRecord>(9), 1001, 1001);
        check(Created<AppNcsoapBrowserLinkRecord>(11), 1019, 1019);
        check(Created<AppNcsoapDirectCallRecord>(18), 1014, 1014);
        for (uint32_t code : {21u, 22u, 26u, 28u})
            check(Created<AppNcsoapEntityIdRecord>(code), 1011, 1011);
        check(Created<AppNcsoapInviteRecord>(23), 1009, 1009);
        for (uint32_t code : {27u, 46u, 48u})
            check(Created<AppNcsoapRoomPinRecord>(code), 1010, 1010);
        check(Created<AppNcsoapParticipantRecord>(33), 1020, 1001);
        for (uint32_t code : {40u, 41u, 43u, 44u, 47u, 49u})
            check(Created<AppNcsoapRoomRecord>(code), 1006, 1006);
        check(Created<AppNcsoapPasswordRecord>(42), 1008, 1008);
        check(Created<AppNcsoapStartRecordingRecord>(64), 1017, 1017);
        for (uint32_t code : {65u, 66u, 67u})
            check(Created<AppNcsoapRecordingControlRecord>(code), 1018, 1018);
        check(Created<AppNcsoapEndpointDetailsRecord>(72), 1000, 1000);
        check(Created<AppNcsoapResultOnlyRecord>(73), 1000, 1000);
        for (uint32_t code : {76u, 78u})
            check(Created<AppNcsoapConferenceControlRecord>(code), 1023, 1023);
        check(Created<AppNcsoapConferenceMuteRecord>(80), 1000, 1000);
    }
    {
        SCOPED_TRACE("29 to 32: combined");
        for (uint32_t code : {29u, 30u, 31u, 32u})
        {
            // For these codes the single result field carries either the portal's result or the
            // plugin's. With plugin result 65535 and HTTP status 500 the portal's 1004 is
            // reported; with 28 and 200 the plugin's 28 is, although resultCode is still 1004.
            // Both inputs change together, so the pair of cases doesn't show which of them
            // decides.
            auto r = Created<AppNcsoapRoomPinRecord>(code);
            r.head.pluginResult = 65535;
            r.head.httpStatus = 500;
            r.resultCode = 1004;
            auto p = Build<NabroClientPrivateSoapOutEventResult>(&r);
            EXPECT_EQ(p.result, 1004u);
            r.head.pluginResult = 28;
            r.head.httpStatus = 200;
            p = Build<NabroClientPrivateSoapOutEventResult>(&r);
            EXPECT_EQ(p.result, 28u);
            ExpectHead(p.head, r);
        }
    }
    {
        SCOPED_TRACE("35 to 38: the other order");
        for (uint32_t code : {35u, 36u, 37u, 38u})
        {
            // The video record keeps its common fields directly in the struct rather than in a
            // head member, so Created and ExpectHead can't be used. Distinct values show that each
            // field reaches its place in the payload head despite the different order.
            AppNcsoapVideoRecord r{};
            r.requestCode = code;
            r.sequenceNumber = 1;
            r.requestId = 99;
            r.pluginResult = 5;
            r.httpStatus = 404;
            r.resultCode = 1000;
            const auto p = Build<NabroClientPrivateSoapOutEventResult>(&r);
            EXPECT_EQ(p.head.requestCode, code);
            EXPECT_EQ(p.head.requestId, 99u);
            EXPECT_EQ(p.head.pluginResult, 5u);
            EXPECT_EQ(p.head.httpStatus, 404u);
            EXPECT_EQ(p.result, 1000u);
        }
    }
    {
        SCOPED_TRACE("10, 20, 25, 59: one entity");
        auto link = Created<AppNcsoapLinkEndpointRecord>(10);
        link.resultCode = 1000;
        link.entity = Entity(1, "100", 1, 1);
        auto p = Build<NabroClientPrivateSoapOutEventEntity>(&link);
        ExpectHead(p.head, link);
        EXPECT_EQ(p.result, 1000u);
        ExpectEntity(p.entity, link.entity);
        auto mine = Created<AppNcsoapMyAccountRecord>(20);
        mine.resultCode = 1000;
        mine.entity = Entity(2, "200", 1, 3);
        p = Build<NabroClientPrivateSoapOutEventEntity>(&mine);
        ExpectEntity(p.entity, mine.entity);
        auto room = Created<AppNcsoapCreateRoomRecord>(25);
        // A result other than 1000 doesn't suppress the entity here: with 1001 the type below is
        // still expected to arrive.
        room.resultCode = 1001;
        room.entity = Entity(3, "300", 2, 1);
        p = Build<NabroClientPrivateSoapOutEventEntity>(&room);
        EXPECT_EQ(p.result, 1001u);
        EXPECT_EQ(p.entity.entityType, 2u);
        auto key = Created<AppNcsoapRoomKeyRecord>(59);
        key.resultCode = 1026;
        key.entity = Entity(4, "400", 2, 1);
        p = Build<NabroClientPrivateSoapOutEventEntity>(&key);
        EXPECT_EQ(p.result, 1026u);
        ExpectEntity(p.entity, key.entity);
    }
    {
        SCOPED_TRACE("12, 13, 15, 16, 17: searches");
        for (uint32_t code : {12u, 16u, 17u})
        {
            auto r = Created<AppNcsoapSearchRecord>(code);
            // Start, total and count are three different numbers, so mixing them up in the payload
            // is caught.
            r.start = 20;
            r.total = 33;
            r.count = 3;
            r.resultCode = 1000;
            for (int i = 0; i < 3; ++i) r.entities[i] = Entity(i, "1", 1, 1);
            const auto p = Build<NabroClientPrivateSoapOutEventSearch>(&r);
            ExpectHead(p.head, r);
            EXPECT_EQ(p.total, 33u);
            EXPECT_EQ(p.start, 20u);
            EXPECT_EQ(p.count, 3u);
            EXPECT_EQ(p.result, 1000u);
            for (int i = 0; i < 3; ++i) ExpectEntity(p.entities[i], r.entities[i]);
            // The seven slots after the three used ones have to be cleared, or the receiver would
            // see leftover fill bytes.
            EXPECT_TRUE(Zero(&p.entities[3], 0, sizeof(NabroClientPortalEntity) * 7));
        }
        auto e = Created<AppNcsoapEntitySearchRecord>(13);
        e.start = 7;
        e.total = 1;
        e.count = 1;
        e.resultCode = 1000;
        e.entities[0] = Entity(9, "9", 2, 1);
        auto p = Build<NabroClientPrivateSoapOutEventSearch>(&e);
        EXPECT_EQ(p.start, 7u);
        ExpectEntity(p.entities[0], e.entities[0]);
        // No start is set on this record, and the payload has to report 0 for it. With a count of
        // 0 the whole entity array stays zero.
        auto g = Created<AppNcsoapGetEntityRecord>(15);
        g.total = 0;
        g.count = 0;
        g.resultCode = 1001;
        p = Build<NabroClientPrivateSoapOutEventSearch>(&g);
        EXPECT_EQ(p.start, 0u);
        EXPECT_EQ(p.count, 0u);
        EXPECT_EQ(p.result, 1001u);
        EXPECT_TRUE(Zero(&p.entities, 0, sizeof p.entities));
    }
    {
        SCOPED_TRACE("24, 74: participants");
        for (uint32_t code : {24u, 74u})
        {
            auto r = Created<AppNcsoapParticipantsRecord>(code);
            r.start = 10;
            r.total = 12;
            r.count = 2;
            r.resultCode = 1000;
            // The two extensions differ in the case of the first letter: "Guest-17" makes a guest,
            // "guest-18" does not. The match is therefore case-sensitive.
            r.entities[0] = Entity(0, "Guest-17", 1, 1);
            r.entities[1] = Entity(1, "guest-18", 1, 1);
            const auto p = Build<NabroClientPrivateSoapOutEventParticipants>(&r);
            ExpectHead(p.head, r);
            EXPECT_EQ(p.total, 12u);
            EXPECT_EQ(p.start, 10u);
            EXPECT_EQ(p.result, 1000u);
            EXPECT_EQ(p.count, 2u);
            EXPECT_EQ(p.participants[0].isGuest, 1);
            EXPECT_EQ(p.participants[1].isGuest, 0);
            EXPECT_STREQ(p.participants[0].reserved, "");
            ExpectEntity(p.participants[1].entity, r.entities[1]);
        }
    }
    {
        SCOPED_TRACE("45: webcast URL, when 1000");
        auto r = Created<AppNcsoapWebcastUrlRecord>(45);
        r.resultCode = 1000;
        // The URL is a Rux string that has to be constructed before use and destructed once the
        // last reply has been built from it.
        RuxStringConstructCStr(&r.webcastURL, "https://cast", RuxAllocatorGetDefault());
        r.hasWebcastPIN = 1;
        auto p = Build<NabroClientPrivateSoapOutEventWebcastUrl>(&r);
        EXPECT_STREQ(p.webcastURL, "https://cast");
        EXPECT_EQ(p.hasWebcastPIN, 1);
        // The record still holds the URL and the PIN flag; the changed result alone has to empty
        // both in the payload.
        r.resultCode = 1001;
        p = Build<NabroClientPrivateSoapOutEventWebcastUrl>(&r);
        EXPECT_EQ(p.result, 1001u);
        EXPECT_STREQ(p.webcastURL, "");
        EXPECT_EQ(p.hasWebcastPIN, 0);
        RuxStringDestruct(&r.webcastURL);
        auto none = Created<AppNcsoapWebcastUrlRecord>(45);  // never constructed
        // A result of 1000 makes the builder look at the URL, so an all-zero string object has to
        // be accepted and give an empty text. As it was not constructed, it is not destructed
        // either.
        none.resultCode = 1000;
        p = Build<NabroClientPrivateSoapOutEventWebcastUrl>(&none);
        EXPECT_STREQ(p.webcastURL, "");
    }
    {
        SCOPED_TRACE("50, 51, 52, 53: when 1000");
        auto s = Created<AppNcsoapScheduledRoomRecord>(50);
        s.resultCode = 1000;
        std::strcpy(s.extension, "ext");
        std::strcpy(s.PIN, "1234");
        // Both texts have to arrive with all 1499 characters, unlike the client-version tag, which
        // is shortened.
        std::memset(s.inviteContent, 'c', 1499);
        std::memset(s.inviteSubject, 's', 1499);
        std::strcpy(s.roomURL, "url");
        auto sp = Build<NabroClientPrivateSoapOutEventScheduledRoom>(&s);
        EXPECT_STREQ(sp.extension, "ext");
        EXPECT_STREQ(sp.PIN, "1234");
        EXPECT_EQ(std::string(sp.inviteContent), std::string(1499, 'c'));
        EXPECT_EQ(std::string(sp.inviteSubject), std::string(1499, 's'));
        EXPECT_STREQ(sp.roomURL, "url");
        // The texts remain in the record, yet everything from extension to the end of the payload
        // has to be zero. This relies on extension being the first of the text fields in the
        // layout.
        s.resultCode = 1001;
        sp = Build<NabroClientPrivateSoapOutEventScheduledRoom>(&s);
        EXPECT_TRUE(
            Zero(&sp, offsetof(NabroClientPrivateSoapOutEventScheduledRoom, extension), sizeof sp));
        auto i = Created<AppNcsoapInviteContentRecord>(51);
        i.resultCode = 1000;
        std::strcpy(i.content, "content");
        std::strcpy(i.subject, "subject");
        const auto ip = Build<NabroClientPrivateSoapOutEventInviteContent>(&i);
        EXPECT_STREQ(ip.content, "content");
        EXPECT_STREQ(ip.subject, "subject");
        auto c = Created<AppNcsoapConferenceIdRecord>(52);
        // Failure is tried first here, with the ID already filled in, so an empty text proves that
        // the result code holds it back.
        c.resultCode = 1001;
        std::strcpy(c.conferenceID, "conf");
        auto cp = Build<NabroClientPrivateSoapOutEventConferenceId>(&c);
        EXPECT_STREQ(cp.conferenceID, "");
        c.resultCode = 1000;
        cp = Build<NabroClientPrivateSoapOutEventConferenceId>(&c);
        EXPECT_STREQ(cp.conferenceID, "conf");
        auto t = Created<AppNcsoapAuthTokenRecord>(53);
        t.resultCode = 1000;
        std::strcpy(t.authToken, "tok");
        EXPECT_STREQ(Build<NabroClientPrivateSoapOutEventAuthToken>(&t).authToken, "tok");
    }
    {
        SCOPED_TRACE("54, 55: features");
        auto r = Created<AppNcsoapPortalFeaturesRecord>(54);
        r.resultCode = 1000;
        r.featureCount = 3;
        // Each pair is a feature number and its enabled flag. The numbers 1, 16 and 12 are out of
        // order on purpose of the check: the payload has to keep the record's order, with 16 at
        // index 1 and 12 at index 2.
        r.features[0] = {1, 1};
        r.features[1] = {16, 0};
        r.features[2] = {12, 1};
        auto p = Build<NabroClientPrivateSoapOutEventGetPortalFeatures>(&r);
        EXPECT_EQ(p.head.requestCode, 54u);
        EXPECT_EQ(p.featureList.count, 3u);
        EXPECT_EQ(p.featureList.features[1].feature, 16u);
        EXPECT_EQ(p.featureList.features[2].feature, 12u);
        EXPECT_EQ(p.featureList.features[2].enabled, 1);
        r.guest = 1;  // asked anonymously: reported as 55
        p = Build<NabroClientPrivateSoapOutEventGetPortalFeatures>(&r);
        EXPECT_EQ(p.head.requestCode, 55u);
        // A record that already carries 55 with the guest flag set stays 55.
        r.head.requestCode = 55;
        p = Build<NabroClientPrivateSoapOutEventGetPortalFeatures>(&r);
        EXPECT_EQ(p.head.requestCode, 55u);
        // Three features are still in the record, but the list in the payload has to be reported
        // as empty.
        r.resultCode = 1007;
        p = Build<NabroClientPrivateSoapOutEventGetPortalFeatures>(&r);
        EXPECT_EQ(p.result, 1007u);
        EXPECT_EQ(p.featureList.count, 0u);
    }
    {
        SCOPED_TRACE("61: banners");
        auto r = Created<AppNcsoapBannerRecord>(61);
        r.resultCode = 1000;
        std::memset(r.welcomeBanner, 'w', 2047);
        std::strcpy(r.loginBanner, "login");
        std::strcpy(r.passwordExpiryDate, "2027-01-01");
        // Only the second attempt is filled in, so finding its address at index 1 shows that
        // copying goes beyond the first entry.
        r.loginAttemptCount = 2;
        std::strcpy(r.loginAttempts[1].sourceIPAddress, "10.0.0.1");
        auto p = Build<NabroClientPrivateSoapOutEventLoginWelcomeBanner>(&r);
        ExpectHead(p.head, r);
        EXPECT_EQ(std::string(p.welcomeBanner), std::string(2047, 'w'));
        EXPECT_STREQ(p.loginBanner, "login");
        EXPECT_STREQ(p.passwordExpiryDate, "2027-01-01");
        EXPECT_EQ(p.loginAttemptCount, 2u);
        EXPECT_EQ(p.result, 1000u);
        EXPECT_STREQ(p.loginAttempts[1].sourceIPAddress, "10.0.0.1");
        // The failed result still arrives, while the banner text and the attempt count are
        // withheld.
        r.resultCode = 1001;
        p = Build<NabroClientPrivateSoapOutEventLoginWelcomeBanner>(&r);
        EXPECT_EQ(p.result, 1001u);
        EXPECT_STREQ(p.welcomeBanner, "");
        EXPECT_EQ(p.loginAttemptCount, 0u);
    }
    {
        SCOPED_TRACE("62, 63, 68, 69, 70, 71, 75, 77, 79, 81");
        auto m = Created<AppNcsoapModeratorUrlRecord>(62);
        // Unlike the webcast URL, the moderator URL and its PIN flag are passed on even when the
        // result is not 1000.
        m.resultCode = 1001;
        std::strcpy(m.moderatorURL, "mod");
        m.hasModeratorPIN = 1;
        const auto mp = Build<NabroClientPrivateSoapOutEventModeratorUrl>(&m);
        EXPECT_STREQ(mp.moderatorURL, "mod");
        EXPECT_EQ(mp.hasModeratorPIN, 1);
        auto o = Created<AppNcsoapRoomAccessOptionsRecord>(63);
        // The record holds a list of kind and value pairs, while the payload has a named field per
        // kind: the extension option has to end up in op.extension.
        o.resultCode = 1000;
        o.optionCount = 1;
        o.options[0].kind = APP_NCSOAP_ACCESS_EXTENSION;
        std::strcpy(o.options[0].value, "555");
        const auto op = Build<NabroClientPrivateSoapOutEventRoomAccessOptions>(&o);
        EXPECT_EQ(op.reserved, 0u);
        EXPECT_STREQ(op.extension, "555");
        // Code 68 uses the participants record for its recorderID. The ID 31 is passed on with
        // result 1000 and becomes 0 with 1001.
        auto rid = Created<AppNcsoapParticipantsRecord>(68);
        rid.resultCode = 1000;
        rid.recorderID = 31;
        EXPECT_EQ(Build<NabroClientPrivateSoapOutEventRecorderId>(&rid).recorderID, 31u);
        rid.resultCode = 1001;
        EXPECT_EQ(Build<NabroClientPrivateSoapOutEventRecorderId>(&rid).recorderID, 0u);
        auto prof = Created<AppNcsoapRecordingProfilesRecord>(69);
        prof.resultCode = 1000;
        prof.profileCount = 2;
        std::strcpy(prof.profiles[1].description, "HD");
        const auto pp = Build<NabroClientPrivateSoapOutEventRecordingProfiles>(&prof);
        EXPECT_EQ(pp.profileCount, 2u);
        EXPECT_STREQ(pp.profiles[1].description, "HD");
        auto pre = Created<AppNcsoapPortalPrefixRecord>(70);
        pre.resultCode = 1000;
        // All sixteen characters have to survive, terminator included.
        std::strcpy(pre.portalPrefix, "0123456789abcdef");
        EXPECT_STREQ(Build<NabroClientPrivateSoapOutEventPortalPrefix>(&pre).portalPrefix,
                     "0123456789abcdef");
        auto hand = Created<AppNcsoapHandRecord>(71);
        // The payload of code 71 is the bare head. Build compares the reported size with that
        // type, so this result code has no place in the reply.
        hand.resultCode = 1000;
        ExpectHead(Build<NabroClientPrivateSoapOutEvent>(&hand), hand);
        auto cpw = Created<AppNcsoapChangePasswordRecord>(75);
        cpw.resultCode = 1000;
        RuxStringConstructCStr(&cpw.changePasswordUrl, "https://pw", RuxAllocatorGetDefault());
        EXPECT_STREQ(Build<NabroClientPrivateSoapOutEventChangePasswordUrl>(&cpw).changePasswordURL,
                     "https://pw");
        RuxStringDestruct(&cpw.changePasswordUrl);
        for (uint32_t code : {77u, 79u})
        {
            auto mute = Created<AppNcsoapConferenceMuteRecord>(code);
            mute.muteState = 1;
            mute.resultCode = 1000;
            const auto p = Build<NabroClientPrivateSoapOutEventMute>(&mute);
            EXPECT_EQ(p.muteState, 1);
            EXPECT_EQ(p.result, 1000u);
            // These three bytes held the fill value before the call, so finding zeros shows that
            // gaps in the layout are cleared as well.
            EXPECT_TRUE(Zero(&p, 17, 20));
        }
        auto lt = Created<AppNcsoapLoginTypeRecord>(81);
        lt.resultCode = 1000;
        lt.loginType = 3;
        std::strcpy(lt.loginUrl, "https://saml");
        const auto lp = Build<NabroClientPrivateSoapOutEventGetLoginType>(&lt);
        EXPECT_EQ(lp.loginType, 3u);
        EXPECT_STREQ(lp.loginURL, "https://saml");
    }
    {
        SCOPED_TRACE("codes without a layout, null pointers");
        for (uint32_t code : {0u, 3u, 6u, 14u, 19u, 34u, 39u, 57u, 58u, 82u})
        {
            // Any record with a head will do, as these codes are turned down by their number.
            // Build can't be used because it expects a reported size equal to a real payload type.
            auto r = Created<AppNcsoapResultOnlyRecord>(code);
            std::vector<uint8_t> buffer(64, kFill);
            NabroClientPrivateMakeSoapResponse(&r, buffer.data());
            EXPECT_EQ(buffer, std::vector<uint8_t>(64, kFill)) << code;
            EXPECT_EQ(log.Count(RUX_LOG_INFO, "Make Soap response for " + std::to_string(code) +
                                                  " is not handled"),
                      1u);
        }
        // Code 73 has a layout, so it is the null payload that stops the first call. The second
        // has no record, and the buffer must keep its fill.
        auto r = Created<AppNcsoapResultOnlyRecord>(73);
        NabroClientPrivateMakeSoapResponse(&r, nullptr);
        std::vector<uint8_t> buffer(64, kFill);
        NabroClientPrivateMakeSoapResponse(nullptr, buffer.data());
        EXPECT_EQ(buffer, std::vector<uint8_t>(64, kFill));
    }
}

TEST(NabroClientSoapResponse, FileDownload)
{
    LogCapture log("error");
    // The process ID keeps test processes running at the same time from sharing the file.
    const std::string path = testing::TempDir() + "/download-" + std::to_string(getpid());
    for (int32_t state : {2, 3, 4, 5})
    {
        SCOPED_TRACE(state);
        auto r = Created<AppNcsoapFileDownloadRecord>(2);
        // A real file is opened so that closing it can be seen in the descriptor count.
        r.file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(r.file, nullptr);
        // Kept separately because r.file is reset once the builder closes the file, while the
        // payload is still compared with the old pointer value.
        FILE* const file = r.file;
        r.ownsFile = 1;
        r.downloadState = state;
        r.progressPercent = 42.5;
        std::wcscpy(r.targetPath, L"/tmp/x.bin");
        // Taken after the file was opened, so it includes that descriptor: unchanged means still
        // open, one less means closed.
        const size_t before = OpenDescriptors();
        const auto p = Build<NabroClientPrivateSoapOutEventFileDownload>(&r);
        ExpectHead(p.head, r);
        EXPECT_EQ(p.downloadState, static_cast<uint32_t>(state));
        EXPECT_EQ(p.progressPercent, 42.5);
        if (state == 2)
        {
            // State 2 leaves the file open and in the record's hands. Neither the handle nor the
            // target path is reported, although the record has both; state and progress are.
            EXPECT_EQ(OpenDescriptors(), before);
            EXPECT_EQ(p.fileHandle, 0u);
            EXPECT_TRUE(Zero(&p, offsetof(NabroClientPrivateSoapOutEventFileDownload, fileHandle),
                             sizeof p));
            // The builder did not close the file in this state, so the test has to.
            std::fclose(r.file);
        }
        else
        {
            EXPECT_EQ(OpenDescriptors(), before - 1);
            // The value only identifies the download. The stream behind it is already closed when
            // the payload is read, so it must not be used for file access.
            EXPECT_EQ(p.fileHandle, reinterpret_cast<uintptr_t>(file));
            EXPECT_EQ(std::memcmp(p.targetPath, r.targetPath, sizeof r.targetPath), 0);
            // Clearing the pointer is what keeps a repeated reply from closing the same stream
            // twice.
            EXPECT_EQ(r.file, nullptr);
            // A second reply of the same record closes nothing more.
            const size_t after = OpenDescriptors();
            Build<NabroClientPrivateSoapOutEventFileDownload>(&r);
            EXPECT_EQ(OpenDescriptors(), after);
        }
    }
    auto r = Created<AppNcsoapFileDownloadRecord>(2);
    // An unknown state gives the head alone: even the state and the progress of 10 are left out,
    // and the error is logged once.
    r.downloadState = 7;
    r.progressPercent = 10;
    const auto p = Build<NabroClientPrivateSoapOutEventFileDownload>(&r);
    ExpectHead(p.head, r);
    EXPECT_TRUE(Zero(&p, sizeof p.head, sizeof p));
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "File download response has unexpected state = 7"), 1u);
    unlink(path.c_str());
}

TEST(NabroClientSoapResponse, ClientVersionEvent)
{
    RecordingSoapCore core;
    // The recording callbacks have to be in place before the event is sent, or the call would not
    // be captured.
    core.Install();
    const std::string installer(400, 'i');
    NabroClientPrivateSendClientVersionEvent(core.Core(), std::string(50, 't').c_str(),
                                             installer.c_str(), 60);
    const auto calls = core.Calls("CallOutEventCallback");
    // Stops the test unless there was exactly one call, because calls[0] is read next.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].number, 2306u);
    // Must hold before the copy below, which reads sizeof event bytes from the recorded payload.
    ASSERT_EQ(calls[0].payload.size(), 296u);
    NabroClientOutEventClientVersionOnServer event;
    std::memcpy(&event, calls[0].payload.data(), sizeof event);
    EXPECT_EQ(event.value, 60u);
    // Both texts are cut: 50 characters become 31 and 400 become 256. The bytes after the 256th
    // have to be zero, so the shortened address is still terminated.
    EXPECT_EQ(std::string(event.currentTag), std::string(31, 't'));
    EXPECT_EQ(std::string(event.installerUri), std::string(256, 'i'));
    EXPECT_TRUE(Zero(&event, offsetof(NabroClientOutEventClientVersionOnServer, installerUri) + 256,
                     sizeof event));
}

// Payloads built on many threads at once share nothing.
TEST(NabroClientSoapResponse, Threads)
{
    std::vector<std::thread> threads;
    // Shared by the threads, which is why it is atomic; the threads just count mismatches and the
    // verdict follows after the join.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back(
            [t, &wrong]
            {
                for (int i = 0; i < 200; ++i)
                {
                    AppNcsoapSearchRecord r{};
                    r.head.requestCode = 12;
                    // Runs from 1 to 10: thread 7 in round 2 gives 1 + 9 % 10 = 10, thread 3 in
                    // round 7 gives 1 + 10 % 10 = 1. At least one entity is thus present for the
                    // comparison below.
                    r.count = 1 + (t + i) % 10;
                    // Odd rounds pass 1000 through; even rounds send 1020, which has to arrive as
                    // 1001.
                    r.resultCode = (i % 2) ? 1000 : 1020;
                    for (int e = 0; e < r.count; ++e)
                        r.entities[e] = Entity(t * 1000 + e, "x", 1, 1);
                    NabroClientPrivateSoapOutEventSearch p;
                    NabroClientPrivateMakeSoapResponse(&r, &p);
                    // The first entity is compared for both result codes, since a search reply
                    // carries its entities even when the result is 1001.
                    if (p.count != static_cast<uint32_t>(r.count) ||
                        p.result != ((i % 2) ? 1000u : 1001u) ||
                        std::strcmp(p.entities[0].entityID, r.entities[0].entityID) != 0)
                        ++wrong;
                }
            });
    // All threads have to end before wrong is read and before it goes out of scope, as they hold a
    // reference to it.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
