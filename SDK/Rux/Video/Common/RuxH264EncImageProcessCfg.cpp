/*
 * Fills, changes and copies a flat record of integer settings. Construction sets two fields itself
 * and leaves the rest to the reset function, so both share one set of defaults. The setters store
 * what they are given without checking ranges and cannot fail.
 */
#include "RuxH264EncImageProcessCfg.h"

RuxH264EncImageProcessCfg* RuxH264EncImageProcessCfgConstructDefault(
    RuxH264EncImageProcessCfg* record)
{
    // enabled and scale are set here because RuxH264EncImageProcessCfgSetDefaults leaves them
    // alone; without these two lines a new record would hold indeterminate values in them.
    record->enabled = 1;
    record->scale = 128;
    RuxH264EncImageProcessCfgSetDefaults(record);
    return record;
}

// Also usable on a live record: one that was switched off with enabled 0 stays off after the
// reset, while a limitFirst of 1000 goes back to 256.
void RuxH264EncImageProcessCfgSetDefaults(RuxH264EncImageProcessCfg* record)
{
    record->flagA = record->flagB = record->flagC = 1;
    record->limitFirst = 256;
    record->limitSecond = 64;
    record->thresholdFirst = record->thresholdSecond = 10;
    record->stepFirst = record->stepSecond = 2;
    record->blockLimit = 1024;
    record->valueE = 20;
    record->valueF = 64;
    record->valueG = 10;
    record->valueH = 2;
}

// The record holds only integers, so there is nothing to release.
void RuxH264EncImageProcessCfgDestruct(RuxH264EncImageProcessCfg*) {}

uint8_t RuxH264EncImageProcessCfgGetEnabled(const RuxH264EncImageProcessCfg* record)
{
    return record->enabled;
}

int32_t RuxH264EncImageProcessCfgSetEnabled(RuxH264EncImageProcessCfg* record, uint8_t value)
{
    record->enabled = value;
    return 0;
}

int32_t RuxH264EncImageProcessCfgSetLimits(RuxH264EncImageProcessCfg* record, uint16_t first,
                                           uint16_t second)
{
    record->limitFirst = first;
    record->limitSecond = second;
    return 0;
}

// Both outputs are written unconditionally, so neither pointer may be null.
void RuxH264EncImageProcessCfgGetThresholds(const RuxH264EncImageProcessCfg* record, uint8_t* first,
                                            uint8_t* second)
{
    *first = record->thresholdFirst;
    *second = record->thresholdSecond;
}

int32_t RuxH264EncImageProcessCfgSetThresholds(RuxH264EncImageProcessCfg* record, uint8_t first,
                                               uint8_t second)
{
    record->thresholdFirst = first;
    record->thresholdSecond = second;
    return 0;
}

void RuxH264EncImageProcessCfgGetSteps(const RuxH264EncImageProcessCfg* record, uint8_t* first,
                                       uint8_t* second)
{
    *first = record->stepFirst;
    *second = record->stepSecond;
}

int32_t RuxH264EncImageProcessCfgSetSteps(RuxH264EncImageProcessCfg* record, uint8_t first,
                                          uint8_t second)
{
    record->stepFirst = first;
    record->stepSecond = second;
    return 0;
}

// Replaces all four values together; to change only the limit, pass the current flags again.
int32_t RuxH264EncImageProcessCfgSetBlockLimit(RuxH264EncImageProcessCfg* record,
                                               uint32_t blockLimit, uint8_t flagA, uint8_t flagB,
                                               uint8_t flagC)
{
    record->blockLimit = blockLimit;
    record->flagA = flagA;
    record->flagB = flagB;
    record->flagC = flagC;
    return 0;
}

// A plain struct copy is enough because no field is a pointer; enabled and scale are copied too,
// unlike in a reset.
RuxH264EncImageProcessCfg* RuxH264EncImageProcessCfgAssign(RuxH264EncImageProcessCfg* destination,
                                                           const RuxH264EncImageProcessCfg* source)
{
    *destination = *source;
    return destination;
}
