// Feeds random caller texts, router addresses and identifier fields through the call's text
// handling on the unit stand-ins: ParseInviteSource into buffers of random size, the address
// handling of GetRouterAddressFamily (the stand-in's resolver answers), and the manager's join
// command, whose three texts are copied into fixed fields or refused. Every text is a heap block
// of exactly its length, so a read past it is a heap overflow the sanitizer sees. Each join ends
// (the stand-in refuses it) before the next input. Any break aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AppFakeAppClients.h"
#include "AppFakeCallMedia.h"
#include "AppLogic.h"
#include "AppLogicCall.h"
#include "AppLogicInternal.h"
#include "AppLogicTestCore.h"
#include "RuxString.h"
#include "RuxTestClock.h"

namespace
{
void CallFuzzBroken(int line, const char* condition)
{
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, condition);
    std::abort();
}
#define CALL_FUZZ_CHECK(condition) ((condition) ? (void)0 : CallFuzzBroken(__LINE__, #condition))

AppLogicTestCore& CallFuzzCore()
{
    static AppLogicTestCore* core = []
    {
        auto* c = new AppLogicTestCore();
        AppConfigurationDisableAutoAnswer(c->configuration());
        CALL_FUZZ_CHECK(c->Start());
        return c;
    }();
    return *core;
}

// The text as a block of exactly its bytes (no terminator) and as a terminated copy.
std::vector<char> Exact(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AppLogicTestCore& core = CallFuzzCore();
    AppLogic* logic = core.logic();
    FuzzedDataProvider input(data, size);
    const std::string caller = input.ConsumeRandomLengthString(600);
    const size_t outSize = input.ConsumeIntegralInRange<size_t>(1, 400);
    const std::string address = input.ConsumeRandomLengthString(400);
    const std::string routerId = input.ConsumeRandomLengthString(200);
    const std::string conference = input.ConsumeRandomLengthString(400);

    {
        std::vector<char> out(outSize, 'x');
        bool pointToPoint = false;
        ParseInviteSource(caller.c_str(), out.data(), out.size(), &pointToPoint);
        CALL_FUZZ_CHECK(std::memchr(out.data(), '\0', out.size()) != nullptr);
        CALL_FUZZ_CHECK(std::strlen(out.data()) <= caller.size());
    }
    {
        const uint32_t family = GetRouterAddressFamily(nullptr, address.c_str());
        CALL_FUZZ_CHECK(family == 2 || family == 10 || family == 11);
    }
    {
        AppFakeCallMedia::Get().joinAnswer = AppFakeCallMedia::Answer::Nack;
        RuxAllocator* a = RuxAllocatorGetDefault();
        AppEmcpEndpointJoinRequest request{};
        const std::vector<char> addressBytes = Exact(address), idBytes = Exact(routerId),
                                conferenceBytes = Exact(conference);
        RuxStringConstructCStrLen(&request.routerAddress, addressBytes.data(), addressBytes.size(),
                                  a);
        RuxStringConstructCStrLen(&request.routerId, idBytes.data(), idBytes.size(), a);
        RuxStringConstructCStrLen(&request.conferenceId, conferenceBytes.data(),
                                  conferenceBytes.size(), a);
        RuxStringConstructDefault(&request.displayName, a);
        const size_t cleared = core.recorder().Count(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
        void* record = &request;
        AppLogicOnEmcpEvent(APP_EMCP_EVENT_JOIN, &record, sizeof record, logic);
        CALL_FUZZ_CHECK(
            core.recorder().WaitFor(NABRO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED, cleared + 1, 10000));
        for (int i = 0; i < 10000 && logic->joinThreadRunning.load(); ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        CALL_FUZZ_CHECK(!logic->joinThreadRunning.load());
        AppFakeCallMedia::Get().JoinAnswerThreads();
        CALL_FUZZ_CHECK(std::strlen(logic->routerAddress) < sizeof logic->routerAddress);
        RuxStringDestruct(&request.routerAddress);
        RuxStringDestruct(&request.routerId);
        RuxStringDestruct(&request.conferenceId);
        RuxStringDestruct(&request.displayName);
    }
    return 0;
}
