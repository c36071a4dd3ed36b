// The portal data cache: an initial sync of 512 records (52 pages of 10) over HTTPS against the
// portal stand-in answering each page after 20 ms, from START to COMPLETED, beside the curl
// program posting the same 52 search bodies in one run (--next, one kept-alive connection) to
// the same stand-in; each reports the TLS handshakes the stand-in counted. And a page read of 50
// records under the locks beside memcpy of the same 58 KB.
//
// The stand-in is started by this program (the tests' fixture script) into BENCH_STANDIN_DIR.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AppNcsoapClient.h"
#include "AppWpad.h"
#include "NabroClientCodes.h"
#include "NabroClientSoapWebProxy.h"
#include "PortalDataCacheStore.h"
#include "PortalDataCacheThread.h"
#include "PortalStandin.h"
#include "RecordingSoapCore.h"
#include "RuxOs.h"

namespace
{
const std::string kDir = BENCH_STANDIN_DIR;

// The stand-in, started once for the program and stopped at its end.
struct Standin
{
    Standin()
    {
        const std::string start = std::string("sh ") + BENCH_STANDIN_FIXTURE + " start " + kDir +
                                  " " + BENCH_STANDIN_SCRIPT + " " + BENCH_PKI_SCRIPT;
        // Only a zero exit status counts as started; otherwise peer stays null, and callers have
        // to test ok before using it.
        ok = std::system(start.c_str()) == 0;
        if (ok)
            peer = new PortalStandin(kDir);
    }
    ~Standin()
    {
        delete peer;
        // The stop script runs even when the start failed.
        std::system((std::string("sh ") + BENCH_STANDIN_FIXTURE + " stop " + kDir).c_str());
    }
    bool ok = false;
    PortalStandin* peer = nullptr;
};

// The static object is built at the first call and destroyed at program exit, which is when the
// server is stopped.
Standin& TheStandin()
{
    static Standin standin;
    return standin;
}

bool Runtime()
{
    // Starts the three parts in order, stopping at the first failure. The result is kept, so a
    // failed start is not tried again.
    static const bool ok = RuxOsInitialize() && AppNcsoapClientInitialize() && AppWpadInitialize();
    return ok;
}

// Counts afresh over all recorded events on every call. Events of another kind, or with fewer than
// 4 bytes of payload, leave action at 0; the bytes are copied out because the payload need not be
// aligned.
size_t Completed(const RecordingSoapCore& core)
{
    size_t n = 0;
    for (const auto& call : core.Calls("SendOutEvent"))
    {
        uint32_t action = 0;
        if (call.number == NABRO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE &&
            call.payload.size() >= 4)
            std::memcpy(&action, call.payload.data(), 4);
        n += action == NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_COMPLETED;
    }
    return n;
}

void SyncOverHttps(benchmark::State& state)
{
    Standin& standin = TheStandin();
    if (!standin.ok || !Runtime())
    {
        state.SkipWithError("the portal stand-in or the runtime did not start");
        return;
    }
    PortalStandin& peer = *standin.peer;
    // CurlOverHttps uses the same prefix to find the requests recorded here.
    const std::string prefix = "/bench-sync";
    peer.Portal(prefix, "core-user:tok");
    // The delay is in seconds. Fetched strictly one after another, 52 pages would spend 52 * 20 ms
    // = 1.04 s in delays alone.
    peer.Directory(prefix, "\"all\":600,\"delay\":0.02");
    const std::string address =
        "https://127.0.0.1:" + std::to_string(peer.Port("https")) + prefix + "/services/";
    const std::string ca = kDir + "/../test-pki/ca.pem";
    int handshakes = 0, runs = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        NabroClientSoapInterfaceClearUsingWebProxy();
        // A new core for every pass, so its list of calls starts empty and Completed cannot see
        // the end of an earlier sync.
        RecordingSoapCore core;
        RecordingSoapCoreFields& f = core.Fields();
        f.userName = f.userId = "core-user";
        f.authToken = "tok";
        f.portalAddress = address;
        f.caFile = ca;
        core.Install();
        const int before = peer.Connections("https");
        NabroClientPrivateInEventPortalDataCacheStart start{};
        start.action = NABRO_CLIENT_PRIVATE_PORTAL_DATA_CACHE_START;
        start.requestId = 1;
        state.ResumeTiming();
        // The end of the sync is found by polling, which adds roughly 200 microseconds at most,
        // small beside a result in milliseconds.
        PortalDataCacheProcessEvent(core.Core(), &start, sizeof start);
        while (Completed(core) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        handshakes += peer.Connections("https") - before;
        ++runs;
        // Tear-down is untimed, and the wait for the reaped threads comes before core goes out of
        // scope.
        PortalDataCacheDestroyAll(core.Core());
        core.WaitForReaped(core.CallCount("SendEventSoapDestructThread"), 20000);
        state.ResumeTiming();
    }
    state.counters["handshakes"] = runs ? double(handshakes) / runs : 0;
}
// Real time is needed because the calling thread mostly sleeps while the sync runs, so its CPU
// time would say little.
BENCHMARK(SyncOverHttps)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 52 bodies the client posted, through one curl run.
void CurlOverHttps(benchmark::State& state)
{
    Standin& standin = TheStandin();
    if (!standin.ok)
    {
        state.SkipWithError("the portal stand-in did not start");
        return;
    }
    PortalStandin& peer = *standin.peer;
    const std::string prefix = "/bench-sync";
    const std::string path = prefix + "/services/v1_1/NabroPortalUserService";
    std::vector<StandinRequest> bodies;
    // Takes the first 52 search requests only, as repeated syncs leave more than one set behind.
    for (const auto& r : peer.Requests(path))
        if (bodies.size() < 52 && r.Header("SOAPAction").find("SearchRequest") != std::string::npos)
            bodies.push_back(r);
    if (bodies.size() != 52)
    {
        state.SkipWithError("run SyncOverHttps first: its 52 bodies are posted again");
        return;
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(peer.Port("https")) + path;
    // --next starts a new set of options on the same connection pool: each part names them all.
    std::string command = "curl";
    for (size_t i = 0; i < bodies.size(); ++i)
    {
        const std::string file = kDir + "/body" + std::to_string(i) + ".xml";
        // Binary mode here and --data-binary below keep the body byte for byte as it was recorded.
        std::ofstream(file, std::ios::binary) << bodies[i].body;
        command += std::string(i ? " --next" : "") + " -s -f --cacert " + kDir +
                   "/../test-pki/ca.pem -o /dev/null -u core-user:tok" +
                   " -H 'SOAPAction: " + bodies[i].Header("SOAPAction") + "'" +
                   " -H 'Content-Type: text/xml;charset=UTF-8' --data-binary @" + file + " " + url;
    }
    int handshakes = 0, runs = 0;
    for (auto _ : state)
    {
        const int before = peer.Connections("https");
        // The time includes starting the shell and curl as well as the transfers.
        const int status = std::system(command.c_str());
        state.PauseTiming();
        if (status != 0)
        {
            state.SkipWithError("curl failed");
            // After SkipWithError the loop has to be left explicitly.
            break;
        }
        handshakes += peer.Connections("https") - before;
        ++runs;
        state.ResumeTiming();
    }
    state.counters["handshakes"] = runs ? double(handshakes) / runs : 0;
}
BENCHMARK(CurlOverHttps)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A full cache in the set, read 50 records at a time through the synchronous request.
void PageReadUnderLock(benchmark::State& state)
{
    if (!Runtime())
    {
        state.SkipWithError("the runtime did not start");
        return;
    }
    RecordingSoapCore core;
    core.Install();
    PortalDataCache* cache = PortalDataCacheConstruct(RuxAllocatorGetDefault());
    // Fills the cache in 52 steps; the last page starts at 510 and offers user-510 to user-519.
    for (uint32_t first = 0; first < 512; first += 10)
    {
        NabroClientPortalEntity page[10] = {};
        for (uint32_t k = 0; k < 10; ++k)
            std::snprintf(page[k].entityID, sizeof page[k].entityID, "user-%u", first + k);
        PortalDataCacheCopyDataFromResponse(cache, 0, first, 600, 10, page);
    }
    // Lends the cache to slot 0, the one the requests name with cacheId 0.
    PortalDataCacheObjects()->main[0] = cache;
    auto* request = new NabroClientPrivatePortalDataCachePage();
    uint32_t first = 0;
    for (auto _ : state)
    {
        request->cacheId = 0;
        request->firstIndex = first;
        request->numEntries = 50;
        PortalDataCacheRetrieveUserData(core.Core(), request);
        benchmark::DoNotOptimize(request->records[49].RecIndex);
        // The start moves through 0, 50 and so on to 400, then (400 + 50) % 450 returns to 0, so
        // the highest index read is 449, well inside the 512 records.
        first = (first + 50) % 450;
    }
    // Emptied before the cache is destroyed, so the shared set never points to freed memory.
    PortalDataCacheObjects()->main[0] = nullptr;
    PortalDataCacheDestruct(RuxAllocatorGetDefault(), cache);
    delete request;
    state.SetBytesProcessed(state.iterations() * 50 * sizeof(PortalDataCacheRecord));
}
BENCHMARK(PageReadUnderLock);

void MemcpyOfAPage(benchmark::State& state)
{
    std::vector<PortalDataCacheRecord> from(512), to(50);
    size_t first = 0;
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data() + first, 50 * sizeof(PortalDataCacheRecord));
        // Makes the compiler treat the copied bytes as observed, so it cannot drop the memcpy.
        benchmark::ClobberMemory();
        first = (first + 50) % 450;
    }
    state.SetBytesProcessed(state.iterations() * 50 * sizeof(PortalDataCacheRecord));
}
BENCHMARK(MemcpyOfAPage);
}  // namespace
