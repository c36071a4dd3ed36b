// The replicated tables against plain std::map models of their rules, written here from the
// rules alone: seeded random operations must give the same content and the same result items
// after every step, and every linked entry must sit in exactly the indexes its focusId chooses.
// Then every allocation of the main operations fails once in turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "RuxCsConfDataCameraData.h"
#include "RuxCsConfDataParticipantData.h"
#include "RuxCsConfDataRecorderData.h"
#include "RuxTestAllocator.h"
#include "internal/RuxCsConfDataInternal.h"
#include "testing/RuxCsConfDataTablesTesting.h"

namespace
{
using namespace rux::confdatatest;

// Runs random operations on a real table and on a model, and turns both results into text lines
// that an Outcome compares. The models build Notify, Publish and Left out of smaller steps that
// append to one shared list, so that list must be emptied before each operation. A counter stamps
// entries as they are linked, which lets the models predict reports that run newest first. Cameras
// and recorders share one template through an Api parameter, while participants have a model of
// their own because their uniqueness rules differ. The failure sweeps use no model and compare
// content with the states recorded in a run without failures.
constexpr uint32_t kAdd = RUXCSCONFDATAPARSERITEMTYPE_Add;
constexpr uint32_t kRemove = RUXCSCONFDATAPARSERITEMTYPE_Remove;
constexpr uint32_t kChange = RUXCSCONFDATAPARSERITEMTYPE_Change;
constexpr uint32_t kOther = RUXCSCONFDATAPARSERITEMTYPE_Other;
// Operations 98 and 99 out of 100 clear the table in both random tests, so 2000 steps refill it
// from empty roughly 40 times.
constexpr int kOperations = 2000;

// The quotes keep an empty string, shown as '', apart from a field that was not given, shown as a
// bare dash.
std::string Q(const std::string& s)
{
    return "'" + s + "'";
}

// Takes its argument by value, so the caller's order survives. It serves comparisons where order
// is not a rule, and it also gives RunSweeps the sorted ranges that std::includes requires.
std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Allocations of the tables and of the message layer both go to one test allocator.
class AllocatorScope
{
public:
    // The member allocator is constructed before this body runs, so it is ready when it is
    // installed.
    AllocatorScope() { RuxCsConfDataSetAllocator_(allocator.get()); }
    // The body of a destructor runs before the members are destroyed, so the global setting stops
    // pointing at the allocator while it still exists. Whatever allocated from it must be released
    // before the scope ends.
    ~AllocatorScope() { RuxCsConfDataSetAllocator_(nullptr); }
    // A copy would hold a different allocator, and its destructor would reset the global setting
    // while the first scope is still in use.
    AllocatorScope(const AllocatorScope&) = delete;
    AllocatorScope& operator=(const AllocatorScope&) = delete;
    RuxTestAllocator allocator;
};

// What one operation answered and reported. The direct Add, Remove and Change calls have no
// changed output, so both sides leave that field false for them and set present to true by hand.
// Equality covers every field, including the order of the reported lines.
struct Outcome
{
    bool answer = false;
    bool changed = false;
    Reported reported;
    bool operator==(const Outcome&) const = default;
};

// GoogleTest prints through this operator when two Outcomes differ, so a failure shows both line
// lists instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Outcome& o)
{
    os << "answer " << o.answer << ", changed " << o.changed << ", present " << o.reported.present
       << ", full " << o.reported.full << ":";
    for (const auto& line : o.reported.lines) os << "\n    " << line;
    return os;
}

// ---- The device model (cameras and recorders) ----

// Flags of a status word list, from the rule: each word adds the bit of the first flag word it
// begins, or every bit above the four.
uint32_t ModelFlags(const std::string& status)
{
    // The order gives the bit: Error is 1, Recording 2, WebCasting 4 and Paused 8. Thus "Rec
    // WebCasting" gives 2 | 4 = 6 and " Error  Paused " gives 1 | 8 = 9.
    static const char* const words[] = {"Error", "Recording", "WebCasting", "Paused"};
    uint32_t flags = 0;
    size_t at = 0;
    while (at < status.size())
    {
        // Leading, trailing and repeated spaces are skipped one at a time, so w below is never
        // empty. An empty w would begin every word and be taken for Error.
        if (status[at] == ' ')
        {
            ++at;
            continue;
        }
        // For the last word find returns npos, and the minimum turns that into the end of the
        // string.
        const size_t end = std::min(status.find(' ', at), status.size());
        const std::string w = status.substr(at, end - at);
        // Stays in place when no flag word matches: "Recording Live" gives 2 | 0xFFFFFFF0, so it
        // still counts as recording, while "x" or "Ready" sets none of the low four bits.
        uint32_t bit = 0xFFFFFFF0u;
        for (int k = 0; k < 4; ++k)
        {
            // True when w is a prefix of the flag word, not the other way round: "Rec" matches
            // "Recording", but "Recordings" would not. The comparison is case sensitive.
            if (std::string(words[k]).rfind(w, 0) == 0)
            {
                bit = 1u << k;
                break;
            }
        }
        flags |= bit;
        at = end;
    }
    return flags;
}

// An empty focus marks a direct entry, any other value a relayed one. The cascade is stored on its
// own and does not decide between the two.
struct DeviceEntry
{
    std::string altId, id, uri, focus, cascade;
    // Index 4 is the status word list that Count evaluates; the order is that of the arguments of
    // the table's Add.
    std::array<std::string, 5> members;
    // Link order. A higher value is newer, and Change leaves it alone, so only adding an entry
    // again moves it to the front.
    uint64_t seq = 0;
};

struct DeviceModel
{
    using Key = std::pair<std::string, std::string>;
    // Keyed by the pair rather than by a joined string, so ("a-b", "1") and ("a", "b-1") remain
    // two entries.
    std::map<Key, DeviceEntry> entries;
    uint64_t seq = 0;
    // Lines reported since the list was last cleared. Add, Remove, Change and ClearUnder only
    // append, so a test that calls one of them directly has to clear it first.
    std::vector<std::string> out;

    // Shows neither focus nor cascade, which is why the random test looks up each entry to compare
    // those two fields.
    static std::string AddLine(const DeviceEntry& e)
    {
        const auto& m = e.members;
        return DeviceLine(
            kAdd, Q(e.altId), Q(e.id),
            {Q(m[0]), Q(m[1]), Q(m[2]), Q(m[3]), Q(m[4]), e.uri.empty() ? "-" : Q(e.uri)});
    }
    // An unset filter accepts any entry. A given focus such as "f1" never accepts a direct entry,
    // because that has an empty focus.
    static bool Owns(const DeviceEntry& e, const Opt& uri, const Opt& focus)
    {
        return (!uri || *uri == e.uri) && (!focus || *focus == e.focus);
    }
    // Replaces an entry with the same key whatever source it came from, and reports only the Add
    // line, with no Remove line for the old entry. The replacement gets a new stamp and so counts
    // as the newest.
    void Add(DeviceEntry e)
    {
        e.seq = ++seq;
        out.push_back(AddLine(e));
        entries[{e.altId, e.id}] = e;
    }
    bool Remove(const Key& k, const Opt& uri, const Opt& focus)
    {
        auto it = entries.find(k);
        // Removing an absent entry succeeds with nothing reported. Only an entry that exists but
        // fails the filters gives false.
        if (it == entries.end())
            return true;
        if (!Owns(it->second, uri, focus))
            return false;
        out.push_back(DeviceLine(kRemove, Q(k.first), Q(k.second), {"-", "-", "-", "-", "-", "-"}));
        entries.erase(it);
        return true;
    }
    bool Change(const Key& k, const std::array<Opt, 5>& given, const Opt& uri, const Opt& focus)
    {
        auto it = entries.find(k);
        // Unlike Remove, Change answers false for an absent entry as well.
        if (it == entries.end() || !Owns(it->second, uri, focus))
            return false;
        std::array<std::string, 6> rest;
        for (size_t i = 0; i < 5; ++i)
        {
            // The line shows what was given, not what is stored afterwards. With no member given
            // at all, the change still succeeds and reports a line of dashes.
            rest[i] = Text(given[i]);
            if (given[i])
                it->second.members[i] = *given[i];
        }
        // The ParticipantUri is not among the values a change can set, so its column stays a dash.
        rest[5] = "-";
        out.push_back(DeviceLine(kChange, Q(k.first), Q(k.second), rest));
        return true;
    }
    // The direct entries of uri, then the relayed ones of focus, each newest first.
    void ClearUnder(const Opt& uri, const Opt& focus)
    {
        // Copies are collected first and erased later, since erasing inside the loops over the map
        // would invalidate the iterator in use.
        std::vector<DeviceEntry> taken;
        auto pick = [&](auto belongs)
        {
            std::vector<DeviceEntry> found;
            for (const auto& [k, e] : entries)
                if (belongs(e))
                    found.push_back(e);
            // The map iterates in key order, so the stamps have to restore the link order. Entries
            // with stamps 3, 7 and 5 are reported as 7, 5, 3, and the tests compare that order
            // exactly.
            std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.seq > b.seq; });
            taken.insert(taken.end(), found.begin(), found.end());
        };
        // Looks only at direct entries, so a relayed entry with the same uri survives. The second
        // filter needs a non-empty focus, so no entry can be taken twice.
        if (uri)
            pick([&](const DeviceEntry& e) { return e.focus.empty() && e.uri == *uri; });
        if (focus)
            pick([&](const DeviceEntry& e) { return !e.focus.empty() && e.focus == *focus; });
        for (const auto& e : taken)
        {
            out.push_back(DeviceLine(kRemove, Q(e.altId), Q(e.id), {"-", "-", "-", "-", "-", "-"}));
            entries.erase({e.altId, e.id});
        }
    }
    // Recounts from the stored status lists each time, so it can expose a counter in the table
    // that drifts after a replacement, a change or a removal.
    uint64_t Count(uint32_t bit) const
    {
        uint64_t n = 0;
        for (const auto& [k, e] : entries) n += (ModelFlags(e.members[4]) & bit) ? 1 : 0;
        return n;
    }
    std::vector<std::string> Content() const
    {
        std::vector<std::string> lines;
        for (const auto& [k, e] : entries) lines.push_back(AddLine(e));
        return Sorted(lines);
    }

    // A full notify with a focusId replaces only what that focus relayed and is reported as a
    // delta, Remove lines first. A full one without a focusId empties the whole table, relayed
    // entries included, and is reported as full without Remove lines. The items are then applied
    // in order in both cases.
    Outcome Notify(bool full, const Opt& focus, const Opt& cascade,
                   const std::vector<DeviceItem>& items)
    {
        out.clear();
        bool fullResult = false;
        if (full && focus)
            ClearUnder(std::nullopt, focus);
        else if (full)
        {
            entries.clear();
            fullResult = true;
        }
        for (const auto& it : items)
        {
            const Key k{*it.altId, *it.id};
            // An empty string counts as given here. Only an unset member makes an Add incomplete,
            // and an incomplete Add is skipped without affecting the items after it.
            const bool complete = std::all_of(it.members.begin(), it.members.end(),
                                              [](const Opt& m) { return m.has_value(); });
            if (it.type == kAdd && it.participantUri && complete)
            {
                std::array<std::string, 5> m;
                for (size_t i = 0; i < 5; ++i) m[i] = *it.members[i];
                // The source is that of the notify, not of the item: without a focusId the entry
                // becomes direct, even when it replaces a relayed one.
                Add({k.first, k.second, *it.participantUri, focus.value_or(""),
                     cascade.value_or(""), m});
            }
            else if (it.type == kRemove)
                Remove(k, std::nullopt, focus);
            else if (it.type == kChange)
                Change(k, it.members, std::nullopt, focus);
        }
        // A full result is present even with no lines, because it tells the receiver that the
        // table is now empty. A delta with no lines is not sent at all.
        const bool present = fullResult || !out.empty();
        return {true, present, {present, fullResult, present ? out : std::vector<std::string>{}}};
    }
    // A full publish clears only the publisher's direct entries, so the result is always a delta.
    // Relayed entries and those of other publishers stay.
    Outcome Publish(bool full, const std::string& publisher, const std::vector<DeviceItem>& items)
    {
        out.clear();
        if (full)
            ClearUnder(publisher, std::nullopt);
        for (const auto& it : items)
        {
            const Key k{*it.altId, *it.id};
            const bool complete = std::all_of(it.members.begin(), it.members.end(),
                                              [](const Opt& m) { return m.has_value(); });
            // Comparing an unset optional with a string gives false, so an Add without a uri is
            // skipped just like one that names another participant.
            if (it.type == kAdd && it.participantUri == publisher && complete)
            {
                std::array<std::string, 5> m;
                for (size_t i = 0; i < 5; ++i) m[i] = *it.members[i];
                Add({k.first, k.second, publisher, "", "", m});
            }
            else if (it.type == kRemove)
                Remove(k, publisher, std::nullopt);
            else if (it.type == kChange)
                Change(k, it.members, publisher, std::nullopt);
        }
        const bool present = !out.empty();
        return {true, present, {present, false, out}};
    }
    // Serves both EndpointLeft, with only a uri, and CascadeLeft, with only a focus. If nothing
    // was taken, no result is present and changed is false.
    Outcome Left(const Opt& uri, const Opt& focus)
    {
        out.clear();
        ClearUnder(uri, focus);
        const bool present = !out.empty();
        return {true, present, {present, false, out}};
    }
};

// Walks the key index and follows each entry's stored positions: 0 is the key index, 1 the index
// by ParticipantUri and 2 the index by focusId. A failed ASSERT leaves only this function, so
// callers go on unless they check for it.
template <typename Api>
void CheckDeviceIndexes(typename Api::Data* t)
{
    const size_t size = Api::GetSize(t);
    // The walk below starts from the key index and cannot see a stale node left in another one.
    // The sum of the two sizes reveals it, since each entry belongs to exactly one of them.
    EXPECT_EQ(size, RuxUnordered_RuxString__RuxVoidPtrSize(&t->byParticipant) +
                        RuxUnordered_RuxString__RuxVoidPtrSize(&t->bySource));
    const RuxListLink* end = RuxUnordered_RuxString__RuxVoidPtrEnd(&t->byKey).link;
    for (RuxListLink* link = RuxUnordered_RuxString__RuxVoidPtrBegin(&t->byKey).link; link != end;
         link = link->next)
    {
        auto* e = static_cast<typename Api::Entry*>(
            RuxListIteratorValue(RuxCsConfDataIndexPosition{link})->second);
        ASSERT_EQ(t, e->owner);
        EXPECT_EQ(link, e->positions[0].link);
        EXPECT_EQ(e, Api::Find(t, &e->AltId, Api::Id(e)));
        const bool direct = RuxStringEmpty(&e->focusId);
        const size_t in = direct ? 1 : 2, out = direct ? 2 : 1;
        ASSERT_NE(nullptr, e->positions[in].link);
        // The position in the index not used has to be null, also after a replacement has turned a
        // direct entry into a relayed one.
        EXPECT_EQ(nullptr, e->positions[out].link);
        const auto* pair = RuxListIteratorValue(e->positions[in]);
        EXPECT_EQ(e, pair->second);
        // The node found through the position must carry the key that the entry has now, so an
        // entry linked under an old uri or focusId shows up here.
        EXPECT_TRUE(RuxStringEqual(&pair->first, direct ? &e->ParticipantUri : &e->focusId));
    }
}

// The listing is sorted, as the order in which the table lists its entries is not part of the
// comparison. The model sorts its own content in the same way.
template <typename Api>
std::vector<std::string> DeviceContent(typename Api::Data* t)
{
    ItemList<typename Api::List> list;
    Api::GetList(t, &list.v);
    return Sorted(DeviceLines<Api>(&list.v));
}

// Plays one seeded sequence on a table and on a DeviceModel, comparing answer, report, content,
// indexes and counters after every step. The sequence stops at the first mismatch caught by an
// ASSERT in this function, since later steps would start from different states.
template <typename Api>
void RunDeviceModel(uint32_t seed)
{
    AllocatorScope scope;
    // The output of mt19937 is laid down by the standard, and the draws use a plain remainder
    // instead of a library distribution, so a seed repeats the same numbers everywhere.
    std::mt19937 rng(seed);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    auto pick = [&](const std::vector<Opt>& v) { return v[rng() % v.size()]; };
    // ("a-b", "1") and ("a", "b-1") would share the text "a-b-1".
    const std::vector<Opt> altIds = {"a", "b", "a-b"}, ids = {"1", "2", "b-1"},
                           uris = {"u1", "u2", "u3"}, focuses = {std::nullopt, "f1", "f2"},
                           cascades = {std::nullopt, "c1", "c2"}, texts = {"",
                                                                           "x",
                                                                           "Ready",
                                                                           "Recording",
                                                                           "Paused",
                                                                           "Rec WebCasting",
                                                                           "Recording Live",
                                                                           " Error  Paused "};
    auto members = [&](int givenPercent)
    {
        // Each member is drawn on its own. At 50 percent, all five stay unset in about 3 of 100
        // cases, which exercises a change that gives nothing.
        std::array<Opt, 5> m;
        for (auto& x : m) x = chance(givenPercent) ? pick(texts) : std::nullopt;
        return m;
    };
    auto item = [&]
    {
        const int r = static_cast<int>(rng() % 20);
        // Of 20 values, 0 to 8 give Add, 9 to 13 Remove, 14 to 18 Change and 19 the type that both
        // sides must ignore.
        const uint32_t type = r < 9 ? kAdd : r < 14 ? kRemove : r < 19 ? kChange : kOther;
        // With 97 percent per member and 90 percent for the uri, about 77 of 100 Add items are
        // complete; the rest must be skipped. Braced initialization evaluates left to right, so
        // the order of the draws is settled.
        DeviceItem it{type, pick(altIds), pick(ids), members(type == kAdd ? 97 : 50),
                      chance(90) ? pick(uris) : std::nullopt};
        return it;
    };

    typename Api::Data t;
    ASSERT_NE(nullptr, Api::Construct(&t, scope.allocator.get()));
    DeviceModel model;
    for (int step = 0; step < kOperations; ++step)
    {
        // Declared before the messages and lists of the branches and so destroyed after them,
        // which keeps the strings it hands out available for the whole step.
        Pool s;
        Outcome real, expected;
        const int op = static_cast<int>(rng() % 100);
        std::string what;
        if (op < 20)
        {
            // At 100 percent every member is set, which the dereferences further down rely on.
            const auto m = members(100);
            const Opt a = pick(altIds), id = pick(ids), uri = pick(uris), focus = pick(focuses),
                      cascade = pick(cascades);
            what = "Add";
            ItemList<typename Api::List> result;
            real.answer = Api::Add(&t, s(a), s(uri), s(focus), s(cascade), s(id), s(m[0]), s(m[1]),
                                   s(m[2]), s(m[3]), s(m[4]), &result.v);
            real.reported = {true, false, DeviceLines<Api>(&result.v)};
            // Needed because Add only appends; without it the lines of the previous step would
            // still be there. Notify, Publish and Left clear the list themselves.
            model.out.clear();
            std::array<std::string, 5> stored;
            for (size_t i = 0; i < 5; ++i) stored[i] = *m[i];
            model.Add({*a, *id, *uri, focus.value_or(""), cascade.value_or(""), stored});
            expected = {true, false, {true, false, model.out}};
        }
        else if (op < 32)
        {
            const Opt a = pick(altIds), id = pick(ids);
            const Opt uri = chance(30) ? pick(uris) : std::nullopt;
            // One of the three focuses is unset, so a focus filter is really given in about 20 of
            // 100 cases.
            const Opt focus = chance(30) ? pick(focuses) : std::nullopt;
            what = "Remove";
            ItemList<typename Api::List> result;
            real.answer = Api::Remove(&t, s(a), s(id), s(uri), s(focus), &result.v);
            real.reported = {true, false, DeviceLines<Api>(&result.v)};
            model.out.clear();
            // Evaluated before the next line copies the list, because this call is what fills it.
            expected.answer = model.Remove({*a, *id}, uri, focus);
            expected.reported = {true, false, model.out};
        }
        else if (op < 44)
        {
            const Opt a = pick(altIds), id = pick(ids);
            const Opt uri = chance(30) ? pick(uris) : std::nullopt;
            const Opt focus = chance(30) ? pick(focuses) : std::nullopt;
            const auto m = members(50);
            what = "Change";
            ItemList<typename Api::List> result;
            real.answer = Api::Change(&t, s(a), s(id), s(m[0]), s(m[1]), s(m[2]), s(m[3]), s(m[4]),
                                      s(uri), s(focus), &result.v);
            real.reported = {true, false, DeviceLines<Api>(&result.v)};
            model.out.clear();
            expected.answer = model.Change({*a, *id}, m, uri, focus);
            expected.reported = {true, false, model.out};
        }
        else if (op < 70)
        {
            const bool full = chance(20);
            // Focus and cascade are drawn independently, so a direct entry may have a cascade and
            // a relayed one may have none.
            const Opt focus = pick(focuses), cascade = pick(cascades);
            std::vector<DeviceItem> items;
            for (int n = static_cast<int>(rng() % 5); n > 0; --n) items.push_back(item());
            what = std::string("Notify") + (full ? " full" : "") + " focusId " + Text(focus);
            Message in, out;
            PutDeviceTable<Api>(&in.m, full, items);
            real.answer = Api::Notify(&t, &in.m, s(focus), s(cascade), &out.m, &real.changed);
            real.reported = DeviceReported<Api>(&out.m);
            expected = model.Notify(full, focus, cascade, items);
        }
        else if (op < 85)
        {
            const bool full = chance(20);
            // The publisher is one of the three uris the items draw from, so many of the Add items
            // name someone else and must be ignored.
            const std::string publisher = *pick(uris);
            std::vector<DeviceItem> items;
            for (int n = static_cast<int>(rng() % 5); n > 0; --n) items.push_back(item());
            what = std::string("Publish") + (full ? " full" : "") + " by " + publisher;
            Message in, out;
            PutDeviceTable<Api>(&in.m, full, items);
            real.answer = Api::Publish(&t, &in.m, s(publisher), &out.m, &real.changed);
            real.reported = DeviceReported<Api>(&out.m);
            expected = model.Publish(full, publisher, items);
        }
        else if (op < 92)
        {
            const Opt uri = pick(uris);
            what = "EndpointLeft " + *uri;
            Message out;
            real.answer = Api::EndpointLeft(&t, s(uri), &out.m, &real.changed);
            real.reported = DeviceReported<Api>(&out.m);
            expected = model.Left(uri, std::nullopt);
        }
        else if (op < 98)
        {
            const Opt focus = chance(50) ? Opt("f1") : Opt("f2");
            what = "CascadeLeft " + *focus;
            Message out;
            real.answer = Api::CascadeLeft(&t, s(focus), &out.m, &real.changed);
            real.reported = DeviceReported<Api>(&out.m);
            expected = model.Left(std::nullopt, focus);
        }
        else
        {
            what = "Clear";
            Api::Clear(&t);
            model.entries.clear();
        }
        // Set up ahead of all the checks of the step, so each failure message names the step and
        // the operation. It ends with the loop body.
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
        // Compares lines in the order they were reported, so it also checks that ClearUnder's
        // entries come newest first and ahead of the lines of the items.
        ASSERT_EQ(expected, real);
        ASSERT_EQ(model.Content(), DeviceContent<Api>(&t));
        for (const auto& [k, e] : model.entries)
        {
            auto* entry = Api::Find(&t, s(k.first), s(k.second));
            ASSERT_NE(nullptr, entry);
            // These two fields are not part of the content lines, so a wrong source would pass the
            // comparison above unnoticed.
            EXPECT_EQ(Q(e.focus), Text(&entry->focusId));
            EXPECT_EQ(Q(e.cascade), Text(&entry->cascadeId));
        }
        CheckDeviceIndexes<Api>(&t);
        // The counters are named only inside this branch, which is not instantiated for an Api
        // whose kCounts is false, so a table type without them still compiles.
        if constexpr (Api::kCounts)
        {
            ASSERT_EQ(model.Count(RUX_CS_CONFDATA_RECORDER_STATUS_RECORDING), t.recordingCount);
            ASSERT_EQ(model.Count(RUX_CS_CONFDATA_RECORDER_STATUS_WEBCASTING), t.webcastingCount);
        }
        if (step % 50 == 0)
        {
            Message cascade;
            ASSERT_TRUE(Api::CascadeAdded(&t, s("c1"), &cascade.m));
            std::vector<std::string> lines;
            // Leaves out only relayed entries that came over cascade "c1", so they are not sent
            // back there. A direct entry stored with "c1" is still sent, as is a relayed one of
            // "c2".
            for (const auto& [k, e] : model.entries)
                if (e.cascade != "c1" || e.focus.empty())
                    lines.push_back(DeviceModel::AddLine(e));
            const Reported r = DeviceReported<Api>(&cascade.m);
            // The message must be present and full even when the table holds nothing for the new
            // cascade.
            EXPECT_TRUE(r.present && r.full);
            EXPECT_EQ(Sorted(lines), Sorted(r.lines));
        }
    }
    Api::Clear(&t);
    Api::Destruct(&t);
    // The messages and lists of the steps are gone by now, so any block still alive belongs to the
    // table or was lost on the way.
    EXPECT_EQ(0u, scope.allocator.liveBlocks());
    EXPECT_EQ(0u, scope.allocator.badFrees());
}

TEST(ConfDataTablesModel, CameraTable)
{
    RunDeviceModel<CameraApi>(117);
}

TEST(ConfDataTablesModel, RecorderTable)
{
    RunDeviceModel<RecorderApi>(131);
}

// ---- The participant model ----

struct ParticipantEntry
{
    std::string altId, endpoint, uri, user, focus, cascade;
    uint32_t ct = 0, cl = 0, job = 0;
    bool v = false, a = false, s = false;
    uint64_t seq = 0;
};

// Unset means not given, which has to stay distinct from zero or false: an unset flag keeps its
// value, while false overwrites it.
struct ParticipantChange
{
    std::optional<uint32_t> cl, job;
    std::optional<bool> v, a, s;
};

std::string BlockText(const std::optional<bool>& b)
{
    return b ? (*b ? "1" : "0") : "-";
}

std::string NumberText(const std::optional<uint32_t>& n)
{
    return n ? std::to_string(*n) : "-";
}

struct ParticipantModel
{
    std::map<std::string, ParticipantEntry> entries;
    uint64_t seq = 0;
    std::vector<std::string> out;

    static std::string AddLine(const ParticipantEntry& e)
    {
        return "Add " + Q(e.altId) + " ep=" + Q(e.endpoint) + " uri=" + Q(e.uri) +
               " user=" + Q(e.user) + " ct=" + std::to_string(e.ct) +
               " cl=" + std::to_string(e.cl) + " job=" + std::to_string(e.job) +
               " v=" + BlockText(e.v) + " a=" + BlockText(e.a) + " s=" + BlockText(e.s);
    }
    // The dashes for ep, uri, user and ct are constant, because a change never carries them even
    // when the received item does.
    static std::string ChangeLine(const std::string& altId, const ParticipantChange& c)
    {
        return "Change " + Q(altId) + " ep=- uri=- user=- ct=- cl=" + NumberText(c.cl) +
               " job=" + NumberText(c.job) + " v=" + BlockText(c.v) + " a=" + BlockText(c.a) +
               " s=" + BlockText(c.s);
    }
    static std::string RemoveLine(const std::string& altId)
    {
        return "Remove " + Q(altId) + " ep=- uri=- user=- ct=- cl=- job=- v=- a=- s=-";
    }
    // Unique AltId (a taken one is replaced), EndpointId and, among direct participants,
    // ParticipantUri; the replaced participant does not count against the new one. A refused
    // replacement links the old participant again, which makes it the newest of its source.
    bool Add(ParticipantEntry e)
    {
        for (const auto& [k, other] : entries)
        {
            // Skipping its own AltId lets a participant be replaced while it keeps its endpoint
            // and uri.
            if (k == e.altId)
                continue;
            // The endpoint must be unique across all sources, the uri only among direct
            // participants. With "a" direct on e1 and u1, a direct "b" on e2 and u1 is refused,
            // while a relayed "b" with the same values is accepted.
            if (other.endpoint == e.endpoint ||
                (e.focus.empty() && other.focus.empty() && other.uri == e.uri))
            {
                auto held = entries.find(e.altId);
                if (held != entries.end())
                    held->second.seq = ++seq;
                // A refusal adds no line and leaves the values of the old participant as they
                // were; only its stamp has moved.
                return false;
            }
        }
        e.seq = ++seq;
        out.push_back(AddLine(e));
        entries[e.altId] = e;
        return true;
    }
    static bool Owns(const ParticipantEntry& e, const Opt& uri, const Opt& focus, bool directOnly)
    {
        if (uri && *uri != e.uri)
            return false;
        // A given focus decides alone and directOnly is then ignored. Without one, directOnly
        // restricts the call to direct participants; for example, it refuses a relayed "r".
        if (focus)
            return *focus == e.focus;
        return !directOnly || e.focus.empty();
    }
    bool Remove(const std::string& altId, const Opt& focus, bool directOnly)
    {
        auto it = entries.find(altId);
        // An absent participant is a success without a line, one outside the filters a refusal.
        if (it == entries.end())
            return true;
        if (!Owns(it->second, std::nullopt, focus, directOnly))
            return false;
        out.push_back(RemoveLine(altId));
        entries.erase(it);
        return true;
    }
    bool Change(const std::string& altId, const ParticipantChange& c, const Opt& uri,
                const Opt& focus, bool directOnly)
    {
        auto it = entries.find(altId);
        if (it == entries.end() || !Owns(it->second, uri, focus, directOnly))
            return false;
        // Reports every given value, even one equal to what is stored. ChangeAllDirect in the test
        // below differs, as it reports only real differences.
        out.push_back(ChangeLine(altId, c));
        auto& e = it->second;
        e.cl = c.cl.value_or(e.cl);
        e.job = c.job.value_or(e.job);
        e.v = c.v.value_or(e.v);
        e.a = c.a.value_or(e.a);
        e.s = c.s.value_or(e.s);
        return true;
    }
    void ClearUnder(const Opt& uri, const Opt& focus)
    {
        std::vector<ParticipantEntry> taken;
        // Add allows at most one direct participant per uri, so this loop finds no more than one
        // and needs no sorting.
        for (const auto& [k, e] : entries)
            if (uri && e.focus.empty() && e.uri == *uri)
                taken.push_back(e);
        std::vector<ParticipantEntry> relayed;
        for (const auto& [k, e] : entries)
            if (focus && !e.focus.empty() && e.focus == *focus)
                relayed.push_back(e);
        // One focus may relay several participants, so their stamps put them newest first.
        std::sort(relayed.begin(), relayed.end(), [](auto& x, auto& y) { return x.seq > y.seq; });
        taken.insert(taken.end(), relayed.begin(), relayed.end());
        for (const auto& e : taken)
        {
            out.push_back(RemoveLine(e.altId));
            entries.erase(e.altId);
        }
    }
    std::vector<std::string> Content() const
    {
        std::vector<std::string> lines;
        for (const auto& [k, e] : entries) lines.push_back(AddLine(e));
        return Sorted(lines);
    }
    Outcome Notify(bool full, const Opt& focus, const Opt& cascade,
                   const std::vector<ParticipantItem>& items)
    {
        out.clear();
        bool fullResult = false;
        if (full && focus)
            ClearUnder(std::nullopt, focus);
        else if (full)
        {
            entries.clear();
            fullResult = true;
        }
        for (const auto& it : items)
        {
            // Takes five values from the item. An endpoint, uri, user or client type sent along
            // with a Change is ignored.
            const ParticipantChange c{it.clearance, it.job, it.video, it.audio, it.share};
            if (it.type == kAdd)
            {
                // An Add must carry all eight of these values. The user is optional and is stored
                // as an empty string when it is not given.
                if (!it.endpointId || !it.participantUri || !it.clientType || !it.clearance ||
                    !it.job || !it.video || !it.audio || !it.share)
                    continue;
                // May be refused because of an endpoint or uri in use. The answer is dropped, the
                // item adds no line and the next items are still applied.
                Add({*it.altId, *it.endpointId, *it.participantUri, it.userId.value_or(""),
                     focus.value_or(""), cascade.value_or(""), *it.clientType, *it.clearance,
                     *it.job, *it.video, *it.audio, *it.share});
            }
            else if (it.type == kRemove)
                Remove(*it.altId, focus, false);
            else if (it.type == kChange)
                Change(*it.altId, c, std::nullopt, focus, false);
        }
        const bool present = fullResult || !out.empty();
        return {true, present, {present, fullResult, present ? out : std::vector<std::string>{}}};
    }
    Outcome Left(const Opt& uri, const Opt& focus)
    {
        out.clear();
        ClearUnder(uri, focus);
        const bool present = !out.empty();
        return {true, present, {present, false, out}};
    }
};

// Here the positions are 0 for the AltId, 1 for the EndpointId, 2 for the ParticipantUri and 3 for
// the focusId. Every participant is in the first two and in exactly one of the others.
void CheckParticipantIndexes(RuxCsConfDataParticipantData* t)
{
    const size_t size = RuxCsConfDataParticipantDataGetSize(t);
    // Endpoints are unique, so this index holds as many nodes as the table has participants. A
    // surplus node would be one left behind by a removal or replacement.
    EXPECT_EQ(size, RuxUnordered_RuxString__RuxVoidPtrSize(&t->byEndpoint));
    EXPECT_EQ(size, RuxUnordered_RuxString__RuxVoidPtrSize(&t->byParticipant) +
                        RuxUnordered_RuxString__RuxVoidPtrSize(&t->bySource));
    const RuxListLink* end = RuxUnordered_RuxString__RuxVoidPtrEnd(&t->byAltId).link;
    for (RuxListLink* link = RuxUnordered_RuxString__RuxVoidPtrBegin(&t->byAltId).link; link != end;
         link = link->next)
    {
        auto* e = static_cast<RuxCsConfDataParticipantEntry*>(
            RuxListIteratorValue(RuxCsConfDataIndexPosition{link})->second);
        ASSERT_EQ(t, e->owner);
        EXPECT_EQ(link, e->positions[0].link);
        EXPECT_TRUE(RuxStringEqual(&RuxListIteratorValue(e->positions[0])->first, &e->AltId));
        ASSERT_NE(nullptr, e->positions[1].link);
        EXPECT_TRUE(RuxStringEqual(&RuxListIteratorValue(e->positions[1])->first, &e->EndpointId));
        // The same choice as in the device tables: an empty focusId puts the participant under its
        // uri, any other under its focus, and the position for the index not used is null.
        const bool direct = RuxStringEmpty(&e->focusId);
        const size_t in = direct ? 2 : 3, out = direct ? 3 : 2;
        ASSERT_NE(nullptr, e->positions[in].link);
        EXPECT_EQ(nullptr, e->positions[out].link);
        const auto* pair = RuxListIteratorValue(e->positions[in]);
        EXPECT_EQ(e, pair->second);
        EXPECT_TRUE(RuxStringEqual(&pair->first, direct ? &e->ParticipantUri : &e->focusId));
    }
}

std::vector<std::string> ParticipantContent(RuxCsConfDataParticipantData* t)
{
    ItemList<RuxCsConfDataParticipantList> list;
    RuxCsConfDataParticipantDataGetList(t, &list.v);
    return Sorted(ParticipantLines(&list.v));
}

// The same scheme as RunDeviceModel, with values that can be refused: four endpoints and three
// uris for four AltIds make conflicts on Add frequent.
TEST(ConfDataTablesModel, ParticipantTable)
{
    AllocatorScope scope;
    std::mt19937 rng(132);
    auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
    auto pick = [&](const std::vector<Opt>& v) { return v[rng() % v.size()]; };
    const std::vector<Opt> altIds = {"a", "b", "c", "d"}, endpoints = {"e1", "e2", "e3", "e4"},
                           uris = {"u1", "u2", "u3"}, focuses = {std::nullopt, "f1", "f2"},
                           cascades = {std::nullopt, "c1", "c2"};
    // Draws a second number only when the value is given. The result lies in 0 to below - 1, so
    // below must not be zero.
    auto optNumber = [&](uint32_t below, int percent) -> std::optional<uint32_t>
    {
        if (!chance(percent))
            return std::nullopt;
        return static_cast<uint32_t>(rng() % below);
    };
    auto optBool = [&](int percent) -> std::optional<bool>
    {
        if (!chance(percent))
            return std::nullopt;
        return chance(50);
    };
    auto change = [&]
    {
        return ParticipantChange{optNumber(4, 40), optNumber(2, 40), optBool(40), optBool(40),
                                 optBool(40)};
    };
    auto item = [&]
    {
        const int r = static_cast<int>(rng() % 20);
        const uint32_t type = r < 9 ? kAdd : r < 14 ? kRemove : r < 19 ? kChange : kOther;
        // With 98 percent for each of the eight required values, about 85 of 100 Add items are
        // complete.
        const int given = type == kAdd ? 98 : 40;
        ParticipantItem it = Item(type, *pick(altIds));
        it.endpointId = chance(given) ? pick(endpoints) : std::nullopt;
        it.participantUri = chance(given) ? pick(uris) : std::nullopt;
        it.userId = chance(50) ? Opt("user") : std::nullopt;
        it.clientType = optNumber(5, given);
        it.clearance = optNumber(4, given);
        it.job = optNumber(2, given);
        it.video = optBool(given);
        it.audio = optBool(given);
        it.share = optBool(given);
        return it;
    };

    RuxCsConfDataParticipantData t;
    ASSERT_NE(nullptr, RuxCsConfDataParticipantDataConstruct(&t, scope.allocator.get()));
    ParticipantModel model;
    for (int step = 0; step < kOperations; ++step)
    {
        Pool s;
        Outcome real, expected;
        std::string what;
        // Set only by the operation whose report order is not a rule; the others keep the strict
        // order check.
        bool unordered = false;
        const int op = static_cast<int>(rng() % 100);
        if (op < 22)
        {
            const Opt a = pick(altIds), ep = pick(endpoints), uri = pick(uris),
                      focus = pick(focuses), cascade = pick(cascades);
            const uint32_t ct = rng() % 5, cl = rng() % 4, job = rng() % 2;
            const RuxBool v = chance(50), au = chance(50), sh = chance(50);
            what = "Add";
            ItemList<RuxCsConfDataParticipantList> result;
            real.answer = RuxCsConfDataParticipantDataAddWithResultList(
                &t, s(a), s(uri), s(focus), s(cascade), s(ep), s("user"), &ct, &cl, &job, &v, &au,
                &sh, &result.v);
            real.reported = {true, false, ParticipantLines(&result.v)};
            model.out.clear();
            // A refused Add gives false on both sides and an empty line list. The conflict may
            // come from any participant except the one being replaced.
            expected.answer = model.Add({*a, *ep, *uri, "user", focus.value_or(""),
                                         cascade.value_or(""), ct, cl, job, v, au, sh});
            expected.reported = {true, false, model.out};
        }
        else if (op < 34)
        {
            const Opt a = pick(altIds), focus = chance(30) ? pick(focuses) : std::nullopt;
            const bool directOnly = chance(50);
            what = "Remove";
            ItemList<RuxCsConfDataParticipantList> result;
            real.answer = RuxCsConfDataParticipantDataRemoveWithResultList(&t, s(a), s(focus),
                                                                           directOnly, &result.v);
            real.reported = {true, false, ParticipantLines(&result.v)};
            model.out.clear();
            expected.answer = model.Remove(*a, focus, directOnly);
            expected.reported = {true, false, model.out};
        }
        else if (op < 46)
        {
            const Opt a = pick(altIds), uri = chance(30) ? pick(uris) : std::nullopt,
                      focus = chance(30) ? pick(focuses) : std::nullopt;
            const bool directOnly = chance(50);
            const ParticipantChange c = change();
            // The call takes pointers, so the values need variables of their own. An unset value
            // is passed as a null pointer, and the zero held here is then not used.
            const uint32_t cl = c.cl.value_or(0), job = c.job.value_or(0);
            const RuxBool v = c.v.value_or(false), au = c.a.value_or(false),
                          sh = c.s.value_or(false);
            what = "Change";
            ItemList<RuxCsConfDataParticipantList> result;
            real.answer = RuxCsConfDataParticipantDataChangeWithResultList(
                &t, s(a), c.cl ? &cl : nullptr, c.job ? &job : nullptr, c.v ? &v : nullptr,
                c.a ? &au : nullptr, c.s ? &sh : nullptr, s(uri), s(focus), directOnly, &result.v);
            real.reported = {true, false, ParticipantLines(&result.v)};
            model.out.clear();
            expected.answer = model.Change(*a, c, uri, focus, directOnly);
            expected.reported = {true, false, model.out};
        }
        else if (op < 72)
        {
            const bool full = chance(20);
            const Opt focus = pick(focuses), cascade = pick(cascades);
            std::vector<ParticipantItem> items;
            for (int n = static_cast<int>(rng() % 5); n > 0; --n) items.push_back(item());
            what = std::string("Notify") + (full ? " full" : "") + " focusId " + Text(focus);
            Message in, out;
            PutParticipantTable(&in.m, full, items);
            real.answer = RuxCsConfDataParticipantDataRecvdNotify(&t, &in.m, s(focus), s(cascade),
                                                                  &out.m, &real.changed);
            real.reported = ParticipantReported(&out.m);
            expected = model.Notify(full, focus, cascade, items);
        }
        else if (op < 78)
        {
            what = "Publish";
            Message in;
            // Even a full table with an item must not alter anything. The model is left untouched,
            // so the content check after the step shows any effect, and changed must stay false.
            PutParticipantTable(&in.m, true, {item()});
            real.answer = RuxCsConfDataParticipantDataRecvdPublish(&t, &in.m);
            expected.answer = true;
        }
        else if (op < 86)
        {
            const Opt uri = pick(uris);
            what = "EndpointLeft " + *uri;
            Message out;
            real.answer =
                RuxCsConfDataParticipantDataEndpointLeft(&t, s(uri), &out.m, &real.changed);
            real.reported = ParticipantReported(&out.m);
            expected = model.Left(uri, std::nullopt);
        }
        else if (op < 93)
        {
            const Opt focus = chance(50) ? Opt("f1") : Opt("f2");
            what = "CascadeLeft " + *focus;
            Message out;
            real.answer =
                RuxCsConfDataParticipantDataCascadeLeft(&t, s(focus), &out.m, &real.changed);
            real.reported = ParticipantReported(&out.m);
            expected = model.Left(std::nullopt, focus);
        }
        else if (op < 98)
        {
            const std::optional<bool> v = optBool(70), au = optBool(30), sh = optBool(30);
            const RuxBool vv = v.value_or(false), av = au.value_or(false), sv = sh.value_or(false);
            what = "ChangeAllDirect";
            unordered = true;
            Message out;
            real.answer = RuxCsConfDataParticipantDataChangeAllDirect(
                &t, v ? &vv : nullptr, au ? &av : nullptr, sh ? &sv : nullptr, &out.m,
                &real.changed);
            real.reported = ParticipantReported(&out.m);
            model.out.clear();
            for (auto& [k, e] : model.entries)
            {
                // Relayed participants are left out, whatever their flags are.
                if (!e.focus.empty())
                    continue;
                ParticipantChange c;
                // A value counts only when it is given and differs. With v=1 given, a participant
                // at v=0 gets a line with "v=1" and one already at v=1 gets none, unless another
                // flag differs.
                if (v && *v != e.v)
                    c.v = e.v = *v;
                if (au && *au != e.a)
                    c.a = e.a = *au;
                if (sh && *sh != e.s)
                    c.s = e.s = *sh;
                if (c.v || c.a || c.s)
                    model.out.push_back(ParticipantModel::ChangeLine(k, c));
            }
            // If every direct participant already has the given values, there is no result and
            // changed is false.
            const bool present = !model.out.empty();
            expected = {true, present, {present, false, model.out}};
        }
        else
        {
            what = "Clear";
            RuxCsConfDataParticipantDataClear(&t);
            model.entries.clear();
        }
        SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
        // The model goes through its participants by AltId, which need not be the table's order,
        // so both sides are sorted for this operation.
        if (unordered)
        {
            real.reported.lines = Sorted(real.reported.lines);
            expected.reported.lines = Sorted(expected.reported.lines);
        }
        ASSERT_EQ(expected, real);
        ASSERT_EQ(model.Content(), ParticipantContent(&t));
        for (const auto& [k, e] : model.entries)
        {
            auto* entry = RuxCsConfDataParticipantDataFind(&t, s(k));
            ASSERT_NE(nullptr, entry);
            EXPECT_EQ(Q(e.focus), Text(&entry->focusId));
            EXPECT_EQ(Q(e.cascade), Text(&entry->cascadeId));
            // Both lookups must lead to the same object, so the endpoint index cannot point at a
            // participant that has been replaced.
            EXPECT_EQ(entry, RuxCsConfDataParticipantDataFindByEndpoint(&t, s(e.endpoint)));
        }
        CheckParticipantIndexes(&t);
        if (step % 50 == 0)
        {
            Message cascade;
            ASSERT_TRUE(RuxCsConfDataParticipantDataCascadeAdded(&t, s("c1"), &cascade.m));
            std::vector<std::string> lines;
            // The same rule as for devices: only relayed participants that came over "c1" are held
            // back, and direct ones are sent whatever cascade they have stored.
            for (const auto& [k, e] : model.entries)
                if (e.cascade != "c1" || e.focus.empty())
                    lines.push_back(ParticipantModel::AddLine(e));
            const Reported r = ParticipantReported(&cascade.m);
            EXPECT_TRUE(r.present && r.full);
            EXPECT_EQ(Sorted(lines), Sorted(r.lines));
        }
    }
    RuxCsConfDataParticipantDataClear(&t);
    RuxCsConfDataParticipantDataDestruct(&t);
    EXPECT_EQ(0u, scope.allocator.liveBlocks());
    EXPECT_EQ(0u, scope.allocator.badFrees());
}

// ---- Every allocation failing once ----

// The states an operation may leave when one of its allocations fails.
enum class Leaves
{
    kBeforeOrAfter,         // all or nothing, and nothing when it answers false
    kBeforeAfterOrOneLess,  // the same, except that a replaced entry not linked back is lost
    kAppliedOrNot,          // all or nothing; what was applied before a failure to report stays
    kAnyConsistent,         // items are applied one by one; each may be skipped
};

template <typename Table>
struct Sweep
{
    // Names the operation in the failure trace.
    std::string what;
    // Without failures it must answer true and alter the table that build makes; RunSweeps asserts
    // both before it starts to inject failures.
    std::function<bool(Table*)> op;
    Leaves leaves;
};

// Runs each operation on a freshly filled table without failures, then once per allocation it
// makes with that allocation failing: the table stays consistent, leaves one of the states the
// operation allows, and gives every block back after Clear.
template <typename Table>
void RunSweeps(const std::vector<Sweep<Table>>& sweeps,
               const std::function<bool(Table*, RuxAllocator*)>& build,
               const std::function<void(Table*)>& destroy,
               const std::function<std::vector<std::string>(Table*)>& content,
               const std::function<void(Table*)>& check)
{
    for (const auto& sweep : sweeps)
    {
        SCOPED_TRACE(sweep.what);
        std::vector<std::string> before, after;
        bool answer = false;
        {
            AllocatorScope scope;
            Table t;
            ASSERT_TRUE(build(&t, scope.allocator.get()));
            // Recorded once per operation. Build always makes the same table, so these two lists
            // are valid for every later round.
            before = content(&t);
            answer = sweep.op(&t);
            after = content(&t);
            destroy(&t);
            ASSERT_EQ(0u, scope.allocator.liveBlocks());
        }
        ASSERT_TRUE(answer);
        // An operation that leaves the content as it was could not show whether a failed run
        // stopped before or after its effect.
        ASSERT_NE(before, after);
        // The number of allocations need not be known. If an operation makes seven, rounds 1 to 7
        // each fail one of them, and round 8 finds nothing to fail and ends the loop.
        for (long k = 1;; ++k)
        {
            SCOPED_TRACE("allocation " + std::to_string(k));
            AllocatorScope scope;
            Table t;
            ASSERT_TRUE(build(&t, scope.allocator.get()));
            // Taken after build, so the allocations that fill the table do not count towards k.
            const size_t attempts = scope.allocator.sizes().size();
            scope.allocator.failOnce(k);
            const bool answered = sweep.op(&t);
            // Disarmed before the checks, as an unused failure would otherwise hit an allocation
            // made by check, content or destroy.
            scope.allocator.failOnce(-1);
            // Worked out ahead of check and content, which could add allocations of their own and
            // make k look reached when the operation itself never got that far.
            const bool reached =
                scope.allocator.sizes().size() - attempts >= static_cast<size_t>(k);
            check(&t);
            const std::vector<std::string> now = content(&t);
            if (!reached)
            {
                // No failure took place, so the round must end exactly like the recorded run.
                EXPECT_TRUE(answered);
                EXPECT_EQ(after, now);
            }
            else if (sweep.leaves != Leaves::kAnyConsistent)
            {
                bool oneLess = false;
                // Accepts a table with one entry fewer whose remaining entries are all unchanged:
                // five before and four now, each among the five. std::includes needs sorted
                // ranges, which the content functions provide.
                if (sweep.leaves == Leaves::kBeforeAfterOrOneLess &&
                    now.size() + 1 == before.size())
                    oneLess = std::includes(before.begin(), before.end(), now.begin(), now.end());
                EXPECT_TRUE(now == before || now == after || oneLess);
                // A false answer promises that nothing was applied, apart from the replaced entry
                // that may be lost. An operation of kind kAppliedOrNot may answer false after its
                // effect, so it is exempt.
                if (!answered && sweep.leaves != Leaves::kAppliedOrNot)
                {
                    EXPECT_TRUE(now == before || oneLess);
                }
            }
            destroy(&t);
            EXPECT_EQ(0u, scope.allocator.liveBlocks());
            EXPECT_EQ(0u, scope.allocator.badFrees());
            // An ASSERT that fails inside check returns only from check, so the loop has to ask
            // for it. The state lasts for the whole test, so each later operation then stops after
            // its first round.
            if (!reached || ::testing::Test::HasFatalFailure())
                break;
        }
    }
}

// Gives a relayed device the cascade "c1" and a direct one none. Only keys, source and status
// vary; the other members are constants.
template <typename Api>
bool AddDevice(typename Api::Data* t, const std::string& altId, const std::string& id,
               const std::string& uri, const Opt& focus, const std::string& status)
{
    Pool s;
    ItemList<typename Api::List> result;
    return Api::Add(t, s(altId), s(uri), s(focus), s(focus ? Opt("c1") : std::nullopt), s(id),
                    s("n"), s("t"), s("c"), s("src"), s(status), &result.v);
}

template <typename Api>
void RunDeviceSweeps()
{
    using Data = typename Api::Data;
    auto build = [](Data* t, RuxAllocator* a)
    {
        // Three direct and two relayed entries. "u1" occurs on two direct ones and on the relayed
        // ("r", "1"), which must survive when u1 leaves. "Rec" counts as recording by its prefix,
        // so the recorder counters start at 3 recording and 2 webcasting.
        return Api::Construct(t, a) &&
               AddDevice<Api>(t, "a", "1", "u1", std::nullopt, "Recording") &&
               AddDevice<Api>(t, "a", "2", "u1", std::nullopt, "WebCasting") &&
               AddDevice<Api>(t, "b", "1", "u2", std::nullopt, "Paused") &&
               AddDevice<Api>(t, "r", "1", "u1", "f1", "Recording WebCasting") &&
               AddDevice<Api>(t, "r", "2", "u3", "f1", "Rec");
    };
    auto destroy = [](Data* t)
    {
        Api::Clear(t);
        Api::Destruct(t);
    };
    auto check = [](Data* t)
    {
        CheckDeviceIndexes<Api>(t);
        if constexpr (Api::kCounts)
        {
            // There is no model here, so the counters are checked against the statuses now in the
            // table, whichever state the failed operation left.
            uint64_t recording = 0, webcasting = 0;
            const RuxListLink* end = RuxUnordered_RuxString__RuxVoidPtrEnd(&t->byKey).link;
            for (RuxListLink* link = RuxUnordered_RuxString__RuxVoidPtrBegin(&t->byKey).link;
                 link != end; link = link->next)
            {
                auto* e = static_cast<typename Api::Entry*>(
                    RuxListIteratorValue(RuxCsConfDataIndexPosition{link})->second);
                const uint32_t flags = ModelFlags(RuxStringCStr(&e->RecorderStatus));
                // 2 and 4 are the bits ModelFlags gives to Recording and WebCasting.
                recording += (flags & 2) ? 1 : 0;
                webcasting += (flags & 4) ? 1 : 0;
            }
            EXPECT_EQ(recording, t->recordingCount);
            EXPECT_EQ(webcasting, t->webcastingCount);
        }
    };
    auto five = [](Data* t)
    {
        Message in, out;
        // One item for each path: a new key, a replacement, a removal, a change and the removal of
        // an absent key. Without failures ("x", "1") comes in and ("b", "1") goes, so the table
        // still has five entries.
        PutDeviceTable<Api>(&in.m, false,
                            {{kAdd, "x", "1", {"n", "t", "c", "src", "Recording"}, "u4"},
                             {kAdd, "a", "2", {"n", "t", "c", "src", "Paused"}, "u1"},
                             {kRemove, "b", "1", {}, std::nullopt},
                             {kChange,
                              "a",
                              "1",
                              {"n2", std::nullopt, std::nullopt, std::nullopt, "Paused"},
                              std::nullopt},
                             {kRemove, "q", "9", {}, std::nullopt}});
        bool changed = false;
        return Api::Notify(t, &in.m, nullptr, nullptr, &out.m, &changed);
    };
    // "Add replacing" turns the direct ("a", "1") into an entry relayed by f2, so the entry has to
    // leave one index and enter the other. That makes it the case where the old entry may be lost.
    const std::vector<Sweep<Data>> sweeps = {
        {"Add",
         [](Data* t) { return AddDevice<Api>(t, "x", "1", "u4", std::nullopt, "Recording"); },
         Leaves::kBeforeOrAfter},
        {"Add replacing",
         [](Data* t) { return AddDevice<Api>(t, "a", "1", "u5", "f2", "WebCasting Paused"); },
         Leaves::kBeforeAfterOrOneLess},
        {"Remove",
         [](Data* t)
         {
             Pool s;
             ItemList<typename Api::List> result;
             return Api::Remove(t, s("r"), s("1"), nullptr, s("f1"), &result.v);
         },
         Leaves::kBeforeOrAfter},
        {"Change",
         [](Data* t)
         {
             Pool s;
             ItemList<typename Api::List> result;
             return Api::Change(t, s("a"), s("1"), nullptr, nullptr, nullptr, nullptr, s("Paused"),
                                s("u1"), nullptr, &result.v);
         },
         Leaves::kBeforeOrAfter},
        {"EndpointLeft",
         [](Data* t)
         {
             Pool s;
             Message out;
             bool changed = false;
             return Api::EndpointLeft(t, s("u1"), &out.m, &changed);
         },
         Leaves::kAppliedOrNot},
        {"Notify of five items", five, Leaves::kAnyConsistent},
    };
    // The table type is given explicitly, since it cannot be deduced from lambdas that are to
    // become std::function parameters.
    RunSweeps<Data>(sweeps, build, destroy, DeviceContent<Api>, check);
}

TEST(ConfDataTablesAllocation, CameraTable)
{
    RunDeviceSweeps<CameraApi>();
}

TEST(ConfDataTablesAllocation, RecorderTable)
{
    RunDeviceSweeps<RecorderApi>();
}

// Stores no cascade even with a focus, client type 1, zero for clearance and job, and false for
// the three flags.
bool AddParticipant(RuxCsConfDataParticipantData* t, const std::string& altId,
                    const std::string& endpoint, const std::string& uri, const Opt& focus)
{
    Pool s;
    ItemList<RuxCsConfDataParticipantList> result;
    const uint32_t one = 1, zero = 0;
    const RuxBool no = false;
    return RuxCsConfDataParticipantDataAddWithResultList(t, s(altId), s(uri), s(focus), nullptr,
                                                         s(endpoint), s("user"), &one, &zero, &zero,
                                                         &no, &no, &no, &result.v);
}

TEST(ConfDataTablesAllocation, ParticipantTable)
{
    using Data = RuxCsConfDataParticipantData;
    auto build = [](Data* t, RuxAllocator* a)
    {
        // "r" shares u1 with the direct "a", which is allowed because it is relayed. Each
        // AddParticipant must succeed or build returns false and the sweep stops.
        return RuxCsConfDataParticipantDataConstruct(t, a) &&
               AddParticipant(t, "a", "e1", "u1", std::nullopt) &&
               AddParticipant(t, "b", "e2", "u2", std::nullopt) &&
               AddParticipant(t, "r", "e3", "u1", "f1") && AddParticipant(t, "s", "e4", "u4", "f1");
    };
    auto destroy = [](Data* t)
    {
        RuxCsConfDataParticipantDataClear(t);
        RuxCsConfDataParticipantDataDestruct(t);
    };
    auto five = [](Data* t)
    {
        Message in, out;
        ParticipantItem add = Item(kAdd, "x");
        add.endpointId = "e9";
        add.participantUri = "u9";
        add.clientType = 1;
        add.clearance = 2;
        add.job = 1;
        add.video = add.audio = add.share = true;
        // Copied from add so that all required values are given. It keeps the endpoint and uri of
        // the stored "b", which is no conflict because a participant is not compared with itself.
        ParticipantItem replace = add;
        replace.altId = "b";
        replace.endpointId = "e2";
        replace.participantUri = "u2";
        ParticipantItem change = Item(kChange, "a");
        change.clearance = 3;
        change.video = true;
        PutParticipantTable(&in.m, false,
                            {add, replace, Item(kRemove, "r"), change, Item(kRemove, "nobody")});
        bool changed = false;
        return RuxCsConfDataParticipantDataRecvdNotify(t, &in.m, nullptr, nullptr, &out.m,
                                                       &changed);
    };
    // The removal of "s" passes directOnly as true together with its focus, and succeeds because a
    // given focus decides alone. ChangeAllDirect turns audio on for the direct "a" and "b" and
    // leaves the relayed "r" and "s" as they are.
    const std::vector<Sweep<Data>> sweeps = {
        {"Add", [](Data* t) { return AddParticipant(t, "x", "e9", "u9", std::nullopt); },
         Leaves::kBeforeOrAfter},
        {"Add replacing", [](Data* t) { return AddParticipant(t, "a", "e8", "u8", "f2"); },
         Leaves::kBeforeAfterOrOneLess},
        {"Remove",
         [](Data* t)
         {
             Pool s;
             ItemList<RuxCsConfDataParticipantList> result;
             return RuxCsConfDataParticipantDataRemoveWithResultList(t, s("s"), s("f1"), true,
                                                                     &result.v);
         },
         Leaves::kBeforeOrAfter},
        {"Change",
         [](Data* t)
         {
             Pool s;
             ItemList<RuxCsConfDataParticipantList> result;
             const uint32_t moderator = 3;
             return RuxCsConfDataParticipantDataChangeWithResultList(
                 t, s("a"), &moderator, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true,
                 &result.v);
         },
         Leaves::kBeforeOrAfter},
        {"ChangeAllDirect",
         [](Data* t)
         {
             Message out;
             bool changed = false;
             const RuxBool yes = true;
             return RuxCsConfDataParticipantDataChangeAllDirect(t, nullptr, &yes, nullptr, &out.m,
                                                                &changed);
         },
         Leaves::kAppliedOrNot},
        {"CascadeLeft",
         [](Data* t)
         {
             Pool s;
             Message out;
             bool changed = false;
             return RuxCsConfDataParticipantDataCascadeLeft(t, s("f1"), &out.m, &changed);
         },
         Leaves::kAppliedOrNot},
        {"Notify of five items", five, Leaves::kAnyConsistent},
    };
    RunSweeps<Data>(sweeps, build, destroy, ParticipantContent, CheckParticipantIndexes);
}
}  // namespace
