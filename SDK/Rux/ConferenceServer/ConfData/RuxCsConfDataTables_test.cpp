// The replicated tables case by case: the camera table's replication (run for cameras and, with
// the same cases, for recorders), the word lists and status texts, the recorder counts and the
// participant table's own rules.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "RuxCsConfDataCameraData.h"
#include "RuxCsConfDataParticipantData.h"
#include "RuxCsConfDataRecorderData.h"
#include "RuxCsConfDataWordList.h"
#include "RuxLogCapture.h"
#include "RuxTestAllocator.h"
#include "internal/RuxCsConfDataInternal.h"
#include "testing/RuxCsConfDataTablesTesting.h"

namespace
{
using namespace rux::confdatatest;

constexpr uint32_t kAdd = RUXCSCONFDATAPARSERITEMTYPE_Add;
constexpr uint32_t kRemove = RUXCSCONFDATAPARSERITEMTYPE_Remove;
constexpr uint32_t kChange = RUXCSCONFDATAPARSERITEMTYPE_Change;

template <typename Api>
struct DeviceTable
{
    DeviceTable() { Api::Construct(&t, RuxAllocatorGetDefault()); }
    ~DeviceTable()
    {
        Api::Clear(&t);
        Api::Destruct(&t);
    }
    DeviceTable(const DeviceTable&) = delete;
    DeviceTable& operator=(const DeviceTable&) = delete;

    bool Add(const std::string& altId, const std::string& id, const std::string& uri,
             const Opt& focus = std::nullopt, const Opt& cascade = std::nullopt,
             const std::string& status = "Ready")
    {
        Pool s;
        ItemList<typename Api::List> result;
        return Api::Add(&t, s(altId), s(uri), s(focus), s(cascade), s(id), s("n"), s("t"), s("c"),
                        s("src"), s(status), &result.v);
    }
    bool Has(const std::string& altId, const std::string& id)
    {
        Pool s;
        return Api::Find(&t, s(altId), s(id)) != nullptr;
    }
    typename Api::Data t;
};

// A member set as the table's own Add items carry it.
std::array<std::string, 6> Members(const std::string& uri, const std::string& status = "Ready")
{
    return {"'n'", "'t'", "'c'", "'src'", "'" + status + "'", uri.empty() ? "-" : "'" + uri + "'"};
}

std::string AddLine(const std::string& altId, const std::string& id, const std::string& uri,
                    const std::string& status = "Ready")
{
    return DeviceLine(kAdd, "'" + altId + "'", "'" + id + "'", Members(uri, status));
}

std::string RemoveLine(const std::string& altId, const std::string& id)
{
    return DeviceLine(kRemove, "'" + altId + "'", "'" + id + "'", {"-", "-", "-", "-", "-", "-"});
}

DeviceItem AddItem(const std::string& altId, const std::string& id, const Opt& uri)
{
    return {kAdd, altId, id, {"n", "t", "c", "src", "Ready"}, uri};
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Three direct cameras (two of u1, one of u2) and two relayed ones (f1 over c1, f2 over c2).
template <typename Api>
void Populate(DeviceTable<Api>& d)
{
    ASSERT_TRUE(d.Add("a", "1", "u1"));
    ASSERT_TRUE(d.Add("a", "2", "u1"));
    ASSERT_TRUE(d.Add("b", "1", "u2"));
    ASSERT_TRUE(d.Add("r", "1", "u1", "f1", "c1"));
    ASSERT_TRUE(d.Add("s", "1", "u3", "f2", "c2"));
}

template <typename Api>
std::string LogText(const std::string& operation, const std::string& rest)
{
    return "ConfData" + std::string(Api::kStem) + "Data" + operation + ": " + rest;
}

template <typename Api>
void RunReplicationCases()
{
    const std::string noun = Api::kNoun;
    struct Case
    {
        std::string what;
        std::function<void(DeviceTable<Api>&)> run;
    };
    const std::vector<Case> cases = {
        {"a full Notify without focusId and no items empties the table and reports Full",
         [&](DeviceTable<Api>& d)
         {
             Message in, out;
             PutDeviceTable<Api>(&in.m, true, {});
             bool changed = false;
             ASSERT_TRUE(Api::Notify(&d.t, &in.m, nullptr, nullptr, &out.m, &changed));
             EXPECT_TRUE(changed);
             EXPECT_EQ(0u, Api::GetSize(&d.t));
             EXPECT_EQ((Reported{true, true, {}}), DeviceReported<Api>(&out.m));
         }},
        {"a full Notify with a focusId removes that source's entries, then applies the items",
         [&](DeviceTable<Api>& d)
         {
             ASSERT_TRUE(d.Add("r", "2", "u1", "f1", "c1"));
             Message in, out;
             PutDeviceTable<Api>(&in.m, true, {AddItem("q", "1", "u9")});
             Pool s;
             bool changed = false;
             ASSERT_TRUE(Api::Notify(&d.t, &in.m, s("f1"), s("c1"), &out.m, &changed));
             EXPECT_TRUE(changed);
             // Newest first within the source.
             EXPECT_EQ(
                 (Reported{true,
                           false,
                           {RemoveLine("r", "2"), RemoveLine("r", "1"), AddLine("q", "1", "u9")}}),
                 DeviceReported<Api>(&out.m));
             EXPECT_EQ(5u, Api::GetSize(&d.t));
             EXPECT_TRUE(d.Has("s", "1"));
             auto* q = Api::Find(&d.t, s("q"), s("1"));
             ASSERT_NE(nullptr, q);
             EXPECT_EQ("'f1'", Text(&q->focusId));
             EXPECT_EQ("'c1'", Text(&q->cascadeId));
         }},
        {"a Notify without this table answers true and leaves changed alone",
         [&](DeviceTable<Api>& d)
         {
             Message in, out;
             bool changed = false;
             EXPECT_TRUE(Api::Notify(&d.t, &in.m, nullptr, nullptr, &out.m, &changed));
             EXPECT_FALSE(changed);
             EXPECT_FALSE(DeviceReported<Api>(&out.m).present);
             EXPECT_EQ(5u, Api::GetSize(&d.t));
         }},
        {"a Remove of an absent entry adds nothing and warns of nothing; a Change of one warns",
         [&](DeviceTable<Api>& d)
         {
             LogCapture log;
             Message in, out;
             DeviceItem change{kChange,
                               "x",
                               "1",
                               {"n2", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                               std::nullopt};
             PutDeviceTable<Api>(&in.m, false, {{kRemove, "x", "1", {}, std::nullopt}, change});
             bool changed = false;
             ASSERT_TRUE(Api::Notify(&d.t, &in.m, nullptr, nullptr, &out.m, &changed));
             EXPECT_FALSE(changed);
             EXPECT_FALSE(DeviceReported<Api>(&out.m).present);
             EXPECT_EQ(0u, log.CountContaining(RUX_LOG_WARNING, "Could not remove"));
             EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING,
                                     LogText<Api>("RecvdNotify", "Could not change " + noun +
                                                                     " 1 information in table, "
                                                                     "skipping.")));
         }},
        {"an Add for a taken pair replaces the entry and reports one Add",
         [&](DeviceTable<Api>& d)
         {
             Message in, out;
             PutDeviceTable<Api>(&in.m, false, {AddItem("a", "1", "u7")});
             bool changed = false;
             ASSERT_TRUE(Api::Notify(&d.t, &in.m, nullptr, nullptr, &out.m, &changed));
             EXPECT_EQ((Reported{true, false, {AddLine("a", "1", "u7")}}),
                       DeviceReported<Api>(&out.m));
             EXPECT_EQ(5u, Api::GetSize(&d.t));
             Pool s;
             EXPECT_EQ("'u7'", Text(&Api::Find(&d.t, s("a"), s("1"))->ParticipantUri));
         }},
        {"an Add without ParticipantUri or a descriptive member is skipped",
         [&](DeviceTable<Api>& d)
         {
             std::vector<DeviceItem> items = {AddItem("x", "1", std::nullopt)};
             for (size_t k = 0; k < 5; ++k)
             {
                 DeviceItem it = AddItem("x", "1", "u1");
                 it.members[k].reset();
                 items.push_back(it);
             }
             LogCapture log;
             Message in, out;
             PutDeviceTable<Api>(&in.m, false, items);
             bool changed = false;
             ASSERT_TRUE(Api::Notify(&d.t, &in.m, nullptr, nullptr, &out.m, &changed));
             EXPECT_FALSE(changed);
             EXPECT_FALSE(d.Has("x", "1"));
             for (size_t i = 0; i < items.size(); ++i)
                 EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING,
                                         LogText<Api>("RecvdNotify", "Could not add " + noun + " " +
                                                                         std::to_string(i) +
                                                                         " to table, skipping.")));
         }},
        {"a Publish Add without the publisher's own ParticipantUri is skipped",
         [&](DeviceTable<Api>& d)
         {
             LogCapture log;
             Message in, out;
             PutDeviceTable<Api>(&in.m, false,
                                 {AddItem("x", "1", std::nullopt), AddItem("x", "2", "u2"),
                                  AddItem("x", "3", "u1")});
             Pool s;
             bool changed = false;
             ASSERT_TRUE(Api::Publish(&d.t, &in.m, s("u1"), &out.m, &changed));
             EXPECT_TRUE(changed);
             EXPECT_EQ((Reported{true, false, {AddLine("x", "3", "u1")}}),
                       DeviceReported<Api>(&out.m));
             for (int i : {0, 1})
                 EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING,
                                         LogText<Api>("RecvdPublish",
                                                      "PartcipantUri of " + noun + " " +
                                                          std::to_string(i) +
                                                          " does not match that of publisher, "
                                                          "skipping.")));
         }},
        {"a full Publish reports Remove items, never a Full table",
         [&](DeviceTable<Api>& d)
         {
             Message in, out;
             PutDeviceTable<Api>(&in.m, true, {AddItem("b", "9", "u2")});
             Pool s;
             bool changed = false;
             ASSERT_TRUE(Api::Publish(&d.t, &in.m, s("u2"), &out.m, &changed));
             EXPECT_EQ((Reported{true, false, {RemoveLine("b", "1"), AddLine("b", "9", "u2")}}),
                       DeviceReported<Api>(&out.m));
             EXPECT_FALSE(d.Has("b", "1"));
         }},
        {"EndpointLeft leaves relayed entries of that URI; CascadeLeft leaves direct ones",
         [&](DeviceTable<Api>& d)
         {
             Pool s;
             {
                 Message out;
                 bool changed = false;
                 ASSERT_TRUE(Api::EndpointLeft(&d.t, s("u1"), &out.m, &changed));
                 EXPECT_TRUE(changed);
                 EXPECT_EQ(Sorted({RemoveLine("a", "1"), RemoveLine("a", "2")}),
                           Sorted(DeviceReported<Api>(&out.m).lines));
                 EXPECT_TRUE(d.Has("r", "1"));
             }
             ASSERT_TRUE(d.Add("a", "1", "u1"));
             ASSERT_TRUE(d.Add("p", "1", "f1", std::nullopt));  // direct, URI equal to a focusId
             {
                 Message out;
                 bool changed = false;
                 ASSERT_TRUE(Api::CascadeLeft(&d.t, s("f1"), &out.m, &changed));
                 EXPECT_EQ((Reported{true, false, {RemoveLine("r", "1")}}),
                           DeviceReported<Api>(&out.m));
                 EXPECT_TRUE(d.Has("a", "1"));
                 EXPECT_TRUE(d.Has("p", "1"));
             }
             {
                 Message out;
                 bool changed = false;
                 ASSERT_TRUE(Api::EndpointLeft(&d.t, s("nobody"), &out.m, &changed));
                 EXPECT_FALSE(changed);
                 EXPECT_FALSE(DeviceReported<Api>(&out.m).present);
             }
         }},
        {"CascadeAdded reports direct entries and those of other links as a Full table",
         [&](DeviceTable<Api>& d)
         {
             Message out;
             Pool s;
             ASSERT_TRUE(Api::CascadeAdded(&d.t, s("c1"), &out.m));
             const Reported r = DeviceReported<Api>(&out.m);
             EXPECT_TRUE(r.present && r.full);
             EXPECT_EQ(Sorted({AddLine("a", "1", "u1"), AddLine("a", "2", "u1"),
                               AddLine("b", "1", "u2"), AddLine("s", "1", "u3")}),
                       Sorted(r.lines));
             Message all;
             ASSERT_TRUE(Api::EndpointAdded(&d.t, &all.m));
             EXPECT_EQ(5u, DeviceReported<Api>(&all.m).lines.size());
             EXPECT_TRUE(DeviceReported<Api>(&all.m).full);
         }},
        {"ownership: endpoints, neighbours and the router may change and remove only theirs",
         [&](DeviceTable<Api>&)
         {
             struct Who
             {
                 std::string what;
                 bool publish;
                 Opt focus;      // Notify's focusId
                 Opt publisher;  // Publish's URI
             };
             // (AltId, id) of a direct entry of u1 and of a relayed entry of f1 whose
             // ParticipantUri is u1 too.
             const std::vector<std::pair<Who, std::array<bool, 2>>> table = {
                 {{"endpoint u1", true, std::nullopt, "u1"}, {true, true}},
                 {{"endpoint u2", true, std::nullopt, "u2"}, {false, false}},
                 {{"neighbour f1", false, "f1", std::nullopt}, {false, true}},
                 {{"neighbour f2", false, "f2", std::nullopt}, {false, false}},
                 {{"router", false, std::nullopt, std::nullopt}, {true, true}},
             };
             const std::array<std::pair<std::string, std::string>, 2> targets = {
                 std::pair{"a", "1"}, std::pair{"r", "1"}};
             for (const auto& [who, allowed] : table)
             {
                 for (uint32_t type : {kChange, kRemove})
                 {
                     for (size_t k = 0; k < 2; ++k)
                     {
                         SCOPED_TRACE(who.what + " " + TypeName(type) + " " + targets[k].first);
                         DeviceTable<Api> fresh;
                         Populate(fresh);
                         Message in, out;
                         DeviceItem it{
                             type,
                             targets[k].first,
                             targets[k].second,
                             {"renamed", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                             std::nullopt};
                         PutDeviceTable<Api>(&in.m, false, {it});
                         Pool s;
                         bool changed = false;
                         ASSERT_TRUE(who.publish ? Api::Publish(&fresh.t, &in.m, s(who.publisher),
                                                                &out.m, &changed)
                                                 : Api::Notify(&fresh.t, &in.m, s(who.focus),
                                                               nullptr, &out.m, &changed));
                         EXPECT_EQ(allowed[k], changed);
                         auto* e = Api::Find(&fresh.t, s(targets[k].first), s(targets[k].second));
                         if (type == kRemove)
                             EXPECT_EQ(allowed[k], e == nullptr);
                         else
                             EXPECT_EQ(allowed[k] ? "'renamed'" : "'n'", Text(Api::Member(e, 0)));
                     }
                 }
             }
         }},
        {"distinct (AltId, id) pairs whose \"%s-%s\" texts agree keep their own entries",
         [&](DeviceTable<Api>& d)
         {
             ASSERT_TRUE(d.Add("x-y", "z", "u5"));
             ASSERT_TRUE(d.Add("x", "y-z", "u6"));
             EXPECT_EQ(7u, Api::GetSize(&d.t));
             Pool s;
             ItemList<typename Api::List> result;
             ASSERT_TRUE(Api::Remove(&d.t, s("x-y"), s("z"), nullptr, nullptr, &result.v));
             EXPECT_FALSE(d.Has("x-y", "z"));
             ASSERT_TRUE(d.Has("x", "y-z"));
             EXPECT_EQ("'u6'", Text(&Api::Find(&d.t, s("x"), s("y-z"))->ParticipantUri));
             ASSERT_TRUE(Api::Remove(&d.t, s("x"), s("y-z"), nullptr, nullptr, &result.v));
             EXPECT_FALSE(d.Has("x", "y-z"));
             EXPECT_EQ((std::vector<std::string>{RemoveLine("x-y", "z"), RemoveLine("x", "y-z")}),
                       DeviceLines<Api>(&result.v));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeviceTable<Api> d;
        Populate(d);
        c.run(d);
    }
}

TEST(ConfDataCameraTable, ReplicationCases)
{
    RunReplicationCases<CameraApi>();
}

TEST(ConfDataCameraTable, StatusTexts)
{
    Pool s;
    const std::vector<std::pair<Opt, uint32_t>> cases = {
        {"Ready", 1}, {"Privacy", 2}, {"Locked", 3}, {"Error", 4},
        {"ready", 5}, {"Busy", 5},    {"", 0},       {std::nullopt, 0}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(value, RuxCsConfDataCameraStatusFromString(s(text))) << Text(text);
    const std::vector<std::pair<uint32_t, std::string>> back = {
        {0, "''"}, {1, "'Ready'"}, {4, "'Error'"}, {5, "'Unknown'"}, {77, "'Unknown'"}};
    for (const auto& [value, text] : back)
    {
        RuxString out;
        ASSERT_NE(nullptr,
                  RuxCsConfDataCameraStatusConstructString(&out, value, RuxAllocatorGetDefault()));
        EXPECT_EQ(text, Text(&out));
        RuxStringDestruct(&out);
    }
}

TEST(ConfDataWordList, WordsContainsAndAppend)
{
    Pool s;
    const RuxString* list = s("  Camera   Visca ");
    EXPECT_EQ(2u, RuxCsConfDataWordListCount(list));
    EXPECT_TRUE(RuxCsConfDataWordListContains(list, "Visca"));
    EXPECT_TRUE(RuxCsConfDataWordListContains(list, "Cameras"));
    EXPECT_FALSE(RuxCsConfDataWordListContains(list, "Vis"));
    EXPECT_TRUE(RuxCsConfDataWordListContains(s("Vis"), "Visca"));
    EXPECT_FALSE(RuxCsConfDataWordListContains(s(""), "Visca"));
    EXPECT_EQ(0u, RuxCsConfDataWordListCount(s("   ")));

    size_t position = 0, start = 0, length = 0;
    std::vector<std::string> words;
    while (RuxCsConfDataWordListNext(list, &position, &start, &length))
        words.emplace_back(RuxStringData(list) + start, length);
    EXPECT_EQ((std::vector<std::string>{"Camera", "Visca"}), words);

    RuxString built;
    RuxStringConstructDefault(&built, RuxAllocatorGetDefault());
    ASSERT_TRUE(RuxCsConfDataWordListAppend(&built, "Pan"));
    ASSERT_TRUE(RuxCsConfDataWordListAppend(&built, "Tilt"));
    EXPECT_EQ("'Pan Tilt'", Text(&built));
    RuxStringDestruct(&built);
}

// ---- Recorders ----

TEST(ConfDataRecorderTable, ReplicationCases)
{
    RunReplicationCases<RecorderApi>();
}

TEST(ConfDataRecorderTable, StatusFlagsAndTexts)
{
    Pool s;
    const std::vector<std::pair<Opt, uint32_t>> flags = {{"Recording WebCasting", 6u},
                                                         {"Rec", 2u},
                                                         {"Recording Live", 2u | 0xFFFFFFF0u},
                                                         {"  Paused  Error ", 9u},
                                                         {"E", 1u},
                                                         {"recording", 0xFFFFFFF0u},
                                                         {"", 0u},
                                                         {std::nullopt, 0u}};
    for (const auto& [text, value] : flags)
        EXPECT_EQ(value, RuxCsConfDataRecorderStatusFromString(s(text))) << Text(text);
    const std::vector<std::pair<uint32_t, std::string>> texts = {
        {2u | 0xFFFFFFF0u, "'Recording'"},
        {0x10u, "'Unknown'"},
        {0u, "''"},
        {15u, "'Error Recording WebCasting Paused'"},
        {12u, "'WebCasting Paused'"}};
    for (const auto& [value, text] : texts)
    {
        RuxString out;
        ASSERT_NE(nullptr, RuxCsConfDataRecorderStatusConstructString(&out, value,
                                                                      RuxAllocatorGetDefault()));
        EXPECT_EQ(text, Text(&out)) << value;
        RuxStringDestruct(&out);
    }
    EXPECT_STREQ("Webcasting", RuxCsConfDataRecorderStatusName(4));
    EXPECT_STREQ("", RuxCsConfDataRecorderStatusName(0));
    EXPECT_STREQ("Paused", RuxCsConfDataRecorderStatusName(8));
    EXPECT_STREQ("Unknown", RuxCsConfDataRecorderStatusName(6));
}

TEST(ConfDataRecorderTable, CountsFollowTheStatuses)
{
    DeviceTable<RecorderApi> d;
    auto& t = d.t;
    auto counts = [&] { return std::pair{t.recordingCount, t.webcastingCount}; };
    Pool s;
    ItemList<RuxCsConfDataRecorderList> result;

    ASSERT_TRUE(d.Add("a", "1", "u1", std::nullopt, std::nullopt, "Recording WebCasting"));
    EXPECT_EQ((std::pair<uint64_t, uint64_t>{1, 1}), counts());
    ASSERT_TRUE(RuxCsConfDataRecorderDataRemoveWithResultList(&t, s("a"), s("1"), nullptr, nullptr,
                                                              &result.v));
    EXPECT_EQ((std::pair<uint64_t, uint64_t>{0, 0}), counts());

    ASSERT_TRUE(d.Add("a", "1", "u1", std::nullopt, std::nullopt, "Recording"));
    ASSERT_TRUE(d.Add("a", "1", "u1", std::nullopt, std::nullopt, "Paused"));
    EXPECT_EQ((std::pair<uint64_t, uint64_t>{0, 0}), counts());

    ASSERT_TRUE(d.Add("b", "1", "u2", std::nullopt, std::nullopt, "Recording"));
    ASSERT_TRUE(d.Add("c", "1", "u2", std::nullopt, std::nullopt, "Rec"));
    EXPECT_EQ(2u, t.recordingCount);
    ASSERT_TRUE(RuxCsConfDataRecorderDataChangeWithResultList(&t, s("b"), s("1"), s("new name"),
                                                              nullptr, nullptr, nullptr, nullptr,
                                                              nullptr, nullptr, &result.v));
    EXPECT_EQ(2u, t.recordingCount);
    ASSERT_TRUE(RuxCsConfDataRecorderDataChangeWithResultList(&t, s("b"), s("1"), nullptr, nullptr,
                                                              nullptr, nullptr, s("Paused"),
                                                              nullptr, nullptr, &result.v));
    EXPECT_EQ(1u, t.recordingCount);
    ASSERT_TRUE(d.Add("l", "1", "u2", std::nullopt, std::nullopt, "Recording Live"));
    EXPECT_EQ(2u, t.recordingCount);

    // Clearing by source or by endpoint takes the flags of what it removes off the counts.
    ASSERT_TRUE(d.Add("w", "1", "u3", "f1", std::nullopt, "WebCasting"));
    EXPECT_EQ(1u, t.webcastingCount);
    Message out;
    bool changed = false;
    ASSERT_TRUE(RuxCsConfDataRecorderDataCascadeLeft(&t, s("f1"), &out.m, &changed));
    EXPECT_EQ(0u, t.webcastingCount);
    Message out2;
    ASSERT_TRUE(RuxCsConfDataRecorderDataEndpointLeft(&t, s("u2"), &out2.m, &changed));
    EXPECT_EQ(0u, t.recordingCount);

    ASSERT_TRUE(d.Add("a", "2", "u1", std::nullopt, std::nullopt, "Recording WebCasting"));
    Message in, full;
    PutDeviceTable<RecorderApi>(&in.m, true, {});
    ASSERT_TRUE(
        RuxCsConfDataRecorderDataRecvdNotify(&t, &in.m, nullptr, nullptr, &full.m, &changed));
    EXPECT_EQ((std::pair<uint64_t, uint64_t>{0, 0}), counts());
}

TEST(ConfDataRecorderTable, AFailedAddLeavesTableAndCounts)
{
    RuxTestAllocator allocator;
    RuxCsConfDataSetAllocator_(allocator.get());
    size_t appendFailures = 0;
    {
        RuxCsConfDataRecorderData t;
        ASSERT_NE(nullptr, RuxCsConfDataRecorderDataConstruct(&t, allocator.get()));
        Pool s;
        const RuxString *n = s("n"), *u = s("u1"), *a = s("a"), *one = s("1");
        auto add = [&](const char* status)
        {
            ItemList<RuxCsConfDataRecorderList> result(allocator.get());
            const bool added = RuxCsConfDataRecorderDataAddWithResultList(
                &t, a, u, nullptr, nullptr, one, n, n, n, n, s(status), &result.v);
            EXPECT_EQ(added ? 1u : 0u, RuxVectorSize(&result.v));
            return added;
        };
        ASSERT_TRUE(add("Recording"));
        // Every allocation of a replacing Add fails once in turn, the result-list append's
        // among them.
        for (long k = 1;; ++k)
        {
            const size_t before = allocator.sizes().size();
            allocator.failOnce(k);
            LogCapture log;
            const bool added = add("Paused");
            allocator.failOnce(-1);
            appendFailures += log.Count(RUX_LOG_ERROR,
                                        "RuxCsConfDataRecorderDataAddWithResultList: Error adding "
                                        "recorder to result list: a, 1");
            if (added)
            {
                ASSERT_LT(allocator.sizes().size() - before, static_cast<size_t>(k));
                break;
            }
            EXPECT_EQ(1u, RuxCsConfDataRecorderDataGetSize(&t));
            EXPECT_EQ(1u, t.recordingCount);
            EXPECT_EQ("'Recording'",
                      Text(&RuxCsConfDataRecorderDataFind(&t, a, one)->RecorderStatus));
        }
        EXPECT_EQ(0u, t.recordingCount);
        // From some allocation on, nothing more can be had: the Add item already in the result
        // list must still go when the link fails (add() checks), although no list storage can
        // be rebuilt. The replaced recorder cannot be linked back then, and is dropped with its
        // count.
        ASSERT_TRUE(add("Recording"));
        for (long n = 0;; ++n)
        {
            const size_t before = allocator.sizes().size();
            allocator.failAfter(n);
            const bool added = add("Paused");
            allocator.failAfter(-1);
            if (added)
            {
                ASSERT_LE(allocator.sizes().size() - before, static_cast<size_t>(n));
                break;
            }
            EXPECT_EQ(RuxCsConfDataRecorderDataGetSize(&t), t.recordingCount);
            if (RuxCsConfDataRecorderDataGetSize(&t) == 0)
            {
                ASSERT_TRUE(add("Recording"));
            }
        }
        RuxCsConfDataRecorderDataClear(&t);
        RuxCsConfDataRecorderDataDestruct(&t);
    }
    RuxCsConfDataSetAllocator_(nullptr);
    EXPECT_GT(appendFailures, 0u);
    EXPECT_EQ(0u, allocator.liveBlocks());
    EXPECT_EQ(0u, allocator.badFrees());
}

// ---- Participants ----

struct Participants
{
    Participants() { RuxCsConfDataParticipantDataConstruct(&t, RuxAllocatorGetDefault()); }
    ~Participants()
    {
        RuxCsConfDataParticipantDataClear(&t);
        RuxCsConfDataParticipantDataDestruct(&t);
    }
    Participants(const Participants&) = delete;
    Participants& operator=(const Participants&) = delete;

    bool Add(const std::string& altId, const std::string& endpoint, const std::string& uri,
             const Opt& focus = std::nullopt, bool video = false, uint32_t clientType = 0)
    {
        Pool s;
        ItemList<RuxCsConfDataParticipantList> result;
        const uint32_t zero = 0;
        const RuxBool no = false;
        return RuxCsConfDataParticipantDataAddWithResultList(
            &t, s(altId), s(uri), s(focus), nullptr, s(endpoint), s("user"), &clientType, &zero,
            &zero, &video, &no, &no, &result.v);
    }
    RuxCsConfDataParticipantEntry* Find(const std::string& altId)
    {
        Pool s;
        return RuxCsConfDataParticipantDataFind(&t, s(altId));
    }
    RuxCsConfDataParticipantData t;
};

std::string ParticipantAddLine(const std::string& altId, const std::string& endpoint,
                               const std::string& uri, uint32_t clientType = 0, bool video = false)
{
    return "Add '" + altId + "' ep='" + endpoint + "' uri='" + uri +
           "' user='user' ct=" + std::to_string(clientType) +
           " cl=0 job=0 v=" + (video ? "1" : "0") + " a=0 s=0";
}

TEST(ConfDataParticipantTable, Cases)
{
    struct Case
    {
        std::string what;
        std::function<void(Participants&)> run;
    };
    const std::vector<Case> cases = {
        {"an Add whose EndpointId another AltId holds fails and reports nothing",
         [](Participants& p)
         {
             LogCapture log;
             Pool s;
             ItemList<RuxCsConfDataParticipantList> result;
             const uint32_t zero = 0;
             const RuxBool no = false;
             EXPECT_FALSE(RuxCsConfDataParticipantDataAddWithResultList(
                 &p.t, s("z"), s("uz"), nullptr, nullptr, s("e1"), nullptr, &zero, &zero, &zero,
                 &no, &no, &no, &result.v));
             EXPECT_EQ(0u, RuxVectorSize(&result.v));
             EXPECT_EQ(nullptr, p.Find("z"));
             EXPECT_EQ("'a'", Text(&p.Find("a")->AltId));
             EXPECT_EQ(1u, log.Count(RUX_LOG_ERROR,
                                     "RuxCsConfDataParticipantDataAddWithResultList: "
                                     "Error adding participant: z."));
         }},
        {"relayed participants may share a ParticipantUri, direct ones may not",
         [](Participants& p)
         {
             EXPECT_TRUE(p.Add("r2", "er2", "ur", "f1"));
             EXPECT_FALSE(p.Add("c", "ec", "u1"));
             EXPECT_EQ(4u, RuxCsConfDataParticipantDataGetSize(&p.t));
         }},
        {"an Add for a taken AltId replaces and reports one Add",
         [](Participants& p)
         {
             Pool s;
             ItemList<RuxCsConfDataParticipantList> result;
             const uint32_t two = 2, zero = 0;
             const RuxBool no = false;
             ASSERT_TRUE(RuxCsConfDataParticipantDataAddWithResultList(
                 &p.t, s("a"), s("u1"), nullptr, nullptr, s("e9"), s("user"), &two, &zero, &zero,
                 &no, &no, &no, &result.v));
             EXPECT_EQ((std::vector<std::string>{ParticipantAddLine("a", "e9", "u1", 2)}),
                       ParticipantLines(&result.v));
             EXPECT_EQ(3u, RuxCsConfDataParticipantDataGetSize(&p.t));
             EXPECT_EQ(nullptr, RuxCsConfDataParticipantDataFindByEndpoint(&p.t, s("e1")));
             EXPECT_EQ(p.Find("a"), RuxCsConfDataParticipantDataFindByEndpoint(&p.t, s("e9")));
         }},
        {"an Update may not remove a relayed participant; the router's Notify may",
         [](Participants& p)
         {
             LogCapture log;
             Pool s;
             Message out;
             bool changed = false;
             ASSERT_TRUE(RuxCsConfDataParticipantDataUpdate(
                 &p.t, kRemove, s("r"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 nullptr, nullptr, nullptr, &out.m, &changed));
             EXPECT_FALSE(changed);
             EXPECT_NE(nullptr, p.Find("r"));
             EXPECT_EQ(1u, log.Count(RUX_LOG_WARNING,
                                     "ConfDataParticipantDataRemoveWithResultList: "
                                     "Participant remove request for indrect "
                                     "participant: r."));
             Message in, out2;
             PutParticipantTable(&in.m, false, {Item(kRemove, "r")});
             ASSERT_TRUE(RuxCsConfDataParticipantDataRecvdNotify(&p.t, &in.m, nullptr, nullptr,
                                                                 &out2.m, &changed));
             EXPECT_TRUE(changed);
             EXPECT_EQ(nullptr, p.Find("r"));
         }},
        {"ChangeAllDirect reports only the participants and blocks that changed",
         [](Participants& p)
         {
             ASSERT_TRUE(p.Add("c", "ec", "uc", std::nullopt, true));
             const RuxBool yes = true;
             Message out;
             bool changed = false;
             ASSERT_TRUE(RuxCsConfDataParticipantDataChangeAllDirect(&p.t, &yes, nullptr, nullptr,
                                                                     &out.m, &changed));
             EXPECT_TRUE(changed);
             const Reported r = ParticipantReported(&out.m);
             EXPECT_FALSE(r.full);
             const std::string rest = " ep=- uri=- user=- ct=- cl=- job=- v=1 a=- s=-";
             EXPECT_EQ(Sorted({"Change 'a'" + rest, "Change 'b'" + rest}), Sorted(r.lines));
             EXPECT_FALSE(p.Find("r")->VideoBlocked);
             EXPECT_TRUE(p.Find("a")->VideoBlocked);
         }},
        {"a Notify Change carrying EndpointId or ClientType changes neither",
         [](Participants& p)
         {
             Message in, out;
             ParticipantItem it = Item(kChange, "a");
             it.endpointId = "e7";
             it.clientType = 3;
             it.clearance = 1;
             PutParticipantTable(&in.m, false, {it});
             bool changed = false;
             ASSERT_TRUE(RuxCsConfDataParticipantDataRecvdNotify(&p.t, &in.m, nullptr, nullptr,
                                                                 &out.m, &changed));
             EXPECT_EQ("'e1'", Text(&p.Find("a")->EndpointId));
             EXPECT_EQ(0u, p.Find("a")->ClientType);
             EXPECT_EQ(1u, p.Find("a")->Clearance);
             EXPECT_EQ((std::vector<std::string>{
                           "Change 'a' ep=- uri=- user=- ct=- cl=1 job=- v=- a=- s=-"}),
                       ParticipantReported(&out.m).lines);
         }},
        {"ClientType \"guest\" is stored 0 and reported None",
         [](Participants& p)
         {
             // The message layer writes the name of the value it is given, so "guest" goes in
             // as a hand-written document.
             const std::string xml =
                 "<RuxCsConfDataParser:ConfDataMessage xmlns:RuxCsConfDataParser=\"https://"
                 "schemas.nabro.invalid/ns/confdata/RuxCsConfDataParser.xsd\"><Version>1.0.1.0"
                 "</Version><MessageId>1</MessageId><MessageType>Notify</MessageType>"
                 "<ParticipantTable><Full>false</Full><Updates><Participants><InfoType>Add"
                 "</InfoType><AltId>g</AltId><EndpointId>eg</EndpointId><ParticipantUri>ug"
                 "</ParticipantUri><ClientType>guest</ClientType><Clearance>None</Clearance>"
                 "<Job>None</Job><VideoBlocked>false</VideoBlocked><AudioBlocked>false"
                 "</AudioBlocked><ShareBlocked>false</ShareBlocked></Participants></Updates>"
                 "</ParticipantTable></RuxCsConfDataParser:ConfDataMessage>";
             RuxCsConfDataParserMessage* in =
                 RuxCsConfDataMessageCreateFromXml(xml.data(), xml.size());
             ASSERT_NE(nullptr, in);
             Message out;
             bool changed = false;
             ASSERT_TRUE(RuxCsConfDataParticipantDataRecvdNotify(&p.t, in, nullptr, nullptr, &out.m,
                                                                 &changed));
             RuxCsConfDataParserMessageDelete(in);
             ASSERT_NE(nullptr, p.Find("g"));
             EXPECT_EQ(0u, p.Find("g")->ClientType);
             RuxString text;
             ASSERT_NE(nullptr, RuxCsConfDataMessageEncodeToXml(&text, &out.m));
             EXPECT_NE(std::string::npos, Text(&text).find("<ClientType>None</ClientType>"));
             RuxStringDestruct(&text);
         }},
        {"EndpointLeft for a URI only relayed participants have removes nothing",
         [](Participants& p)
         {
             Pool s;
             Message out;
             bool changed = false;
             ASSERT_TRUE(RuxCsConfDataParticipantDataEndpointLeft(&p.t, s("ur"), &out.m, &changed));
             EXPECT_FALSE(changed);
             EXPECT_EQ(3u, RuxCsConfDataParticipantDataGetSize(&p.t));
             ASSERT_TRUE(RuxCsConfDataParticipantDataEndpointLeft(&p.t, s("u1"), &out.m, &changed));
             EXPECT_TRUE(changed);
             EXPECT_EQ(nullptr, p.Find("a"));
         }},
        {"RecvdPublish answers true and changes nothing; Find of an unknown AltId is null",
         [](Participants& p)
         {
             Message in;
             PutParticipantTable(&in.m, true, {Item(kRemove, "a")});
             EXPECT_TRUE(RuxCsConfDataParticipantDataRecvdPublish(&p.t, &in.m));
             EXPECT_EQ(3u, RuxCsConfDataParticipantDataGetSize(&p.t));
             EXPECT_EQ(nullptr, p.Find("nobody"));
         }},
        {"the Take operations unlink from every index",
         [](Participants& p)
         {
             Pool s;
             RuxCsConfDataParticipantEntry* e =
                 RuxCsConfDataParticipantDataTakeByUri(&p.t, s("u1"));
             ASSERT_NE(nullptr, e);
             EXPECT_EQ(nullptr, RuxCsConfDataParticipantDataTakeByUri(&p.t, s("ur")));
             EXPECT_EQ(nullptr, p.Find("a"));
             EXPECT_EQ(nullptr, RuxCsConfDataParticipantDataFindByEndpoint(&p.t, s("e1")));
             RuxCsConfDataParticipantEntryDestroy(e);
             e = RuxCsConfDataParticipantDataTakeByEndpoint(&p.t, s("er"));
             ASSERT_NE(nullptr, e);
             EXPECT_EQ("'r'", Text(&e->AltId));
             RuxCsConfDataParticipantEntryDestroy(e);
             EXPECT_EQ(1u, RuxCsConfDataParticipantDataGetSize(&p.t));
             EXPECT_EQ(0u, RuxUnordered_RuxString__RuxVoidPtrSize(&p.t.bySource));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Participants p;
        ASSERT_TRUE(p.Add("a", "e1", "u1"));
        ASSERT_TRUE(p.Add("b", "e2", "u2"));
        ASSERT_TRUE(p.Add("r", "er", "ur", "f1"));
        c.run(p);
    }
}
}  // namespace
