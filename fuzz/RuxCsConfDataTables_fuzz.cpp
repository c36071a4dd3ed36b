// Fuzzes the replicated tables with what the router and the neighbours send: each input that
// parses is applied to a camera, a recorder and a participant table as the router's Notify,
// a neighbour's Notify and an endpoint's Publish, on top of what earlier inputs left. After each
// step the indexes must agree with the key index (else the fuzzer aborts). Run it from the
// message seeds:
//   build/fuzz/fuzz/RuxCsConfDataTables_fuzz fuzz/corpus/RuxCsConfDataMessage_fuzz
//   -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxCsConfData.h"
#include "RuxCsConfDataCameraData.h"
#include "RuxCsConfDataMessage.h"
#include "RuxCsConfDataParticipantData.h"
#include "RuxCsConfDataRecorderData.h"

namespace
{
struct Tables
{
    Tables()
    {
        RuxCsConfDataInitialize();
        RuxCsConfDataCameraDataConstruct(&cameras, RuxAllocatorGetDefault());
        RuxCsConfDataRecorderDataConstruct(&recorders, RuxAllocatorGetDefault());
        RuxCsConfDataParticipantDataConstruct(&participants, RuxAllocatorGetDefault());
        RuxStringConstructCStr(&focusId, "f1", RuxAllocatorGetDefault());
        RuxStringConstructCStr(&uri, "u1", RuxAllocatorGetDefault());
    }
    RuxCsConfDataCameraData cameras;
    RuxCsConfDataRecorderData recorders;
    RuxCsConfDataParticipantData participants;
    RuxString focusId, uri;
};

size_t Size(const RuxUnorderedStringVoidPtrMap* map)
{
    return RuxUnordered_RuxString__RuxVoidPtrSize(map);
}

void Check(Tables& t)
{
    if (Size(&t.cameras.byParticipant) + Size(&t.cameras.bySource) != Size(&t.cameras.byKey) ||
        Size(&t.recorders.byParticipant) + Size(&t.recorders.bySource) !=
            Size(&t.recorders.byKey) ||
        Size(&t.participants.byEndpoint) != Size(&t.participants.byAltId) ||
        Size(&t.participants.byParticipant) + Size(&t.participants.bySource) !=
            Size(&t.participants.byAltId))
        std::abort();
    // Too many entries would make every input slow.
    if (Size(&t.cameras.byKey) + Size(&t.recorders.byKey) + Size(&t.participants.byAltId) > 5000)
    {
        RuxCsConfDataCameraDataClear(&t.cameras);
        RuxCsConfDataRecorderDataClear(&t.recorders);
        RuxCsConfDataParticipantDataClear(&t.participants);
    }
}

template <typename F>
void Apply(Tables& t, F step)
{
    RuxCsConfDataParserMessage result;
    RuxCsConfDataMessageConstruct(&result, 1, RUXCSCONFDATAPARSERMESSAGETYPES_Notify);
    bool changed = false;
    step(&result, &changed);
    RuxCsConfDataParserMessageDestruct(&result);
    Check(t);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Tables t;
    RuxCsConfDataParserMessage* m =
        RuxCsConfDataMessageCreateFromXml(reinterpret_cast<const char*>(data), size);
    if (!m)
        return 0;
    for (const RuxString* focusId :
         {static_cast<const RuxString*>(nullptr), static_cast<const RuxString*>(&t.focusId)})
    {
        Apply(t, [&](RuxCsConfDataParserMessage* r, bool* c)
              { RuxCsConfDataCameraDataRecvdNotify(&t.cameras, m, focusId, focusId, r, c); });
        Apply(t, [&](RuxCsConfDataParserMessage* r, bool* c)
              { RuxCsConfDataRecorderDataRecvdNotify(&t.recorders, m, focusId, focusId, r, c); });
        Apply(t,
              [&](RuxCsConfDataParserMessage* r, bool* c) {
                  RuxCsConfDataParticipantDataRecvdNotify(&t.participants, m, focusId, focusId, r,
                                                          c);
              });
    }
    Apply(t, [&](RuxCsConfDataParserMessage* r, bool* c)
          { RuxCsConfDataCameraDataRecvdPublish(&t.cameras, m, &t.uri, r, c); });
    Apply(t, [&](RuxCsConfDataParserMessage* r, bool* c)
          { RuxCsConfDataRecorderDataRecvdPublish(&t.recorders, m, &t.uri, r, c); });
    RuxCsConfDataParserMessageDelete(m);
    return 0;
}
