// Feeds in-events and private in-events through OnEvent into a running client core built on the
// unit stand-ins: numbers from the dispatch tables' rows and from anywhere in the two accepted
// ranges, records of 0 to twice their row's size. Each record is a heap block of exactly its size
// and the core's copy is exactly as large, so a handler reading past its record is a heap overflow
// the sanitizer sees. After each input the core's allocator must hold what it held before (every
// copy freed). Any break aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "AppFakePortal.h"
#include "AppLogic.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "NabroClientCodes.h"
#include "RuxTestClock.h"

namespace
{
void Broken(int line, const char* condition)
{
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, condition);
    std::abort();
}
#define APP_FUZZ_CHECK(condition) ((condition) ? (void)0 : Broken(__LINE__, #condition))

struct Row
{
    uint32_t number;
    size_t recordSize;  // the row's record; 0: none
};
// The rows of both tables (the only one with a record of its own is GET_WINDOWS_EXT), and numbers
// of later rows, whose records the dispatcher must never read while they have no row.
const Row kRows[] = {
    {700, 0},    {1100, 0},   {1302, 0},  {1503, 0}, {1601, 0},   {1702, 0},    {1704, 0},
    {1800, 0},   {1801, 0},   {1802, 0},  {1803, 0}, {1804, 0},   {1805, 0},    {1901, 0},
    {3000, 0},   {3100, 0},   {3220, 0},  {3221, 0}, {200300, 0}, {201100, 64}, {201600, 4},
    {250000, 0}, {250001, 0}, {100, 512}, {500, 1},  {1502, 8},   {1605, 264},  {200500, 16},
};

AppLogicTestCore& Core()
{
    static AppLogicTestCore* core = []
    {
        auto* c = new AppLogicTestCore();
        APP_FUZZ_CHECK(c->StartEvents());
        return c;
    }();
    return *core;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AppLogicTestCore& core = Core();
    AppLogic* logic = core.logic();
    static const size_t baseline = core.allocator().liveBlocks();
    FuzzedDataProvider input(data, size);
    for (int events = 0; events < 16 && input.remaining_bytes() > 0; ++events)
    {
        uint32_t number;
        size_t recordSize = 8;
        switch (input.ConsumeIntegralInRange<int>(0, 2))
        {
            case 0:
            {
                const Row& row =
                    kRows[input.ConsumeIntegralInRange<size_t>(0, std::size(kRows) - 1)];
                number = row.number;
                recordSize = row.recordSize ? row.recordSize : 8;
                break;
            }
            case 1:
                number = input.ConsumeIntegralInRange<uint32_t>(
                    NABRO_CLIENT_IN_EVENT_ACCEPTED_FIRST, NABRO_CLIENT_IN_EVENT_ACCEPTED_LAST);
                break;
            default:
                number = input.ConsumeIntegralInRange<uint32_t>(
                    NABRO_CLIENT_PRIVATE_IN_EVENT_ACCEPTED_FIRST,
                    NABRO_CLIENT_PRIVATE_IN_EVENT_ACCEPTED_LAST);
                break;
        }
        // The sound rows carry the desktop program's image addresses, and the pre-call tests
        // build the framework object: neither takes a random record (their own tests cover them).
        if ((number >= NABRO_CLIENT_IN_EVENT_PLAY_SOUND &&
             number <= NABRO_CLIENT_IN_EVENT_PLAY_CALLING_TONE) ||
            (number >= NABRO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA &&
             number <= NABRO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER))
            number = 700;
        // A login in progress, so that LOGIN_CANCEL has something to cancel.
        logic->signInState = input.ConsumeBool() ? 5u : 1u;
        size_t length = input.ConsumeIntegralInRange<size_t>(0, 2 * recordSize);
        std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(length);
        APP_FUZZ_CHECK(OnEvent(EVENT_SOURCE_GUI, number, bytes.empty() ? nullptr : bytes.data(),
                               bytes.size(), logic));
    }
    // The end of a sound is the fence: its out-event comes after every event queued before it.
    size_t fences = core.recorder().Count(NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED);
    APP_FUZZ_CHECK(
        OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_SOUNDTHREADEND, nullptr, 0, logic));
    APP_FUZZ_CHECK(
        core.recorder().WaitFor(NABRO_CLIENT_PRIVATE_OUT_EVENT_SOUND_FINISHED, fences + 1));
    APP_FUZZ_CHECK(RuxTestWaitFor([&] { return core.allocator().liveBlocks() == baseline; }));
    APP_FUZZ_CHECK(core.allocator().badFrees() == 0);
    AppFakePortal().Reset();
    return 0;
}
