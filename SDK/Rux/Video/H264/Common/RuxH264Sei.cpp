/*
 * Builds, copies, queries and releases the in-memory records for scalable H.264 SEI messages; no
 * bits are read or written here. A scalability record owns separately allocated layer records:
 * held counts the ones it owns, num_layers_minus1 says how many are in use, and walks over them
 * are bounded by RuxH264ScalabilityInfoGetNumLayers, which takes the smaller. The user-data record
 * keeps a similar pair, capacity for what is allocated and length for what is used. Constructors
 * clear their storage without releasing anything, while the assign functions of these two owning
 * records read the destination's held or capacity first, so a record has to be constructed before
 * it is assigned to. The remaining records are flat and own no memory.
 */
#include "RuxH264Sei.h"

#include <algorithm>
#include <cstring>

#include "RuxAssert.h"

namespace
{
// Returns a zeroed layer record, or null when the allocator has no memory. The zeroing matters
// later: RuxH264ScalabilityLayerInfoAssign preserves the destination's derived ids and the list
// entries past the source's counts, so in a fresh record those read as 0 instead of indeterminate
// memory.
RuxH264ScalabilityLayerInfo* allocateLayer(RuxAllocator* allocator)
{
    auto* layer = static_cast<RuxH264ScalabilityLayerInfo*>(
        RuxAllocatorAllocate(allocator, sizeof(RuxH264ScalabilityLayerInfo)));
    if (layer != nullptr)
        std::memset(layer, 0, sizeof(*layer));
    return layer;
}

// Gives back the records in the half-open range from..to and nulls their slots; from equal to to
// does nothing. It leaves held alone, so a caller that releases counted records must lower held
// itself, as the destructor does.
void releaseLayers(RuxH264ScalabilityInfo* info, uint32_t from, uint32_t to)
{
    for (uint32_t i = from; i < to; ++i)
    {
        // The size handed back has to equal the size allocateLayer asked for.
        RuxAllocatorDeallocate(info->allocator, info->layers[i],
                               sizeof(RuxH264ScalabilityLayerInfo));
        info->layers[i] = nullptr;
    }
}

// Raises the held records to n; on failure gives back the ones added here and answers false.
bool holdLayers(RuxH264ScalabilityInfo* info, uint32_t n)
{
    // n must not exceed RUX_H264_SEI_MAX_LAYERS, since i indexes the fixed layers array without a
    // check here. Callers ensure it by testing n or by passing another record's layer count.
    const uint32_t before = info->held;
    for (uint32_t i = before; i < n; ++i)
    {
        info->layers[i] = allocateLayer(info->allocator);
        if (info->layers[i] == nullptr)
        {
            // held has not been raised yet, so releasing just the new records restores the earlier
            // state. With before 2 and a failure at i 4, records 2 and 3 go back and 0 and 1 stay.
            releaseLayers(info, before, i);
            return false;
        }
    }
    // Taking the larger value means a smaller request never lowers held: with 5 records held and n
    // 3 the loop does nothing and held stays 5, so the two spare records are still known to the
    // destructor.
    info->held = static_cast<uint16_t>(std::max(before, n));
    return true;
}

// Copies just the priority entries that the source's counts cover, capped at the array sizes of 3
// and 2. Destination entries beyond those counts keep their former values.
void copyPriorityInfo(RuxH264ScalabilityInfo* info, const RuxH264ScalabilityInfo* source)
{
    info->pr_num_dId_minus1 = source->pr_num_dId_minus1;
    // The 1u makes the sum 32 bits wide, so a count field of 65535 gives 65536 and is capped to 3
    // rather than wrapping to 0. The count field itself is copied uncapped, so code that walks
    // these entries needs the same cap.
    const uint32_t entries = std::min<uint32_t>(source->pr_num_dId_minus1 + 1u, 3);
    for (uint32_t i = 0; i < entries; ++i)
    {
        info->pr_dependency_id[i] = source->pr_dependency_id[i];
        info->pr_num_minus1[i] = source->pr_num_minus1[i];
        const uint32_t ids = std::min<uint32_t>(source->pr_num_minus1[i] + 1u, 2);
        for (uint32_t j = 0; j < ids; ++j)
        {
            info->pr_id[i][j] = source->pr_id[i][j];
            info->pr_profile_level_idc[i][j] = source->pr_profile_level_idc[i][j];
            info->pr_avg_bitrate[i][j] = source->pr_avg_bitrate[i][j];
            info->pr_max_bitrate[i][j] = source->pr_max_bitrate[i][j];
        }
    }
    if (!source->priority_id_setting_flag)
        return;
    // The search is limited to the array, so a URI that fills all 100 bytes without a terminator
    // is not read past its end.
    const uint8_t* end = static_cast<const uint8_t*>(
        std::memchr(source->priority_id_setting_uri, 0, RUX_H264_SEI_URI_BYTES));
    // The extra 1 carries the terminating zero along: a two-character URI has its zero at offset
    // 2, so 3 bytes are copied. Without a zero the whole array is copied. Bytes after the copied
    // part stay as they were in the destination.
    const size_t n = end ? static_cast<size_t>(end - source->priority_id_setting_uri) + 1
                         : RUX_H264_SEI_URI_BYTES;
    std::memcpy(info->priority_id_setting_uri, source->priority_id_setting_uri, n);
}

// Copies the source's layers into the destination's held records (held already covers them).
void copyLayersAndHeader(RuxH264ScalabilityInfo* info, const RuxH264ScalabilityInfo* source)
{
    // Fields are copied one by one instead of assigning the whole struct, because allocator, held
    // and the layer pointers describe what the destination owns. Overwriting them would leak its
    // records and make both records own the source's.
    info->temporal_id_nesting_flag = source->temporal_id_nesting_flag;
    info->priority_layer_info_present_flag = source->priority_layer_info_present_flag;
    info->priority_id_setting_flag = source->priority_id_setting_flag;
    info->num_layers_minus1 = source->num_layers_minus1;
    const uint32_t n = RuxH264ScalabilityInfoGetNumLayers(source);
    for (uint32_t i = 0; i < n; ++i)
        RuxH264ScalabilityLayerInfoAssign(info->layers[i], source->layers[i]);
    copyPriorityInfo(info, source);
}

// Resets raw storage to an empty record that remembers its allocator. Nothing is released, so a
// record that still holds layers must be destructed before it comes through here.
void clearInfo(RuxH264ScalabilityInfo* info, RuxAllocator* allocator)
{
    std::memset(info, 0, sizeof(*info));
    info->allocator = allocator;
}
}  // namespace

// ---- Scalability information ----

RuxH264ScalabilityInfo* RuxH264ScalabilityInfoConstruct(RuxH264ScalabilityInfo* info, uint16_t n,
                                                        RuxAllocator* allocator)
{
    if (info == nullptr)
        return nullptr;
    // Clearing comes before the argument checks so that a refused construct still leaves an empty
    // record with held 0, on which the destructor has nothing to release.
    clearInfo(info, allocator);
    // The order of these tests matters: the range and allocator checks short-circuit before
    // holdLayers, which would otherwise index past the array or allocate through a null allocator.
    if (n == 0 || n > RUX_H264_SEI_MAX_LAYERS || allocator == nullptr || !holdLayers(info, n))
        return nullptr;
    info->num_layers_minus1 = static_cast<uint16_t>(n - 1);
    // The layer index is spread over the ids with temporal_id running fastest: layer 10 gets
    // temporal_id 2, dependency_id 1 and quality_id 0. With at most 24 layers, dependency_id
    // reaches 2 and quality_id stays 0.
    for (uint32_t j = 0; j < n; ++j)
        RuxH264ScalabilityLayerInfoConstruct(info->layers[j], static_cast<uint16_t>(j), j % 8,
                                             (j / 8) % 8, (j / 64) % 16);
    return info;
}

RuxH264ScalabilityInfo* RuxH264ScalabilityInfoConstructCopy(RuxH264ScalabilityInfo* info,
                                                            const RuxH264ScalabilityInfo* source)
{
    if (info == nullptr || source == nullptr)
        return nullptr;
    // The copy adopts the source's allocator, so both records draw on the same one and it must
    // outlive both.
    clearInfo(info, source->allocator);
    if (!holdLayers(info, RuxH264ScalabilityInfoGetNumLayers(source)))
        return nullptr;
    copyLayersAndHeader(info, source);
    return info;
}

RuxH264ScalabilityInfo* RuxH264ScalabilityInfoAssign(RuxH264ScalabilityInfo* info,
                                                     const RuxH264ScalabilityInfo* source)
{
    if (info == nullptr || source == nullptr)
        return nullptr;
    if (info == source)
        return info;
    // Allocation happens before any field is written, which is why a failure leaves the
    // destination's contents untouched. The new records come from the destination's own allocator,
    // not the source's.
    if (!holdLayers(info, RuxH264ScalabilityInfoGetNumLayers(source)))
        return nullptr;
    copyLayersAndHeader(info, source);
    return info;
}

void RuxH264ScalabilityInfoDestruct(RuxH264ScalabilityInfo* info)
{
    if (info == nullptr)
        return;
    // Releases by held and not by the number of layers in use, so records hidden by
    // RuxH264ScalabilityInfoSetNumLayers are given back too.
    releaseLayers(info, 0, std::min<uint32_t>(info->held, RUX_H264_SEI_MAX_LAYERS));
    // With held at 0 a second destruct has an empty range and the layer count reads 0. The
    // allocator is kept, so a later assign can fill the record again.
    info->held = 0;
    info->num_layers_minus1 = 0;
}

uint32_t RuxH264ScalabilityInfoGetNumLayers(const RuxH264ScalabilityInfo* info)
{
    if (info == nullptr)
        return 0;
    // The cap by held keeps callers away from null slots: num_layers_minus1 4 with 3 records held
    // gives 3. It also makes a cleared record report 0 layers, although its num_layers_minus1 of 0
    // would otherwise mean one.
    return std::min<uint32_t>(info->num_layers_minus1 + 1u, info->held);
}

RuxH264ScalabilityLayerInfo* RuxH264ScalabilityInfoGetLayer(const RuxH264ScalabilityInfo* info,
                                                            uint32_t i)
{
    // A null info counts 0 layers, so the comparison fails before info is dereferenced. The
    // returned record still belongs to info and is valid until info is destructed.
    return i < RuxH264ScalabilityInfoGetNumLayers(info) ? info->layers[i] : nullptr;
}

// Linear search over the layers in use; with duplicate ids the lowest index wins, and null means
// no match or a null info.
RuxH264ScalabilityLayerInfo* RuxH264ScalabilityInfoFindLayerById(const RuxH264ScalabilityInfo* info,
                                                                 uint16_t layer_id)
{
    const uint32_t n = RuxH264ScalabilityInfoGetNumLayers(info);
    for (uint32_t i = 0; i < n; ++i)
        if (info->layers[i]->layer_id == layer_id)
            return info->layers[i];
    return nullptr;
}

// All three ids must match at once; the first such layer in index order is returned. Held records
// beyond the current layer count are not considered.
RuxH264ScalabilityLayerInfo* RuxH264ScalabilityInfoFindLayerByTdq(
    const RuxH264ScalabilityInfo* info, uint8_t temporal_id, uint8_t dependency_id,
    uint8_t quality_id)
{
    const uint32_t n = RuxH264ScalabilityInfoGetNumLayers(info);
    for (uint32_t i = 0; i < n; ++i)
    {
        const RuxH264ScalabilityLayerInfo* l = info->layers[i];
        if (l->temporal_id == temporal_id && l->dependency_id == dependency_id &&
            l->quality_id == quality_id)
            return info->layers[i];
    }
    return nullptr;
}

bool RuxH264ScalabilityInfoSetNumLayers(RuxH264ScalabilityInfo* info, uint16_t n)
{
    // Lowering held here would lose the records above n to the allocator.
    if (info == nullptr || n == 0 || n > info->held)
        return false;
    // Only the count in use changes. With 5 records held, n 3 hides the last two with their
    // contents intact, a later n 5 shows them again, and n 6 is refused because nothing is
    // allocated here.
    info->num_layers_minus1 = static_cast<uint16_t>(n - 1);
    return true;
}

// ---- Layers ----

RuxH264ScalabilityLayerInfo* RuxH264ScalabilityLayerInfoConstruct(
    RuxH264ScalabilityLayerInfo* layer, uint16_t layer_id, uint8_t temporal_id,
    uint8_t dependency_id, uint8_t quality_id)
{
    if (layer == nullptr)
        return nullptr;
    std::memset(layer, 0, sizeof(*layer));
    layer->layer_id = layer_id;
    layer->temporal_id = temporal_id;
    layer->dependency_id = dependency_id;
    layer->quality_id = quality_id;
    return layer;
}

RuxH264ScalabilityLayerInfo* RuxH264ScalabilityLayerInfoConstructCopy(
    RuxH264ScalabilityLayerInfo* layer, const RuxH264ScalabilityLayerInfo* source)
{
    if (layer == nullptr || source == nullptr)
        return nullptr;
    // Clearing first gives the assign below a defined destination: the derived ids and the list
    // entries past the source's counts, which it preserves, end up as 0.
    std::memset(layer, 0, sizeof(*layer));
    return RuxH264ScalabilityLayerInfoAssign(layer, source);
}

RuxH264ScalabilityLayerInfo* RuxH264ScalabilityLayerInfoAssign(
    RuxH264ScalabilityLayerInfo* layer, const RuxH264ScalabilityLayerInfo* source)
{
    if (layer == nullptr || source == nullptr)
        return nullptr;
    if (layer == source)
        return layer;
    // The derived ids stay as they are; every list is copied only as far as its count reaches.
    uint16_t derived[24];
    // The whole-struct assignment further down is the short way to copy the many scalar fields,
    // but it also overwrites the five arrays. They are therefore saved here and put back
    // afterwards, before the counted parts are copied over them.
    std::memcpy(derived, layer->directlyDependentLayerIds, sizeof(derived));
    uint16_t dependent[24];
    uint16_t sps[32];
    uint16_t subset[32];
    uint16_t pps[256];
    std::memcpy(dependent, layer->directly_dependent_layer_id_delta_minus1, sizeof(dependent));
    std::memcpy(sps, layer->seq_parameter_set_id_delta, sizeof(sps));
    std::memcpy(subset, layer->subset_seq_parameter_set_id_delta, sizeof(subset));
    std::memcpy(pps, layer->pic_parameter_set_id_delta, sizeof(pps));
    *layer = *source;
    std::memcpy(layer->directlyDependentLayerIds, derived, sizeof(derived));
    std::memcpy(layer->directly_dependent_layer_id_delta_minus1, dependent, sizeof(dependent));
    std::memcpy(layer->seq_parameter_set_id_delta, sps, sizeof(sps));
    std::memcpy(layer->subset_seq_parameter_set_id_delta, subset, sizeof(subset));
    std::memcpy(layer->pic_parameter_set_id_delta, pps, sizeof(pps));
    // With a count of 3, entries 0 to 2 come from the source and entries 3 to 23 keep the
    // destination's old values. The cap keeps the copy inside the array when the count field is
    // larger than 24.
    std::copy_n(source->directly_dependent_layer_id_delta_minus1,
                std::min<uint32_t>(source->num_directly_dependent_layers, 24),
                layer->directly_dependent_layer_id_delta_minus1);
    // This list holds one delta more than its count says, hence the + 1: a count of 0 still copies
    // one entry, and 31 copies all 32. The subset list below follows the same rule.
    std::copy_n(source->seq_parameter_set_id_delta,
                std::min<uint32_t>(source->num_seq_parameter_sets + 1u, 32),
                layer->seq_parameter_set_id_delta);
    std::copy_n(source->subset_seq_parameter_set_id_delta,
                std::min<uint32_t>(source->num_subset_seq_parameter_sets + 1u, 32),
                layer->subset_seq_parameter_set_id_delta);
    // Here the field is a true minus1 count, so 0 means one entry and 255 fills the array; 300
    // would give 301 and is capped to 256.
    std::copy_n(source->pic_parameter_set_id_delta,
                std::min<uint32_t>(source->num_pic_parameter_sets_minus1 + 1u, 256),
                layer->pic_parameter_set_id_delta);
    return layer;
}

// Empty because a layer record owns no memory. The storage of layers inside a scalability record
// is given back by releaseLayers, not here.
void RuxH264ScalabilityLayerInfoDestruct(RuxH264ScalabilityLayerInfo*) {}

uint16_t RuxH264ScalabilityLayerInfoGetLayerId(const RuxH264ScalabilityLayerInfo* layer)
{
    return layer ? layer->layer_id : 255;
}
int32_t RuxH264ScalabilityLayerInfoGetTemporalId(const RuxH264ScalabilityLayerInfo* layer)
{
    // The wider signed return type leaves room for -1, which no stored uint8_t id can equal, so a
    // null layer is distinguishable from temporal id 0.
    return layer ? layer->temporal_id : -1;
}
int32_t RuxH264ScalabilityLayerInfoGetDependencyId(const RuxH264ScalabilityLayerInfo* layer)
{
    return layer ? layer->dependency_id : -1;
}
int32_t RuxH264ScalabilityLayerInfoGetQualityId(const RuxH264ScalabilityLayerInfo* layer)
{
    return layer ? layer->quality_id : -1;
}
bool RuxH264ScalabilityLayerInfoGetFrameRateInfoPresent(const RuxH264ScalabilityLayerInfo* layer)
{
    RUX_ASSERT(layer != nullptr);
    return layer->frm_rate_info_present_flag != 0;
}
double RuxH264ScalabilityLayerInfoGetFrameRate(const RuxH264ScalabilityLayerInfo* layer)
{
    RUX_ASSERT(layer != nullptr);
    // The field counts frames per 256 seconds, so 7680 gives 30.0. Dividing by a double keeps
    // fractional rates: 3837 gives about 14.99.
    return layer->avg_frm_rate / 256.0;
}
bool RuxH264ScalabilityLayerInfoHasDependencyInfo(const RuxH264ScalabilityLayerInfo* layer)
{
    RUX_ASSERT(layer != nullptr);
    // A layer counts as having dependency info in either of two forms: its own list of dependent
    // layers, or a nonzero delta that refers to another layer whose info applies.
    return layer->layer_dependency_info_present_flag != 0 ||
           layer->layer_dependency_info_src_layer_id_delta != 0;
}
uint16_t RuxH264ScalabilityLayerInfoGetNumDirectlyDependentLayers(
    const RuxH264ScalabilityLayerInfo* layer)
{
    return layer ? layer->num_directly_dependent_layers : 255;
}
const uint16_t* RuxH264ScalabilityLayerInfoGetDirectlyDependentLayerIds(
    const RuxH264ScalabilityLayerInfo* layer)
{
    // Points into the layer itself, so it lives no longer than the layer. The ids are not
    // refreshed by copying or assigning a layer, so they need not match the delta list after an
    // assign.
    return layer ? layer->directlyDependentLayerIds : nullptr;
}
bool RuxH264ScalabilityLayerInfoGetFrameSizeInfoPresent(const RuxH264ScalabilityLayerInfo* layer)
{
    RUX_ASSERT(layer != nullptr);
    return layer->frm_size_info_present_flag != 0;
}
uint32_t RuxH264ScalabilityLayerInfoGetWidthInMbs(const RuxH264ScalabilityLayerInfo* layer)
{
    // Widening to 32 bits before adding lets 65535 become 65536. A stored 79 means 80 macroblocks,
    // or 1280 luma samples. A present layer therefore never answers 0, which is left to mean a
    // null layer.
    return layer ? layer->frm_width_in_mbs_minus1 + 1u : 0;
}
uint32_t RuxH264ScalabilityLayerInfoGetHeightInMbs(const RuxH264ScalabilityLayerInfo* layer)
{
    return layer ? layer->frm_height_in_mbs_minus1 + 1u : 0;
}
bool RuxH264ScalabilityLayerInfoGetParameterSetsInfoPresent(
    const RuxH264ScalabilityLayerInfo* layer)
{
    RUX_ASSERT(layer != nullptr);
    return layer->parameter_sets_info_present_flag != 0;
}
uint16_t RuxH264ScalabilityLayerInfoGetFirstSpsIdDelta(const RuxH264ScalabilityLayerInfo* layer)
{
    // Entry 0 is returned whatever the flags and counts say; in a layer just constructed it is 0.
    // RuxH264ScalabilityLayerInfoGetParameterSetsInfoPresent tells whether the layer carries
    // parameter set info.
    return layer ? layer->seq_parameter_set_id_delta[0] : 255;
}
uint16_t RuxH264ScalabilityLayerInfoGetFirstPpsIdDelta(const RuxH264ScalabilityLayerInfo* layer)
{
    return layer ? layer->pic_parameter_set_id_delta[0] : 255;
}
void RuxH264ScalabilityLayerInfoSetLayerId(RuxH264ScalabilityLayerInfo* layer, uint16_t id)
{
    if (layer)
        layer->layer_id = id;
}
void RuxH264ScalabilityLayerInfoSetTemporalId(RuxH264ScalabilityLayerInfo* layer, uint8_t id)
{
    if (layer)
        layer->temporal_id = id;
}
void RuxH264ScalabilityLayerInfoSetDependencyId(RuxH264ScalabilityLayerInfo* layer, uint8_t id)
{
    if (layer)
        layer->dependency_id = id;
}
void RuxH264ScalabilityLayerInfoSetQualityId(RuxH264ScalabilityLayerInfo* layer, uint8_t id)
{
    if (layer)
        layer->quality_id = id;
}

// ---- Layers not present ----

RuxH264LayersNotPresent* RuxH264LayersNotPresentConstruct(RuxH264LayersNotPresent* lnp, uint16_t n,
                                                          const uint16_t* ids)
{
    if (lnp == nullptr)
        return nullptr;
    std::memset(lnp, 0, sizeof(*lnp));
    // A larger n is cut silently, so 30 becomes 24 and ids beyond the first 24 are ignored. A
    // caller that must know can compare the stored count with n.
    lnp->num_layers = std::min<uint16_t>(n, RUX_H264_SEI_MAX_LAYERS);
    // Without ids the count is still set and the entries stay 0 from the clearing above, ready to
    // be filled through RuxH264LayersNotPresentSetLayerId.
    if (ids != nullptr)
        std::copy_n(ids, lnp->num_layers, lnp->layer_id);
    return lnp;
}

RuxH264LayersNotPresent* RuxH264LayersNotPresentConstructCopy(RuxH264LayersNotPresent* lnp,
                                                              const RuxH264LayersNotPresent* source)
{
    if (lnp == nullptr || source == nullptr)
        return nullptr;
    return RuxH264LayersNotPresentConstruct(lnp, source->num_layers, source->layer_id);
}

RuxH264LayersNotPresent* RuxH264LayersNotPresentAssign(RuxH264LayersNotPresent* lnp,
                                                       const RuxH264LayersNotPresent* source)
{
    if (lnp == nullptr || source == nullptr)
        return nullptr;
    // The capped count is stored first and then used as the copy length, so the destination's
    // num_layers never exceeds its array even if the source's field does.
    lnp->num_layers = std::min<uint16_t>(source->num_layers, RUX_H264_SEI_MAX_LAYERS);
    std::copy_n(source->layer_id, lnp->num_layers, lnp->layer_id);
    return lnp;
}

void RuxH264LayersNotPresentDestruct(RuxH264LayersNotPresent*) {}

int32_t RuxH264LayersNotPresentGetNumLayers(const RuxH264LayersNotPresent* lnp)
{
    return lnp ? lnp->num_layers : -1;
}

uint16_t RuxH264LayersNotPresentGetLayerId(const RuxH264LayersNotPresent* lnp, uint32_t i)
{
    // Both bounds are needed because num_layers is a plain field that can be written directly: the
    // first hides unused entries, the second keeps the index inside the array whatever num_layers
    // holds.
    return lnp && i < lnp->num_layers && i < RUX_H264_SEI_MAX_LAYERS ? lnp->layer_id[i] : 255;
}

void RuxH264LayersNotPresentSetNumLayers(RuxH264LayersNotPresent* lnp, uint16_t n)
{
    if (lnp)
        lnp->num_layers = std::min<uint16_t>(n, RUX_H264_SEI_MAX_LAYERS);
}

void RuxH264LayersNotPresentSetLayerId(RuxH264LayersNotPresent* lnp, uint32_t i, uint16_t id)
{
    if (lnp && i < lnp->num_layers && i < RUX_H264_SEI_MAX_LAYERS)
        lnp->layer_id[i] = id;
}

// ---- Scalable nesting ----

RuxH264ScalableNesting* RuxH264ScalableNestingConstruct(RuxH264ScalableNesting* nesting,
                                                        bool allLayers, uint16_t n,
                                                        const uint8_t* dependencyIds,
                                                        const uint8_t* qualityIds,
                                                        uint8_t temporalId)
{
    if (nesting == nullptr)
        return nullptr;
    std::memset(nesting, 0, sizeof(*nesting));
    nesting->all_layer_representations_in_au_flag = allLayers ? 1 : 0;
    // With the flag set the lists carry no meaning, so n, the id pointers and temporalId are
    // ignored and may be anything, null included.
    if (allLayers)
        return nesting;
    // n is a precondition here and is not clamped as in the layers-not-present record: 0 would
    // make the minus1 field wrap to 65535, and both id arrays must supply n entries.
    RUX_ASSERT(n >= 1 && n <= RUX_H264_SEI_MAX_LAYERS);
    nesting->num_layer_representations_minus1 = static_cast<uint16_t>(n - 1);
    std::copy_n(dependencyIds, n, nesting->sei_dependency_id);
    std::copy_n(qualityIds, n, nesting->sei_quality_id);
    nesting->sei_temporal_id = temporalId;
    return nesting;
}

RuxH264ScalableNesting* RuxH264ScalableNestingConstructCopy(RuxH264ScalableNesting* nesting,
                                                            const RuxH264ScalableNesting* source)
{
    if (nesting == nullptr || source == nullptr)
        return nullptr;
    // Cleared first because the assign returns early when the source covers all layer
    // representations; the untouched count and lists then read as 0.
    std::memset(nesting, 0, sizeof(*nesting));
    return RuxH264ScalableNestingAssign(nesting, source);
}

RuxH264ScalableNesting* RuxH264ScalableNestingAssign(RuxH264ScalableNesting* nesting,
                                                     const RuxH264ScalableNesting* source)
{
    if (nesting == nullptr || source == nullptr)
        return nullptr;
    nesting->all_layer_representations_in_au_flag = source->all_layer_representations_in_au_flag;
    // The destination's earlier count, lists and temporal id survive this return, so readers must
    // look at the flag before using them.
    if (source->all_layer_representations_in_au_flag)
        return nesting;
    nesting->num_layer_representations_minus1 = source->num_layer_representations_minus1;
    const uint32_t n =
        std::min<uint32_t>(source->num_layer_representations_minus1 + 1u, RUX_H264_SEI_MAX_LAYERS);
    std::copy_n(source->sei_dependency_id, n, nesting->sei_dependency_id);
    std::copy_n(source->sei_quality_id, n, nesting->sei_quality_id);
    nesting->sei_temporal_id = source->sei_temporal_id;
    return nesting;
}

void RuxH264ScalableNestingDestruct(RuxH264ScalableNesting*) {}

// ---- TL0 dependency representation index ----

RuxH264Tl0DepRepIndex* RuxH264Tl0DepRepIndexConstruct(RuxH264Tl0DepRepIndex* tl0, uint8_t value)
{
    if (tl0 != nullptr)
        tl0->tl0_dep_rep_idx = value;
    return tl0;
}
RuxH264Tl0DepRepIndex* RuxH264Tl0DepRepIndexConstructCopy(RuxH264Tl0DepRepIndex* tl0,
                                                          const RuxH264Tl0DepRepIndex* source)
{
    // A null tl0 passes through the constructor and comes back as null, so only source needs a
    // test here. The assign below can share this path because there is no old state to release.
    return source ? RuxH264Tl0DepRepIndexConstruct(tl0, source->tl0_dep_rep_idx) : nullptr;
}
RuxH264Tl0DepRepIndex* RuxH264Tl0DepRepIndexAssign(RuxH264Tl0DepRepIndex* tl0,
                                                   const RuxH264Tl0DepRepIndex* source)
{
    return RuxH264Tl0DepRepIndexConstructCopy(tl0, source);
}
void RuxH264Tl0DepRepIndexDestruct(RuxH264Tl0DepRepIndex*) {}
uint8_t RuxH264Tl0DepRepIndexGet(const RuxH264Tl0DepRepIndex* tl0)
{
    return tl0 ? tl0->tl0_dep_rep_idx : 0;
}
void RuxH264Tl0DepRepIndexSet(RuxH264Tl0DepRepIndex* tl0, uint8_t value)
{
    if (tl0)
        tl0->tl0_dep_rep_idx = value;
}

// ---- User data unregistered ----

namespace
{
// Returns the buffer and resets the record to its empty state, keeping the identifier and the
// allocator. capacity is what decides whether a buffer exists; zeroing it prevents a second
// release when the destructor follows a failed assign or runs twice.
void releaseValue(RuxH264SeiUserDataUnregistered* data)
{
    if (data->capacity != 0)
        RuxAllocatorDeallocate(data->allocator, data->value, data->capacity);
    data->value = nullptr;
    data->capacity = 0;
    data->length = 0;
}
}  // namespace

RuxH264SeiUserDataUnregistered* RuxH264SeiUserDataUnregisteredConstruct(
    RuxH264SeiUserDataUnregistered* data, const uint8_t* uuid, const uint8_t* value, uint32_t n,
    RuxAllocator* allocator)
{
    if (RuxH264SeiUserDataUnregisteredConstructDefault(data, allocator) == nullptr)
        return nullptr;
    if (uuid != nullptr)
        std::memcpy(data->uuid_iso_iec_11578, uuid, RUX_H264_SEI_UUID_BYTES);
    // An empty value needs no buffer, so this succeeds even with a null allocator and leaves value
    // null.
    if (n == 0)
        return data;
    data->value = allocator ? static_cast<uint8_t*>(RuxAllocatorAllocate(allocator, n)) : nullptr;
    if (data->value == nullptr)
        return nullptr;
    // capacity is recorded only once the allocation has succeeded, so after a failure it is still
    // 0 and the destructor does not try to give back a null buffer.
    data->capacity = n;
    // Without a value the n bytes are merely reserved: capacity is n, length stays 0 and the
    // buffer contents are not initialised. The caller fills them and sets length.
    if (value != nullptr)
    {
        std::memcpy(data->value, value, n);
        data->length = n;
    }
    return data;
}

RuxH264SeiUserDataUnregistered* RuxH264SeiUserDataUnregisteredConstructDefault(
    RuxH264SeiUserDataUnregistered* data, RuxAllocator* allocator)
{
    if (data == nullptr)
        return nullptr;
    std::memset(data, 0, sizeof(*data));
    data->allocator = allocator;
    return data;
}

RuxH264SeiUserDataUnregistered* RuxH264SeiUserDataUnregisteredAssign(
    RuxH264SeiUserDataUnregistered* data, const RuxH264SeiUserDataUnregistered* source)
{
    if (data == nullptr || source == nullptr)
        return nullptr;
    if (data == source)
        return data;
    // The test compares with the source's length, not its capacity. A destination of 16 bytes
    // keeps its buffer for a 10-byte value; for 40 bytes in a 64-byte source buffer it is replaced
    // by one of 64.
    if (data->capacity < source->length)
    {
        // The old buffer goes back before the new one is requested. Its bytes need not be kept
        // since they are about to be replaced, but the old value is therefore gone if the
        // allocation fails, while the old identifier remains.
        releaseValue(data);
        // A source whose capacity was lowered below its length still needs room for the bytes.
        const uint32_t size = std::max(source->capacity, source->length);
        data->value = data->allocator
                          ? static_cast<uint8_t*>(RuxAllocatorAllocate(data->allocator, size))
                          : nullptr;
        if (data->value == nullptr)
            return nullptr;
        data->capacity = size;
    }
    std::memcpy(data->uuid_iso_iec_11578, source->uuid_iso_iec_11578, RUX_H264_SEI_UUID_BYTES);
    // When the length is 0 both pointers may be null, and memcpy must not be given null pointers
    // even for zero bytes.
    if (source->length != 0)
        std::memcpy(data->value, source->value, source->length);
    data->length = source->length;
    return data;
}

void RuxH264SeiUserDataUnregisteredDestruct(RuxH264SeiUserDataUnregistered* data)
{
    if (data != nullptr)
        releaseValue(data);
}
