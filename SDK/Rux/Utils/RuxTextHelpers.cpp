#include "RuxTextHelpers.h"

#include <cstring>

size_t RuxStrLCpy(char* destination, const char* source, size_t size)
{
    const size_t length = std::strlen(source);
    if (size > 0)
    {
        const size_t n = length < size - 1 ? length : size - 1;
        std::memcpy(destination, source, n);
        destination[n] = '\0';
    }
    return length;
}

size_t RuxStrLCat(char* destination, const char* source, size_t size)
{
    const size_t used = strnlen(destination, size);
    if (used == size)
        return size + std::strlen(source);
    return used + RuxStrLCpy(destination + used, source, size - used);
}
