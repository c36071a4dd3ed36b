// The bridge's share roads over the scripted client library: remote shares added (in a burst, as
// the newest, unknown, own, in single-screen share mode) and removed, switching and the layout
// work that follows, the current share's change; the call window's share actions (switching,
// starting a screen or window share, stopping, the local list). The library's records are written
// and read from the field tables, never from the bridge's structures.

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <cstring>
#include <mutex>
#include <tuple>

#include "NDCustomizationManager.h"
#include "NDMachineTestSupport.h"
#include "NDPendingRequests.h"
#include "NDRequestResponseScreenSharingAction.h"
#include "linux/NDScreenAppShareManager.h"

namespace
{
// Offsets of the window-shares record's fields (operation, 40 URIs and 40 names of 257 bytes,
// count, current index, an application text of 257 bytes, new index).
constexpr int kNDShareTestUris = 4;
// The names follow the 40 URIs: 4 + 40 * 257 = 10284.
constexpr int kNDShareTestNames = kNDShareTestUris + 40 * 257;
// After another 40 texts: 10284 + 10280 = 20564, a multiple of 4, so no padding comes before the
// count.
constexpr int kNDShareTestCount = kNDShareTestNames + 40 * 257;
constexpr int kNDShareTestCurrent = kNDShareTestCount + 4;
// The application text runs from 20572 to 20829; the next 4-byte field is aligned and starts at
// 20832, after three bytes of padding.
constexpr int kNDShareTestNewIndex = 20832;
// The scripted library refuses a share record of any other size, so a bridge structure that
// differs in length fails the tests at once.
constexpr int kNDShareTestSize = 20836;

// What the scripted library holds of the remote shares.
struct NDShareTestState
{
    std::vector<std::pair<QByteArray, QByteArray>> shares;  // {URI, sharer's name}, shares 1..n
    // Counted from 1 like the record's entries; 0 means that no share is shown.
    uint32_t current = 0;
};

// Lays the state out as the library's record. Shares move up by one slot, so the first of the
// vector becomes entry 1 and entry 0 stays empty. Operation and new index are the caller's and are
// written back as given.
QByteArray NDShareTestRecord(const NDShareTestState& state, uint32_t operation, uint32_t newIndex)
{
    NDClientRecordWriter writer;
    writer.U32(operation);
    for (int i = 0; i < 40; ++i)
        writer.Text(i >= 1 && i <= static_cast<int>(state.shares.size())
                        ? state.shares[static_cast<size_t>(i - 1)].first
                        : QByteArray(),
                    257);
    for (int i = 0; i < 40; ++i)
        writer.Text(i >= 1 && i <= static_cast<int>(state.shares.size())
                        ? state.shares[static_cast<size_t>(i - 1)].second
                        : QByteArray(),
                    257);
    writer.U32(static_cast<uint32_t>(state.shares.size())).U32(state.current);
    // No test here looks at the application text, so it stays empty; it still has to be written to
    // put the new index at its place.
    writer.Text(QByteArray(), 257).U32(newIndex);
    return writer.Bytes();
}

// A screen of the windows-and-desktops record.
struct NDShareTestScreen
{
    // May be left empty, in which case the bridge's list is expected to name the screen by its
    // number.
    QByteArray name;
    QByteArray id;
    // In the record's order: x, y, width, height.
    int rect[4];
    int work[4];
    // Width and height in native pixels, which the bridge puts in its log and not in its answer.
    int native[2];
};

// A window of the record: {title, application, id}.
struct NDShareTestWindow
{
    QByteArray title;
    QByteArray application;
    uint32_t id;
};

// Writes the windows-and-desktops record field by field, in the library's order: the window count
// and its arrays, then the screen count and its arrays. Slots beyond the given windows and screens
// are written empty, so the arrays keep their full length and the later fields their offsets.
QByteArray NDShareTestWindowsAndDesktops(const std::vector<NDShareTestWindow>& windows,
                                         const std::vector<NDShareTestScreen>& screens)
{
    NDClientRecordWriter writer;
    writer.U32(static_cast<uint32_t>(windows.size()));
    for (size_t i = 0; i < 128; ++i)
        writer.Text(i < windows.size() ? windows[i].title : QByteArray(), 257);
    for (size_t i = 0; i < 128; ++i)
        writer.Text(i < windows.size() ? windows[i].application : QByteArray(), 257);
    for (size_t i = 0; i < 128; ++i) writer.U32(i < windows.size() ? windows[i].id : 0);
    // Four words for each window slot, filled with a pattern that is not zero, so that a field
    // read from a shifted offset cannot pass for an unused one.
    for (int i = 0; i < 128 * 4; ++i) writer.U32(0xEEEEEEEE);
    writer.U32(static_cast<uint32_t>(screens.size()));
    for (size_t i = 0; i < 16; ++i) writer.Text(i < screens.size() ? screens[i].name : "", 257);
    // Screen ids take 128 bytes against 257 for the names; a 128-byte id fills its field and
    // leaves no room for a NUL.
    for (size_t i = 0; i < 16; ++i) writer.Text(i < screens.size() ? screens[i].id : "", 128);
    for (size_t i = 0; i < 16; ++i)
        for (int k = 0; k < 4; ++k) writer.I32(i < screens.size() ? screens[i].rect[k] : 0);
    for (size_t i = 0; i < 16; ++i)
        for (int k = 0; k < 4; ++k) writer.I32(i < screens.size() ? screens[i].work[k] : 0);
    // One more byte follows each native size, and the writer has to place it or the next size
    // would be read from the wrong offset.
    for (size_t i = 0; i < 16; ++i)
        writer.I32(i < screens.size() ? screens[i].native[0] : 0)
            .I32(i < screens.size() ? screens[i].native[1] : 0)
            .U8(0);
    return writer.Bytes();
}

// Turns a sharing message into one line of text, so that a test can compare all the fields it
// cares about with a single string. Other kinds of message give a null text.
QString NDShareTestDescribe(const NDRequestResponse* message)
{
    const auto* share = dynamic_cast<const NDRequestResponseScreenSharingAction*>(message);
    if (share == nullptr)
        return QString();
    // The two list getters are not const, so the message is cast to be read; nothing is changed
    // through it.
    auto* list = const_cast<NDRequestResponseScreenSharingAction*>(share);
    // The number printed as "index" is the message's origin. It is 0 in the notifications and 1 in
    // the local-list test, which sets it on its request.
    QString text = QStringLiteral("action %1 uri %2 name %3 own %4 index %5")
                       .arg(share->GetAction())
                       .arg(share->GetParticipantUri(), share->GetShareName())
                       .arg(share->IsOwnShare() ? 1 : 0)
                       .arg(share->GetOrigin());
    for (const NDSharedApplication& app : list->GetApplications())
        text += QStringLiteral(" | app %1 #%2").arg(app.GetName()).arg(app.GetId());
    for (const NDSharedScreen& screen : list->GetScreens())
        text += QStringLiteral(" | screen %1 %2x%3 logical %4x%5 at %6,%7 id %8")
                    .arg(screen.name)
                    .arg(screen.resolutionWidth)
                    .arg(screen.resolutionHeight)
                    .arg(screen.logicalWidth)
                    .arg(screen.logicalHeight)
                    .arg(screen.topLeft.x())
                    .arg(screen.topLeft.y())
                    .arg(screen.id);
    return text;
}
}  // namespace

// Runs the bridge against a scripted library that keeps a small share list of its own. The
// library's answers and the recording hooks run away from the test's thread, so the state they
// have in common with the tests is reached under the mutex.
class NDBridgeSharingFixture : public NDMachineFixture
{
protected:
    void SetUp() override
    {
        NDMachineFixture::SetUp();
        // A short delay, so that the delayed adds and the repeated looks finish quickly.
        options.timings.addShareMs = 30;
        // The layout work is recorded where it would run.
        for (int type :
             {NDPendingRequestsDefs::DoGridLayout, NDPendingRequestsDefs::DoPreferredLayout})
            options.actions.emplace_back(
                type,
                [this, type](NDNabroClientPlugIn&, const SmartNDPendingResponse&)
                {
                    // The hook and the test's Layouts call may run at the same time on different
                    // threads.
                    std::lock_guard<std::mutex> lock(mutex);
                    layouts.push_back(type);
                });
        // Replaces the X11 activation, so the tests need no real window and can check which handle
        // was asked for.
        options.activateWindow = [this](uint32_t window)
        {
            std::lock_guard<std::mutex> lock(mutex);
            activated.push_back(window);
        };
        // Answers a read with the present state. A record of the wrong size gets result 2, which
        // the bridge sees as a failed read.
        library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_WINDOW_SHARES,
                              [this](QByteArray& record) -> NabroUint
                              {
                                  if (record.size() != kNDShareTestSize)
                                      return 2;
                                  std::lock_guard<std::mutex> lock(mutex);
                                  // The late share is taken out of a copy, so it is still in the
                                  // state when the reads that miss it are used up.
                                  NDShareTestState listed = state;
                                  NabroUint result = getResult;
                                  if (lateReads > 0)
                                  {
                                      // The library has not yet taken the late share in.
                                      --lateReads;
                                      std::erase_if(listed.shares, [this](const auto& share)
                                                    { return share.first == lateUri; });
                                      // Takes the place of the normal result during those reads,
                                      // which lets a test make the first reads fail as well as
                                      // miss the share.
                                      result = lateResult;
                                  }
                                  // Operation and new index are taken from the incoming record, as
                                  // the bridge relies on its new index lasting through a read.
                                  record = NDShareTestRecord(listed, U32At(record, 0),
                                                             U32At(record, kNDShareTestNewIndex));
                                  return result;
                              });
        // Answers a switch by changing the state, so the next read reports the new current share
        // as a real library would.
        library.AnswerRequest(NABRO_CLIENT_REQUEST_SET_WINDOW_SHARES,
                              [this](QByteArray& record) -> NabroUint
                              {
                                  if (record.size() != kNDShareTestSize)
                                      return 2;
                                  std::lock_guard<std::mutex> lock(mutex);
                                  const uint32_t index = U32At(record, kNDShareTestNewIndex);
                                  // Without operation 1 the request succeeds but changes nothing;
                                  // an index beyond the list shows none.
                                  if (U32At(record, 0) == 1)
                                      state.current = index <= state.shares.size() ? index : 0;
                                  return 0;
                              });
        // The third share of the sample list has this id in its URI, which makes it the endpoint's
        // own.
        SetPid("pid-7");
    }

    // Starts the bridge with the options set so far, then forgets the calls its start made, so
    // that a test counts just its own. Options and library answers should therefore be in place
    // before it is called.
    void MakeSharingBridge()
    {
        MakeBridge();
        harness->describe = NDShareTestDescribe;
        library.ClearCalls();
        noticesBefore = 0;
    }

    void SetShares(NDShareTestState value)
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = std::move(value);
    }

    // A result other than 0 makes the bridge's reading of its participant id fail; an empty id
    // stands for being in no conference.
    void SetPid(const QByteArray& pid, NabroUint result = 0)
    {
        library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_PID, result,
                              NDClientRecordWriter().Text(pid, 129).Bytes());
    }

    // The bridge's record takes the library's list as it is now; the notifications before go.
    void Refresh()
    {
        // The read has to happen on the bridge thread, which owns the record.
        OnBridge([this] { bridge->GetAllShares(); });
        // Notifications reach this thread as queued events; they are delivered now so that the
        // count taken next includes them.
        QCoreApplication::sendPostedEvents();
        noticesBefore = AllNotices().size();
        // Drops the read just made, so ShareReads and Switches start from zero.
        library.ClearCalls();
    }

    // Answers have the same message type as notifications; the answer time stamp, which
    // notifications lack, tells them apart.
    std::vector<QString> AllNotices()
    {
        std::vector<QString> found;
        for (const auto& item : harness->ReceivedSoFar())
            if (item.type == ND_REQUEST_TYPE_SCREEN_SHARING_ACTION && !item.answerTimeStamped)
                found.push_back(item.fields);
        return found;
    }

    // The sharing notifications since the last Refresh, as their fields.
    std::vector<QString> Notices()
    {
        // The start is capped at the number found, so the range stays valid even if fewer messages
        // are there than were counted before.
        const std::vector<QString> found = AllNotices();
        return std::vector<QString>(
            found.begin() + static_cast<long>(std::min(noticesBefore, found.size())), found.end());
    }

    // The new indexes of the SET_WINDOW_SHARES requests with operation 1.
    std::vector<uint32_t> Switches()
    {
        std::vector<uint32_t> found;
        for (const auto& call : library.Calls())
            if (call.function == "SendRequest" &&
                call.number == NABRO_CLIENT_REQUEST_SET_WINDOW_SHARES)
            {
                // Checked for each switch collected here: a set request with another operation
                // would change nothing in the library.
                EXPECT_EQ(1u, U32At(call.record, 0));
                found.push_back(U32At(call.record, kNDShareTestNewIndex));
            }
        return found;
    }

    // Returns a copy made under the lock, so the caller can compare it while the bridge goes on
    // recording.
    std::vector<int> Layouts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return layouts;
    }

    std::vector<uint32_t> Activated()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return activated;
    }

    // Emits the out-events while the bridge thread is held, so that they are dispatched together.
    void EmitTogether(uint32_t event, const std::vector<QByteArray>& payloads)
    {
        std::vector<std::pair<uint32_t, QByteArray>> events;
        for (const QByteArray& payload : payloads) events.emplace_back(event, payload);
        EmitTogether(events);
    }

    // Holds the bridge thread in a queued call, emits the events, then lets go. The bridge finds
    // them all in its queue at once, which is what makes one add see that others are waiting
    // behind it.
    void EmitTogether(const std::vector<std::pair<uint32_t, QByteArray>>& events)
    {
        // Captured by reference in the held call, so this function must not return before that
        // call has ended; Settle at the end waits for the bridge.
        std::atomic<bool> release{false};
        QMetaObject::invokeMethod(
            bridge.get(),
            [&release]
            {
                while (!release.load()) QThread::msleep(1);
            },
            Qt::QueuedConnection);
        for (const auto& [event, payload] : events)
        {
            // A null payload is sent as an event without data, which is not the same as an event
            // with an empty text.
            if (payload.isNull())
                library.EmitNull(event);
            else
                library.Emit(event, payload);
        }
        // Set after the last event is out; from here on the bridge handles them in the order
        // given.
        release = true;
        Settle();
    }

    // Sends and lets the bridge handle the request before returning.
    void SendAndSettle(NDRequestResponse* request)
    {
        harness->Send(request);
        Settle();
    }

    // Polls because the adds are handled after a delay; false means the wait ran out, so tests
    // wrap it in an assertion.
    bool WaitForNotices(size_t count)
    {
        return NDBridgeTestWaitUntil([&] { return Notices().size() >= count; }, 20000);
    }

    // Counts log lines that begin with the text. The count covers the whole test, so a test with
    // several cases compares it with the count taken beforehand.
    int LoggedCount(const std::string& start)
    {
        int count = 0;
        for (const NDTestLogRecord& record : capture.Records("AppGui"))
            if (record.message.compare(0, start.size(), start) == 0)
                ++count;
        return count;
    }

    std::vector<uint32_t> EventNumbers() { return library.EventNumbers(); }

    // The share reads of the list that leave the late share out, with lateResult as their result.
    void HoldShareBack(const QByteArray& uri, int reads, NabroUint result = 0)
    {
        // The countdown runs in the library's answer: with 3 reads the share is missing three
        // times and listed on the fourth; with 1000 it is never listed as far as the bridge is
        // concerned.
        std::lock_guard<std::mutex> lock(mutex);
        lateUri = uri;
        lateReads = reads;
        lateResult = result;
    }

    // Covers each read of the list, including the one SwitchToShare makes before it switches.
    int ShareReads()
    {
        int reads = 0;
        for (const auto& call : library.Calls())
            if (call.function == "SendRequest" &&
                call.number == NABRO_CLIENT_REQUEST_GET_WINDOW_SHARES)
                ++reads;
        return reads;
    }

    // Guards the scripted state, the late-share values and the two recordings below.
    std::mutex mutex;
    NDShareTestState state;
    // Result of a normal read; the one for held-back reads is kept apart.
    NabroUint getResult = 0;
    QByteArray lateUri;
    int lateReads = 0;
    NabroUint lateResult = 0;
    std::vector<int> layouts;
    std::vector<uint32_t> activated;
    // How many notifications had come by the last Refresh; Notices leaves that many out.
    size_t noticesBefore = 0;
};

namespace
{
// Three shares with none shown. Ann's name holds a two-byte UTF-8 character, so decoding it as
// Latin-1 would show, and the third URI contains the endpoint's own id.
const NDShareTestState kNDShareTestThree{
    {{"scip:ann;share", "Ann \xC3\x85"}, {"scip:bob;share", "Bob"}, {"scip:pid-7;share", "Me"}}, 0};
constexpr int kNDShareTestGrid = NDPendingRequestsDefs::DoGridLayout;
constexpr int kNDShareTestPreferred = NDPendingRequestsDefs::DoPreferredLayout;
}  // namespace

using NDBridgeRemoteShares = NDBridgeSharingFixture;

TEST_F(NDBridgeRemoteShares, ABurstOfAddsNotifiesEachAndSwitchesOnlyToTheNewest)
{
    SetShares(kNDShareTestThree);
    MakeSharingBridge();
    // All three adds are pending when the first is handled, so the waiting counts run 3, 2, 1.
    EmitTogether(NABRO_CLIENT_OUT_EVENT_ADD_SHARE,
                 {QByteArray("scip:ann;share", 15), QByteArray("scip:bob;share", 15),
                  QByteArray("scip:pid-7;share", 17)});
    ASSERT_TRUE(WaitForNotices(3));
    Settle();
    EXPECT_EQ(Notices(), (std::vector<QString>{
                             QStringLiteral("action 1 uri scip:ann;share name Ann Å own 0 index 0"),
                             QStringLiteral("action 1 uri scip:bob;share name Bob own 0 index 0"),
                             QStringLiteral("action 0 uri scip:pid-7;share name Me own 1 index 0"),
                         }));
    // One switch for the whole burst, to the third entry; the two older shares cause none.
    EXPECT_EQ(Switches(), std::vector<uint32_t>{3});
    // No share was shown before: the switch's own preferred layout and the one for that.
    EXPECT_EQ(Layouts(), (std::vector<int>{kNDShareTestPreferred, kNDShareTestPreferred}));
    EXPECT_EQ(2, LoggedCount("New share but not switching as more newer shares waiting = "));
    EXPECT_EQ(1, LoggedCount("Switching to preferred mode"));
}

// The newest of a burst of adds ends before it is shown: the one left unshown for it is shown,
// once, as the newest that came.
TEST_F(NDBridgeRemoteShares, AnAddLeftUnshownForANewerOneThatEndsIsShown)
{
    // Bob is announced but not in the library's list, so his add cannot find an entry.
    SetShares({{{"scip:ann;share", "Ann"}}, 0});
    MakeSharingBridge();
    Refresh();
    // The removal has no delay and is handled before both adds. Ann is then skipped because Bob's
    // add still waits; Bob's add finds itself ended and brings Ann back.
    EmitTogether({{NABRO_CLIENT_OUT_EVENT_ADD_SHARE, QByteArray("scip:ann;share", 15)},
                  {NABRO_CLIENT_OUT_EVENT_ADD_SHARE, QByteArray("scip:bob;share", 15)},
                  {NABRO_CLIENT_OUT_EVENT_REMOVE_SHARE, QByteArray("scip:bob;share", 15)}});
    ASSERT_TRUE(NDBridgeTestWaitUntil(
        [&]
        { return LoggedCount("Showing share scip:ann;share: the newer one it waited for") > 0; },
        20000));
    Settle();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(Notices(), std::vector<QString>{
                             QStringLiteral("action 1 uri scip:ann;share name Ann own 0 index 0")});
    // One switch shows that the skipped share is brought up a single time.
    EXPECT_EQ(Switches(), std::vector<uint32_t>{1});
    // The removal with nothing shown yet asks for the grid; showing Ann then for the preferred.
    EXPECT_EQ(Layouts(),
              (std::vector<int>{kNDShareTestGrid, kNDShareTestPreferred, kNDShareTestPreferred}));
    EXPECT_EQ(1, LoggedCount("Share scip:bob;share ended before it could be shown"));
}

// Adds whose delay has not run out when the bridge ends are freed with its thread: they give their
// places in the pending count back (and LeakSanitizer finds none of them).
TEST_F(NDBridgeRemoteShares, AddsStillWaitingAtTheEndAreFreed)
{
    // Far longer than the test runs, so none of the adds is handled and all of them are still
    // waiting when the bridge ends.
    options.timings.addShareMs = 600000;
    SetShares(kNDShareTestThree);
    MakeSharingBridge();
    // Reads the pending count through a probe item: building it adds one, which is taken off the
    // result, and its own end gives that place back.
    const auto pendingAdds = []
    {
        // A probe of its own counts itself too.
        NDDelayedResponseAddShare probe(nullptr, {}, 600000, nullptr);
        return probe.GetPendingCount() - 1;
    };
    // The count is shared by all items of this kind and not held by one bridge, so the test
    // compares with what was there before.
    const int before = pendingAdds();
    constexpr int kAdds = 600;
    for (int i = 0; i < kAdds; ++i)
        library.Emit(NABRO_CLIENT_OUT_EVENT_ADD_SHARE, QByteArray("scip:ann;share", 15));
    // The events are emitted from this side and queued by the bridge; the test goes on when the
    // last has been counted.
    ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return pendingAdds() == before + kAdds; }, 60000))
        << pendingAdds();
    // Ends the bridge and its thread with all 600 adds pending.
    EndBridge();
    EXPECT_EQ(pendingAdds(), before);
}

// One row for each way an add can turn out. Each runs with a bridge of its own, so modes and
// remembered shares do not pass from one row to the next.
TEST_F(NDBridgeRemoteShares, AnAddedShareIsHandledAsItsSituationAsks)
{
    const struct
    {
        const char* name;
        NDShareTestState shares;
        QByteArray payload;  // null: no payload
        QByteArray pid;
        // Other than 0, the library refuses to give the participant id and the add is dropped.
        NabroUint pidResult;
        bool singleScreen;
        // 0 is the listening state, in which SwitchToShare leaves the layout alone; 7 stands for a
        // state in which it does not. That is why the listening row expects one preferred layout
        // where the row without an own id expects two.
        int lectureState;
        std::vector<QString> notices;
        std::vector<uint32_t> switches;
        std::vector<int> layouts;
        // Null when the row has no log line to check.
        const char* logged;
    } cases[] = {
        {"not in the refreshed list",
         kNDShareTestThree,
         QByteArray("scip:eve;share", 15),
         "pid-7",
         0,
         false,
         7,
         {},
         {},
         {},
         nullptr},
        {"shown while another is",
         {kNDShareTestThree.shares, 1},
         QByteArray("scip:bob;share", 15),
         "pid-7",
         0,
         false,
         7,
         {QStringLiteral("action 0 uri scip:bob;share name Bob own 0 index 0")},
         {2},
         {kNDShareTestPreferred},
         "We are going to switch to the share 2"},
        {"single-screen share mode",
         kNDShareTestThree,
         QByteArray("scip:bob;share", 15),
         "pid-7",
         0,
         true,
         7,
         {QStringLiteral("action 0 uri scip:bob;share name Bob own 0 index 0")},
         {},
         {},
         "We are in single screenshare mode, so do not switch to share as we do not want to "
         "view it."},
        {"listening in lecture mode",
         kNDShareTestThree,
         QByteArray("scip:ann;share", 15),
         "pid-7",
         0,
         false,
         0,
         {QStringLiteral("action 0 uri scip:ann;share name Ann Å own 0 index 0")},
         {1},
         {kNDShareTestPreferred},
         "In certain conditions like lecture mode- we don't need to change layout"},
        {"no participant id of our own",
         kNDShareTestThree,
         QByteArray("scip:ann;share", 15),
         "",
         0,
         false,
         7,
         {QStringLiteral("action 0 uri scip:ann;share name Ann Å own 0 index 0")},
         {1},
         {kNDShareTestPreferred, kNDShareTestPreferred},
         nullptr},
        {"the id cannot be read",
         kNDShareTestThree,
         QByteArray("scip:ann;share", 15),
         "pid-7",
         3,
         false,
         7,
         {},
         {},
         {},
         "error getting pid"},
        {"without a URI",
         kNDShareTestThree,
         QByteArray(),
         "pid-7",
         0,
         false,
         7,
         {},
         {},
         {},
         "uri null"},
        {"with an empty URI",
         kNDShareTestThree,
         QByteArray("\0", 1),
         "pid-7",
         0,
         false,
         7,
         {},
         {},
         {},
         "uri empty"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The recording belongs to the fixture and outlasts each bridge, so the last row's
            // layouts have to go.
            layouts.clear();
        }
        SetShares(c.shares);
        SetPid(c.pid, c.pidResult);
        MakeSharingBridge();
        // Gives the bridge the row's current share in advance. Without this, the change from 0 to
        // 1 would come up as an extra notification during the add.
        Refresh();
        OnBridge(
            [&]
            {
                bridge->SetSingleScreenShareMode(c.singleScreen);
                bridge->SetLectureState(c.lectureState);
            });
        // Lines of earlier rows stay in the capture, so the wait below looks for one more than
        // this.
        const int handled = LoggedCount("UI thread:  NABRO_CLIENT_OUT_EVENT_ADD_SHARE");
        const int loggedBefore = c.logged != nullptr ? LoggedCount(c.logged) : 0;
        EmitTogether(NABRO_CLIENT_OUT_EVENT_ADD_SHARE, {c.payload});
        // The add-share work runs after its delay: the empty cases wait for its log line.
        ASSERT_TRUE(NDBridgeTestWaitUntil(
            [&] { return LoggedCount("UI thread:  NABRO_CLIENT_OUT_EVENT_ADD_SHARE") > handled; },
            20000));
        Settle();
        // Delivers what the bridge has sent before it is compared; rows that expect nothing would
        // otherwise pass too early.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Notices(), c.notices);
        EXPECT_EQ(Switches(), c.switches);
        EXPECT_EQ(Layouts(), c.layouts);
        if (c.logged != nullptr)
        {
            EXPECT_EQ(loggedBefore + 1, LoggedCount(c.logged));
        }
        // A look still due for an unlisted share goes with the bridge and cannot disturb the next
        // row.
        EndBridge();
    }
}

// The library tells of a share before its share list read holds it (or before the read
// succeeds): the bridge looks again, shows it once it is listed, and gives up on a share that
// ends meanwhile or never comes, saying so.
TEST_F(NDBridgeRemoteShares, AShareToldOfBeforeTheListHoldsItIsShownOnceListed)
{
    const struct
    {
        const char* name;
        // Reads that leave the share out; 1000 is more than the bridge makes.
        int lateReads;
        NabroUint lateResult;
        bool removedMeanwhile;
        // Traced for the first row: the add's read misses, the next look finds the share, and
        // SwitchToShare reads once more, which makes 3. With three misses it is 3 + 1 + 1 = 5. A
        // share that is not listed at all takes the first look and five more, so 6.
        int reads;  // list reads up to the outcome (a removal reads it too)
        std::vector<QString> notices;
        std::vector<uint32_t> switches;
        const char* logged;
    } cases[] = {
        {"listed at the next look",
         1,
         0,
         false,
         3,
         {QStringLiteral("action 0 uri scip:bob;share name Bob own 0 index 0")},
         {2},
         "Switching to preferred mode"},
        {"listed after three looks",
         3,
         0,
         false,
         5,
         {QStringLiteral("action 0 uri scip:bob;share name Bob own 0 index 0")},
         {2},
         "Switching to preferred mode"},
        {"the read fails first",
         1,
         1,
         false,
         3,
         {QStringLiteral("action 0 uri scip:bob;share name Bob own 0 index 0")},
         {2},
         "Switching to preferred mode"},
        {"never listed", 1000, 0, false, 6, {}, {}, "Share scip:bob;share is still not listed"},
        {"removed before it is listed",
         1000,
         0,
         true,
         2,
         {},
         {},
         "Share scip:bob;share ended before it could be shown"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetShares(kNDShareTestThree);
        MakeSharingBridge();
        Refresh();
        // Set after Refresh, whose own read would otherwise use up one of the late ones.
        HoldShareBack("scip:bob;share", c.lateReads, c.lateResult);
        // Several rows wait for the same text, so the count before the events is the mark to pass.
        const int logged = LoggedCount(c.logged);
        // A removal comes while the add waits for its delay.
        std::vector<std::pair<uint32_t, QByteArray>> events{
            {NABRO_CLIENT_OUT_EVENT_ADD_SHARE, QByteArray("scip:bob;share", 15)}};
        // The removal is handled at once and takes the share off the awaited ones; the add,
        // handled after its delay, then finds nothing to wait for and gives up after a single
        // read.
        if (c.removedMeanwhile)
            events.emplace_back(NABRO_CLIENT_OUT_EVENT_REMOVE_SHARE,
                                QByteArray("scip:bob;share", 15));
        EmitTogether(events);
        ASSERT_TRUE(NDBridgeTestWaitUntil([&] { return LoggedCount(c.logged) > logged; }, 30000));
        Settle();
        QCoreApplication::sendPostedEvents();
        // An exact count: it would show both a look too many and a timer started twice.
        EXPECT_EQ(ShareReads(), c.reads);
        EXPECT_EQ(Notices(), c.notices);
        EXPECT_EQ(Switches(), c.switches);
        EndBridge();
    }
}

TEST_F(NDBridgeRemoteShares, ARemovalNotifiesAndQueuesTheGridOnlyWhenNoShareIsLeftToShow)
{
    const struct
    {
        const char* name;
        // The list the bridge holds when the removal arrives; the sharer's name in the
        // notification comes from here.
        NDShareTestState before;
        // What the library lists when the bridge reads again. In the second row one share is left,
        // but it is Bob's and not the removed one, so the grid is not asked for.
        NDShareTestState after;
        QByteArray removed;
        bool singleScreen;
        // Action 2 is the removal, sent from the old list; action 8 follows from the refresh when
        // the current index has changed, with empty texts if none is shown.
        std::vector<QString> notices;
        std::vector<int> layouts;
    } cases[] = {
        {"the only share",
         {{{"scip:ann;share", "Ann"}}, 1},
         {{}, 0},
         "scip:ann;share",
         true,
         {QStringLiteral("action 2 uri scip:ann;share name Ann own 0 index 0"),
          QStringLiteral("action 8 uri  name  own 0 index 0")},
         {kNDShareTestGrid}},
        {"one of two while the other is shown",
         {{{"scip:ann;share", "Ann"}, {"scip:bob;share", "Bob"}}, 2},
         {{{"scip:bob;share", "Bob"}}, 1},
         "scip:ann;share",
         true,
         {QStringLiteral("action 2 uri scip:ann;share name Ann own 0 index 0"),
          QStringLiteral("action 8 uri scip:bob;share name Bob own 0 index 0")},
         {}},
        {"a share the list does not hold",
         {{{"scip:ann;share", "Ann"}}, 1},
         {{{"scip:ann;share", "Ann"}}, 1},
         "scip:eve;share",
         true,
         {},
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mutex);
            layouts.clear();
        }
        SetShares(c.before);
        MakeSharingBridge();
        Refresh();
        // Switched on in each row, so that the check at the end can tell a removal that ends the
        // mode from one that leaves it.
        OnBridge([&] { bridge->SetSingleScreenShareMode(c.singleScreen); });
        // Changed after Refresh on purpose: the bridge must still hold the old list when the event
        // comes.
        SetShares(c.after);
        // The payload ends with a NUL, which must not become part of the URI or the lookup would
        // fail.
        library.Emit(NABRO_CLIENT_OUT_EVENT_REMOVE_SHARE, c.removed + QByteArray(1, '\0'));
        Settle();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(Notices(), c.notices);
        EXPECT_EQ(Layouts(), c.layouts);
        // A removal of a listed share ends single-screen share mode.
        EXPECT_EQ(OnBridgeGet<bool>([&] { return bridge->GetSingleScreenShareMode(); }),
                  c.notices.empty());
        EndBridge();
    }
}

TEST_F(NDBridgeRemoteShares, SwitchingClampsTheIndexAndQueuesTheLayoutUnlessListening)
{
    const struct
    {
        const char* name;
        int index;
        int lectureState;
        // The index the library is asked for after the range check: with three shares, 4 arrives
        // as 0.
        uint32_t switched;
        std::vector<int> layouts;
        const char* logged;
    } cases[] = {
        {"to a listed share", 2, 7, 2, {kNDShareTestPreferred}, "Current share updated to index=2"},
        {"above the count", 4, 7, 0, {kNDShareTestGrid}, "We are going to switch to the share 0"},
        {"to none", 0, 7, 0, {kNDShareTestGrid}, "Current share updated to index=0"},
        {"to the one shown",
         1,
         7,
         1,
         {kNDShareTestPreferred},
         "We are already showing this share - but we will switch again =1"},
        {"while listening in lecture mode",
         4,
         0,
         0,
         {},
         "In certain conditions like lecture mode- we don't need to change layout"},
    };
    SetShares({kNDShareTestThree.shares, 1});
    MakeSharingBridge();
    Refresh();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mutex);
            layouts.clear();
            // The scripted library has really switched in the row before, so the first share is
            // made current again.
            state.current = 1;
        }
        Refresh();
        // One bridge and one capture serve all rows here, so the log is compared with its earlier
        // count.
        const int before = LoggedCount(c.logged);
        EXPECT_TRUE(OnBridgeGet<bool>(
            [&]
            {
                bridge->SetLectureState(c.lectureState);
                // True is expected in each row, also where the index was out of range.
                return bridge->SwitchToShare(c.index);
            }));
        EXPECT_EQ(Switches(), std::vector<uint32_t>{c.switched});
        EXPECT_EQ(Layouts(), c.layouts);
        EXPECT_EQ(before + 1, LoggedCount(c.logged));
    }
}

TEST_F(NDBridgeRemoteShares, ARefreshTellsOnlyOfAnotherCurrentShare)
{
    SetShares({kNDShareTestThree.shares, 1});
    MakeSharingBridge();
    Refresh();
    // Same current index as in the refresh before, so a read alone sends nothing.
    OnBridge([this] { EXPECT_EQ(0, bridge->GetAllShares()); });
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(Notices().empty());
    // The list stays the same and just the current index moves from 1 to 2, which is all that the
    // notification depends on.
    SetShares({kNDShareTestThree.shares, 2});
    OnBridge([this] { EXPECT_EQ(0, bridge->GetAllShares()); });
    ASSERT_TRUE(WaitForNotices(1));
    EXPECT_EQ(Notices(), std::vector<QString>{
                             QStringLiteral("action 8 uri scip:bob;share name Bob own 0 index 0")});
    // The library's result comes back.
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Any result other than 0 would do; the bridge passes it on unchanged.
        getResult = 5;
    }
    OnBridge([this] { EXPECT_EQ(5, bridge->GetAllShares()); });
}

using NDBridgeShareActions = NDBridgeSharingFixture;

namespace
{
// Builds a request for the bridge to take over: the tests pass the pointer on and do not delete
// it. The defaults describe a window request without a handle, outside single-screen mode.
NDRequestResponseScreenSharingAction* NDShareTestRequest(int action, const QString& uri = QString(),
                                                         uint handle = 0, bool screen = false,
                                                         bool singleScreen = false)
{
    auto* request = new NDRequestResponseScreenSharingAction();
    request->SetAction(action);
    request->SetParticipantUri(uri);
    request->SetWindowHandle(handle);
    request->SetShareScreen(screen);
    request->SetSingleScreenMode(singleScreen);
    return request;
}

// The share in-event's record read from its field table: kind, window handle, screen id.
std::tuple<uint32_t, uint32_t, QByteArray> NDShareTestInEvent(const QByteArray& record)
{
    // Two 4-byte fields come first, then the screen id from offset 8.
    EXPECT_EQ(152, record.size());
    // A short record gives empty values, so the copies below stay within the data.
    if (record.size() < 152)
        return {};
    uint32_t kind = 0;
    uint32_t handle = 0;
    std::memcpy(&kind, record.constData(), 4);
    std::memcpy(&handle, record.constData() + 4, 4);
    // Reads up to the first NUL, so the comparison also shows that the bridge ended the id within
    // its field.
    return {kind, handle, QByteArray(record.constData() + 8)};
}

// A screen id that fills its field, without a NUL.
const QByteArray kNDShareTestLongId = QByteArray(128, 'x');
// The first screen has a work area that starts 30 below its top and a native size twice its
// rectangle, which shows which of the three a result was taken from. The second has no name.
const std::vector<NDShareTestScreen> kNDShareTestScreens = {
    {"Left", kNDShareTestLongId, {0, 0, 1920, 1080}, {0, 30, 1920, 1050}, {3840, 2160}},
    {"", "screen-2", {1920, 0, 1280, 1024}, {1920, 0, 1280, 1000}, {1280, 1024}},
};
}  // namespace

TEST_F(NDBridgeShareActions, SwitchingRequestsPickTheShareByUriNextOrNone)
{
    const struct
    {
        const char* name;
        // Created with the table and handed to the bridge in its row, so each pointer is used
        // once.
        NDRequestResponseScreenSharingAction* request;
        // Set in the library before the request. For the next share, 2 leads to 3, while 3 leads
        // to 4, which is past the list and is sent as 0.
        uint32_t current;
        std::vector<uint32_t> switches;
    } cases[] = {
        {"a listed URI",
         NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE,
                            QStringLiteral("scip:bob;share")),
         1,
         {2}},
        {"a URI not listed",
         NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_SHARE,
                            QStringLiteral("scip:eve;share")),
         1,
         {}},
        {"the next share", NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT), 2, {3}},
        {"next after the last",
         NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_TYPE_SWITCH_TO_NEXT),
         3,
         {0}},
        {"turning viewing off",
         NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_TYPE_TURN_OFF_SHARE_VIEWING),
         2,
         {0}},
    };
    SetShares(kNDShareTestThree);
    MakeSharingBridge();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> lock(mutex);
            state.current = c.current;
        }
        // Needed for the rows that name a URI: the bridge looks it up in its own copy of the list,
        // which is filled here.
        Refresh();
        SendAndSettle(c.request);
        EXPECT_EQ(Switches(), c.switches);
    }
}

// Follows a screen start from the request to the event, then a second start while the first handle
// is still held.
TEST_F(NDBridgeShareActions, StartingAScreenShareSharesTheScreenOfTheFreshList)
{
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, 0,
                          NDShareTestWindowsAndDesktops({}, kNDShareTestScreens));
    MakeSharingBridge();
    // Position 1 of the fresh list, as a screen, in single-screen mode.
    SendAndSettle(
        NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_START_SHARING, QString(), 1, true, true));
    const auto shares = Events(NABRO_CLIENT_IN_EVENT_SHARE);
    ASSERT_EQ(1u, shares.size());
    // The id cut to 127 bytes; the handle of a screen share is 1.
    EXPECT_EQ(NDShareTestInEvent(shares[0].record),
              std::make_tuple(2u, 1u, kNDShareTestLongId.left(127)));
    // Nothing was shared before, so no unshare goes ahead of the share.
    EXPECT_EQ(EventNumbers(), std::vector<uint32_t>{NABRO_CLIENT_IN_EVENT_SHARE});
    EXPECT_TRUE(OnBridgeGet<bool>([&] { return bridge->GetSingleScreenShareMode(); }));
    // The list keeps the full 128 characters of the id; the cut to 127 happens when the id is put
    // into the event.
    EXPECT_EQ(OnBridgeGet<QStringList>([&] { return bridge->GetLocalScreens(); }),
              (QStringList{QString::fromLatin1(kNDShareTestLongId), QStringLiteral("screen-2")}));
    EXPECT_EQ(1, OnBridgeGet<int>([&] { return bridge->GetSharingHandle(); }));
    // A screen's handle is its position in the list: no window is activated for it.
    EXPECT_TRUE(Activated().empty());
    // The request was deleted, not answered.
    EXPECT_TRUE(AnswersOf(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION).empty());

    // A second start stops the first share before its own.
    library.ClearCalls();
    // Position 2 this time. The handle 1 left by the first start is what makes the bridge send the
    // unshare.
    SendAndSettle(NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_START_SHARING, QString(), 2, true));
    EXPECT_EQ(EventNumbers(),
              (std::vector<uint32_t>{NABRO_CLIENT_IN_EVENT_UNSHARE, NABRO_CLIENT_IN_EVENT_SHARE}));
    EXPECT_EQ(1, LoggedCount("Unsharing app/screen with handle = 1"));
    EXPECT_EQ(std::get<2>(NDShareTestInEvent(Events(NABRO_CLIENT_IN_EVENT_SHARE).at(0).record)),
              QByteArray("screen-2"));
}

// A share list built while a bridge runs asks that bridge's library for the screens (on the
// list's thread), numbered from 1 with their work areas.
TEST_F(NDBridgeShareActions, AShareListBuiltWhileTheBridgeRunsListsTheScreensOfItsLibrary)
{
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, 0,
                          NDShareTestWindowsAndDesktops({}, kNDShareTestScreens));
    MakeSharingBridge();
    // Leaves out what the bridge's start asked for, so the single request counted below is the
    // list's own.
    library.ClearCalls();
    // Built by the test and not by the bridge; it has to find the running bridge's library by
    // itself.
    NDScreenAppShareManager list;
    list.PopulateAppScreens();
    int asked = 0;
    for (const auto& call : library.Calls())
        if (call.function == "SendRequest" &&
            call.number == NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS)
            ++asked;
    EXPECT_EQ(1, asked);
    ASSERT_EQ(2, list.GetScreenCount());
    EXPECT_EQ(QStringLiteral("Left"), list.GetScreen(0)->name);
    EXPECT_EQ(1, list.GetScreen(0)->id);
    EXPECT_EQ(1920, list.GetScreen(0)->resolutionWidth);
    EXPECT_EQ(1080, list.GetScreen(0)->resolutionHeight);
    // The corner is that of the work area, 30 below the top of the screen.
    EXPECT_EQ(QPoint(0, 30), list.GetScreen(0)->topLeft);
    EXPECT_EQ(1050, list.GetScreen(0)->logicalHeight);
    // The screen came without a name, so the list makes one from its number.
    EXPECT_EQ(QStringLiteral("Screen2"), list.GetScreen(1)->name);
    EXPECT_EQ(2, list.GetScreen(1)->id);
    EXPECT_EQ(QPoint(1920, 0), list.GetScreen(1)->topLeft);
    EXPECT_EQ(1000, list.GetScreen(1)->logicalHeight);
}

// Covers both kinds of refusal: a screen number outside the list, where no event is sent, and an
// event the library does not take. Both come back as the request itself with status 2.
TEST_F(NDBridgeShareActions, ARefusedStartComesBackAsFailed)
{
    const struct
    {
        const char* name;
        uint handle;
        bool screen;
        // Whether this row gets as far as the event and is then turned down by the library.
        bool refused;
        const char* logged;
    } cases[] = {
        {"screen index 0", 0, true, false, "out of bounds : SIZE = 2, ASKING = -1"},
        {"screen index 3", 3, true, false, "out of bounds : SIZE = 2, ASKING = 2"},
        {"a screen share not queued", 1, true, true, "Sharing screen with index : 1, id : "},
        {"a window share not queued", 0x2A0001, false, true, "Sharing window with handle: 2752513"},
    };
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, 0,
                          NDShareTestWindowsAndDesktops({}, kNDShareTestScreens));
    int refusals = 0;
    for (const auto& c : cases)
        if (c.refused)
            ++refusals;
    // The numbers count share events and not rows. The two rows with a wrong screen number send
    // none, so events 1 and 2 belong to the last two rows.
    std::vector<int> refusedAt;
    for (int i = 1; i <= refusals; ++i) refusedAt.push_back(i);
    library.RefuseEvent(NABRO_CLIENT_IN_EVENT_SHARE, refusedAt);
    MakeSharingBridge();
    size_t answers = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SendAndSettle(NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_START_SHARING, QString(), c.handle,
                                         c.screen));
        // The answers pile up over the rows, so each row waits for one more than the last.
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION, ++answers));
        const auto answer = AnswersOf(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION).back();
        EXPECT_EQ(2, answer.status);
        // The answer still carries the start action, because the bridge sends the request back
        // instead of building a new message.
        EXPECT_TRUE(answer.fields.startsWith(QStringLiteral("action 6 ")));
        EXPECT_EQ(1, LoggedCount(c.logged));
        // A refused event is recorded as well, so 1 shows that it was tried and 0 that the bridge
        // stopped before it.
        EXPECT_EQ(Events(NABRO_CLIENT_IN_EVENT_SHARE).size(), c.refused ? 1u : 0u);
        // The handle is kept only for a queued share; were it set here, the next row would begin
        // with an unshare.
        EXPECT_EQ(0, OnBridgeGet<int>([&] { return bridge->GetSharingHandle(); }));
        library.ClearCalls();
    }
}

// A share the library was asked for and could not start (its failure code, user message 33) comes
// back to the call window as a failed start, once: a later failure of that code is another one's.
TEST_F(NDBridgeShareActions, AShareTheLibraryCouldNotStartComesBackAsFailed)
{
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, 0,
                          NDShareTestWindowsAndDesktops({}, kNDShareTestScreens));
    MakeSharingBridge();
    SendAndSettle(NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_START_SHARING, QString(), 1, true));
    ASSERT_EQ(1u, Events(NABRO_CLIENT_IN_EVENT_SHARE).size());
    // The start counts as successful once the event is queued, so the request is deleted and the
    // failure has to come by another way.
    EXPECT_TRUE(AnswersOf(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION).empty());
    const QByteArray failure = NDClientRecordWriter().U32(33).Bytes();
    // Arrives while the start is still pending, which is why the bridge relates it to the share.
    library.Emit(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE, failure);
    ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION, 1));
    const auto answer = AnswersOf(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION).back();
    EXPECT_EQ(2, answer.status);
    EXPECT_TRUE(answer.fields.startsWith(QStringLiteral("action 6 ")))
        << answer.fields.toStdString();
    EXPECT_EQ(1, LoggedCount("The share could not be started"));
    // Put back to 0, so that a new start does not first stop a share that never ran.
    EXPECT_EQ(0, OnBridgeGet<int>([&] { return bridge->GetSharingHandle(); }));
    // The same message again, now with no start pending: the bridge logs it as unprocessed and the
    // number of answers stays at 1.
    library.Emit(NABRO_CLIENT_OUT_EVENT_USER_MESSAGE, failure);
    Settle();
    EXPECT_EQ(1u, AnswersOf(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION).size());
    EXPECT_EQ(1, LoggedCount("ND <- unprocessed USER_MESSAGE type: 33"));
}

// Goes through a window share and its stop, then sends an action the bridge does not know.
TEST_F(NDBridgeShareActions, AWindowShareActivatesItsWindowAndStopKeepsTheHandle)
{
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS, 0,
                          NDShareTestWindowsAndDesktops({}, kNDShareTestScreens));
    MakeSharingBridge();
    SendAndSettle(NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_START_SHARING, QString(), 0x2A0001));
    const auto shares = Events(NABRO_CLIENT_IN_EVENT_SHARE);
    ASSERT_EQ(1u, shares.size());
    // Kind 1 with the window's own handle; the screen id is empty because the record is zeroed
    // before it is filled.
    EXPECT_EQ(NDShareTestInEvent(shares[0].record), std::make_tuple(1u, 0x2A0001u, QByteArray()));
    EXPECT_EQ(Activated(), std::vector<uint32_t>{0x2A0001});
    EXPECT_EQ(0x2A0001, OnBridgeGet<int>([&] { return bridge->GetSharingHandle(); }));
    EXPECT_EQ(1, LoggedCount("Sharing app/screen with handle: 2752513"));

    library.ClearCalls();
    SendAndSettle(NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_STOP_SHARING));
    EXPECT_EQ(EventNumbers(), std::vector<uint32_t>{NABRO_CLIENT_IN_EVENT_UNSHARE});
    // The unshare names no share, so it goes out without a record.
    EXPECT_TRUE(Events(NABRO_CLIENT_IN_EVENT_UNSHARE).at(0).record.isEmpty());
    // The stop leaves the handle as it was; the next start relies on that for its unshare.
    EXPECT_EQ(0x2A0001, OnBridgeGet<int>([&] { return bridge->GetSharingHandle(); }));
    EXPECT_EQ(1, LoggedCount("Stop Sharing requested"));

    // The number belongs to no action handled here, so the request is logged and deleted without
    // an answer.
    SendAndSettle(NDShareTestRequest(42));
    EXPECT_EQ(1, LoggedCount(">> Unknown share request"));
    EXPECT_TRUE(AnswersOf(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION).empty());
}

TEST_F(NDBridgeShareActions, TheLocalListLeavesOwnWindowsOutAndMergesPresentationsWithMultiShare)
{
    // Chosen for the rules of the list: window 12 is the program's own and is left out, window 13
    // differs from it in letter case and has no title but stays, and 14 to 16 are presentation
    // windows, two of them of the same program.
    const std::vector<NDShareTestWindow> windows = {
        {"notes.txt", "Editor", 11},
        {"Main", "NabroDesktop", 12},
        {"", "nabrodesktop", 13},
        {"Deck one", "Microsoft PowerPoint", 14},
        {"Deck two", "Microsoft PowerPoint", 15},
        {"Talk", "Keynote", 16},
    };
    // Answers through a function so that the size of the bridge's record is checked too; one that
    // is too short gets an error and would give an empty list.
    library.AnswerRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS,
                          [&](QByteArray& record) -> NabroUint
                          {
                              // The library takes any record from its full size on.
                              if (record.size() < 75223)
                                  return 2;
                              record = NDShareTestWindowsAndDesktops(windows, kNDShareTestScreens);
                              return 0;
                          });
    // Expected alike in both rows, as the multi-share setting concerns the windows alone. The
    // sizes are the rectangle's first, then the work area's.
    const QString screens = QStringLiteral(
        " | screen Left 1920x1080 logical 1920x1050 at 0,30 id 1"
        " | screen Screen2 1280x1024 logical 1280x1000 at 1920,0 id 2");
    const struct
    {
        // On, windows 14 and 15 become one entry under the first id and presentations are listed
        // without their titles. Off, each window has its own entry with its title.
        bool multiShare;
        QString expected;
    } cases[] = {
        {true, QStringLiteral("action 9 uri  name  own 0 index 1 | app Editor-notes.txt #11"
                              " | app nabrodesktop #13 | app Microsoft PowerPoint #14"
                              " | app Keynote #16") +
                   screens},
        {false, QStringLiteral("action 9 uri  name  own 0 index 1 | app Editor-notes.txt #11"
                               " | app nabrodesktop #13 | app Microsoft PowerPoint-Deck one #14"
                               " | app Microsoft PowerPoint-Deck two #15 | app Keynote-Talk #16") +
                    screens},
    };
    MakeSharingBridge();
    size_t answers = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.multiShare);
        // A setting for the whole process, read by the bridge when it fills the answer, so it has
        // to be set before the request is sent.
        NDCustomizationManager::SetMultiShareOn(c.multiShare);
        auto* request = NDShareTestRequest(ND_REQUEST_RESPONSE_SSA_TYPE_GET_LOCAL_APPLICATIONS);
        // Has to come back in the answer, where it appears as "index 1".
        request->SetOrigin(1);
        SendAndSettle(request);
        ASSERT_TRUE(WaitForAnswers(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION, ++answers));
        const auto answer = AnswersOf(ND_REQUEST_TYPE_SCREEN_SHARING_ACTION).back();
        EXPECT_EQ(c.expected, answer.fields);
        // Tells a true answer to the request from a notification of the same type.
        EXPECT_TRUE(answer.answerTimeStamped);
        EXPECT_EQ(
            OnBridgeGet<QStringList>([&] { return bridge->GetLocalScreens(); }),
            (QStringList{QString::fromLatin1(kNDShareTestLongId), QStringLiteral("screen-2")}));
    }
    // Put back because the setting outlasts this test and would change the lists of later ones.
    NDCustomizationManager::SetMultiShareOn(false);
    // Once for each row, with the library's full count: the window left out of the list is still
    // among the 6.
    EXPECT_EQ(2, LoggedCount("Number of app 6 "));
    EXPECT_EQ(2, LoggedCount("...index=1, name , windowId=screen-2)"));
    // The native size of the first screen appears in the log, while the answer above gives
    // 1920x1080 for it.
    EXPECT_EQ(2, LoggedCount("...RESOLUTION=3840, 2160), scale=1"));
}
