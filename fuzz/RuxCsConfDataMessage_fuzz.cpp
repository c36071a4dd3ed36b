// Fuzzes the conference data parse, which every "ConfData" generic-data payload from the router
// meets. For each input that gives a message, every entry of every table is read through the
// message layer, the message is written back and read again, and the second reading must equal
// the first (else the fuzzer aborts). Run it from the seed documents:
//   build/fuzz/fuzz/RuxCsConfDataMessage_fuzz fuzz/corpus/RuxCsConfDataMessage_fuzz
//   -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxCsConfData.h"
#include "RuxCsConfDataMessage.h"

namespace
{
// Discards the values it reads, so what can turn up here is a crash, a hang or a sanitizer report.
// The strings and lists come back as pointers to const and are not freed here, so this must run
// before Check deletes the message.
void ReadTables(const RuxCsConfDataParserMessage* m)
{
    uint32_t item;
    bool full, activate;
    const RuxString *s0, *s1, *s2, *s3, *s4, *s5, *s6, *s7;
    RuxCsConfDataMessageSubGetActivate(m, &activate);
    const RuxCsConfDataCameraList* cameras;
    // The list pointer starts out uninitialised, and the && chain guards it: a refusal by either
    // getter skips the loop. The three blocks below work the same way.
    if (RuxCsConfDataMessageGetCameraTableFull(m, &full) &&
        RuxCsConfDataMessageGetCameraTable(m, &cameras))
        for (size_t i = 0; i < RuxCsConfDataMessageCameraListGetSize(cameras); ++i)
            RuxCsConfDataMessageCameraListGetInfo(cameras, i, &item, &s0, &s1, &s2, &s3, &s4, &s5,
                                                  &s6, &s7);
    const RuxCsConfDataRecorderList* recorders;
    if (RuxCsConfDataMessageGetRecorderTableFull(m, &full) &&
        RuxCsConfDataMessageGetRecorderTable(m, &recorders))
        for (size_t i = 0; i < RuxCsConfDataMessageRecorderListGetSize(recorders); ++i)
            RuxCsConfDataMessageRecorderListGetInfo(recorders, i, &item, &s0, &s1, &s2, &s3, &s4,
                                                    &s5, &s6, &s7);
    const RuxCsConfDataParticipantList* participants;
    if (RuxCsConfDataMessageGetParticipantTableFull(m, &full) &&
        RuxCsConfDataMessageGetParticipantTable(m, &participants))
        for (size_t i = 0; i < RuxCsConfDataMessageParticipantListGetSize(participants); ++i)
        {
            // These six come back as pointers and are not followed here, so an entry that lacks
            // them needs no special case. The seeds have one such participant, a Remove with just
            // an InfoType.
            const uint32_t *client, *clearance, *job;
            const RuxBool *video, *audio, *share;
            RuxCsConfDataMessageParticipantListGetInfo(participants, i, &item, &s0, &s1, &s2,
                                                       &client, &clearance, &job, &video, &audio,
                                                       &share, &s3);
        }
    const RuxCsConfDataRouterList* routers;
    if (RuxCsConfDataMessageGetRouterTableFull(m, &full) &&
        RuxCsConfDataMessageGetRouterTable(m, &routers))
        for (size_t i = 0; i < RuxCsConfDataMessageRouterListGetSize(routers); ++i)
        {
            // in[k] and age[k] belong together, five pairs passed in order. The router seed fills
            // one pair, AudioOffOnJoin with Active and -5, an age that needs the signed type.
            const RuxCsConfDataParserOnJoinType* in[5];
            const int64_t* age[5];
            RuxCsConfDataMessageRouterListGetInfo(routers, i, &item, &s0, &in[0], &age[0], &in[1],
                                                  &age[1], &in[2], &age[2], &in[3], &age[3], &in[4],
                                                  &age[4]);
        }
}

// False means one thing, that the input did not parse. A failure after that point aborts instead
// of returning.
bool Check(const char* data, size_t size)
{
    RuxCsConfDataParserMessage* message = RuxCsConfDataMessageCreateFromXml(data, size);
    if (!message)
        return false;
    ReadTables(message);
    RuxString text;
    // The string is passed in without being constructed first, so the encoder has to set it up,
    // and the destruct below pairs with its success.
    if (!RuxCsConfDataMessageEncodeToXml(&text, message))
        std::abort();
    RuxCsConfDataParserMessage* again =
        RuxCsConfDataMessageCreateFromXml(RuxStringData(&text), RuxStringLength(&text));
    // The null test comes first so that the comparison gets two messages. Messages are compared,
    // not texts, because spacing may differ between the input and the written form without
    // changing the meaning.
    if (!again || !RuxCsConfDataParserMessageEqual(message, again))
        std::abort();
    RuxCsConfDataParserMessageDelete(again);
    RuxStringDestruct(&text);
    RuxCsConfDataParserMessageDelete(message);
    return true;
}

// A macro, because adjacent literals are joined at compile time. It leaves the root element open,
// so each seed must end with ROOT_CLOSE, and a comma lost between two seeds would join them into
// one text with two roots.
#define ROOT_OPEN                                                                   \
    "<RuxCsConfDataParser:ConfDataMessage xmlns:RuxCsConfDataParser=\""             \
    "https://schemas.nabro.invalid/ns/confdata/RuxCsConfDataParser.xsd\"><Version>" \
    "1.0.1.0</Version><MessageId>3</MessageId><MessageType>Notify</MessageType>"
#define ROOT_CLOSE "</RuxCsConfDataParser:ConfDataMessage>"

// The seed documents; each must parse.
const char* const kSeeds[] = {
    ROOT_OPEN
    "<CameraTable><Full>true</Full><Updates><Cameras><InfoType>Add</InfoType><AltId>a"
    "</AltId><CameraId>c</CameraId><CameraName>n</CameraName><Lens>x</Lens></Cameras>"
    "</Updates></CameraTable>" ROOT_CLOSE,
    ROOT_OPEN
    "<SubInfo><Activate>true</Activate></SubInfo><OtherInfo></OtherInfo>"
    "<RecorderTable><Full>false</Full><Updates><Recorders><InfoType>Change</InfoType>"
    "<AltId>a</AltId><RecorderId>r</RecorderId><RecorderStatus>on</RecorderStatus>"
    "</Recorders></Updates></RecorderTable>" ROOT_CLOSE,
    ROOT_OPEN
    "<ParticipantTable><Full>true</Full><Updates><Participants><InfoType>Add</InfoType>"
    "<AltId>p</AltId><EndpointId>e</EndpointId><ClientType>Guest</ClientType><Job>"
    "Lecturer</Job><VideoBlocked>true</VideoBlocked></Participants><Participants>"
    "<InfoType>Remove</InfoType></Participants></Updates></ParticipantTable>" ROOT_CLOSE,
    ROOT_OPEN
    "<RouterTable><Full>true</Full><Updates><Routers><InfoType>Add</InfoType><RouterId>"
    "r</RouterId><AudioOffOnJoin><Indication>Active</Indication><Age>-5</Age>"
    "</AudioOffOnJoin></Routers></Updates></RouterTable><Later/>" ROOT_CLOSE,
    ROOT_OPEN "<CameraTable><Full>true</Full><Updates></Updates></CameraTable>" ROOT_CLOSE,
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Runs once, on the first call, and keeps the answer. The library is initialised before the
    // seeds because they go through the same parser as the fuzzed input.
    static const bool initialized = []
    {
        if (!RuxCsConfDataInitialize())
            return false;
        for (const char* seed : kSeeds)
            if (!Check(seed, std::strlen(seed)))
                return false;
        return true;
    }();
    // Without this stop, a parser that refused everything would look like a good run, since Check
    // just returns false for input it cannot parse.
    if (!initialized)
        std::abort();
    Check(reinterpret_cast<const char*>(data), size);
    return 0;
}
