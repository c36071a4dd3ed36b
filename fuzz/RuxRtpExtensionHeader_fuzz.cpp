// Fuzzes the header-extension parser with received extension bodies, dispatching to the three
// receive handlers on the IDs the own description offers; every entry they make must have its
// fixed size. AddressSanitizer and UBSan check every read.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "RuxMediaPayload.h"
#include "RuxRtpExtensionHeader.h"

// Each input becomes one extension block, parsed into a fresh payload whose descriptions are then
// compared with the parser's return value. The parser is built on the first call and shared by
// later ones, while the block and payload live for a single input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const RuxRtpExtensionHeaderParser* parser = []
    {
        if (!RuxMediaPayloadModuleInitialize())
            std::abort();
        static RuxRtpExtensionHeaderParser p;
        RuxRtpExtensionHeaderParserConstruct(&p);
        RuxRtpExtensionHeaderParserSetHandler(&p, 6, RuxTfrcExtensionHeaderReceive, nullptr);
        RuxRtpExtensionHeaderParserSetHandler(&p, 7, RuxSessionSequenceExtensionHeaderReceive,
                                              nullptr);
        RuxRtpExtensionHeaderParserSetHandler(&p, 8, RuxEnergyExtensionReceive, nullptr);
        return &p;
    }();

    RuxAllocator* allocator = RuxAllocatorGetDefault();
    RuxDataBuffer block;
    if (!RuxDataBufferConstruct(&block, size, allocator))
        return 0;
    // An empty input may come with a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (size > 0)
        std::memcpy(RuxDataBufferGetData(&block), data, size);
    RuxDataBufferSetLength(&block, size);
    RuxMediaPayload payload;
    if (RuxMediaPayloadConstruct(&payload, allocator))
    {
        const bool consumed = RuxRtpExtensionHeaderParserParseExtension(parser, &block, &payload);
        // The sizes match what a receiver copies out: two 32-bit values for TFR and one for SSQ.
        const struct
        {
            uint32_t key;
            size_t size;
        } entries[] = {{RUX_MEDIA_PAYLOAD_KEY_TFR, 8},
                       {RUX_MEDIA_PAYLOAD_KEY_SSQ, 4},
                       {RUX_MEDIA_PAYLOAD_KEY_ENG, 2}};
        size_t found = 0;
        for (const auto& e : entries)
        {
            const RuxMediaDescription* d = RuxMediaPayloadGetDescription(&payload, e.key);
            // A missing description is fine; only one that is present with another size aborts.
            if (d && RuxMediaDescriptionGetSize(d) != e.size)
                std::abort();
            found += d != nullptr;
        }
        // The result must be true exactly when at least one of the three descriptions exists: a
        // block holding only ID 9, which has no handler, leaves found at 0, so returning true
        // would abort.
        if (consumed != (found > 0))
            std::abort();
        RuxMediaPayloadDestruct(&payload);
    }
    RuxDataBufferDestruct(&block);
    return 0;
}
