#include "RuxInitTable.h"

#include "RuxAssert.h"

bool RuxInitTableInitialize(const RuxInitTable* table, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (!table[i].initialize || table[i].initialize())
            continue;
        for (size_t j = i; j-- > 0;)
        {
            if (table[j].uninitialize)
                table[j].uninitialize();
        }
        return false;
    }
    return true;
}

void RuxInitTableUninitialize(const RuxInitTable* table, size_t count)
{
    for (size_t j = count; j-- > 0;)
    {
        if (table[j].uninitialize)
            table[j].uninitialize();
    }
}

bool RuxInitTableInitializeEx(const RuxInitTable* table, size_t count, int32_t* initCount)
{
    if (*initCount > 0)
    {
        ++*initCount;
        return true;
    }
    if (!RuxInitTableInitialize(table, count))
        return false;
    ++*initCount;
    return true;
}

void RuxInitTableUninitializeEx(const RuxInitTable* table, size_t count, int32_t* initCount)
{
    --*initCount;
    RUX_ASSERT(*initCount >= 0);
    if (*initCount == 0)
        RuxInitTableUninitialize(table, count);
}
