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
        // 8-bit text, as the camera-control events name the same participants (and as the
        // camera request writes the URI back): a byte above 127 is one character.
        feccList.push_back(
            std::make_shared<NDFeccListEntry>(QString::fromLatin1(identifier, length), privacy));
    }
}
