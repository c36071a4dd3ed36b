#include "NDRequestResponseFecc.h"

#include <cstdint>
#include <cstring>

NDRequestResponseFecc::NDRequestResponseFecc() : NDRequestResponse(ND_REQUEST_TYPE_FECC) {}

void NDRequestResponseFecc::LoadFeccList(std::span<const std::byte> record)
{
    feccList.clear();
    if (record.size() != kRecordSize)
        return;
    std::uint32_t count = 0;
    std::memcpy(&count, record.data() + kCountOffset, sizeof count);
    for (std::size_t i = 0; i < count && i < kMaxEntries; ++i)
    {
        const char* identifier = reinterpret_cast<const char*>(record.data() + i * kIdentifierSize);
        // An identifier that fills its whole slot ends at the slot's end.
        const qsizetype length = static_cast<qsizetype>(strnlen(identifier, kIdentifierSize));
        const bool privacy = record[kPrivacyOffset + i] == std::byte{1};
        feccList.push_back(
            std::make_shared<NDFeccListEntry>(QString::fromUtf8(identifier, length), privacy));
    }
}
