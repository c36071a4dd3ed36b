#pragma once
// The client library's eight entry points as one table. The client bridge calls the library only
// through such a table: the program's is NDRealClientApi(), filled with the library's own
// functions; tests hand the bridge a table of their own (a scripted library) through its internal
// constructor. The table is copied by the bridge and must stay callable for the bridge's life.

#include <cstdint>
#include <functional>

#include "NabroClient.h"

struct NDClientApi
{
    std::function<bool(NabroClientOutEventCallback callback, void* userData,
                       const NabroClientLogParams* logParams, void* reserved)>
        initialize;
    std::function<bool(NabroClientOutEventCallback callback, void* userData,
                       const NabroClientLogParams* logParams, void* parentWindow,
                       const NabroClientVideoRect* videoRect, NabroClientStringFiles* strings,
                       const NabroClientStartInfo* startInfo, bool roomSystemMode)>
        start;
    std::function<bool()> stop;
    std::function<void()> uninitialize;
    // False when the library is not started; the record is copied.
    std::function<bool(uint32_t event, const void* record, NabroUint size)> sendEvent;
    // 1 when the library is not started, else the request's own result; fills the record.
    std::function<NabroUint(uint32_t request, void* record, NabroUint size)> sendRequest;
    std::function<void(int32_t count)> setMaxLogFiles;
    std::function<void(int32_t before, int32_t after)> setDeviceListChangePolicy;
};

// The table of the linked client library.
const NDClientApi& NDRealClientApi();
