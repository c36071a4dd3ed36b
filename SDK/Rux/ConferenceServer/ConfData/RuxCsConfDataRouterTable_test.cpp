// The router table and its data operations: replacement, the local router, the newest request
// per kind under the test clock, received tables and the ownership rule; the time heaps against a
// scan of the table under a long random sequence; and the conference data object's fan-out.

#include "RuxCsConfDataRouterTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "RuxCsConfData.h"
#include "RuxCsConfDataRouterData.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "RuxTestClock.h"
#include "internal/RuxCsConfDataInternal.h"
#include "testing/RuxCsConfDataTablesTesting.h"

namespace
{
using namespace rux::confdatatest;

// These are unsigned copies of the parser's enumerators, because the data operations take
// indications by pointer to uint32_t. An entry stores its indication as int32_t, so the
// comparisons further down cast the constant back.
constexpr uint32_t kAdd = RUXCSCONFDATAPARSERITEMTYPE_Add;
constexpr uint32_t kRemove = RUXCSCONFDATAPARSERITEMTYPE_Remove;
constexpr uint32_t kChange = RUXCSCONFDATAPARSERITEMTYPE_Change;
constexpr uint32_t kDC = RUXCSCONFDATAPARSERONJOINTYPE_DC;
constexpr uint32_t kActive = RUXCSCONFDATAPARSERONJOINTYPE_Active;
constexpr uint32_t kCleared = RUXCSCONFDATAPARSERONJOINTYPE_Cleared;
// Ages and clock readings are in nanoseconds, so 3 * kSecond is an age of three seconds.
constexpr int64_t kSecond = 1000000000;

// Owns one table for the length of a test and drives it through the data operations rather than
// through Link and Unlink. Replacement, the ownership rule and the result items are therefore
// exercised along with the storage. The member t stays open to the tests, which read local and the
// heaps directly.
struct RouterTable
{
    explicit RouterTable(RuxAllocator* allocator = RuxAllocatorGetDefault())
    {
        RuxCsConfDataRouterTableConstruct(&t, allocator);
    }
    ~RouterTable()
    {
        // Clear has to come first. Destruct frees only the indexes and heaps, so entries still
        // linked would never return to the allocator and the liveBlocks checks would count them.
        RuxCsConfDataRouterTableClear(&t);
        RuxCsConfDataRouterTableDestruct(&t);
    }
    // A copy would share the indexes, heaps and entries with the original, and both destructors
    // would then free them. The entries also point back at the one table they are linked in.
    RouterTable(const RouterTable&) = delete;
    RouterTable& operator=(const RouterTable&) = delete;

    // Adds with all five requests; the video block one as given, the others DC.
    bool Add(const std::string& id, const Opt& focus, uint32_t videoBlock = kDC, int64_t age = 0,
             std::vector<std::string>* lines = nullptr)
    {
        Pool s;
        ItemList<RuxCsConfDataRouterList> result;
        const uint32_t dc = kDC;
        const int64_t zero = 0;
        // An Add needs all ten request pointers, an indication and an age for each kind. The four
        // DC kinds can share dc and zero because only the values matter. A focus of nullopt makes
        // the entry the local router.
        const bool ok = RuxCsConfDataRouterDataAddWithResultList(
            &t, s(id), s(focus), nullptr, &videoBlock, &age, &dc, &zero, &dc, &zero, &dc, &zero,
            &dc, &zero, &result.v);
        // The lines are copied whether or not the call succeeded, so a caller can also check that
        // a refused Add reported nothing.
        if (lines)
            *lines = RouterLines(&result.v);
        return ok;
    }
    // Changes the video block request alone (or nothing with indication nullopt).
    bool Change(const std::string& id, const Opt& focus, std::optional<uint32_t> videoBlock,
                std::vector<std::string>* lines = nullptr)
    {
        Pool s;
        ItemList<RuxCsConfDataRouterList> result;
        // The 0 is only a filler: when videoBlock is nullopt the call gets a null pointer instead
        // of &v. For a Change, a null indication means that the request is left as it is, which
        // the result line shows as "-".
        const uint32_t v = videoBlock.value_or(0);
        // The argument order differs from Add: here the focusId follows the ten request pointers
        // instead of the routerId. The age pointer stays null even when an indication is given,
        // and the changed request is then reported with age 0.
        const bool ok = RuxCsConfDataRouterDataChangeWithResultList(
            &t, s(id), videoBlock ? &v : nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, nullptr, s(focus), &result.v);
        if (lines)
            *lines = RouterLines(&result.v);
        return ok;
    }
    bool Remove(const std::string& id, const Opt& focus, std::vector<std::string>* lines = nullptr)
    {
        Pool s;
        ItemList<RuxCsConfDataRouterList> result;
        const bool ok = RuxCsConfDataRouterDataRemoveWithResultList(&t, s(id), s(focus), &result.v);
        if (lines)
            *lines = RouterLines(&result.v);
        return ok;
    }
    RuxCsConfDataRouterEntry* Find(const std::string& id)
    {
        Pool s;
        return RuxCsConfDataRouterTableFind(&t, s(id));
    }
    std::string NewestVideoBlock()
    {
        // The getter answers null when no linked router has a video block request other than DC.
        // The dash stands for that, so tests can compare plain strings.
        RuxCsConfDataRouterEntry* e = RuxCsConfDataRouterTableGetVideoBlockOnJoin(&t);
        return e ? RuxStringCStr(&e->routerId) : "-";
    }
    size_t HeapSize(uint32_t kind) { return RuxCsConfDataRouterTableTimeHeapSize(&t.heaps[kind]); }
    RuxCsConfDataRouterTable t;
};

std::string Req(uint32_t indication, int64_t age = 0)
{
    // Indexed by the indication itself, so the order must follow the values DC 0, Active 1,
    // Cleared 2. A value above 2 would read past the array.
    static const char* const names[] = {"DC", "Active", "Cleared"};
    return std::string(names[indication]) + "/" + std::to_string(age);
}

std::string AddLine(const std::string& id, uint32_t videoBlock = kDC, int64_t age = 0)
{
    // The five requests stand in the order of the kinds, video block first. AddLine("r1", kActive,
    // 5) gives "Add 'r1' Active/5 DC/0 DC/0 DC/0 DC/0".
    return "Add '" + id + "' " + Req(videoBlock, age) + " DC/0 DC/0 DC/0 DC/0";
}

TEST(ConfDataRouterTable, CasesOfTheTableAndItsOperations)
{
    // The clock moves only when a test advances it. Every request within a case thus arrives at
    // the same instant, and the ages alone decide which one is the newest.
    RuxTestClock clock;
    struct Case
    {
        std::string what;
        // Each body gets a fresh table. A failing ASSERT inside it returns from the lambda only,
        // so the table is still torn down, the allocator is still checked and the remaining cases
        // still run.
        std::function<void(RouterTable&)> run;
    };
    const std::vector<Case> cases = {
        {"a router with a taken routerId replaces it, one Add, the old blocks leave the heaps",
         [](RouterTable& d)
         {
             ASSERT_TRUE(d.Add("r1", "f", kActive, 3 * kSecond));
             ASSERT_EQ(d.HeapSize(RUX_CS_CONFDATA_ROUTER_VIDEO_BLOCK_ON_JOIN), 1u);
             LogCapture log("info");
             std::vector<std::string> lines;
             // The replacement is DC on purpose. A DC request gets no heap block, so a heap size
             // of 0 afterwards can only mean that the old entry's block went with it.
             ASSERT_TRUE(d.Add("r1", "f", kDC, 0, &lines));
             // The result holds the Add alone: the replaced router is not reported with a Remove
             // of its own.
             EXPECT_EQ(lines, (std::vector<std::string>{AddLine("r1")}));
             EXPECT_EQ(log.Count(RUX_LOG_INFO,
                                 "RuxCsConfDataRouterDataAddWithResultList: Router "
                                 "already exists, replacing: r1."),
                       1u);
             EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&d.t), 1u);
             EXPECT_NE(d.Find("r1"), nullptr);
             EXPECT_EQ(d.HeapSize(RUX_CS_CONFDATA_ROUTER_VIDEO_BLOCK_ON_JOIN), 0u);
             EXPECT_EQ(d.NewestVideoBlock(), "-");
         }},
        {"a second router without focusId and another routerId fails; the local one stays",
         [](RouterTable& d)
         {
             ASSERT_TRUE(d.Add("local", std::nullopt, kActive));
             LogCapture log("error");
             std::vector<std::string> lines;
             // Both the routerId and the request differ from the local router's, so any trace of
             // the refused entry would show up in the lookup, in the local pointer or as the
             // newest request.
             EXPECT_FALSE(d.Add("other", std::nullopt, kCleared, 0, &lines));
             EXPECT_TRUE(lines.empty());
             EXPECT_EQ(log.Count(RUX_LOG_ERROR,
                                 "RuxCsConfDataRouterDataAddWithResultList: Error adding router: "
                                 "other."),
                       1u);
             ASSERT_NE(d.t.local, nullptr);
             EXPECT_STREQ(RuxStringCStr(&d.t.local->routerId), "local");
             EXPECT_TRUE(RuxCsConfDataRouterTableIsLocal(&d.t, d.Find("local")));
             EXPECT_EQ(d.Find("other"), nullptr);
             EXPECT_EQ(d.NewestVideoBlock(), "local");
             // The same routerId without focusId replaces the local router.
             EXPECT_TRUE(d.Add("local", std::nullopt, kCleared));
             // Replacing the local router destroys the entry that local pointed to. The pointer
             // must therefore move to the new entry, the same one the routerId index now finds.
             EXPECT_EQ(d.t.local, d.Find("local"));
         }},
        {"Active set 5 s ago against Cleared set 1 s ago: Cleared is newest until it goes DC",
         [](RouterTable& d)
         {
             ASSERT_TRUE(d.Add("a", "f", kActive, 5 * kSecond));
             // With the clock at T, a has the key T - 5 s and c has T - 1 s. The greater key is on
             // top, so c wins by time although a is the Active one.
             ASSERT_TRUE(d.Add("c", "f", kCleared, 1 * kSecond));
             EXPECT_EQ(d.NewestVideoBlock(), "c");
             std::vector<std::string> lines;
             ASSERT_TRUE(d.Change("c", "f", kDC, &lines));
             EXPECT_EQ(lines, (std::vector<std::string>{"Change 'c' DC/0 - - - -"}));
             // Going DC takes c's block out of the heap, which brings a back to the top without
             // anything being stored for a again.
             EXPECT_EQ(d.NewestVideoBlock(), "a");
             EXPECT_EQ(d.Find("a")->requests[0].indication, (int32_t)kActive);
         }},
        {"an age beyond the clock sets a negative time, older than every non-negative one",
         [](RouterTable& d)
         {
             const int64_t now = RuxTimeGetCurrentMonotonicTime();
             // The setTime is now - (now + 7 s) = -7 s, while the next router gets now - now = 0.
             // Keys have to be compared as signed numbers: read as unsigned, -7 s would be huge
             // and "ancient" would come out on top.
             ASSERT_TRUE(d.Add("ancient", "f", kActive, now + 7 * kSecond));
             ASSERT_TRUE(d.Add("recent", "f", kCleared, now));  // set at time 0
             EXPECT_EQ(d.Find("ancient")->requests[0].setTime, -7 * kSecond);
             EXPECT_EQ(d.Find("recent")->requests[0].setTime, 0);
             EXPECT_EQ(d.NewestVideoBlock(), "recent");
         }},
        {"a negative age is stored as 0: the request counts as set when it arrived",
         [](RouterTable& d)
         {
             // Stored as it came, the age would give receivedAt + 4 s, a time in the future that
             // would outrank requests arriving during the next four seconds.
             ASSERT_TRUE(d.Add("r", "f", kActive, -4 * kSecond));
             const RuxCsConfDataRouterOnJoinState& s = d.Find("r")->requests[0];
             EXPECT_EQ(s.age, 0);
             EXPECT_EQ(s.setTime, s.receivedAt);
             EXPECT_EQ(s.receivedAt, RuxTimeGetCurrentMonotonicTime());
         }},
        {"removing an absent router succeeds without item; changing one fails",
         [](RouterTable& d)
         {
             std::vector<std::string> lines;
             // Remove is satisfied when the router is gone already and has nothing to report.
             // Change needs an entry to work on, so the same absence is a failure there.
             EXPECT_TRUE(d.Remove("ghost", "f", &lines));
             EXPECT_TRUE(lines.empty());
             EXPECT_FALSE(d.Change("ghost", "f", kActive, &lines));
             EXPECT_TRUE(lines.empty());
         }},
        {"a Change without indications reports a Change item and changes nothing",
         [](RouterTable& d)
         {
             // The age of 2 s makes an unwanted rewrite visible. Were the request stored anew with
             // age 0, its setTime would jump forward by 2 s although the clock has not moved.
             ASSERT_TRUE(d.Add("r", "f", kActive, 2 * kSecond));
             const RuxCsConfDataRouterOnJoinState before = d.Find("r")->requests[0];
             std::vector<std::string> lines;
             ASSERT_TRUE(d.Change("r", "f", std::nullopt, &lines));
             EXPECT_EQ(lines, (std::vector<std::string>{"Change 'r' - - - - -"}));
             const RuxCsConfDataRouterOnJoinState after = d.Find("r")->requests[0];
             EXPECT_EQ(after.indication, before.indication);
             EXPECT_EQ(after.setTime, before.setTime);
             EXPECT_EQ(d.NewestVideoBlock(), "r");
         }},
        {"the ownership rule refuses another focusId and a null one with their warnings",
         [](RouterTable& d)
         {
             ASSERT_TRUE(d.Add("relayed", "f1", kActive));
             ASSERT_TRUE(d.Add("local", std::nullopt, kActive));
             LogCapture log("warning");
             std::vector<std::string> lines;
             // The focusId passed in names who is asking and must match the entry's own. A
             // different one is logged as wrong, a missing one on a relayed router as NULL. The
             // local router has no focusId, so any given one is wrong for it.
             EXPECT_FALSE(d.Change("relayed", "f2", kCleared, &lines));
             EXPECT_FALSE(d.Change("relayed", std::nullopt, kCleared, &lines));
             EXPECT_FALSE(d.Remove("relayed", "f2", &lines));
             EXPECT_FALSE(d.Remove("relayed", std::nullopt, &lines));
             EXPECT_FALSE(d.Change("local", "f1", kCleared, &lines));
             EXPECT_TRUE(lines.empty());
             const std::string c = "ConfDataRouterDataChangeWithResultList: Router change request ";
             const std::string r = "ConfDataRouterDataRemoveWithResultList: Router remove request ";
             EXPECT_EQ(log.Count(RUX_LOG_WARNING, c + "from wrong focusId: relayed."), 1u);
             EXPECT_EQ(log.Count(RUX_LOG_WARNING, c + "with NULL focusId: relayed."), 1u);
             EXPECT_EQ(log.Count(RUX_LOG_WARNING, r + "from wrong focusId: relayed."), 1u);
             EXPECT_EQ(log.Count(RUX_LOG_WARNING, r + "with NULL focusId: relayed."), 1u);
             EXPECT_EQ(log.Count(RUX_LOG_WARNING, c + "from wrong focusId: local."), 1u);
             EXPECT_EQ(d.Find("relayed")->requests[0].indication, (int32_t)kActive);
             // The owners themselves succeed.
             EXPECT_TRUE(d.Change("relayed", "f1", kCleared));
             EXPECT_TRUE(d.Change("local", std::nullopt, kCleared));
             EXPECT_TRUE(d.Remove("relayed", "f1"));
             EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&d.t), 1u);
         }},
        {"a Full Notify without focusId and with an empty list empties the table, reported Full",
         [](RouterTable& d)
         {
             ASSERT_TRUE(d.Add("local", std::nullopt, kActive));
             ASSERT_TRUE(d.Add("x", "f", kCleared));
             Message in, out;
             // Without a focusId the Full table stands for the whole conference, so even x, which
             // is relayed through "f", has to go.
             PutRouterTable(&in.m, true, {});
             bool changed = false;
             ASSERT_TRUE(RuxCsConfDataRouterDataRecvdNotify(&d.t, &in.m, nullptr, nullptr, &out.m,
                                                            &changed));
             EXPECT_TRUE(changed);
             // The fields are present, full and the item lines. An emptied table is still reported
             // as present and full, since a missing table would tell the receiver that nothing
             // changed.
             EXPECT_EQ(RouterReported(&out.m), (Reported{true, true, {}}));
             EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&d.t), 0u);
             // The local pointer is kept apart from the indexes and must be reset together with
             // its entry, or it would point at freed memory.
             EXPECT_EQ(d.t.local, nullptr);
             EXPECT_EQ(d.NewestVideoBlock(), "-");
         }},
        {"a Full Notify with a focusId reports Removes of that source's routers, then Adds",
         [](RouterTable& d)
         {
             ASSERT_TRUE(d.Add("old", "f", kActive));
             ASSERT_TRUE(d.Add("keep", "g", kActive));
             Message in, out;
             // With a focusId the Full table covers just the routers of that source. "old" came
             // through "f" and is replaced, while "keep" belongs to "g" and must survive.
             PutRouterTable(&in.m, true,
                            {{kAdd, "new", {OnJoin{kCleared, 2}, {kDC}, {kDC}, {kDC}, {kDC}}}});
             Pool s;
             bool changed = false;
             ASSERT_TRUE(
                 RuxCsConfDataRouterDataRecvdNotify(&d.t, &in.m, s("f"), s("c"), &out.m, &changed));
             EXPECT_TRUE(changed);
             // The report is not marked full. A Full table without a focusId empties the
             // receiver's table, as the case above shows, and "keep" would be lost there. The
             // change is spelled out as Remove and Add items instead.
             EXPECT_EQ(RouterReported(&out.m),
                       (Reported{true,
                                 false,
                                 {"Remove 'old' - - - - -",
                                  "Add 'new' " + Req(kCleared, 2) + " DC/0 DC/0 DC/0 DC/0"}}));
             EXPECT_EQ(d.Find("old"), nullptr);
             ASSERT_NE(d.Find("new"), nullptr);
             // The cascadeId is not part of the item. It comes from the argument that names the
             // link the Notify arrived on.
             EXPECT_STREQ(RuxStringCStr(&d.Find("new")->cascadeId), "c");
             EXPECT_NE(d.Find("keep"), nullptr);
         }},
        {"a received table applies Add, Change and Remove items and skips refused ones",
         [](RouterTable& d)
         {
             ASSERT_TRUE(d.Add("r1", std::nullopt, kActive));
             Message in, out;
             // The items are applied in order, and each one sees the effect of those before it.
             // The Remove of r1 has to precede the Add of r2: both lack a focusId, and a table
             // holds one local router at most.
             PutRouterTable(&in.m, false,
                            {{kChange, "r1", {OnJoin{kCleared}, {}, {}, {}, {}}},
                             {kChange, "absent", {OnJoin{kActive}, {}, {}, {}, {}}},
                             {kRemove, "r1", {}},
                             {kAdd, "r2", {OnJoin{kDC}, {kDC}, {kDC}, {kDC}, {kActive, 9}}}});
             LogCapture log("warning");
             bool changed = false;
             ASSERT_TRUE(RuxCsConfDataRouterDataRecvdNotify(&d.t, &in.m, nullptr, nullptr, &out.m,
                                                            &changed));
             EXPECT_TRUE(changed);
             EXPECT_EQ(RouterReported(&out.m),
                       (Reported{true,
                                 false,
                                 {"Change 'r1' Cleared/0 - - - -", "Remove 'r1' - - - - -",
                                  "Add 'r2' DC/0 DC/0 DC/0 DC/0 " + Req(kActive, 9)}}));
             // The number in the warning is the item's index counted from 0, so router 1 is
             // "absent", the second item. The refused item leaves no line in the report, and the
             // two behind it still apply.
             EXPECT_EQ(log.Count(RUX_LOG_WARNING,
                                 "ConfDataRouterDataRecvdNotify: Could not change "
                                 "router 1 information in table, skipping."),
                       1u);
             EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&d.t), 1u);
             // r1 was the local router; with it gone, r2 (without focusId) takes its place.
             EXPECT_EQ(d.t.local, d.Find("r2"));
             EXPECT_EQ(RuxCsConfDataRouterTableGetAudioOffOnJoin(&d.t), d.Find("r2"));
         }},
        {"a Notify without router table changes nothing and reports nothing",
         [](RouterTable& d)
         {
             ASSERT_TRUE(d.Add("r", "f", kActive));
             Message in, out;
             bool changed = false;
             ASSERT_TRUE(RuxCsConfDataRouterDataRecvdNotify(&d.t, &in.m, nullptr, nullptr, &out.m,
                                                            &changed));
             EXPECT_FALSE(changed);
             EXPECT_FALSE(RouterReported(&out.m).present);
             EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&d.t), 1u);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Declared outside the inner block, so that the table has been destroyed by the time the
        // counters are read. A heap block or entry that a case left behind would show up as a live
        // block.
        RuxTestAllocator allocator;
        {
            RouterTable d(allocator.get());
            c.run(d);
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

TEST(ConfDataRouterTable, EventsListsAndTheOwnersUpdate)
{
    RuxTestClock clock;
    RouterTable d;
    ASSERT_TRUE(d.Add("local", std::nullopt, kActive));
    ASSERT_TRUE(d.Add("viaA", "fa", kCleared));
    {
        Pool s;
        const uint32_t dc = kDC;
        const int64_t zero = 0;
        ItemList<RuxCsConfDataRouterList> result;
        // viaB is added directly because it needs a cascadeId, which the Add helper passes as
        // null. All its requests are DC, so it has no block in any heap.
        ASSERT_TRUE(RuxCsConfDataRouterDataAddWithResultList(&d.t, s("viaB"), s("fb"), s("cb"), &dc,
                                                             &zero, &dc, &zero, &dc, &zero, &dc,
                                                             &zero, &dc, &zero, &result.v));
        // Any request pointer missing: refused without a log line.
        LogCapture log("debug");
        // The missing pointer is the audio block's age. Its indication is present, but a pair
        // given by half is refused just like one left out entirely.
        EXPECT_FALSE(RuxCsConfDataRouterDataAddWithResultList(&d.t, s("x"), nullptr, nullptr, &dc,
                                                              &zero, &dc, nullptr, &dc, &zero, &dc,
                                                              &zero, &dc, &zero, &result.v));
        EXPECT_EQ(log.CountLevel(RUX_LOG_ERROR) + log.CountLevel(RUX_LOG_WARNING), 0u);
    }
    {
        Message out;
        ASSERT_TRUE(RuxCsConfDataRouterDataEndpointAdded(&d.t, &out.m));
        Reported r = RouterReported(&out.m);
        EXPECT_TRUE(r.full);
        EXPECT_EQ(r.lines.size(), 3u);
    }
    {
        Message out;
        Pool s;
        // A new cascade gets the routers whose cascadeId differs from its own. viaB came by "cb"
        // and is not sent back there.
        ASSERT_TRUE(RuxCsConfDataRouterDataCascadeAdded(&d.t, s("cb"), &out.m));
        std::vector<std::string> lines = RouterReported(&out.m).lines;
        // The list follows the table's iteration order, which the test does not rely on, so the
        // lines are sorted before they are compared.
        std::sort(lines.begin(), lines.end());
        EXPECT_EQ(lines,
                  (std::vector<std::string>{AddLine("local", kActive), AddLine("viaA", kCleared)}));
    }
    {
        Message out;
        Pool s;
        bool changed = false;
        ASSERT_TRUE(RuxCsConfDataRouterDataEndpointLeft(&d.t, s("scip:someone")));
        // The departing link is matched by focusId, not by cascadeId. Only viaA has "fa", so viaB
        // and the local router stay.
        ASSERT_TRUE(RuxCsConfDataRouterDataCascadeLeft(&d.t, s("fa"), &out.m, &changed));
        EXPECT_TRUE(changed);
        EXPECT_EQ(RouterReported(&out.m), (Reported{true, false, {"Remove 'viaA' - - - - -"}}));
    }
    {
        Message out;
        Pool s;
        bool changed = false;
        const uint32_t cleared = kCleared;
        // The owner's update takes one indication for each kind and no ages. The second is the
        // audio block, so the line reads "-" for the video block and then Cleared/0.
        ASSERT_TRUE(RuxCsConfDataRouterDataUpdate(&d.t, kChange, s("local"), nullptr, &cleared,
                                                  nullptr, nullptr, nullptr, &out.m, &changed));
        EXPECT_TRUE(changed);
        EXPECT_EQ(RouterReported(&out.m),
                  (Reported{true, false, {"Change 'local' - Cleared/0 - - -"}}));
        EXPECT_EQ(RuxCsConfDataRouterTableGetAudioBlockOnJoin(&d.t), d.Find("local"));
        // Relayed routers are out of the owner's reach.
        Message out2;
        changed = false;
        // The call succeeds but leaves changed false. It is reset beforehand, as the update above
        // had set it to true.
        ASSERT_TRUE(RuxCsConfDataRouterDataUpdate(&d.t, kRemove, s("viaB"), nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, &out2.m, &changed));
        EXPECT_FALSE(changed);
        EXPECT_NE(d.Find("viaB"), nullptr);
    }
    EXPECT_STREQ(RuxCsConfDataOnJoinTypeToCStr(0), "DC");
    EXPECT_STREQ(RuxCsConfDataOnJoinTypeToCStr(2), "Cleared");
    EXPECT_STREQ(RuxCsConfDataOnJoinTypeToCStr(7), "UNKNOWN");
    Pool s;
    EXPECT_EQ(RuxCsConfDataOnJoinTypeFromString(s("Active")), 1);
    EXPECT_EQ(RuxCsConfDataOnJoinTypeFromString(s("Cleared")), 2);
    // The comparison is case-sensitive, and a text that is not recognised counts as DC.
    EXPECT_EQ(RuxCsConfDataOnJoinTypeFromString(s("active")), 0);
    EXPECT_EQ(RuxCsConfDataOnJoinTypeFromString(nullptr), 0);
}

// The heaps against a scan: after every step each kind's top is a linked entry with the greatest
// setTime among those whose request of that kind is not DC.
TEST(ConfDataRouterTable, HeapsAgreeWithAScanUnderRandomLinksUnlinksAndChanges)
{
    RuxTestAllocator allocator;
    {
        RuxTestClock clock;
        RouterTable d(allocator.get());
        // The fixed seed repeats the same sequence on every run, so the step printed with a
        // failure can be reached again.
        std::mt19937 random(20261228);
        constexpr int kRouters = 200;
        // The two arrays go together: entries[i] is non-null exactly while linked[i] is true. The
        // pointers are borrowed, and entries still linked at the end are destroyed by the table's
        // Clear.
        std::vector<RuxCsConfDataRouterEntry*> entries(kRouters, nullptr);
        std::vector<bool> linked(kRouters, false);
        auto indication = [&] { return static_cast<int32_t>(random() % 3); };
        // Ages run from 0 to 4.9 s in steps of 0.1 s, while the clock advances by less than 0.3 s
        // a step. A request arriving later is therefore often the older one, and blocks land at
        // all depths of the heap.
        auto age = [&] { return static_cast<int64_t>(random() % 50) * kSecond / 10; };
        for (int step = 0; step < 5000; ++step)
        {
            clock.AdvanceMilliseconds(random() % 300);
            const int i = static_cast<int>(random() % kRouters);
            const int op = static_cast<int>(random() % 3);
            const int64_t now = RuxTimeGetCurrentMonotonicTime();
            // An unlinked slot is always linked and a linked one is unlinked one time in three.
            // The table thus settles at about three quarters full, around 150 of the 200 routers,
            // with enough blocks for several heap levels.
            if (!linked[i])
            {
                Pool s;
                int32_t ind[5];
                int64_t ages[5], at[5];
                for (int k = 0; k < 5; ++k)
                {
                    ind[k] = indication();
                    ages[k] = age();
                    at[k] = now;
                }
                entries[i] = RuxCsConfDataRouterEntryCreate(s("r" + std::to_string(i)),
                                                            s("f" + std::to_string(i % 7)), nullptr,
                                                            ind, ages, at, allocator.get());
                ASSERT_NE(entries[i], nullptr);
                ASSERT_TRUE(RuxCsConfDataRouterTableLink(&d.t, entries[i], nullptr));
                linked[i] = true;
            }
            else if (op == 0)
            {
                // After Unlink the entry belongs to the test again. Destroying it while linked
                // would leave the indexes and heaps pointing at freed memory.
                ASSERT_TRUE(RuxCsConfDataRouterTableUnlink(&d.t, entries[i]));
                RuxCsConfDataRouterEntryDestroy(entries[i]);
                entries[i] = nullptr;
                linked[i] = false;
            }
            else
            {
                const uint32_t k = random() % 5;
                // Storing the request does not move its block, so the heap's key is out of date
                // until the update on the next line. The random indications cover entering a heap,
                // leaving it, moving within it and staying out.
                RuxCsConfDataRouterEntrySetOnJoin(entries[i], k, indication(), age(), now);
                ASSERT_TRUE(RuxCsConfDataRouterTableUpdateOnJoin(&d.t, entries[i], k));
            }
            for (uint32_t k = 0; k < 5; ++k)
            {
                const RuxCsConfDataRouterTableTimeHeap& heap = d.t.heaps[k];
                // The heap's own check covers its shape, meaning parent against child and the
                // stored positions. The scan below covers its content: which entries are in it and
                // which is the newest.
                ASSERT_TRUE(RuxCsConfDataRouterTableTimeHeapCheck(&heap)) << "step " << step;
                bool any = false;
                int64_t newest = 0;
                size_t inHeap = 0;
                for (int j = 0; j < kRouters; ++j)
                {
                    if (!linked[j] || entries[j]->requests[k].indication == 0)
                        continue;
                    ++inHeap;
                    const int64_t t = entries[j]->requests[k].setTime;
                    // The flag decides whether newest holds a value yet. Starting from 0 would not
                    // do, because a setTime can be negative and 0 would then beat every real one.
                    newest = any ? std::max(newest, t) : t;
                    any = true;
                    ASSERT_NE(entries[j]->heapBlocks[k], nullptr);
                    EXPECT_EQ(entries[j]->heapBlocks[k]->entry, entries[j]);
                }
                // Each request that is not DC was found to have its own block above. Equal counts
                // then rule out extra blocks, such as one left behind by an unlinked entry or by a
                // request that went DC.
                ASSERT_EQ(RuxCsConfDataRouterTableTimeHeapSize(&heap), inHeap) << "step " << step;
                RuxCsConfDataRouterEntry* top = RuxCsConfDataRouterTableGetOnJoin(&d.t, k);
                if (!any)
                {
                    ASSERT_EQ(top, nullptr);
                    continue;
                }
                ASSERT_NE(top, nullptr);
                // The times are compared and not the entries, since two routers can share the
                // greatest setTime and either may then rightly be on top.
                ASSERT_EQ(top->requests[k].setTime, newest) << "step " << step << " kind " << k;
                ASSERT_NE(top->requests[k].indication, 0);
            }
        }
    }
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_EQ(allocator.badFrees(), 0u);
}

TEST(ConfDataRouterTable, FailedAllocationsLeaveTheTableAsItWas)
{
    RuxTestClock clock;
    // Each round makes a different allocation of the replacement fail. Once k exceeds the number
    // it makes, nothing fails and the Add succeeds, so the loop covers both outcomes.
    for (long k = 1; k < 40; ++k)
    {
        RuxTestAllocator allocator;
        {
            RouterTable d(allocator.get());
            ASSERT_TRUE(d.Add("old", "f", kActive, kSecond));
            ASSERT_TRUE(d.Add("other", "f", kCleared, 0));
            allocator.failOnce(k);
            const bool ok = d.Add("old", "f", kCleared, 0);  // a replacement
            // Disarms a failure that has not struck yet. With a large k it would still be pending
            // and could hit a later call.
            allocator.failOnce(-1000000);
            ASSERT_NE(d.Find("old"), nullptr) << k;
            EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&d.t), 2u);
            // All or nothing: a failed replacement keeps the old router with its Active request, a
            // successful one has Cleared. There is no state in which the router is missing.
            EXPECT_EQ(d.Find("old")->requests[0].indication, (int32_t)(ok ? kCleared : kActive));
            for (uint32_t kind = 0; kind < 5; ++kind)
                EXPECT_TRUE(RuxCsConfDataRouterTableTimeHeapCheck(&d.t.heaps[kind]));
            // Both routers have a video block request that is not DC in either outcome, so heap 0
            // must hold two blocks. One would mean a lost block, three a leftover of the replaced
            // entry.
            EXPECT_EQ(d.HeapSize(0), 2u);
        }
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
    }
}

// ---- The conference data object ----

struct ConfDataObject
{
    // A failed construction frees its own parts, so the destructor may run only when built is
    // true.
    ConfDataObject() { built = RuxCsConfDataConstruct(&d) != nullptr; }
    ~ConfDataObject()
    {
        if (built)
            RuxCsConfDataDestruct(&d);
    }
    ConfDataObject(const ConfDataObject&) = delete;
    ConfDataObject& operator=(const ConfDataObject&) = delete;
    RuxCsConfData d;
    bool built;
};

DeviceItem Camera(const std::string& altId, const std::string& id)
{
    // The last field is the endpoint the device belongs to. It is derived from the AltId, so
    // PutAll with an empty tag gives "scip:a", the name the endpoint later leaves under.
    return {kAdd, altId, id, {"n", "t", "c", "src", "Ready"}, "scip:" + altId};
}

DeviceItem Recorder(const std::string& altId, const std::string& id)
{
    return {kAdd, altId, id, {"n", "t", "c", "src", "Recording"}, "scip:" + altId};
}

// A Notify with all four tables, one Add each: camera and recorder of AltId "a" + tag,
// router "router" + tag, participant "a" + tag.
void PutAll(RuxCsConfDataParserMessage* m, const std::string& tag = "", bool full = false)
{
    const std::string altId = "a" + tag;
    PutDeviceTable<CameraApi>(m, full, {Camera(altId, "cam")});
    PutDeviceTable<RecorderApi>(m, full, {Recorder(altId, "rec")});
    PutRouterTable(m, full,
                   {{kAdd, "router" + tag, {OnJoin{kActive}, {kDC}, {kDC}, {kDC}, {kDC}}}});
    PutParticipantTable(m, full, {FullParticipant(altId, "scip:" + altId)});
}

TEST(ConfDataObject, ANotifyFansOutToTheFourTablesInOrder)
{
    RuxTestClock clock;
    ConfDataObject o;
    ASSERT_TRUE(o.built);
    {
        Message in, out;
        PutAll(&in.m);
        LogCapture log("info");
        bool changed = false;
        ASSERT_TRUE(RuxCsConfDataRecvdNotify(&o.d, &in.m, nullptr, nullptr, &out.m, &changed));
        EXPECT_TRUE(changed);
        EXPECT_EQ(RuxCsConfDataCameraDataGetSize(&o.d.cameras), 1u);
        EXPECT_EQ(RuxCsConfDataRecorderDataGetSize(&o.d.recorders), 1u);
        EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&o.d.routers), 1u);
        EXPECT_EQ(RuxCsConfDataParticipantDataGetSize(&o.d.participants), 1u);
        EXPECT_TRUE(DeviceReported<CameraApi>(&out.m).present);
        EXPECT_TRUE(DeviceReported<RecorderApi>(&out.m).present);
        EXPECT_TRUE(RouterReported(&out.m).present);
        EXPECT_TRUE(ParticipantReported(&out.m).present);
        // Each table announces its update: their order is the order they ran in.
        std::vector<std::string> order;
        // Every table holds one item, hence "Updating 1 " in the text searched for. Cutting each
        // message at its first colon leaves the name of the operation that wrote it.
        for (const std::string& m : log.Messages(RUX_LOG_INFO, "DataRecvdNotify: Updating 1 "))
            order.push_back(m.substr(0, m.find(':')));
        EXPECT_EQ(order,
                  (std::vector<std::string>{
                      "ConfDataCameraDataRecvdNotify", "ConfDataRecorderDataRecvdNotify",
                      "ConfDataRouterDataRecvdNotify", "ConfDataParticipantDataRecvdNotify"}));
    }
    {
        // No table at all: nothing changes, an empty result, changed stays false.
        Message in, out;
        // Starts as true so that the check below proves the call itself writes false and does not
        // merely leave the variable alone.
        bool changed = true;
        ASSERT_TRUE(RuxCsConfDataRecvdNotify(&o.d, &in.m, nullptr, nullptr, &out.m, &changed));
        EXPECT_FALSE(changed);
        EXPECT_FALSE(DeviceReported<CameraApi>(&out.m).present);
        EXPECT_FALSE(DeviceReported<RecorderApi>(&out.m).present);
        EXPECT_FALSE(RouterReported(&out.m).present);
        EXPECT_FALSE(ParticipantReported(&out.m).present);
        EXPECT_EQ(RuxCsConfDataCameraDataGetSize(&o.d.cameras), 1u);
        EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&o.d.routers), 1u);
    }
    {
        // An endpoint leaving takes its cameras, recorders and participant, never a router.
        Message out;
        Pool s;
        bool changed = false;
        ASSERT_TRUE(RuxCsConfDataEndpointLeft(&o.d, s("scip:a"), &out.m, &changed));
        EXPECT_TRUE(changed);
        EXPECT_EQ(RuxCsConfDataCameraDataGetSize(&o.d.cameras), 0u);
        EXPECT_EQ(RuxCsConfDataParticipantDataGetSize(&o.d.participants), 0u);
        EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&o.d.routers), 1u);
        EXPECT_FALSE(RouterReported(&out.m).present);
    }
    {
        Message out;
        ASSERT_TRUE(RuxCsConfDataEndpointAdded(&o.d, &out.m));
        EXPECT_EQ(RouterReported(&out.m).lines.size(), 1u);
        EXPECT_TRUE(RouterReported(&out.m).full);
    }
    RuxCsConfDataClear(&o.d);
    EXPECT_EQ(RuxCsConfDataRouterTableGetSize(&o.d.routers), 0u);
    EXPECT_EQ(RuxCsConfDataRecorderDataGetSize(&o.d.recorders), 0u);
    // A null message is refused with false. The object has been cleared but not destructed, so
    // calling it is still valid, and its destructor runs at the end of the test.
    bool changed = false;
    EXPECT_FALSE(RuxCsConfDataRecvdNotify(&o.d, nullptr, nullptr, nullptr, nullptr, &changed));
}

// A Full Notify from a neighbour replaces that neighbour's entries; the camera table fails when
// it cannot take the old ones out.
TEST(ConfDataObject, AFailingCameraTableIsLoggedAndTheOtherThreeStillApply)
{
    RuxTestClock clock;
    bool seen = false;
    // Which allocation belongs to the camera table's removal is not known beforehand. The loop
    // tries one after the other until the expected error line appears.
    for (long k = 1; k < 40 && !seen; ++k)
    {
        RuxTestAllocator allocator;  // outlives everything that holds its blocks
        // Must be set before the object is constructed, because its tables take their allocator at
        // that point.
        RuxCsConfDataSetAllocator_(allocator.get());
        {
            ConfDataObject o;
            ASSERT_TRUE(o.built);
            Pool s;
            {
                Message first, out;
                PutAll(&first.m, "1");
                bool changed = false;
                ASSERT_TRUE(
                    RuxCsConfDataRecvdNotify(&o.d, &first.m, s("f"), s("c"), &out.m, &changed));
                ASSERT_EQ(RuxCsConfDataCameraDataGetSize(&o.d.cameras), 1u);
            }
            Message in, out;
            // Marked Full and sent from the same focusId as the first, so every table must take
            // out its "1" entry before adding the "2" one.
            PutAll(&in.m, "2", true);
            LogCapture log("error");
            allocator.failOnce(k);
            bool changed = false;
            // Holds for every k tried: a table that fails is logged and passed over, and the call
            // as a whole still succeeds.
            EXPECT_TRUE(RuxCsConfDataRecvdNotify(&o.d, &in.m, s("f"), s("c"), &out.m, &changed));
            allocator.failOnce(-1000000);
            if (log.Count(RUX_LOG_ERROR, "ConfDataRecvdNotify: CameraDataRecvdNotify failed.") == 1)
            {
                seen = true;
                EXPECT_FALSE(DeviceReported<CameraApi>(&out.m).present);
                Reported recorders = DeviceReported<RecorderApi>(&out.m);
                EXPECT_EQ(recorders.lines.size(), 2u);  // the old one's Remove, the new one's Add
                EXPECT_NE(RuxCsConfDataRecorderDataFind(&o.d.recorders, s("a2"), s("rec")),
                          nullptr);
                EXPECT_EQ(RouterReported(&out.m).lines.size(), 2u);
                EXPECT_NE(RuxCsConfDataRouterTableFind(&o.d.routers, s("router2")), nullptr);
                EXPECT_EQ(ParticipantReported(&out.m).lines.size(), 2u);
                EXPECT_NE(RuxCsConfDataParticipantDataFind(&o.d.participants, s("a2")), nullptr);
                // Three tables did change, and the camera table's failure must not hide that from
                // the caller.
                EXPECT_TRUE(changed);
            }
        }
        // Reset once the object is gone and before the allocator goes out of scope, or later
        // constructions would use a destroyed allocator.
        RuxCsConfDataSetAllocator_(nullptr);
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
    }
    EXPECT_TRUE(seen);
}

TEST(ConfDataObject, ConstructionFailuresUndoTheTablesAlreadyBuilt)
{
    RuxTestAllocator allocator;
    RuxCsConfDataSetAllocator_(allocator.get());
    int failures = 0;
    for (long k = 1; k < 60; ++k)
    {
        RuxCsConfData d;
        allocator.failOnce(k);
        if (!RuxCsConfDataConstruct(&d))
        {
            ++failures;
            // The object is not destructed after a failure, so Construct must have released
            // whatever it had built before the failing allocation.
            EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
            continue;
        }
        // Reached when k lies beyond the allocations that construction makes. The pending failure
        // is disarmed before the teardown.
        allocator.failOnce(-1000000);
        RuxCsConfDataDestruct(&d);
        EXPECT_EQ(allocator.liveBlocks(), 0u) << k;
    }
    RuxCsConfDataSetAllocator_(nullptr);
    EXPECT_GE(failures, 4);  // one at least for every table's indexes
}
}  // namespace
