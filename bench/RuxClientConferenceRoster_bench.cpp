// Applying a full roster to a conference model: persons with two sources each, first as
// newcomers into an empty conference, then as the same roster again (every participant updated).
// The conference runs without a local participant and is put straight into the joined state, so
// only the model and its change lists are measured.

#include <benchmark/benchmark.h>

#include <string>

#include "RuxClient.h"
#include "RuxClientConference.h"

namespace
{
struct ClientRuntime
{
    ClientRuntime() { RuxClientInitialize(); }
    ~ClientRuntime() { RuxClientUninitialize(); }
};

void BuildRoster(RuxVector_RuxPerson* roster, int64_t persons)
{
    RuxAllocator* a = RuxAllocatorGetDefault();
    RuxVector_RuxPersonConstructDefault(roster, a);
    for (int64_t i = 0; i < persons; ++i)
    {
        // Appended piecewise: GCC 12 warns falsely on a concatenated temporary here.
        std::string user = "p";
        user += std::to_string(i);
        std::string text = "scip:";
        text += user;
        text += "@127.0.0.1:5090";
        RuxUri uri;
        RuxUriConstructCStr(&uri, text.c_str(), a);
        RuxPerson person;
        RuxPersonConstruct(&person, &uri, user.c_str(), a);
        for (uint32_t k = 0; k < 2; ++k)
        {
            RuxSource source;
            RuxSourceConstruct(&source, k ? RUX_SOURCETYPE_AUDIO : RUX_SOURCETYPE_VIDEO,
                               static_cast<uint32_t>(2 * i + k + 1), a);
            RuxPersonAddSource(&person, &source);
            RuxSourceDestruct(&source);
        }
        RuxVector_RuxPersonPushBack(roster, &person);
        RuxPersonDestruct(&person);
        RuxUriDestruct(&uri);
    }
}

void Roster(benchmark::State& state, bool again)
{
    static ClientRuntime runtime;
    RuxVector_RuxPerson roster;
    BuildRoster(&roster, state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        RuxClientConference c;
        RuxClientConferenceConstruct(&c, "conf", nullptr, nullptr, RuxAllocatorGetDefault());
        c.state = RUX_CLIENTCONFERENCE_JOINED;
        RuxConferenceMembershipListener* l = &c.listener.base;
        if (again)
            RuxConferenceMembershipListenerParticipants(l, nullptr, &roster);
        state.ResumeTiming();
        RuxConferenceMembershipListenerParticipants(l, nullptr, &roster);
        state.PauseTiming();
        RuxClientConferenceDestruct(&c);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    RuxVector_RuxPersonDestruct(&roster);
}

void BM_RosterNewcomers(benchmark::State& state)
{
    Roster(state, false);
}
void BM_RosterRepeated(benchmark::State& state)
{
    Roster(state, true);
}
BENCHMARK(BM_RosterNewcomers)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RosterRepeated)->Arg(100)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
}  // namespace
