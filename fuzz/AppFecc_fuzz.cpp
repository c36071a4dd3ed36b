// Feeds the conference-information module of a client core on the unit stand-ins: VISCA buffers
// of any length (each a heap block of exactly its size, so a read past it is a heap overflow the
// sanitizer sees), camera lists and NCAP endpoint updates of random URIs, chat from random senders,
// camera control with random values, and camera-command records of random bytes (texts without
// terminators). Any break aborts.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AppConfiguration.h"
#include "AppFakeAppClients.h"
#include "AppFakeConfClient.h"
#include "AppFakeFramework.h"
#include "AppFecc.h"
#include "AppLogic.h"
#include "AppLogicAppObj.h"
#include "AppLogicFramework.h"
#include "AppLogicTestCore.h"
#include "AppNcapTransaction.h"
#include "RuxDataBuffer.h"
#include "RuxString.h"

namespace
{
// Aborting is what makes the fuzzer record the input as a failure; the line printed is the one
// where the check stands.
void Broken(int line, const char* condition)
{
    std::fprintf(stderr, "invariant broken at line %d: %s\n", line, condition);
    std::abort();
}
// Unlike assert, this evaluates its condition in every build, exactly once, so calls that do
// needed work may stand inside it.
#define APP_FECC_FUZZ_CHECK(condition) ((condition) ? (void)0 : Broken(__LINE__, #condition))

AppLogicTestCore& Core()
{
    // One core serves the whole process and is never deleted, so no destructor runs for it at
    // exit. Its state carries over from one input to the next.
    static AppLogicTestCore* core = []
    {
        auto* c = new AppLogicTestCore();  // first: it initialises the SDK
        AppFakeFrameworkSetUp();
        AppFakeConfClientReset();
        AppFeccSetParticipantOps(AppFakeConfClientParticipantOps());
        AppLogic* logic = c->logic();
        logic->guiWindow = 0;
        // Matches the "self" in the URI that Uri() returns as our own.
        std::snprintf(logic->participantId, sizeof logic->participantId, "self");
        AppConfigurationSetFeccController(c->configuration(), 1);
        AppFakeFrameworkSetRemoteParticipantCount(3);
        APP_FECC_FUZZ_CHECK(CreateRuxAppObj(logic));
        logic->callState = APP_STATE_JOINED;
        // Only the address matters: it stands for the local participant as an opaque handle. It is
        // static so that the address stays valid after this lambda returns.
        static uint64_t token = 0;
        AppFeccConfClientInit(logic, reinterpret_cast<RuxLocalParticipant*>(&token),
                              logic->appFramework->appRenderer, nullptr);
        // A module that did not come up stops the run here; otherwise inputs would go on being fed
        // to a setup that is not valid.
        APP_FECC_FUZZ_CHECK(AppFeccIsValid());
        return c;
    }();
    return *core;
}

// A random text, sometimes one of the stand-in's participants or our own URI.
std::string Uri(FuzzedDataProvider& input)
{
    switch (input.ConsumeIntegralInRange<int>(0, 3))
    {
        case 0:
            return "scip:p" + std::to_string(input.ConsumeIntegralInRange<int>(0, 3)) +
                   "@127.0.0.1";
        case 1:
            return "scip:self@127.0.0.1";
        default:
            // May hold zero bytes; where the text is passed on by c_str(), the receiver sees it
            // end at the first one.
            return input.ConsumeRandomLengthString(400);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AppLogicTestCore& core = Core();
    AppLogic* logic = core.logic();
    const AppFakeConfClientState conf = AppFakeConfClientGet();
    FuzzedDataProvider input(data, size);
    // At most 12 steps per input, fewer when the bytes run out. Steps act on the same module, so a
    // later one meets the state left by those before it.
    for (int step = 0; step < 12 && input.remaining_bytes() > 0; ++step)
    {
        switch (input.ConsumeIntegralInRange<int>(0, 5))
        {
            case 0:
            {
                // The vector can be shorter than the length drawn, when less input is left; the
                // code below goes by its actual size.
                const std::vector<uint8_t> bytes =
                    input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 300));
                RuxDataBuffer buffer;
                // The capacity is at least 1 while the length set below is the true one: 7 bytes
                // give capacity 7 and length 7, none give capacity 1 and length 0.
                APP_FECC_FUZZ_CHECK(RuxDataBufferConstruct(&buffer, bytes.size() ? bytes.size() : 1,
                                                           RuxAllocatorGetDefault()) != nullptr);
                // An empty vector may have a null data pointer, which memcpy does not accept even
                // for a count of zero.
                if (!bytes.empty())
                    std::memcpy(RuxDataBufferGetData(&buffer), bytes.data(), bytes.size());
                RuxDataBufferSetLength(&buffer, bytes.size());
                const std::string sender = Uri(input);
                (input.ConsumeBool() ? conf.callbacks.cameraViscaControlCommand
                                     : conf.callbacks.cameraViscaControlResponse)(
                    conf.client, conf.userData, sender.c_str(), nullptr, &buffer);
                // The buffer object ends with this case, so the module may use it only during the
                // callback.
                RuxDataBufferDestruct(&buffer);
                break;
            }
            case 1:
            {
                // From no cameras to 40, and repeats are likely because Uri() often picks from a
                // few fixed names.
                std::vector<std::string> uris(input.ConsumeIntegralInRange<size_t>(0, 40));
                for (std::string& uri : uris) uri = Uri(input);
                AppFakeConfClientGet().cameraUris = uris;
                conf.callbacks.cameraListChanged(conf.client, conf.userData, 1, nullptr);
                break;
            }
            case 2:
            {
                auto notify = std::make_unique<AppNcapTransaction>();
                notify->feccEndpointUpdate = input.ConsumeBool();
                notify->conferenceInfoUpdate = input.ConsumeBool();
                // Two draws each for webcasting and recording: the first decides whether the field
                // is set at all, the second its value. This covers unset, true and false.
                if (input.ConsumeBool())
                    notify->webcasting = input.ConsumeBool();
                if (input.ConsumeBool())
                    notify->recording = input.ConsumeBool();
                notify->feccUris.resize(input.ConsumeIntegralInRange<size_t>(0, 30));
                for (std::string& uri : notify->feccUris) uri = Uri(input);
                for (const AppFakeCall& call : AppFakeAppClients::Get().Calls())
                    if (call.function == "AppNcapClientCreate" && call.text == "ConfInfoUpdate")
                        reinterpret_cast<AppNcapEventCallback>(const_cast<void*>(call.a))(
                            APPNCAP_EVENT_REQUEST_EVENTNOTIFY, notify.get(), call.userData);
                // A notification may be answered or closed, but not both and not twice; neither is
                // accepted too.
                APP_FECC_FUZZ_CHECK(notify->responds.load() + notify->closes.load() <= 1);
                break;
            }
            case 3:
            {
                const std::string sender = Uri(input);
                const std::string text = input.ConsumeRandomLengthString(1500);
                RuxString string;
                // Built from c_str(), so the message ends at the first zero byte: "ab", a zero,
                // then "cd" arrives as "ab".
                APP_FECC_FUZZ_CHECK(RuxStringConstructCStr(&string, text.c_str(),
                                                           RuxAllocatorGetDefault()) != nullptr);
                conf.callbacks.textMessageReceived(conf.client, conf.userData,
                                                   input.ConsumeBool() ? sender.c_str() : nullptr,
                                                   &string, input.ConsumeBool());
                RuxStringDestruct(&string);
                break;
            }
            case 4:
            {
                // The full 32-bit range, negative and extreme values included. They are locals
                // because the callback takes pointers, and each pointer is null or not on its own
                // draw, giving eight combinations.
                const int32_t pan = input.ConsumeIntegral<int32_t>();
                const int32_t tilt = input.ConsumeIntegral<int32_t>();
                const int32_t zoom = input.ConsumeIntegral<int32_t>();
                const std::string sender = Uri(input);
                conf.callbacks.cameraControlStart(
                    conf.client, conf.userData, input.ConsumeBool() ? sender.c_str() : nullptr,
                    nullptr, input.ConsumeBool() ? &pan : nullptr,
                    input.ConsumeBool() ? &tilt : nullptr, input.ConsumeBool() ? &zoom : nullptr,
                    nullptr, 330);
                break;
            }
            default:
            {
                // The record as the dispatcher copies it: whole, but its texts unterminated.
                auto record = std::make_unique<NabroClientInEventControlCamera>();
                const std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(sizeof *record);
                // Filled before the copy, so when the input runs short the rest of the record is
                // 'x' rather than zeros, and no text gets a terminator from the filling.
                std::memset(record.get(), 'x', sizeof *record);
                std::memcpy(record.get(), bytes.data(), bytes.size());
                // Goes straight into the module with the shared core's logic, not through a
                // conference-client callback like the other camera commands.
                AppFeccSendCameraControl(logic, record.get());
                break;
            }
        }
    }
    // What the stand-in kept of the commands sent stays bounded.
    if (AppFakeConfClientGet().sent.size() > 1000)
        AppFakeConfClientGet().sent.clear();
    // Nothing is torn down here; apart from the trimmed list, the next input starts from the state
    // this one left.
    return 0;
}
