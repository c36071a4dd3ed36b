// The room-URL and access-options operations against the portal stand-in: envelopes typed from
// the operation's line lists, the exact OK of the room-URL answers, and the option table read
// from the portal's list.
#include "AppNcsoapRoomAccess.h"

#include "AppNcsoapOperationsTesting.h"
#include "RuxTestAllocator.h"

using namespace opstest;

namespace
{
AppNcsoapRoomRecord Room(const char* room)
{
    auto r = Created<AppNcsoapRoomRecord>();
    Set(r.roomID, room);
    return r;
}

AppNcsoapRoomAccessOptionsRecord Options(const char* room)
{
    auto r = Created<AppNcsoapRoomAccessOptionsRecord>();
    r.resultCode = 0;  // the request thread creates this record zeroed
    r.head.requestCode = 63;
    Set(r.roomID, room);
    return r;
}

std::string Option(const std::string& name, const std::string& value)
{
    return "<ns:RoomAccessOption><ns:accessOption>" + name + "</ns:accessOption><ns:value>" +
           value + "</ns:value></ns:RoomAccessOption>";
}

class AppNcsoapRoomAccessTest : public OperationsTest
{
};
}  // namespace

// The four envelopes: prefix user for the room URL ("&" as "&amp;"), v1 for the access options,
// whose element has no child and an end tag without a leading blank for an empty room id.
TEST_F(AppNcsoapRoomAccessTest, EnvelopesAsTyped)
{
    {
        AppNcsoapContext c = Context("NabroPortalUserService");
        auto create = Room("&");
        EXPECT_EQ(AppNcsoapCreateRoomUrlRequest(&c, &create), 0u);
        EXPECT_EQ(create.resultCode, 1000);
        ExpectSent(Last("NabroPortalUserService"), "CreateRoomURLRequest", "CreateRoomUrl.xml",
                   "roomID=&\n");
        auto remove = Room("room-41");
        EXPECT_EQ(AppNcsoapRemoveRoomUrlRequest(&c, &remove), 0u);
        EXPECT_EQ(remove.resultCode, 1000);
        ExpectSent(Last("NabroPortalUserService"), "RemoveRoomURLRequest", "RemoveRoomUrl.xml",
                   "roomID=room-41\n");
    }
    for (const auto& [room, file, values] :
         {std::tuple{"room-63", "RoomAccessOptions.xml", "roomID=room-63\n"},
          {"", "RoomAccessOptionsNoRoom.xml", ""}})
    {
        SCOPED_TRACE(file);
        AppNcsoapContext c = Context();
        auto r = Options(room);
        EXPECT_EQ(AppNcsoapGetRoomAccessOptionsRequest(&c, &r), 0u);
        EXPECT_EQ(r.resultCode, 1000);
        ExpectSent(Last(), "GetRoomAccessOptionsRequest", file, values);
    }
}

// Only "OK" is success for the room-URL answers; "ok" and others give 2001 and 1001 without a
// log line of the parse step.
TEST_F(AppNcsoapRoomAccessTest, RoomUrlNeedsExactOk)
{
    struct Row
    {
        const char* action;
        const char* member;
        const char* parser;
        uint32_t (*run)(AppNcsoapContext*, AppNcsoapRoomRecord*);
    };
    for (const Row& row : {Row{"CreateRoomURLRequest", "CreateRoomURLResponse",
                               "ParseCreateRoomUrlResponse", AppNcsoapCreateRoomUrlRequest},
                           Row{"RemoveRoomURLRequest", "RemoveRoomURLResponse",
                               "ParseRemoveRoomUrlResponse", AppNcsoapRemoveRoomUrlRequest}})
        for (const char* ok : {"ok", "OK ", "", "NOK"})
        {
            SCOPED_TRACE(std::string(row.action) + " OK=\"" + ok + "\"");
            Script(row.action,
                   {StandinAnswer().Body(
                       Member(row.member, std::string("<ns:OK>") + ok + "</ns:OK>"))},
                   "NabroPortalUserService");
            AppNcsoapContext c = Context("NabroPortalUserService");
            auto r = Room("room-40");
            LogCapture capture("all");
            EXPECT_EQ(row.run(&c, &r), 2001u);
            EXPECT_EQ(r.resultCode, 1001);
            EXPECT_EQ(r.head.pluginResult, 0u);
            EXPECT_EQ(capture.CountLevel(RUX_LOG_ERROR), 1u);
            EXPECT_EQ(capture.Count(RUX_LOG_ERROR, std::string(row.parser) + "() returned error!"),
                      1u);
        }
}

// The option table: the first four options in list order with the client's kinds, a value cut to
// 127 characters, a name outside the portal's four as kind 5, and an empty answer as count 0.
TEST_F(AppNcsoapRoomAccessTest, OptionTable)
{
    const std::string longValue(200, 'v');
    struct Row
    {
        const char* name;
        std::string inner;  // empty: the stand-in's table answer
        uint32_t result;
        int32_t resultCode;
        int32_t count;
        std::vector<std::pair<int32_t, std::string>> entries;
    };
    const std::vector<Row> rows = {
        {"six options",
         Option("dial-in-Number", "+1 555 0100") + Option("PIN", "9876") +
             Option("roomURL", "https://portal.nabro.example/r?a=1&amp;b=2") +
             Option("extension", "4711") + Option("PIN", "1111") + Option("roomURL", "late"),
         0,
         1000,
         4,
         {{4, "+1 555 0100"},
          {3, "9876"},
          {1, "https://portal.nabro.example/r?a=1&b=2"},
          {2, "4711"}}},
        {"a long value", Option("roomURL", longValue), 0, 1000, 1, {{1, longValue.substr(0, 127)}}},
        {"an unknown option name",
         Option("sipURI", "sip:room@portal") + Option("extension", "12"),
         0,
         1000,
         2,
         {{5, "sip:room@portal"}, {2, "12"}}},
        {"the stand-in's table",
         "",
         0,
         1000,
         2,
         {{1, "https://portal.nabro.example/flex.html?roomdirect&key=abc"}, {2, "4711"}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (row.inner.empty())
            Script("GetRoomAccessOptionsRequest", {});
        else
            Script("GetRoomAccessOptionsRequest",
                   {StandinAnswer().Body(Member("RoomAccessOptionsResponse", row.inner))});
        RuxTestAllocator allocator;
        AppNcsoapContext c = Context();
        c.allocator = allocator.get();
        auto r = Options("room-63");
        EXPECT_EQ(AppNcsoapGetRoomAccessOptionsRequest(&c, &r), row.result);
        EXPECT_EQ(r.resultCode, row.resultCode);
        EXPECT_EQ(r.optionCount, row.count);
        for (size_t i = 0; i < row.entries.size(); ++i)
        {
            EXPECT_EQ(r.options[i].kind, row.entries[i].first) << i;
            EXPECT_EQ(r.options[i].value, row.entries[i].second) << i;
        }
        for (size_t i = row.entries.size(); i < 4; ++i)
        {
            EXPECT_EQ(r.options[i].kind, 0) << i;
            EXPECT_STREQ(r.options[i].value, "") << i;
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
    }
}

// The empty list and the kinds of the portal's names, never a cast of its numbers.
TEST_F(AppNcsoapRoomAccessTest, EmptyListAndKinds)
{
    Script("GetRoomAccessOptionsRequest",
           {StandinAnswer().Body(Member("RoomAccessOptionsResponse", ""))});
    AppNcsoapContext c = Context();
    auto r = Options("room-63");
    EXPECT_EQ(AppNcsoapGetRoomAccessOptionsRequest(&c, &r), 0u);
    EXPECT_EQ(r.resultCode, 1000);
    EXPECT_EQ(r.optionCount, 0);

    EXPECT_EQ(AppNcsoapRoomAccessKindOf(NCSOAPACCESSOPTIONNAME_dial_in_Number), 4);
    EXPECT_EQ(AppNcsoapRoomAccessKindOf(NCSOAPACCESSOPTIONNAME_PIN), 3);
    EXPECT_EQ(AppNcsoapRoomAccessKindOf(NCSOAPACCESSOPTIONNAME_roomURL), 1);
    EXPECT_EQ(AppNcsoapRoomAccessKindOf(NCSOAPACCESSOPTIONNAME_extension), 2);
    EXPECT_EQ(AppNcsoapRoomAccessKindOf(static_cast<NcsoapAccessOptionName>(4)), 5);
    EXPECT_EQ(AppNcsoapRoomAccessKindOf(static_cast<NcsoapAccessOptionName>(0xffffffffu)), 5);
}
