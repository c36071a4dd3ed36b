// The conference scene interface against a recording implementation: every slot of the scene,
// participant and stream tables reached with its arguments, change notification, and the change
// records' copy and compare rules.

#include "RuxConferenceScene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// Shared by all the recording functions below and never emptied by them, so a test must clear it
// before the calls it wants to examine.
std::vector<std::string> g_calls;

// The table entries are plain function pointers made from lambdas without captures. They cannot
// carry a reference to a local log, which is why the log is global.
void Record(const std::string& call)
{
    g_calls.push_back(call);
}

// The text of %p differs between platforms, but the expected strings are built with this function
// too, so both sides agree. An address of 16 hex digits with a 0x prefix and the final zero takes
// 19 of the 32 bytes.
std::string P(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// Nothing is called through this object, so its table may be null; its address alone shows that
// the create call returns the right pointer.
RuxConferenceSceneExtra g_extra = {nullptr};
// Fixed objects for the create entries to return. They become usable as receivers once the first
// test has constructed them with their tables.
RuxConferenceSceneParticipant g_participant;
RuxConferenceSceneStream g_stream;

// Filled by position, so the lambdas must follow the field order of RuxConferenceSceneOps.
// Neighbours such as stop, stop2 and render have the same signature and would still compile if
// swapped; the different word that each records is what reveals it.
const RuxConferenceSceneOps kSceneOps = {
    [](RuxConferenceScene* s)
    {
        // Recording the address of the scene shows that the dispatcher passed on the very object
        // it was called with.
        Record("start " + P(s));
        return true;
    },
    [](RuxConferenceScene* s) { Record("stop " + P(s)); },
    [](RuxConferenceScene* s) { Record("stop2 " + P(s)); },
    [](RuxConferenceScene* s) { Record("render " + P(s)); },
    [](RuxConferenceScene* s, uint32_t w, uint32_t h, bool f)
    {
        // A bool turns into an int here, so true appears as 1: a call with 640, 360 and true ends
        // in "640 360 1". Unequal width and height make swapped arguments visible.
        Record("setSize " + P(s) + " " + std::to_string(w) + " " + std::to_string(h) + " " +
               std::to_string(f));
    },
    [](RuxConferenceScene* s) { Record("slot5 " + P(s)); },
    [](RuxConferenceScene* s) { Record("reset " + P(s)); },
    [](RuxConferenceScene* s, uint32_t v) { Record("slot7 " + P(s) + " " + std::to_string(v)); },
    [](RuxConferenceScene* s, uint64_t v) { Record("slot8 " + P(s) + " " + std::to_string(v)); },
    [](RuxConferenceScene* s, const RuxWindowMouseEvent* e)
    { Record("mouse " + P(s) + " " + std::to_string(e->x) + " " + std::to_string(e->y)); },
    [](RuxConferenceScene* s, const RuxWindowAuxEvent* e)
    { Record("aux " + P(s) + " " + std::to_string(e->kind)); },
    [](RuxConferenceScene* s, uint64_t v) { Record("slot11 " + P(s) + " " + std::to_string(v)); },
    [](RuxConferenceScene* s, uint32_t v) { Record("slot12 " + P(s) + " " + std::to_string(v)); },
    [](RuxConferenceScene* s, const char* name, void* u)
    {
        Record("createParticipant " + P(s) + " " + name + " " + P(u));
        return &g_participant;
    },
    [](RuxConferenceScene* s, RuxConferenceSceneParticipant* const* p, size_t n)
    { Record("order " + P(s) + " " + P(p[0]) + " " + std::to_string(n)); },
    [](RuxConferenceScene* s, uint32_t n)
    { Record("preferred " + P(s) + " " + std::to_string(n)); },
    [](RuxConferenceScene* s, uint32_t n) { Record("maxSlots " + P(s) + " " + std::to_string(n)); },
    [](RuxConferenceScene* s, uint64_t a, uint64_t b, uint64_t c, uint64_t d)
    {
        // The arguments are written in order, so a call with 1, 2, 3 and 4 must end in "1 2 3 4";
        // any exchange changes the text.
        Record("extra " + P(s) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
               std::to_string(c) + " " + std::to_string(d));
        return &g_extra;
    },
    [](RuxConferenceScene* s, uint64_t v) { Record("slot18 " + P(s) + " " + std::to_string(v)); },
};

// Also the source for a reduced copy in the first test, where the last two entries are set to
// null.
const RuxConferenceSceneParticipantOps kParticipantOps = {
    [](RuxConferenceSceneParticipant* p) { Record("destroyParticipant " + P(p)); },
    [](RuxConferenceSceneParticipant* p, const char* name, int32_t kind, bool shown, bool keeps,
       void* u)
    {
        Record("createStream " + P(p) + " " + name + " " + std::to_string(kind) + " " +
               std::to_string(shown) + " " + std::to_string(keeps) + " " + P(u));
        // The same stream comes back whatever was asked for, so its fields do not reflect the kind
        // and flags passed to this call.
        return &g_stream;
    },
    [](RuxConferenceSceneParticipant* p, uint64_t v)
    { Record("participant2 " + P(p) + " " + std::to_string(v)); },
    [](RuxConferenceSceneParticipant* p, uint64_t v)
    { Record("participant3 " + P(p) + " " + std::to_string(v)); },
};

const RuxConferenceSceneStreamOps kStreamOps = {
    [](RuxConferenceSceneStream* s) { Record("destroyStream " + P(s)); },
    [](RuxConferenceSceneStream* s, const RuxVideoFrame* f)
    {
        // Formats the address and never reads the frame, which lets the test pass a pointer that
        // is no real frame.
        Record("addFrame " + P(s) + " " + P(f));
        return true;
    },
    [](RuxConferenceSceneStream* s, bool v)
    {
        // Returns its argument so that the test can see the result travel back: true through this
        // entry, false through slot4.
        Record("stream2 " + P(s) + " " + std::to_string(v));
        return v;
    },
    [](RuxConferenceSceneStream* s, RuxTime a, RuxTime b)
    { Record("setDelay " + P(s) + " " + std::to_string(a) + " " + std::to_string(b)); },
    [](RuxConferenceSceneStream* s, bool v)
    {
        Record("stream4 " + P(s) + " " + std::to_string(v));
        return v;
    },
};

// Goes through a list of rows, each pairing one dispatcher call with the exact text the recorder
// should leave. A wrong entry, object or argument shows up as a different string, and a missing or
// doubled call as a wrong count.
TEST(RuxConferenceSceneTest, EverySlotIsReachedWithItsArguments)
{
    RuxConferenceScene scene;
    int owner = 0;
    // An ASSERT rather than an EXPECT, since the rest of the test is pointless if construction
    // does not return the given storage.
    ASSERT_EQ(&scene, RuxConferenceSceneConstruct(&scene, &kSceneOps, &owner));
    EXPECT_EQ(&owner, RuxConferenceSceneGetUserData(&scene));
    RuxConferenceSceneParticipantConstruct(&g_participant, &kParticipantOps, nullptr);
    // Kind 2 and keepsParameters false differ from the 0 and true passed to createStream further
    // down, so the getter checks near the end can only be met by the values given here.
    RuxConferenceSceneStreamConstruct(&g_stream, &kStreamOps, 2, true, false, &owner);
    // Formatted once, after which the rows build their expected texts from these strings.
    const std::string s = P(&scene), pa = P(&g_participant), st = P(&g_stream);
    RuxWindowMouseEvent mouse = {};
    mouse.x = 12;
    mouse.y = 34;
    RuxWindowAuxEvent aux = {};
    aux.kind = 9;
    RuxConferenceSceneParticipant* order[1] = {&g_participant};
    RuxVideoFrame* frame = reinterpret_cast<RuxVideoFrame*>(&owner);
    // The values are picked so that damage shows. Slot 8 gets 1 shifted left by 40, which is
    // 1099511627776; cut to 32 bits it would be recorded as 0.
    const struct
    {
        // The lambdas capture the locals by reference, so the rows must run while scene, mouse,
        // aux and order are still in scope.
        std::function<void()> call;
        std::string expected;
    } slots[] = {
        {[&] { EXPECT_TRUE(RuxConferenceSceneStart(&scene)); }, "start " + s},
        {[&] { RuxConferenceSceneStop(&scene); }, "stop " + s},
        {[&] { RuxConferenceSceneStop2(&scene); }, "stop2 " + s},
        {[&] { RuxConferenceSceneRender(&scene); }, "render " + s},
        {[&] { RuxConferenceSceneSetSize(&scene, 640, 360, true); }, "setSize " + s + " 640 360 1"},
        {[&] { RuxConferenceSceneSlot5(&scene); }, "slot5 " + s},
        {[&] { RuxConferenceSceneReset(&scene); }, "reset " + s},
        {[&] { RuxConferenceSceneSlot7(&scene, 7); }, "slot7 " + s + " 7"},
        {[&] { RuxConferenceSceneSlot8(&scene, 1ull << 40); }, "slot8 " + s + " 1099511627776"},
        {[&] { RuxConferenceSceneMouseEvent(&scene, &mouse); }, "mouse " + s + " 12 34"},
        {[&] { RuxConferenceSceneAuxEvent(&scene, &aux); }, "aux " + s + " 9"},
        {[&] { RuxConferenceSceneSlot11(&scene, 11); }, "slot11 " + s + " 11"},
        {[&] { RuxConferenceSceneSlot12(&scene, 12); }, "slot12 " + s + " 12"},
        {[&] {
             // Checks the returned pointer in addition to the recorded text, because the log shows
             // just what went in.
             EXPECT_EQ(&g_participant,
                       RuxConferenceSceneCreateParticipant(&scene, "Self View", &owner));
         },
         "createParticipant " + s + " Self View " + P(&owner)},
        {[&] { RuxConferenceSceneSetParticipantOrder(&scene, order, 1); },
         "order " + s + " " + pa + " 1"},
        {[&] { RuxConferenceSceneSetNumPreferred(&scene, 3); }, "preferred " + s + " 3"},
        {[&] { RuxConferenceSceneSetMaxSlots(&scene, 40); }, "maxSlots " + s + " 40"},
        {[&] { EXPECT_EQ(&g_extra, RuxConferenceSceneCreateExtra(&scene, 1, 2, 3, 4)); },
         "extra " + s + " 1 2 3 4"},
        {[&] { RuxConferenceSceneSlot18(&scene, 18); }, "slot18 " + s + " 18"},
        {[&] { RuxConferenceSceneParticipantDestroy(&g_participant); }, "destroyParticipant " + pa},
        {[&]
         {
             EXPECT_EQ(&g_stream, RuxConferenceSceneParticipantCreateStream(&g_participant, "cam",
                                                                            0, true, true, &owner));
         },
         "createStream " + pa + " cam 0 1 1 " + P(&owner)},
        {[&] { RuxConferenceSceneParticipantSlot2(&g_participant, 5); },
         "participant2 " + pa + " 5"},
        {[&] { RuxConferenceSceneParticipantSlot3(&g_participant, 6); },
         "participant3 " + pa + " 6"},
        {[&] { RuxConferenceSceneStreamDestroy(&g_stream); }, "destroyStream " + st},
        {[&] { EXPECT_TRUE(RuxConferenceSceneStreamAddFrame(&g_stream, frame)); },
         "addFrame " + st + " " + P(frame)},
        {[&] { EXPECT_TRUE(RuxConferenceSceneStreamSlot2(&g_stream, true)); },
         "stream2 " + st + " 1"},
        {[&] { RuxConferenceSceneStreamSetDelay(&g_stream, 40000000, 900000000); },
         "setDelay " + st + " 40000000 900000000"},
        {[&] { EXPECT_FALSE(RuxConferenceSceneStreamSlot4(&g_stream, false)); },
         "stream4 " + st + " 0"},
    };
    // One row for each table entry: 19 for the scene, 4 for the participant and 5 for the stream,
    // 28 in all. The numbers are written by hand, so a new entry in a table needs a new row and a
    // new count here.
    EXPECT_EQ(19u + 4u + 5u, std::size(slots));
    for (const auto& slot : slots)
    {
        // Without this the log would still hold the previous row's text and the size check below
        // would fail from the second row on.
        g_calls.clear();
        slot.call();
        // Stops the test on a wrong count, because the next line reads element 0, which does not
        // exist if nothing was recorded. The expected text is printed to tell which row failed.
        ASSERT_EQ(1u, g_calls.size()) << slot.expected;
        EXPECT_EQ(slot.expected, g_calls[0]);
    }
    // Still valid after the destroy row above, since the recording destroy entry writes to the log
    // and leaves the stream alone.
    EXPECT_EQ(2, RuxConferenceSceneStreamGetKind(&g_stream));
    EXPECT_TRUE(RuxConferenceSceneStreamIsShown(&g_stream));
    EXPECT_FALSE(RuxConferenceSceneStreamKeepsParameters(&g_stream));
    EXPECT_EQ(&owner, RuxConferenceSceneStreamGetUserData(&g_stream));
    EXPECT_EQ(nullptr, RuxConferenceSceneParticipantGetUserData(&g_participant));

    // Null participant slots 2 and 3 are skipped.
    RuxConferenceSceneParticipantOps bare = kParticipantOps;
    // Changes the local copy; the constant table stays complete.
    bare.slot2 = nullptr;
    bare.slot3 = nullptr;
    // Keeps a pointer to the local table, which is declared first and so outlives it.
    RuxConferenceSceneParticipant quiet;
    RuxConferenceSceneParticipantConstruct(&quiet, &bare, nullptr);
    // Removes the text of the last row; otherwise the log could not be empty at the end.
    g_calls.clear();
    RuxConferenceSceneParticipantSlot2(&quiet, 1);
    RuxConferenceSceneParticipantSlot3(&quiet, 1);
    EXPECT_TRUE(g_calls.empty());
}

// Keeps the raw arguments of a notification so that they can be compared by address and count. It
// is global for the same reason as the call log: the callback has no captures.
struct Notified
{
    RuxConferenceScene* scene;
    const RuxConferenceSceneStreamChange* streams;
    size_t streamCount;
    const RuxConferenceSceneSlotChange* slots;
    size_t slotCount;
    void* userData;
    // Starts at 0, which lets the test tell "never called" from "called with null values".
    int calls = 0;
} g_notified;

// Notifies twice with the same arguments, before and after a callback is set, so that the callback
// is the one difference between the two results.
TEST(RuxConferenceSceneTest, NotifyChangesPassesBothListsAndTheUserData)
{
    RuxConferenceScene scene;
    int owner = 0;
    RuxConferenceSceneConstruct(&scene, &kSceneOps, &owner);
    // The elements are left unconstructed on purpose of the check: notification may pass on the
    // arrays but has no reason to read them. The lengths 2 and 3 differ so that exchanged counts
    // are noticed.
    RuxConferenceSceneStreamChange streams[2];
    RuxConferenceSceneSlotChange slots[3];
    // Resets the global, including the call count.
    g_notified = {};
    RuxConferenceSceneNotifyChanges(&scene, streams, 2, slots, 3);  // no callback: nothing
    EXPECT_EQ(0, g_notified.calls);
    RuxConferenceSceneSetChangeCallback(
        &scene,
        [](RuxConferenceScene* s, const RuxConferenceSceneStreamChange* sc, size_t sn,
           const RuxConferenceSceneSlotChange* lc, size_t ln, void* u)
        {
            // The assignment below replaces the whole struct, count included, so the old count is
            // read first and put back one higher: 0 becomes 1.
            const int calls = g_notified.calls;
            g_notified = {s, sc, sn, lc, ln, u, calls + 1};
        });
    RuxConferenceSceneNotifyChanges(&scene, streams, 2, slots, 3);
    EXPECT_EQ(1, g_notified.calls);
    EXPECT_EQ(&scene, g_notified.scene);
    // Compares addresses, not elements: the receiver must get the caller's own array rather than a
    // copy.
    EXPECT_EQ(streams, g_notified.streams);
    EXPECT_EQ(2u, g_notified.streamCount);
    EXPECT_EQ(slots, g_notified.slots);
    EXPECT_EQ(3u, g_notified.slotCount);
    // The callback was set without any user data, so this pointer can only come from the scene's
    // construction.
    EXPECT_EQ(&owner, g_notified.userData);
    RuxConferenceSceneDestruct(&scene);
}

// Passes the same non-null parameters in each case, so whether they are kept depends on the state
// or the active flag alone.
TEST(RuxConferenceSceneTest, ChangeRecordsCarryParametersOnlyWhereTheyMeanSomething)
{
    RuxConferenceSceneStreamParameters p;
    RuxConferenceSceneStreamParametersConstruct(&p, 640, 360, 30);
    // Not a real stream. It gives the records a distinct address to store and return, and works as
    // long as they do not look behind it.
    RuxConferenceSceneStream* stream = reinterpret_cast<RuxConferenceSceneStream*>(&p);
    for (int state : {0, 1, 2})
    {
        RuxConferenceSceneStreamChange c;
        RuxConferenceSceneStreamChangeConstruct(&c, stream, state, &p);
        EXPECT_EQ(stream, RuxConferenceSceneStreamChangeGetStream(&c));
        EXPECT_EQ(state, RuxConferenceSceneStreamChangeGetState(&c));
        const RuxConferenceSceneStreamParameters* got =
            RuxConferenceSceneStreamChangeGetParameters(&c);
        // State 1 must keep 640 x 360 at 30; states 0 and 2 must drop it although it was supplied.
        if (state == 1)
        {
            // Must stop here on null, because the comparison in the next line needs a real object.
            ASSERT_NE(nullptr, got);
            EXPECT_TRUE(RuxConferenceSceneStreamParametersEqual(&p, got));
        }
        else
        {
            EXPECT_EQ(nullptr, got);
            // Reads the field directly, since the getter gives null. Clearing matters for the
            // member by member comparison, where leftover values could make two records without
            // parameters differ.
            EXPECT_EQ(0, c.parameters.width);
        }
        // Left unset until the copy constructor fills it. Equal records must also be "not less" in
        // both directions.
        RuxConferenceSceneStreamChange copy;
        RuxConferenceSceneStreamChangeConstructCopy(&copy, &c);
        EXPECT_TRUE(RuxConferenceSceneStreamChangeEqual(&copy, &c));
        EXPECT_FALSE(RuxConferenceSceneStreamChangeLess(&copy, &c));
        EXPECT_FALSE(RuxConferenceSceneStreamChangeLess(&c, &copy));
    }
    // The opposite case: the state allows parameters but none are given, so the getter must still
    // return null.
    RuxConferenceSceneStreamChange withoutParameters;
    RuxConferenceSceneStreamChangeConstruct(&withoutParameters, stream, 1, nullptr);
    EXPECT_EQ(nullptr, RuxConferenceSceneStreamChangeGetParameters(&withoutParameters));

    RuxConferenceSceneSlotChange active, inactive, assigned;
    RuxConferenceSceneSlotChangeConstruct(&active, 3, true, &p);
    // Receives the same parameters as the active slot, to show that being inactive is enough to
    // drop them.
    RuxConferenceSceneSlotChangeConstruct(&inactive, 4, false, &p);
    EXPECT_EQ(3, RuxConferenceSceneSlotChangeGetIndex(&active));
    EXPECT_TRUE(RuxConferenceSceneSlotChangeIsActive(&active));
    ASSERT_NE(nullptr, RuxConferenceSceneSlotChangeGetParameters(&active));
    EXPECT_EQ(360, RuxConferenceSceneStreamParametersGetHeight(
                       RuxConferenceSceneSlotChangeGetParameters(&active)));
    EXPECT_FALSE(RuxConferenceSceneSlotChangeIsActive(&inactive));
    EXPECT_EQ(nullptr, RuxConferenceSceneSlotChangeGetParameters(&inactive));
    // Starts as the inactive record so that the assignment has to change everything: index 4 to 3,
    // inactive to active, and no parameters to 640 x 360 at 30.
    RuxConferenceSceneSlotChangeConstructCopy(&assigned, &inactive);
    RuxConferenceSceneSlotChangeAssign(&assigned, &active);
    EXPECT_TRUE(RuxConferenceSceneSlotChangeEqual(&assigned, &active));
    EXPECT_FALSE(RuxConferenceSceneSlotChangeEqual(&assigned, &inactive));
    // The indexes 3 and 4 differ, yet neither record comes before the other, which rules out an
    // ordering by index.
    EXPECT_FALSE(RuxConferenceSceneSlotChangeLess(&active, &inactive));
    EXPECT_FALSE(RuxConferenceSceneSlotChangeLess(&inactive, &active));

    // Differs from p in the frame rate alone, 15 against 30, so a comparison that looked just at
    // the size would fail here.
    RuxConferenceSceneStreamParameters q;
    RuxConferenceSceneStreamParametersConstruct(&q, 640, 360, 15);
    EXPECT_FALSE(RuxConferenceSceneStreamParametersEqual(&p, &q));
    EXPECT_EQ(15, RuxConferenceSceneStreamParametersGetFrameRate(&q));
    EXPECT_EQ(640, RuxConferenceSceneStreamParametersGetWidth(&q));
}
}  // namespace
