// Fuzzes the packet envelope, the first parser that every received datagram and stream packet
// meets. For each input that parses, the packet is written (compact, and with the namespace) and
// read back: the second reading must equal the first and write the same text again (else the
// fuzzer aborts). AddressSanitizer and UBSan check memory and arithmetic; every packet is
// destroyed again, so leaks show too.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RuxMallocAllocator.h"
#include "RuxPacket.h"
#include "RuxXml.h"

namespace
{
std::string Write(const RuxPacket* packet, bool withNamespace, RuxAllocator* allocator)
{
    RuxString output;
    RuxStringConstructDefault(&output, allocator);
    if (!RuxPacketEncodeRoot(packet, withNamespace, true, &output))
        std::abort();
    std::string text(RuxStringData(&output), RuxStringLength(&output));
    RuxStringDestruct(&output);
    return text;
}

void WriteAndReadBack(const RuxPacket* packet, bool withNamespace, RuxAllocator* allocator)
{
    const std::string text = Write(packet, withNamespace, allocator);
    RuxPacket* again = RuxPacketCreateFromXml(text.data(), text.size(), allocator);
    if (!again || !RuxPacketEqual(packet, again) || Write(again, withNamespace, allocator) != text)
        std::abort();
    RuxPacketDestroy(again);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialized = RuxXmlInitialize();
    if (!initialized)
        std::abort();
    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxPacket* packet =
        RuxPacketCreateFromXml(reinterpret_cast<const char*>(data), size, allocator);
    if (!packet)
        return 0;
    WriteAndReadBack(packet, false, allocator);
    WriteAndReadBack(packet, true, allocator);
    RuxPacketDestroy(packet);
    return 0;
}
