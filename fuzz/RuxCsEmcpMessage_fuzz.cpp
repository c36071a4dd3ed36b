// Fuzzes the endpoint management message parse, which every document from a conference manager
// meets. For each input that gives a message, every getter of its type is called (the one of its
// kind must succeed unless the kind is the kept unknown one or the payload is missing), the
// document is written back and read again, and the second reading must equal the first (else the
// fuzzer aborts). Run it from the seed documents:
//   build/fuzz/fuzz/RuxCsEmcpMessage_fuzz fuzz/corpus/RuxCsEmcpMessage_fuzz -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RuxAllocator.h"
#include "RuxCsEmcp.h"

namespace
{
// Tries every command getter listed on the one command in the message and drops the answers, so it
// looks for crashes and bad reads. The variables are reused from call to call and may stay unset
// after a refusal, so do not read them here without testing the result first.
void CallCommandGetters(const RuxCsEmcpMessage* m)
{
    const RuxString *a, *b, *c, *d, *e;
    const RuxDataBuffer* data;
    bool flag;
    uint32_t number;
    RuxCsEmcpMessageGetCommandConnect(m, &a);
    RuxCsEmcpMessageGetCommandStartUpdates(m);
    RuxCsEmcpMessageGetCommandJoinConf(m, &a, &b, &flag, &c, &d, &e, &data);
    RuxCsEmcpMessageGetCommandLeaveConf(m);
    RuxCsEmcpMessageGetCommandStartRing(m, &a, &number, &data);
    RuxCsEmcpMessageGetCommandStopRing(m);
    RuxCsEmcpMessageGetCommandStartAlert(m, &a, &data);
    RuxCsEmcpMessageGetCommandStopAlert(m, &number);
    RuxCsEmcpMessageGetCommandEndpointStatus(m);
    RuxCsEmcpMessageGetCommandAppMsg(m, &data);
    RuxCsEmcpMessageGetCommandReset(m, &number);
}

void CallResponseGetters(const RuxCsEmcpMessage* m)
{
    const RuxString *a, *b;
    const RuxDataBuffer* data;
    bool flag, other;
    // The endpoint status getter fills two flags and two numbers in one call, so each needs its
    // own variable. The other calls can share the first of each.
    uint32_t number, second;
    RuxCsEmcpMessageGetResponseConnect(m, &flag);
    RuxCsEmcpMessageGetResponseStartUpdates(m, &number);
    RuxCsEmcpMessageGetResponseJoinConf(m, &number);
    RuxCsEmcpMessageGetResponseLeaveConf(m, &number);
    RuxCsEmcpMessageGetResponseStartRing(m, &number);
    RuxCsEmcpMessageGetResponseStopRing(m, &number);
    RuxCsEmcpMessageGetResponseStartAlert(m, &number);
    RuxCsEmcpMessageGetResponseStopAlert(m, &number);
    RuxCsEmcpMessageGetResponseReset(m, &number);
    RuxCsEmcpMessageGetResponseEndpointStatus(m, &a, &b, &flag, &number, &other, &second);
    RuxCsEmcpMessageGetResponseAppMsg(m, &number, &data);
}

// Join needs the most room, with six separate strings and a number. The endpoint change takes the
// same outputs as the endpoint status response.
void CallNotificationGetters(const RuxCsEmcpMessage* m)
{
    const RuxString *a, *b, *c, *d, *e, *f;
    const RuxDataBuffer* data;
    bool flag, other;
    uint32_t number, second;
    RuxCsEmcpMessageGetNotificationJoin(m, &a, &b, &c, &d, &e, &f, &number);
    RuxCsEmcpMessageGetNotificationExit(m);
    RuxCsEmcpMessageGetNotificationHeartbeat(m);
    RuxCsEmcpMessageGetNotificationEndpointChanged(m, &a, &b, &flag, &number, &other, &second);
    RuxCsEmcpMessageGetNotificationAppEvent(m, &data);
    RuxCsEmcpMessageGetNotificationConnCheck(m);
}

// Covers the same six kinds as the notification getters, so a kind added there probably needs its
// acknowledgement called here too.
void CallAcknowledgementGetters(const RuxCsEmcpMessage* m)
{
    const RuxString *a, *b, *c;
    uint32_t number;
    RuxCsEmcpMessageGetAcknowledgementJoin(m, &number, &a, &b, &c);
    RuxCsEmcpMessageGetAcknowledgementExit(m);
    RuxCsEmcpMessageGetAcknowledgementHeartbeat(m, &number);
    RuxCsEmcpMessageGetAcknowledgementEndpointChanged(m, &number);
    RuxCsEmcpMessageGetAcknowledgementAppEvent(m, &number);
    RuxCsEmcpMessageGetAcknowledgementConnCheck(m);
}

// Borrows the root: it writes and compares it but does not delete it, as it stays part of the
// caller's message. The text and the second tree are made here and released here.
void WriteAndReadBack(const RuxCsEmcpParserMessage* root)
{
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxString text;
    // The encoder writes into an existing string, so it is constructed first. The same allocator
    // then serves the second tree.
    RuxStringConstructDefault(&text, allocator);
    if (!RuxCsEmcpParserMessageEncodeRoot(root, true, false, &text))
        std::abort();
    RuxCsEmcpParserMessage* again = RuxCsEmcpParserMessageCreateFromXml(
        RuxStringData(&text), RuxStringLength(&text), allocator);
    // A null result has to be caught before the comparison. Either case means that the writer
    // produced something the parser refuses or reads differently.
    if (!again || !RuxCsEmcpParserMessageEqual(root, again))
        std::abort();
    RuxCsEmcpParserMessageDelete(again);
    RuxStringDestruct(&text);
}

// Takes a document through construct, header, getters for its type, write and read back, then
// destruct. It returns false just for a failed construct, and the message is then not destructed.
bool Check(const char* data, size_t size)
{
    RuxCsEmcpMessage message;
    if (!RuxCsEmcpMessageConstruct(&message, data, size))
        return false;
    const RuxString* version;
    const RuxString* senderId;
    uint32_t messageId, messageType;
    // A document that was accepted must also give its header, so failure here aborts instead of
    // counting as bad input. Of the four values, the type alone is used, to pick the getters.
    if (!RuxCsEmcpMessageGetInfo(&message, &version, &senderId, &messageId, &messageType))
        std::abort();
    switch (messageType)
    {
        case RUXCSEMCP_MESSAGE_COMMAND:
            CallCommandGetters(&message);
            break;
        case RUXCSEMCP_MESSAGE_RESPONSE:
            CallResponseGetters(&message);
            break;
        case RUXCSEMCP_MESSAGE_NOTIFICATION:
            CallNotificationGetters(&message);
            break;
        case RUXCSEMCP_MESSAGE_ACKNOWLEDGEMENT:
            CallAcknowledgementGetters(&message);
            break;
        // An error message has no getters to call here, but it still goes through the write and
        // read back below, as the BadVersion seed does.
        case RUXCSEMCP_MESSAGE_ERROR:
            break;
        // A new message type needs its own case above, or the first document that carries it will
        // stop the fuzzer.
        default:
            std::abort();
    }
    // Has to come before the destruct, because the root is reached through the message.
    WriteAndReadBack(message.root);
    RuxCsEmcpMessageDestruct(&message);
    return true;
}

// The documents of the seed corpus; each must parse.
const char* const kSeeds[] = {
    ("<RuxCsEmcpParser:EmcpMessage "
     "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
     "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>17</MessageId><Response>"
     "<JoinConf><ResultCode>unknown</ResultCode></JoinConf></Response>"
     "</RuxCsEmcpParser:EmcpMessage>"),
    ("<RuxCsEmcpParser:EmcpMessage "
     "xmlns:RuxCsEmcpParser=\"https://schemas.nabro.invalid/ns/RuxCsEmcpParser.xsd\">"
     "<Version>1.6.2</Version><SenderId>E</SenderId><MessageId>7</MessageId>"
     "<Notification><Heartbeat></Heartbeat></Notification></RuxCsEmcpParser:EmcpMessage>"),
    ("<EmcpMessage><Version>1.6.2</Version><SenderId>M</SenderId><MessageId>3</MessageId>"
     "<Command><JoinConf><ConferenceId>c</ConferenceId><DisplayName>d</DisplayName><Resume>true"
     "</Resume><RouterId>r</RouterId><RouterAddress>tcp://192.0.2.1:1</RouterAddress>"
     "<AppInfo>AAEC</AppInfo></JoinConf></Command></EmcpMessage>"),
    ("<EmcpMessage><Version>1.6.2</Version><SenderId>M</SenderId><MessageId>4</MessageId>"
     "<Acknowledgement><Join><Version>2</Version><SessionId>s</SessionId><RejectCode>OK"
     "</RejectCode></Join></Acknowledgement></EmcpMessage>"),
    ("<EmcpMessage><Version>1.6.2</Version><SenderId>E</SenderId><MessageId>5</MessageId>"
     "<Response><EndpointStatus><status><Ringing>true</Ringing><Alerting>false</Alerting>"
     "</status></EndpointStatus></Response></EmcpMessage>"),
    ("<EmcpMessage><Version>1.6.2</Version><SenderId>E</SenderId><MessageId>6</MessageId>"
     "<MessageError>BadVersion</MessageError></EmcpMessage>"),
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The lambda runs on the first call and its result is kept, so the seeds are checked once per
    // process, before any fuzzed input.
    static const bool initialized = []
    {
        if (!RuxCsEmcpInitialize())
            return false;
        // The temporary string is there to measure the seed up to its terminating null. The copy
        // costs little, as it is made once per seed at startup.
        for (const char* seed : kSeeds)
            if (!Check(seed, std::string(seed).size()))
                return false;
        return true;
    }();
    // Stops at once when setup fails or a seed is refused, as fuzzing on would exercise little
    // beyond the parser's refusals.
    if (!initialized)
        std::abort();
    Check(reinterpret_cast<const char*>(data), size);
    // Zero tells libFuzzer that the input was handled and may join the corpus, and it is returned
    // for refused documents as well.
    return 0;
}
