// Fuzzes the IP and socket address text parsers, which read addresses from session descriptions,
// candidates and configuration. The input is copied into a buffer of exactly its size, so any read
// past the given length shows under AddressSanitizer. An accepted address must print to text that
// parses back to the same address.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RuxIpAddress.h"
#include "RuxSocketAddress.h"

namespace
{
void CheckIpAddress(const char* text, size_t size)
{
    RuxIpAddress a;
    const char* end = nullptr;
    if (!RuxIpAddressConstructFromStringPrefix(&a, text, size, &end))
        return;
    if (end < text || end > text + size)
        abort();
    char printed[RUX_IPADDRESS_STRING_SIZE];
    const size_t length = RuxIpAddressAsStr(&a, printed, sizeof printed);
    RuxIpAddress again;
    if (length >= sizeof printed || std::strlen(printed) != length ||
        !RuxIpAddressConstructFromString(&again, printed, length) || !RuxIpAddressEqual(&a, &again))
        abort();
}

void CheckSocketAddress(const char* text, size_t size)
{
    RuxSocketAddress s;
    const char* end = nullptr;
    if (!RuxSocketAddressConstructFromStringPrefix(&s, text, size, &end))
        return;
    if (end < text || end > text + size)
        abort();
    char printed[RUX_SOCKET_ADDRESS_STRING_SIZE];
    const size_t length = RuxSocketAddressAsStr(&s, printed, sizeof printed);
    RuxSocketAddress again;
    if (length >= sizeof printed || !RuxSocketAddressConstructFromString(&again, printed, length) ||
        !RuxSocketAddressEqual(&s, &again))
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    std::memcpy(text.get(), data, size);
    CheckIpAddress(text.get(), size);
    CheckSocketAddress(text.get(), size);
    return 0;
}
