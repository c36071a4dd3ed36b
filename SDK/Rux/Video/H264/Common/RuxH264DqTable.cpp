/*
 * Turns the layers of a scalability record into one sorted DQ list per temporal level and answers
 * lookups on those lists. A build resets the table, marks each accepted layer's DQ at the list
 * position equal to its value and then packs the marked lists, so ascending order comes without a
 * sort. Getters that take a level number go through one shared range check and then hand over to
 * the level's own functions, which read only the first count entries.
 */
#include "RuxH264DqTable.h"

#include <cstring>

namespace
{
bool named(const RuxH264LayersNotPresent* lnp, uint16_t layerId)
{
    // A count of 0 or less skips the loop, so no layer is named.
    const int32_t n = RuxH264LayersNotPresentGetNumLayers(lnp);
    for (int32_t i = 0; i < n; ++i)
        if (RuxH264LayersNotPresentGetLayerId(lnp, static_cast<uint32_t>(i)) == layerId)
            return true;
    return false;
}

// Moves the DQ identifiers stored at their own positions to the front, ascending, after DQ 0.
void compact(RuxH264DqLevel* level)
{
    // Starts at 1 because position 0 is DQ 0, which counts whether or not a layer carried it.
    int8_t count = 1;
    for (int p = 1; p < RUX_H264_MAX_DQ; ++p)
    {
        const uint8_t dq = level->list[p];
        if (dq == 0)
            continue;
        // Clear before storing: count never exceeds p, and when both are equal, as for DQ 1 at
        // position 1, clearing afterwards would erase the entry just written. With 16 and 33
        // marked, the list becomes 0, 16, 33 and count 3.
        level->list[p] = 0;
        level->list[count++] = dq;
    }
    level->count = count;
}
}  // namespace

RuxH264DqTable* RuxH264DqTableConstruct(RuxH264DqTable* table)
{
    if (table == nullptr)
        return nullptr;
    table->numTemporalLevels = RUX_H264_MAX_TEMPORAL_LYRS;
    for (RuxH264DqLevel& level : table->levels) RuxH264DqLevelConstruct(&level);
    return table;
}

void RuxH264DqTableBuild(RuxH264DqTable* table, const RuxH264ScalabilityInfo* info,
                         const RuxH264LayersNotPresent* lnp)
{
    if (table == nullptr || info == nullptr)
        return;
    RuxH264DqTableConstruct(table);
    // Construct leaves 8 levels; counting restarts at 1 because level 0 exists even when no layer
    // is accepted.
    table->numTemporalLevels = 1;
    const uint32_t n = info->num_layers_minus1 + 1u;
    for (uint32_t i = 0; i < n; ++i)
    {
        const RuxH264ScalabilityLayerInfo* layer = RuxH264ScalabilityInfoGetLayer(info, i);
        // Keeps the indexes below inside the table: 16 * 7 + 15 = 127 passes, while dependency_id
        // 8 gives 128 and ends the build. This runs before the lnp test, so such a layer stops the
        // build even when lnp names it.
        if (layer == nullptr || 16 * layer->dependency_id + layer->quality_id >= RUX_H264_MAX_DQ ||
            layer->temporal_id >= RUX_H264_MAX_TEMPORAL_LYRS)
            return;
        if (named(lnp, layer->layer_id))
            continue;
        const uint8_t t = layer->temporal_id;
        const uint8_t dq = static_cast<uint8_t>(16 * layer->dependency_id + layer->quality_id);
        RuxH264DqLevel& level = table->levels[t];
        // Two layers with the same DQ hit the same position and are listed once.
        level.list[dq] = dq;
        // Rises by at most one per layer: layers at levels 0 and 2 give 2, so the getters then
        // reach levels 0 and 1.
        if (t >= table->numTemporalLevels)
            ++table->numTemporalLevels;
        // The id counts step the same way and so depend on layer order: dependency ids 0, 1, 2
        // give 3, but 2, 1, 0 give 2.
        if (layer->dependency_id >= level.numDependencyIds)
            ++level.numDependencyIds;
        if (layer->quality_id >= level.numQualityIds)
            ++level.numQualityIds;
    }
    for (int8_t t = 0; t < table->numTemporalLevels; ++t) compact(&table->levels[t]);
}

void RuxH264DqTableDestruct(RuxH264DqTable*) {}

RuxH264DqTable* RuxH264DqTableAssign(RuxH264DqTable* table, const RuxH264DqTable* source)
{
    if (table == nullptr || source == nullptr)
        return table;
    // memmove also allows table and source to be the same object.
    std::memmove(table, source, sizeof(*table));
    return table;
}

int32_t RuxH264DqTableGetNumTemporalLevels(const RuxH264DqTable* table)
{
    return table ? table->numTemporalLevels : 0;
}

namespace
{
const RuxH264DqLevel* levelAt(const RuxH264DqTable* table, int8_t t)
{
    // The last bound keeps the index inside the array even if numTemporalLevels holds more than 8.
    if (table == nullptr || t < 0 || t >= table->numTemporalLevels ||
        t >= RUX_H264_MAX_TEMPORAL_LYRS)
        return nullptr;
    return &table->levels[t];
}
}  // namespace

int32_t RuxH264DqTableGetNumDq(const RuxH264DqTable* table, int8_t t)
{
    return RuxH264DqLevelGetNumDq(levelAt(table, t));
}

int32_t RuxH264DqTableGetDq(const RuxH264DqTable* table, int8_t t, int8_t k)
{
    const RuxH264DqLevel* level = levelAt(table, t);
    return level ? RuxH264DqLevelGetDq(level, k) : -1;
}

int32_t RuxH264DqTableFindDq(const RuxH264DqTable* table, int8_t t, uint8_t dq)
{
    const RuxH264DqLevel* level = levelAt(table, t);
    return level ? RuxH264DqLevelFindDq(level, dq) : -1;
}

RuxH264DqLevel* RuxH264DqLevelConstruct(RuxH264DqLevel* level)
{
    if (level == nullptr)
        return nullptr;
    std::memset(level, 0, sizeof(*level));
    level->count = 1;
    level->numDependencyIds = 1;
    level->numQualityIds = 1;
    return level;
}

RuxH264DqLevel* RuxH264DqLevelAssign(RuxH264DqLevel* level, const RuxH264DqLevel* source)
{
    if (level == nullptr || source == nullptr)
        return level;
    std::memmove(level, source, sizeof(*level));
    return level;
}

void RuxH264DqLevelDestruct(RuxH264DqLevel*) {}

int32_t RuxH264DqLevelGetNumDq(const RuxH264DqLevel* level)
{
    return level ? level->count : 0;
}
int32_t RuxH264DqLevelGetNumDependencyIds(const RuxH264DqLevel* level)
{
    return level ? level->numDependencyIds : 0;
}
int32_t RuxH264DqLevelGetNumQualityIds(const RuxH264DqLevel* level)
{
    return level ? level->numQualityIds : 0;
}

int32_t RuxH264DqLevelGetDq(const RuxH264DqLevel* level, int8_t k)
{
    if (level == nullptr || k < 0 || k >= level->count)
        return -1;
    // Entries are unsigned, so -1 can't be mistaken for a stored DQ.
    return level->list[k];
}

int32_t RuxH264DqLevelFindDq(const RuxH264DqLevel* level, uint8_t dq)
{
    if (level == nullptr)
        return -1;
    for (int32_t k = 0; k < level->count; ++k)
        if (level->list[k] == dq)
            return k;
    return -1;
}
