// Fuzzes the signalling documents that peers and servers send in message bodies: session and
// conference commands and replies, the conference packages, presence and the protocol header. The
// first input byte picks the document, the rest is its text. For each input that parses, the
// document is written (compact, without and with the namespace) and read back, and what was read
// back must write the same text again (else the fuzzer aborts). AddressSanitizer and
// UBSan check memory and arithmetic; every record is destroyed again, so leaks show too.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>

#include "RuxCmcp.h"
#include "RuxMallocAllocator.h"
#include "RuxMeshPackage.h"
#include "RuxParticipantPackage.h"
#include "RuxPresencePackage.h"
#include "RuxProtocol.h"
#include "RuxScip.h"
#include "RuxSelectedParticipantPackage.h"
#include "RuxXml.h"

namespace
{
template <typename T>
struct Document
{
    T* (*parse)(const char*, size_t, RuxAllocator*);
    bool (*write)(const T*, bool, bool, RuxString*);
    bool (*equal)(const T*, const T*);
    void (*destroy)(T*);
};

template <typename T>
std::string Write(const Document<T>& d, const T* record, bool withNamespace)
{
    RuxString output;
    RuxStringConstructDefault(&output, RuxAllocatorGetDefault());
    if (!d.write(record, withNamespace, true, &output))
        std::abort();
    std::string text(RuxStringData(&output), RuxStringLength(&output));
    RuxStringDestruct(&output);
    return text;
}

// The record read from the input need not equal the one its text reads back as: the reader drops
// list items that came without content but keeps their list marked present, and the writer writes
// an empty list as nothing. From the first writing on, the text must be a fixed point.
template <typename T>
void WriteAndReadBack(const Document<T>& d, const T* record, bool withNamespace)
{
    const std::string text = Write(d, record, withNamespace);
    T* again = d.parse(text.data(), text.size(), RuxAllocatorGetDefault());
    if (!again || Write(d, again, withNamespace) != text)
        std::abort();
    d.destroy(again);
}

template <typename T>
void RoundTrip(const Document<T>& d, const uint8_t* data, size_t size)
{
    T* record = d.parse(reinterpret_cast<const char*>(data), size, RuxAllocatorGetDefault());
    if (!record)
        return;
    WriteAndReadBack(d, record, false);
    WriteAndReadBack(d, record, true);
    d.destroy(record);
}

template <typename T>
Document<T> MakeDocument(T* (*parse)(const char*, size_t, RuxAllocator*),
                         bool (*write)(const T*, bool, bool, RuxString*),
                         bool (*equal)(const T*, const T*), void (*destroy)(T*))
{
    return {parse, write, equal, destroy};
}

using Fuzz = void (*)(const uint8_t*, size_t);

#define RUX_DOCUMENT(parse, write, prefix) \
    [](const uint8_t* data, size_t size)   \
    { RoundTrip(MakeDocument(parse, write, prefix##Equal, prefix##Destroy), data, size); }

const Fuzz kDocuments[] = {
    RUX_DOCUMENT(RuxScipCommandsCreateFromXml, RuxScipCommandsEncodeRoot, RuxScipCommands),
    RUX_DOCUMENT(RuxScipRepliesCreateFromXml, RuxScipRepliesEncodeRoot, RuxScipReplies),
    RUX_DOCUMENT(RuxCmcpCommandsParseBuffer, RuxCmcpCommandsWriteDocument, RuxCmcpCommands),
    RUX_DOCUMENT(RuxCmcpRepliesParseBuffer, RuxCmcpRepliesWriteDocument, RuxCmcpReplies),
    RUX_DOCUMENT(RuxMeshPkgMeshPackageParseBuffer, RuxMeshPkgMeshPackageWriteDocument,
                 RuxMeshPkgMeshPackage),
    RUX_DOCUMENT(RuxPartPkgParticipantPackageParseBuffer, RuxPartPkgParticipantPackageWriteDocument,
                 RuxPartPkgParticipantPackage),
    RUX_DOCUMENT(RuxSelPartPkgSelectedParticipantPackageParseBuffer,
                 RuxSelPartPkgSelectedParticipantPackageWriteDocument,
                 RuxSelPartPkgSelectedParticipantPackage),
    RUX_DOCUMENT(RuxPresencePackagePresenceParseBuffer, RuxPresencePackagePresenceWriteDocument,
                 RuxPresencePackagePresence),
    RUX_DOCUMENT(RuxProtocolHeaderInfoParseBuffer, RuxProtocolHeaderInfoWriteDocument,
                 RuxProtocolHeaderInfo),
};
#undef RUX_DOCUMENT
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxXmlInitialize();
    if (!initialized)
        std::abort();
    if (size == 0)
        return 0;
    kDocuments[data[0] % std::size(kDocuments)](data + 1, size - 1);
    return 0;
}
