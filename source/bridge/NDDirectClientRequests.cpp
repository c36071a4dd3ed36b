/*
 * Builds requests for the client library, passes them straight through the table's sendRequest
 * and, for screens, turns the filled record into a list. The screen source wraps that query in a
 * callable, so each call asks the library afresh. Installing it registers a function that picks
 * the table when it runs, not at installation, so a bridge made or replaced later is still found.
 */
#include "NDDirectClientRequests.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "NDClientRecord.h"
#include "NDLog.h"
#include "NDNabroClientPlugIn.h"

namespace
{
constexpr uint32_t kNDScreenEntries = 16;
}  // namespace

std::vector<NDSharedScreen> NDClientLibraryScreens(const NDClientApi& api)
{
    // The record is large (tens of kilobytes): not on the stack.
    auto record = std::make_unique<NabroClientRequestGetWindowsAndDesktops>();
    // The loop below reads the record even after a failed or skipped request; with untouched
    // fields at zero, screenCount 0 gives an empty list.
    std::memset(record.get(), 0, sizeof *record);
    if (!api.sendRequest || api.sendRequest(NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_DESKTOPS,
                                            record.get(), sizeof *record) != 0)
        ND_LOG(ND_LOG_INFO, QStringLiteral("error calling NABRO_CLIENT_REQUEST_GET_WINDOWS_AND_"
                                           "DESKTOPS - some data may be imncomplete"));
    std::vector<NDSharedScreen> screens;
    // Caps the index into the record's arrays: a reported count of 20 lists 16 screens.
    const uint32_t count = std::min(record->screenCount, kNDScreenEntries);
    for (uint32_t i = 0; i < count; ++i)
    {
        const NabroClientScreenRect& resolution = record->screenRects[i];
        const NabroClientScreenRect& area = record->workAreas[i];
        screens.emplace_back(NDGetText(record->screenNames[i], NDTextEncoding::Utf8),
                             resolution.width, resolution.height, area.x, area.y,
                             static_cast<int>(i) + 1, area.width, area.height);
    }
    return screens;
}

NDShareScreenSource NDClientLibraryScreenSource(const NDClientApi& api)
{
    // Captures the table by value, so the source does not depend on the caller's reference.
    return [api] { return NDClientLibraryScreens(api); };
}

void NDInstallClientLibraryScreenSource()
{
    NDSetDefaultShareScreenSource(
        []
        {
            NDNabroClientPlugIn* bridge = NDNabroClientPlugIn::GetInstance();
            return NDClientLibraryScreenSource(bridge != nullptr ? bridge->Api()
                                                                 : NDRealClientApi());
        });
}

void NDSendAudioDebugRequest(const NDClientApi& api)
{
    NabroClientPrivateRequestEnvelope record{};
    record.requestType = NABRO_CLIENT_PRIVATE_REQUEST_SHOW_AUDIO_DEBUG_WINDOW;
    record.data = nullptr;
    record.dataSize = 0;
    record.index = 0;
    if (api.sendRequest)
        api.sendRequest(NABRO_CLIENT_REQUEST_PRIVATE, &record, NabroUint(sizeof(record)));
}
