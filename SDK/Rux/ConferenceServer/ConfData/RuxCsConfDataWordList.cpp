#include "RuxCsConfDataWordList.h"

#include <cstring>

bool RuxCsConfDataWordListNext(const RuxString* list, size_t* position, size_t* wordStart,
                               size_t* wordLength)
{
    if (!list || !position || !wordStart || !wordLength)
        return false;
    const char* text = RuxStringData(list);
    const size_t length = RuxStringLength(list);
    size_t at = *position;
    while (at < length && text[at] == ' ') ++at;
    if (at >= length)
    {
        *position = length;
        return false;
    }
    const size_t start = at;
    while (at < length && text[at] != ' ') ++at;
    *wordStart = start;
    *wordLength = at - start;
    *position = at;
    return true;
}

size_t RuxCsConfDataWordListCount(const RuxString* list)
{
    size_t count = 0;
    size_t position = 0, start, length;
    while (RuxCsConfDataWordListNext(list, &position, &start, &length)) ++count;
    return count;
}

bool RuxCsConfDataWordIsLeadingPart(const char* start, size_t length, const char* word)
{
    // A list word longer than word never matches.
    return length <= std::strlen(word) && std::memcmp(start, word, length) == 0;
}

bool RuxCsConfDataWordListContains(const RuxString* list, const char* word)
{
    if (!list || !word)
        return false;
    const char* text = RuxStringData(list);
    size_t position = 0, start, length;
    while (RuxCsConfDataWordListNext(list, &position, &start, &length))
        if (RuxCsConfDataWordIsLeadingPart(text + start, length, word))
            return true;
    return false;
}

bool RuxCsConfDataWordListAppend(RuxString* list, const char* word)
{
    if (!list || !word)
        return false;
    const size_t before = RuxStringLength(list);
    if (before > 0 && !RuxStringAppendChar(list, ' '))
        return false;
    if (!RuxStringAppendCStr(list, word))
    {
        RuxStringResize(list, before, nullptr);
        return false;
    }
    return true;
}
