// The replicated tables at conference size. Run on one quiet core:
//   taskset -c 3 build/bench/bench/RuxCsConfDataTables_bench
//
// ParticipantNotify: a Full participant Notify of 10000 entries applied to an empty table, then
// 1000 incremental Notify messages of one Change each, beside a std::unordered_map replay that
// reads the same items from the same messages and stores them as std::string records (the
// yardstick: no indexes, no result lists). The messages are built before the clock runs.
//
// CameraEndpointLeft: one endpoint's three cameras removed (and reported) from tables of 100 and
// of 10000 cameras; only the entries under the endpoint's URI may be visited, so both sizes
// should cost about the same.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "RuxCsConfData.h"
#include "RuxCsConfDataCameraData.h"
#include "RuxCsConfDataMessage.h"
#include "RuxCsConfDataParticipantData.h"

namespace
{
constexpr int kParticipants = 10000;
constexpr int kChanges = 1000;

// Ties the library's lifetime to a global object, so it is initialised before main runs a
// benchmark. The messages are a function-local static first built from within main, hence
// destroyed before this object, while the library is still up.
struct Init
{
    Init() { RuxCsConfDataInitialize(); }
    ~Init() { RuxCsConfDataUninitialize(); }
};
const Init g_init;

// Owns a RuxString for the length of a scope. Copying is deleted because two owners would destruct
// the same string twice.
struct Text
{
    explicit Text(const std::string& s)
    {
        RuxStringConstructCStrLen(&s_, s.data(), s.size(), RuxAllocatorGetDefault());
    }
    ~Text() { RuxStringDestruct(&s_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    const RuxString* get() const { return &s_; }
    RuxString s_;
};

// The caller owns the result and releases it with DeleteMessage.
RuxCsConfDataParserMessage* NewMessage()
{
    auto* m = new RuxCsConfDataParserMessage;
    RuxCsConfDataMessageConstruct(m, 1, RUXCSCONFDATAPARSERMESSAGETYPES_Notify);
    return m;
}

void DeleteMessage(RuxCsConfDataParserMessage* m)
{
    // Destructing releases what the message holds; delete then frees the object itself, which came
    // from new.
    RuxCsConfDataParserMessageDestruct(m);
    delete m;
}

// The Full Notify and the change messages, built once.
struct Messages
{
    Messages()
    {
        full = NewMessage();
        RuxCsConfDataParticipantList list;
        RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
        const uint32_t guest = RUX_CS_CONFDATA_CLIENT_GUEST, moderator = 3, lecturer = 1;
        // Named variables because the list functions take optional fields by pointer: an address
        // means the field is present, null means it is absent.
        const RuxBool no = false, yes = true;
        for (int i = 0; i < kParticipants; ++i)
        {
            const std::string n = std::to_string(i);
            Text altId("alt-" + n), endpoint("endpoint-0000-" + n),
                uri("scip:user" + n + "@conference.example.net;transport=tls"),
                user("user" + n + "@example.net");
            // An Add entry fills every field. BM_UnorderedMapReplay relies on that and
            // dereferences the values of Add entries without a null test.
            RuxCsConfDataMessageParticipantListAdd(
                &list, RUXCSCONFDATAPARSERITEMTYPE_Add, altId.get(), endpoint.get(), user.get(),
                &guest, &moderator, &lecturer, &no, &no, &yes, uri.get());
        }
        RuxCsConfDataMessageAddParticipantTable(full, true, &list);
        RuxVectorDestruct(&list);
        for (int i = 0; i < kChanges; ++i)
        {
            RuxCsConfDataParserMessage* m = NewMessage();
            // The same variable is constructed again for each message, which is valid only because
            // it was destructed just before.
            RuxVectorConstructDefault(&list, RuxAllocatorGetDefault());
            // 7919 shares no factor with 10000, so the 1000 changes hit 1000 different
            // participants scattered over the table: 0, 7919, 5838 and so on. The largest product,
            // 999 * 7919, still fits an int.
            Text altId("alt-" + std::to_string((i * 7919) % kParticipants));
            // All participants start with false here, so only the even changes alter a value; the
            // odd ones write false over false.
            const RuxBool blocked = (i % 2) == 0;
            RuxCsConfDataMessageParticipantListAdd(&list, RUXCSCONFDATAPARSERITEMTYPE_Change,
                                                   altId.get(), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr, &blocked, nullptr, nullptr, nullptr);
            RuxCsConfDataMessageAddParticipantTable(m, false, &list);
            RuxVectorDestruct(&list);
            changes.push_back(m);
        }
    }
    ~Messages()
    {
        DeleteMessage(full);
        for (auto* m : changes) DeleteMessage(m);
    }
    RuxCsConfDataParserMessage* full;
    std::vector<RuxCsConfDataParserMessage*> changes;
};

const Messages& TheMessages()
{
    // Built on the first call, which both participant benchmarks make before starting their
    // clocks. They therefore replay identical messages.
    static const Messages messages;
    return messages;
}

// The result messages are made and released outside the clock, as the replay's map is.
void BM_ParticipantNotifyAndChanges(benchmark::State& state)
{
    const Messages& m = TheMessages();
    // One result for each incoming message: index 0 belongs to the full Notify and i + 1 to change
    // i, 1001 in all. The elements are constructed and destructed anew in every iteration.
    std::vector<RuxCsConfDataParserMessage> results(1 + m.changes.size());
    for (auto _ : state)
    {
        RuxCsConfDataParticipantData table;
        RuxCsConfDataParticipantDataConstruct(&table, RuxAllocatorGetDefault());
        for (auto& r : results)
            RuxCsConfDataMessageConstruct(&r, 2, RUXCSCONFDATAPARSERMESSAGETYPES_Notify);
        bool changed = false;
        const auto start = std::chrono::steady_clock::now();
        RuxCsConfDataParticipantDataRecvdNotify(&table, m.full, nullptr, nullptr, &results[0],
                                                &changed);
        for (size_t i = 0; i < m.changes.size(); ++i)
            RuxCsConfDataParticipantDataRecvdNotify(&table, m.changes[i], nullptr, nullptr,
                                                    &results[i + 1], &changed);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // The changes add and remove nobody, so the size after the last one must still be that of
        // the full Notify.
        if (RuxCsConfDataParticipantDataGetSize(&table) != kParticipants)
            state.SkipWithError("the Notify did not fill the table");
        for (auto& r : results) RuxCsConfDataParserMessageDestruct(&r);
        RuxCsConfDataParticipantDataClear(&table);
        RuxCsConfDataParticipantDataDestruct(&table);
    }
}
// Manual time makes the library use the values from SetIterationTime, which leave out the setup
// and release inside the loop.
BENCHMARK(BM_ParticipantNotifyAndChanges)->UseManualTime()->Unit(benchmark::kMillisecond);

// The member order matters, as the replay fills a record by position. The list getter delivers the
// URI last, whereas here it comes second.
struct Record
{
    std::string endpoint, uri, user;
    uint32_t clientType, clearance, job;
    bool video, audio, share;
};

// An absent field arrives as a null pointer and becomes an empty string.
std::string Copy(const RuxString* s)
{
    return s ? std::string(RuxStringData(s), RuxStringLength(s)) : std::string();
}

void BM_UnorderedMapReplay(benchmark::State& state)
{
    const Messages& m = TheMessages();
    for (auto _ : state)
    {
        // Declared before the clock starts and destroyed after it has stopped, so freeing the
        // records is not timed.
        std::unordered_map<std::string, Record> map;
        const auto start = std::chrono::steady_clock::now();
        auto apply = [&](const RuxCsConfDataParserMessage* message)
        {
            const RuxCsConfDataParticipantList* list = nullptr;
            RuxCsConfDataMessageGetParticipantTable(message, &list);
            for (size_t i = 0; i < RuxCsConfDataMessageParticipantListGetSize(list); ++i)
            {
                uint32_t type;
                const RuxString *altId, *endpoint, *user, *uri;
                const uint32_t *ct, *cl, *job;
                const RuxBool *v, *a, *s;
                RuxCsConfDataMessageParticipantListGetInfo(list, i, &type, &altId, &endpoint, &user,
                                                           &ct, &cl, &job, &v, &a, &s, &uri);
                if (type == RUXCSCONFDATAPARSERITEMTYPE_Add)
                {
                    map[Copy(altId)] = {Copy(endpoint), Copy(uri), Copy(user), *ct, *cl,
                                        *job,           *v,        *a,         *s};
                }
                else if (type == RUXCSCONFDATAPARSERITEMTYPE_Change)
                {
                    // Looked up with find and not with the index operator, so a change for an
                    // unknown ID creates no record. A null v means the message does not carry this
                    // field, and the old value stays.
                    auto it = map.find(Copy(altId));
                    if (it != map.end() && v)
                        it->second.video = *v;
                }
            }
        };
        apply(m.full);
        for (auto* change : m.changes) apply(change);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_UnorderedMapReplay)->UseManualTime()->Unit(benchmark::kMillisecond);

// A table of n cameras, three per endpoint; the cameras of endpoint 0 leave and come back.
void BM_CameraEndpointLeft(benchmark::State& state)
{
    const int cameras = static_cast<int>(state.range(0));
    RuxCsConfDataCameraData table;
    RuxCsConfDataCameraDataConstruct(&table, RuxAllocatorGetDefault());
    Text name("Front"), type("PTZ"), control("Camera Visca"), source("Main"), status("Ready");
    // Adds the three cameras of one endpoint. The camera IDs repeat from endpoint to endpoint, so
    // only the endpoint's own strings tell them apart. Used for the initial fill and to put
    // endpoint 0 back.
    auto addEndpoint = [&](int endpoint)
    {
        Text uri("scip:user" + std::to_string(endpoint) + "@conference.example.net");
        Text altId("alt-" + std::to_string(endpoint));
        for (int k = 0; k < 3; ++k)
        {
            RuxCsConfDataCameraList result;
            RuxVectorConstructDefault(&result, RuxAllocatorGetDefault());
            Text id("camera-" + std::to_string(k));
            RuxCsConfDataCameraDataAddWithResultList(
                &table, altId.get(), uri.get(), nullptr, nullptr, id.get(), name.get(), type.get(),
                control.get(), source.get(), status.get(), &result);
            RuxVectorDestruct(&result);
        }
    };
    // Rounds up to whole endpoints: 100 gives 34 endpoints with 102 cameras, and 10000 gives 3334
    // with 10002.
    for (int e = 0; e * 3 < cameras; ++e) addEndpoint(e);
    // Must match the URI that addEndpoint builds for endpoint 0, otherwise nothing is removed and
    // the run is skipped.
    Text leaving("scip:user0@conference.example.net");
    for (auto _ : state)
    {
        RuxCsConfDataParserMessage result;
        RuxCsConfDataMessageConstruct(&result, 2, RUXCSCONFDATAPARSERMESSAGETYPES_Notify);
        bool changed = false;
        const auto start = std::chrono::steady_clock::now();
        RuxCsConfDataCameraDataEndpointLeft(&table, leaving.get(), &result, &changed);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        RuxCsConfDataParserMessageDestruct(&result);
        if (!changed)
            state.SkipWithError("nothing left");
        // Restores the table outside the clock, so that every iteration again finds three cameras
        // to remove.
        addEndpoint(0);
    }
    RuxCsConfDataCameraDataClear(&table);
    RuxCsConfDataCameraDataDestruct(&table);
}
// The two sizes are run for comparison: a time that grew with the table would mean that entries of
// other endpoints are visited.
BENCHMARK(BM_CameraEndpointLeft)
    ->Arg(100)
    ->Arg(10000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
}  // namespace
