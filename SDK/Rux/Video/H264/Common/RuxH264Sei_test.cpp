/*
 * Exercises the SEI records and readers at two levels: first the construct, copy, assign and
 * destruct functions against a counting allocator, then the readers against payloads written bit
 * by bit. Payloads come from layerBits and ssei or from a Bits chain, and rbspOf puts type and
 * size headers around them where a test needs whole messages. Such an RBSP goes through parse to
 * the indexed entry point, while readSsei and the loops over small payloads call a single reader
 * on a bare bit stream. A global environment brings up the Rux utility and OS layers before the
 * first test and takes them down after the last.
 */
#include "RuxH264Sei.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "RuxH264TestBits.h"
#include "RuxOs.h"
#include "RuxTestAllocator.h"
#include "RuxUtils.h"

namespace
{
using Bytes = std::vector<uint8_t>;
using rux::h264test::Bits;
using rux::h264test::GuardedBytes;

// ---- Records ----

struct Info
{
    // Value-initialised because the destructor runs even when construction failed or was never
    // reached. Declare the allocator before an Info, so that the records go back while their heap
    // still exists.
    RuxH264ScalabilityInfo info{};
    ~Info() { RuxH264ScalabilityInfoDestruct(&info); }
};

TEST(H264SeiRecords, ConstructGivesDefaultLayers)
{
    struct Case
    {
        uint16_t n;
        bool ok;
        // Index to look up, followed by the ids expected there. With 24 layers the defaults run
        // through eight temporal ids per dependency id: 23 = 2 * 8 + 7 gives t 7 and d 2, and 9 =
        // 1 * 8 + 1 gives t 1 and d 1.
        uint32_t layer;
        int32_t t, d, q;
    };
    for (const Case& c : {Case{1, true, 0, 0, 0, 0}, Case{24, true, 23, 7, 2, 0},
                          Case{24, true, 9, 1, 1, 0}, Case{0, false, 0, -1, -1, -1}})
    {
        RuxTestAllocator heap;
        Info r;
        EXPECT_EQ(RuxH264ScalabilityInfoConstruct(&r.info, c.n, heap.get()) != nullptr, c.ok);
        // One allocation per layer record, and none at all for the refused count of 0.
        EXPECT_EQ(heap.sizes().size(), c.n);
        EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(&r.info), c.n);
        // Null in the refused case, so the getters below also show their answers for a missing
        // layer: -1 for the three ids and 255 for the layer id.
        const RuxH264ScalabilityLayerInfo* l = RuxH264ScalabilityInfoGetLayer(&r.info, c.layer);
        EXPECT_EQ(RuxH264ScalabilityLayerInfoGetTemporalId(l), c.t) << c.n;
        EXPECT_EQ(RuxH264ScalabilityLayerInfoGetDependencyId(l), c.d);
        EXPECT_EQ(RuxH264ScalabilityLayerInfoGetQualityId(l), c.q);
        EXPECT_EQ(RuxH264ScalabilityLayerInfoGetLayerId(l), c.ok ? c.layer : 255u);
        // Index n is one past the last layer.
        EXPECT_EQ(RuxH264ScalabilityInfoGetLayer(&r.info, c.n), nullptr);
    }
}

TEST(H264SeiRecords, CopyHoldsTheLayersAndAssignmentReusesHeldRecords)
{
    RuxTestAllocator heap;
    Info five;
    ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&five.info, 5, heap.get()));
    // Lowers the count in use to 3 while five records stay held, so the copy below can show which
    // of the two numbers it follows.
    ASSERT_TRUE(RuxH264ScalabilityInfoSetNumLayers(&five.info, 3));
    // Frame rates are kept in units of 1/256 frame per second: 7680 / 256 = 30.0, the value the
    // getter returns below.
    five.info.layers[2]->avg_frm_rate = 7680;
    // A minus1 count: three rows of pr_id are in use.
    five.info.pr_num_dId_minus1 = 2;
    const uint16_t prNum[3] = {1, 0, 1};
    for (int i = 0; i < 3; ++i)
    {
        five.info.pr_num_minus1[i] = prNum[i];
        // Gives 1, 2 in row 0, 11, 12 in row 1 and 21, 22 in row 2. The 12 lies outside row 1's
        // count and must not reach the copy.
        for (int j = 0; j < 2; ++j) five.info.pr_id[i][j] = static_cast<uint16_t>(10 * i + j + 1);
    }

    // Forgets the allocations made so far, so that the sizes checked next belong to the copy
    // alone.
    heap.clearRecord();
    Info copy;
    ASSERT_TRUE(RuxH264ScalabilityInfoConstructCopy(&copy.info, &five.info));
    // The copy allocates for the 3 layers in use, not for the 5 records its source holds.
    EXPECT_EQ(heap.sizes().size(), 3u);
    EXPECT_EQ(copy.info.held, 3);
    EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(&copy.info), 3u);
    EXPECT_EQ(RuxH264ScalabilityLayerInfoGetFrameRate(copy.info.layers[2]), 30.0);
    EXPECT_EQ(copy.info.pr_id[0][1], 2);
    EXPECT_EQ(copy.info.pr_id[1][1], 0);  // pr_num_minus1[1] is 0: one entry only
    EXPECT_EQ(copy.info.pr_id[2][1], 22);

    Info target;
    ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&target.info, 5, heap.get()));
    heap.clearRecord();
    ASSERT_TRUE(RuxH264ScalabilityInfoAssign(&target.info, &copy.info));
    // Five records are enough for three layers, so assignment fills the held ones and only the
    // count drops. The two spare records stay owned by the target.
    EXPECT_TRUE(heap.sizes().empty());
    EXPECT_EQ(target.info.held, 5);
    EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(&target.info), 3u);
    EXPECT_EQ(target.info.layers[2]->avg_frm_rate, 7680);
}

TEST(H264SeiRecords, LayerCopyStopsAtTheListSizes)
{
    RuxH264ScalabilityLayerInfo source{};
    // More than the 24 entries of the lists. The copy has to bound its loops by the array size,
    // yet carries the count over unchanged, as the last checks show.
    source.num_directly_dependent_layers = 30;
    for (auto& d : source.directly_dependent_layer_id_delta_minus1) d = 7;
    for (auto& d : source.directlyDependentLayerIds) d = 9;
    // A count of 0 still stands for one delta, so entry 0 is copied and entry 1, although set in
    // the source, comes out as 0.
    source.num_seq_parameter_sets = 0;
    source.seq_parameter_set_id_delta[0] = 4;
    source.seq_parameter_set_id_delta[1] = 5;
    // Would mean 301 deltas, against a list of 256.
    source.num_pic_parameter_sets_minus1 = 300;
    for (auto& d : source.pic_parameter_set_id_delta) d = 3;
    // Left uninitialised on purpose to the check: the zeros expected below must be written by the
    // copy constructor itself.
    RuxH264ScalabilityLayerInfo copy;
    ASSERT_TRUE(RuxH264ScalabilityLayerInfoConstructCopy(&copy, &source));
    for (int j = 0; j < 24; ++j)
    {
        EXPECT_EQ(copy.directly_dependent_layer_id_delta_minus1[j], 7);
        EXPECT_EQ(copy.directlyDependentLayerIds[j], 0);  // derived, not copied
    }
    EXPECT_EQ(copy.seq_parameter_set_id_delta[0], 4);
    EXPECT_EQ(copy.seq_parameter_set_id_delta[1], 0);
    for (int j = 0; j < 256; ++j) EXPECT_EQ(copy.pic_parameter_set_id_delta[j], 3);
    EXPECT_EQ(copy.num_pic_parameter_sets_minus1, 300);
    EXPECT_EQ(copy.num_directly_dependent_layers, 30);
}

TEST(H264SeiRecords, LayerCountNeverPassesTheHeldRecords)
{
    RuxTestAllocator heap;
    {
        Info r;
        ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&r.info, 24, heap.get()));
        // Both sides of the valid range 1 to 24. A refused call leaves the stored count as it was,
        // here 23 for 24 layers.
        for (uint16_t n : {0, 25})
            EXPECT_FALSE(RuxH264ScalabilityInfoSetNumLayers(&r.info, n)) << n;
        EXPECT_EQ(r.info.num_layers_minus1, 23);
        // The encoder's use: 24 records, 3 layers sent; all 24 go back at destruct.
        EXPECT_TRUE(RuxH264ScalabilityInfoSetNumLayers(&r.info, 3));
        EXPECT_EQ(r.info.held, 24);
    }
    // The inner block has ended, so the record is already destructed here.
    EXPECT_EQ(heap.liveBlocks(), 0u);

    Info r;
    ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&r.info, 3, heap.get()));
    EXPECT_FALSE(RuxH264ScalabilityInfoSetNumLayers(&r.info, 4));
    r.info.num_layers_minus1 = 10;  // as a failed read may leave it
    // The stored 10 claims 11 layers, but the getter limits the answer to the 3 records held.
    // Lookups by index and by id have to respect the same limit, or they would read pointers past
    // the third.
    EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(&r.info), 3u);
    EXPECT_EQ(RuxH264ScalabilityInfoGetLayer(&r.info, 3), nullptr);
    EXPECT_EQ(RuxH264ScalabilityInfoFindLayerById(&r.info, 5), nullptr);
    RuxH264ScalabilityInfoDestruct(&r.info);
    // A second destruct must find nothing to free. The Info destructor adds a third at the end of
    // the test, so destruct has to leave the record in a state that can be destructed again.
    RuxH264ScalabilityInfoDestruct(&r.info);
    EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(&r.info), 0u);
    EXPECT_EQ(RuxH264ScalabilityInfoGetLayer(&r.info, 0), nullptr);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
    EXPECT_EQ(RuxH264ScalabilityInfoGetNumLayers(nullptr), 0u);
}

TEST(H264SeiRecords, UserDataAssignmentReplacesOnlyATooSmallBuffer)
{
    RuxTestAllocator heap;
    const uint8_t uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes value = {'2', ':', '1', '.', '2', '.', '3', '.', '4'};
    RuxH264SeiUserDataUnregistered source;
    ASSERT_TRUE(
        RuxH264SeiUserDataUnregisteredConstruct(&source, uuid, value.data(), 9, heap.get()));
    // One capacity below the 9 bytes of the source value and one above it.
    for (uint32_t capacity : {4u, 64u})
    {
        RuxH264SeiUserDataUnregistered d;
        // Without an identifier or a value this only reserves a buffer of the given capacity.
        ASSERT_TRUE(
            RuxH264SeiUserDataUnregisteredConstruct(&d, nullptr, nullptr, capacity, heap.get()));
        const uint8_t* before = d.value;
        heap.clearRecord();
        ASSERT_TRUE(RuxH264SeiUserDataUnregisteredAssign(&d, &source));
        EXPECT_EQ(d.capacity, capacity < 9 ? 9u : capacity);
        // The small buffer is replaced by one of exactly 9 bytes; the large one causes no
        // allocation.
        EXPECT_EQ(heap.sizes(), capacity < 9 ? std::vector<size_t>{9} : std::vector<size_t>{});
        if (capacity >= 9)
        {
            // The same pointer shows that the buffer was reused and not swapped for another.
            EXPECT_EQ(d.value, before);
        }
        EXPECT_EQ(Bytes(d.value, d.value + d.length), value);
        EXPECT_EQ(0, std::memcmp(d.uuid_iso_iec_11578, uuid, 16));
        RuxH264SeiUserDataUnregisteredDestruct(&d);
    }
    RuxH264SeiUserDataUnregisteredDestruct(&source);
    EXPECT_EQ(heap.liveBlocks(), 0u);
    EXPECT_EQ(heap.badFrees(), 0u);
}

// Each operation, failed at its k-th allocation for k = 1, 2, ... until it succeeds, leaves
// nothing allocated once its records are destructed.
TEST(H264SeiRecords, EveryAllocationFailureLeavesNothingBehind)
{
    const uint8_t uuid[16] = {};
    const Bytes value(40, 'x');
    struct Op
    {
        const char* name;
        std::function<bool(RuxAllocator*)> run;  // answers success; destructs what it made
    };
    const std::vector<Op> ops = {
        {"construct 24",
         [](RuxAllocator* a)
         {
             // The record is local to the lambda, so it is destructed before the caller counts
             // live blocks, whether or not construction succeeded.
             Info r;
             return RuxH264ScalabilityInfoConstruct(&r.info, 24, a) != nullptr;
         }},
        {"construct copy",
         [](RuxAllocator* a)
         {
             Info s;
             Info r;
             // If the first construction fails, the second never runs, and its value-initialised
             // record still goes through destruct.
             return RuxH264ScalabilityInfoConstruct(&s.info, 6, a) &&
                    RuxH264ScalabilityInfoConstructCopy(&r.info, &s.info);
         }},
        {"assign into fewer",
         [](RuxAllocator* a)
         {
             Info s;
             Info r;
             // Two records are held and six are needed, so the assignment itself has to allocate
             // and can fail partway through growing.
             return RuxH264ScalabilityInfoConstruct(&s.info, 6, a) &&
                    RuxH264ScalabilityInfoConstruct(&r.info, 2, a) &&
                    RuxH264ScalabilityInfoAssign(&r.info, &s.info);
         }},
        {"user data",
         [&](RuxAllocator* a)
         {
             RuxH264SeiUserDataUnregistered s;
             RuxH264SeiUserDataUnregistered d;
             // Both records get a default state first, because the && chain below may stop before
             // constructing d and both are destructed regardless.
             RuxH264SeiUserDataUnregisteredConstructDefault(&s, a);
             RuxH264SeiUserDataUnregisteredConstructDefault(&d, a);
             // A capacity of 4 cannot take the 40-byte value, which forces the assignment to
             // replace the buffer and gives it an allocation that can fail.
             bool ok = RuxH264SeiUserDataUnregisteredConstruct(&s, uuid, value.data(), 40, a) &&
                       RuxH264SeiUserDataUnregisteredConstruct(&d, uuid, nullptr, 4, a) &&
                       RuxH264SeiUserDataUnregisteredAssign(&d, &s);
             RuxH264SeiUserDataUnregisteredDestruct(&s);
             RuxH264SeiUserDataUnregisteredDestruct(&d);
             return ok;
         }},
    };
    for (const Op& op : ops)
    {
        bool ok = false;
        // The bound must exceed the allocation count of every operation. The 24-layer construct
        // needs 24, so it first succeeds at k = 25. It also ends the loop for an operation that
        // never succeeds, which the check after it then reports.
        for (long k = 1; !ok && k < 64; ++k)
        {
            // A new heap for each k, so the allocation count starts over and leftovers of one
            // round cannot hide in the next.
            RuxTestAllocator heap;
            heap.failOnce(k);
            ok = op.run(heap.get());
            EXPECT_EQ(heap.liveBlocks(), 0u) << op.name << " k=" << k;
            EXPECT_EQ(heap.badFrees(), 0u) << op.name << " k=" << k;
        }
        EXPECT_TRUE(ok) << op.name;
    }
}

TEST(H264SeiRecords, SmallRecordsAndNoneArguments)
{
    const uint16_t ids[3] = {5, 7, 9};
    RuxH264LayersNotPresent lnp;
    ASSERT_TRUE(RuxH264LayersNotPresentConstruct(&lnp, 3, ids));
    EXPECT_EQ(RuxH264LayersNotPresentGetLayerId(&lnp, 2), 9);
    // Ids are counted from 0, so index 3 is past the three stored ones and yields 255. Setting it
    // on the next line is ignored and does not extend the list.
    EXPECT_EQ(RuxH264LayersNotPresentGetLayerId(&lnp, 3), 255);
    RuxH264LayersNotPresentSetLayerId(&lnp, 3, 1);
    EXPECT_EQ(RuxH264LayersNotPresentGetNumLayers(&lnp), 3);
    // The answer for a null record differs by getter: -1 here, 255 for the number of directly
    // dependent layers and 0 for the width.
    EXPECT_EQ(RuxH264LayersNotPresentGetNumLayers(nullptr), -1);
    EXPECT_EQ(RuxH264LayersNotPresentConstructCopy(&lnp, nullptr), nullptr);
    RuxH264Tl0DepRepIndex tl0;
    EXPECT_EQ(RuxH264Tl0DepRepIndexAssign(&tl0, nullptr), nullptr);
    EXPECT_EQ(RuxH264ScalabilityInfoConstruct(nullptr, 1, nullptr), nullptr);
    EXPECT_EQ(RuxH264ScalabilityLayerInfoGetNumDirectlyDependentLayers(nullptr), 255);
    EXPECT_EQ(RuxH264ScalabilityLayerInfoGetWidthInMbs(nullptr), 0u);
}

// ---- Reading ----

// One layer of scalability information (ITU-T H.264 G.13.1.1 with this system's differences),
// written bit by bit from a description; only the parts the flags select.
struct LayerDesc
{
    uint32_t layerId = 0;
    uint32_t t = 0, d = 0, q = 0;
    // Selects between the two ways of giving dependencies: dependentDeltas with its own count when
    // true, the single srcDelta when false.
    bool dependencyPresent = false;
    std::vector<uint32_t> dependentDeltas;
    uint32_t srcDelta = 0;
    bool parameterSets = false;
    // These are the coded values, and layerBits follows each of them with one delta more than the
    // value says.
    uint32_t numSps = 0, numSubset = 0, numPpsMinus1 = 0;
    bool profileLevel = false;
    uint32_t profileLevelIdc = 0;
    bool conversion = false;
    uint32_t rewriting = 0;
    bool iroi = false;
    uint32_t numRoisMinus1 = 0;
};

// The id is also used as the temporal id, which is written in 3 bits, so it must stay below 8.
LayerDesc plainLayer(uint32_t id)
{
    LayerDesc s;
    s.layerId = id;
    s.t = id;
    return s;
}

void layerBits(Bits& b, const LayerDesc& s)
{
    // Field order and widths here must match the reader bit for bit. One bit too many or too few
    // shifts everything after it, and tests expecting a refusal could then pass for the wrong
    // reason.
    b.ue(s.layerId).u(6, 0).u(1, 0).u(3, s.d).u(4, s.q).u(3, s.t);
    b.u(1, 0).u(1, 0).u(1, s.iroi).u(1, s.profileLevel).u(1, 0).u(1, 0).u(1, 0);
    b.u(1, s.dependencyPresent).u(1, s.parameterSets).u(1, 0).u(1, 0);
    if (s.iroi)
        b.u(1, 0);  // exact_sample_value_match_flag
    b.u(1, s.conversion).u(1, 0);
    if (s.profileLevel)
        b.u(24, s.profileLevelIdc);
    if (s.iroi)
        b.ue(3).ue(2);  // frame size
    if (s.iroi)
    {
        // Geometry for a single region follows whatever the count says. That is enough because the
        // one case that uses it, a coded count of 1, expects the reader to refuse.
        b.u(1, 0).ue(s.numRoisMinus1);
        b.ue(0).ue(1).ue(1);
    }
    if (s.dependencyPresent)
    {
        b.ue(s.dependentDeltas.size());
        for (uint32_t v : s.dependentDeltas) b.ue(v);
    }
    else
        b.ue(s.srcDelta);
    if (s.parameterSets)
    {
        // Each list is its coded value n and then n + 1 deltas cycling through 0, 1, 2; n = 4
        // writes 0, 1, 2, 0, 1. From 300 up the deltas are left out, which keeps the loop finite
        // even for the largest value.
        for (uint32_t n : {s.numSps, s.numSubset, s.numPpsMinus1})
        {
            b.ue(n);
            for (uint32_t j = 0; j <= n && n < 300; ++j) b.ue(j % 3);
        }
    }
    else
        b.ue(0);
    if (s.conversion)
    {
        // The first flag announces one rewriting entry with its profile and two 16-bit bit rates,
        // 100 and then 200 for the maximum; the last bit says that no second entry follows.
        b.ue(1).u(1, 1).u(24, s.rewriting).u(16, 100).u(16, 200).u(1, 0);
    }
}

// The default ~0u stands for the real count, layers.size() - 1; another value lets the header
// claim layers that are not there. Zero bits pad the result to whole bytes, so its size can serve
// as payloadSize.
Bits ssei(const std::vector<LayerDesc>& layers, uint32_t numLayersMinus1 = ~0u)
{
    Bits b;
    // The third flag, left at 0 here, would announce a priority id URI after the layers.
    b.u(1, 0).u(1, 0).u(1, 0).ue(numLayersMinus1 == ~0u ? layers.size() - 1 : numLayersMinus1);
    for (const LayerDesc& l : layers) layerBits(b, l);
    while (b.size() % 8) b.u(1, 0);
    return b;
}

// An SEI RBSP: each message's type, size and payload, then rbsp_trailing_bits.
Bytes rbspOf(const std::vector<std::pair<uint32_t, Bytes>>& messages)
{
    Bytes out;
    for (const auto& [type, payload] : messages)
    {
        // Type and size share one coding: a 0xFF for each full 255 and then a last byte below 255.
        // 515 becomes FF FF 05, and exactly 255 becomes FF 00, since the last byte is always
        // written.
        for (uint32_t v : {type, static_cast<uint32_t>(payload.size())})
        {
            for (; v >= 255; v -= 255) out.push_back(0xFF);
            out.push_back(static_cast<uint8_t>(v));
        }
        out.insert(out.end(), payload.begin(), payload.end());
    }
    // The stop bit followed by seven alignment zeros; payloads are whole bytes, so it takes a byte
    // of its own.
    out.push_back(0x80);
    return out;
}

struct View
{
    RuxDataBuffer buffer{};
    explicit View(const Bytes& bytes)
    {
        RuxDataBufferConstruct(&buffer, bytes.size(), RuxAllocatorGetDefault());
        // Skipped for empty input, where bytes.data() may be null and must not be handed to
        // memcpy.
        if (!bytes.empty())
            std::memcpy(RuxDataBufferGetData(&buffer), bytes.data(), bytes.size());
        RuxDataBufferSetLength(&buffer, bytes.size());
    }
    ~View() { RuxDataBufferDestruct(&buffer); }
};

// The record is passed untyped, so it must be of the kind that belongs to type. The result is a
// status: 0 for success, otherwise an error number.
uint32_t parse(const Bytes& rbsp, uint32_t i, uint32_t type, void* record)
{
    View v(rbsp);
    return RuxH264SeiParsePayload(&v.buffer, i, type, record);
}

class Environment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(RuxUtilsInitialize());
        ASSERT_TRUE(RuxOsInitialize());
    }
    void TearDown() override
    {
        // Taken down in the reverse of the order used in SetUp.
        RuxOsUninitialize();
        RuxUtilsUninitialize();
    }
};
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, and the comma expression only provides a value to
// initialise the constant with.
const bool g_environment = (::testing::AddGlobalTestEnvironment(new Environment), true);

TEST(H264SeiRead, ScanAndIndexedParse)
{
    const Bytes one = rbspOf({{24, ssei({LayerDesc{}}).pack()}});
    View v(one);
    uint32_t count = 0;
    uint32_t types[RUX_H264_SEI_MAX_MESSAGES] = {};
    ASSERT_EQ(RuxH264SeiGetPayloadTypes(&v.buffer, &count, types), 0u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(types[0], 24u);

    RuxTestAllocator heap;
    Info r;
    ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&r.info, 1, heap.get()));
    EXPECT_EQ(parse(one, 0, 24, &r.info), 0u);
    // A value the message does not contain, so a second parse that wrote to the record would show.
    r.info.layers[0]->layer_id = 77;
    const RuxH264ScalabilityInfo before = r.info;
    const RuxH264ScalabilityLayerInfo layerBefore = *r.info.layers[0];
    // Index 1 is past the only message. That counts as success and must leave both the info and
    // its layer untouched.
    EXPECT_EQ(parse(one, 1, 24, &r.info), 0u);
    EXPECT_EQ(0, std::memcmp(&before, &r.info, sizeof(before)));
    EXPECT_EQ(0, std::memcmp(&layerBefore, r.info.layers[0], sizeof(layerBefore)));
    RuxH264LayersNotPresent lnp{};
    // The message at index 0 has type 24, so asking for type 28 there is refused.
    EXPECT_EQ(parse(one, 0, 28, &lnp), 49u);

    // Sizes 25, 56 and 3, each counted on its own: the third message is found and read.
    const Bytes third = Bits().ue(2).ue(10).ue(20).u(5, 0b10000).pack();
    // The codes for 2, 10 and 20 take 3, 7 and 9 bits; with the 5 closing bits that makes 24.
    ASSERT_EQ(third.size(), 3u);
    // The 0xFF bytes of the second payload look like header bytes, so an error in skipping the
    // first message would show up in the types or in the third message.
    const Bytes three = rbspOf({{5, Bytes(25, 0xAB)}, {1, Bytes(56, 0xFF)}, {28, third}});
    View v3(three);
    ASSERT_EQ(RuxH264SeiGetPayloadTypes(&v3.buffer, &count, types), 0u);
    EXPECT_EQ(std::vector<uint32_t>(types, types + count), (std::vector<uint32_t>{5, 1, 28}));
    ASSERT_EQ(parse(three, 2, 28, &lnp), 0u);
    EXPECT_EQ(lnp.num_layers, 2);
    EXPECT_EQ(lnp.layer_id[1], 20);
}

TEST(H264SeiRead, ScanLimits)
{
    struct Case
    {
        const char* what;
        Bytes rbsp;
        uint32_t status;
        uint32_t count;
    };
    Bytes empty100;
    // Two zero bytes form a complete message of type 0 and size 0.
    for (int i = 0; i < 100; ++i) empty100.insert(empty100.end(), {0, 0});
    Bytes empty101 = empty100;
    empty101.insert(empty101.end(), {0, 0});
    empty100.push_back(0x80);
    empty101.push_back(0x80);
    Bytes large(100001, 0);
    const std::vector<Case> cases = {
        {"100 empty messages", empty100, 0, 100},
        {"101 empty messages", empty101, 48, 100},
        {"100001 bytes, refused before reading", large, 34, 12345},
        {"100000 bytes of empty messages", Bytes(100000, 0), 48, 100},
    };
    for (const Case& c : cases)
    {
        View v(c.rbsp);
        // A start value no scan would produce. It survives in the case refused before reading,
        // whereas too many messages report 100 along with the error.
        uint32_t count = 12345;
        uint32_t types[RUX_H264_SEI_MAX_MESSAGES];
        EXPECT_EQ(RuxH264SeiGetPayloadTypes(&v.buffer, &count, types), c.status) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
    }
}

TEST(H264SeiRead, HeaderBytes)
{
    struct Case
    {
        Bytes bytes;
        uint32_t value;
        // Bits consumed by the header, or 0 when it is refused.
        uint32_t bits;
    };
    // 255 + 255 + 5 = 515 from three bytes. The last case ends while the run of 0xFF is still
    // open, so there is no value to return.
    for (const Case& c : {Case{{0xFF, 0xFF, 0x05}, 515, 24}, Case{{0xFF, 0x00}, 255, 16},
                          Case{{0x05}, 5, 8}, Case{{0xFF, 0xFF}, 0, 0}})
    {
        GuardedBytes g(c.bytes);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, g.data(), g.size());
        uint32_t v = 0;
        EXPECT_EQ(RuxGetSeiPayloadType(&bs, &v), c.bits);
        if (c.bits)
        {
            EXPECT_EQ(v, c.value);
        }
    }
    RuxBitstream bs;
    uint8_t b = 1;
    RuxBitstreamConstruct(&bs, &b, 1);
    // Without a place for the result the call fails and must not consume any input.
    EXPECT_EQ(RuxGetSeiPayloadSize(&bs, nullptr), 0u);
    EXPECT_EQ(bs.position, 0u);
}

// Reads a scalability payload (held in bytes of its own length) into a record holding `held`.
struct SseiRead
{
    uint32_t bits;
    size_t allocations;
};

SseiRead readSsei(const Bytes& payload, RuxH264ScalabilityInfo* info, RuxTestAllocator& heap)
{
    GuardedBytes g(payload);
    RuxBitstream bs;
    RuxBitstreamConstruct(&bs, g.data(), g.size());
    // Drops the allocations made while constructing the record, so the count returned is that of
    // the read alone.
    heap.clearRecord();
    const uint32_t bits = RuxGetSeiScalabilityInfo(info, &bs);
    return {bits, heap.sizes().size()};
}

TEST(H264SeiRead, ScalabilityInformation)
{
    LayerDesc l0;
    LayerDesc l1;
    l1.layerId = 1;
    l1.t = 1;
    l1.dependencyPresent = true;
    // A minus1 delta: layer 1 depends on layer 1 - 0 - 1 = 0.
    l1.dependentDeltas = {0};
    LayerDesc l2;
    l2.layerId = 2;
    l2.t = 2;
    // Takes the dependencies over from layer 2 - 1 = 1.
    l2.srcDelta = 1;
    l2.parameterSets = true;
    l2.profileLevel = true;
    l2.profileLevelIdc = 0x42C01E;
    l2.conversion = true;
    l2.rewriting = 0x42C01E;
    LayerDesc tooFar = l2;
    // From layer 2 this would point to layer -1.
    tooFar.srcDelta = 3;
    LayerDesc subset32 = l0;
    subset32.parameterSets = true;
    subset32.numSubset = 32;
    LayerDesc twoRois = l0;
    twoRois.iroi = true;
    twoRois.numRoisMinus1 = 1;
    LayerDesc deps25 = l0;
    deps25.dependencyPresent = true;
    // One more than the 24 entries the list can hold.
    deps25.dependentDeltas.assign(25, 0);
    LayerDesc pps256 = l0;
    pps256.parameterSets = true;
    // Codes 257 deltas for a list of 256.
    pps256.numPpsMinus1 = 256;

    struct Case
    {
        const char* what;
        Bytes payload;
        uint16_t held;
        bool ok;
        // Allocations during the read. Missing layer records are added one by one, so three layers
        // into one held cost 2.
        size_t allocations;
        uint16_t heldAfter;
    };
    const std::vector<Case> cases = {
        {"three layers into five held", ssei({l0, l1, l2}).pack(), 5, true, 0, 5},
        {"three layers into one held", ssei({l0, l1, l2}).pack(), 1, true, 2, 3},
        {"num_layers_minus1 24", ssei({l0}, 24).pack(), 1, false, 0, 1},
        {"source layer delta beyond layer_id", ssei({l0, l1, tooFar}).pack(), 3, false, 0, 3},
        {"32 subset SPS", ssei({subset32}).pack(), 1, false, 0, 1},
        {"num_rois_minus1 1", ssei({twoRois}).pack(), 1, false, 0, 1},
        {"25 directly dependent layers", ssei({deps25}).pack(), 1, false, 0, 1},
        {"256 + 1 PPS deltas", ssei({pps256}).pack(), 1, false, 0, 1},
        {"cut inside the layers",
         [&]
         {
             Bytes b = ssei({l0, l1, l2}).pack();
             b.resize(b.size() / 2);
             return b;
         }(),
         1, false, 2, 3},
    };
    // The cut payload still leads to 2 allocations and 3 held records: the layer count at its
    // front is read and the records are added before the layers run out. A failed read keeps the
    // added records for destruct to free.
    for (const Case& c : cases)
    {
        RuxTestAllocator heap;
        Info r;
        ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&r.info, c.held, heap.get()));
        const uint16_t minus1Before = r.info.num_layers_minus1;
        const SseiRead got = readSsei(c.payload, &r.info, heap);
        // A successful read counts the padding up to the byte boundary too, hence the full payload
        // size.
        EXPECT_EQ(got.bits, c.ok ? 8 * c.payload.size() : 0u) << c.what;
        EXPECT_EQ(got.allocations, c.allocations) << c.what;
        EXPECT_EQ(r.info.held, c.heldAfter) << c.what;
        // The case is picked by its text, so this string has to change together with the one in
        // the table. A refused layer count must leave the old count in place.
        if (!c.ok && c.allocations == 0 && std::string(c.what) == "num_layers_minus1 24")
        {
            EXPECT_EQ(r.info.num_layers_minus1, minus1Before);
        }
        EXPECT_LE(RuxH264ScalabilityInfoGetNumLayers(&r.info), r.info.held) << c.what;
        if (!c.ok)
            continue;
        ASSERT_EQ(RuxH264ScalabilityInfoGetNumLayers(&r.info), 3u);
        const RuxH264ScalabilityLayerInfo* third = RuxH264ScalabilityInfoGetLayer(&r.info, 2);
        // Dependency information taken from layer 1, which named layer 0.
        EXPECT_EQ(third->num_directly_dependent_layers, 1);
        EXPECT_EQ(third->directlyDependentLayerIds[0], 0);
        EXPECT_TRUE(RuxH264ScalabilityLayerInfoHasDependencyInfo(third));
        // Of the 24 bits written, 0x42C01E, this field keeps the low 8 and the rewriting field
        // below keeps the low 16.
        EXPECT_EQ(third->layer_profile_level_idc, 0x1E);
        EXPECT_EQ(third->rewriting_profile_level_idc[0], 0xC01E);
        EXPECT_EQ(third->rewriting_max_bitrate[0], 200);
        // num_seq_parameter_sets 0 still carries one delta.
        EXPECT_EQ(third->num_seq_parameter_sets, 0);
        EXPECT_EQ(RuxH264ScalabilityInfoFindLayerByTdq(&r.info, 2, 0, 0), third);
    }
}

TEST(H264SeiRead, PriorityIdSettingUri)
{
    // The held count sits right behind the URI, so a zero stored at index 100 would show there.
    static_assert(offsetof(RuxH264ScalabilityInfo, held) ==
                  offsetof(RuxH264ScalabilityInfo, priority_id_setting_uri) + 100);
    struct Case
    {
        const char* what;
        std::string uri;
        // Whether a zero byte follows the characters. The buffer has 100 bytes, so 99 characters
        // and the zero are the longest URI that fits.
        bool terminated;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"99 characters and the zero", std::string(99, 'u'), true, true},
        {"100 characters, no zero", std::string(100, 'u'), false, false},
        {"empty", "", true, true},
    };
    for (const Case& c : cases)
    {
        Bits b;
        // The third flag is set, so the reader expects a URI after the single layer.
        b.u(1, 0).u(1, 0).u(1, 1).ue(0);
        layerBits(b, LayerDesc{});
        // The header and the plain layer take 37 bits, so the URI does not start on a byte
        // boundary and has to be read through the bit reader.
        for (char ch : c.uri) b.u(8, static_cast<uint8_t>(ch));
        if (c.terminated)
            b.u(8, 0);
        b.u(8, 0x55);  // whatever follows the payload
        while (b.size() % 8) b.u(1, 0);
        RuxTestAllocator heap;
        Info r;
        ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&r.info, 1, heap.get()));
        const SseiRead got = readSsei(b.pack(), &r.info, heap);
        EXPECT_EQ(got.bits != 0, c.ok) << c.what;
        // Nothing lands after the 100 bytes: the held count behind them is intact.
        EXPECT_EQ(r.info.held, 1) << c.what;
        if (c.ok)
        {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.info.priority_id_setting_uri)),
                      c.uri);
        }
    }
}

TEST(H264SeiRead, SmallPayloads)
{
    struct Case
    {
        const char* what;
        uint32_t type;
        Bytes payload;
        uint32_t bits;  // 0: refused
    };
    Bits lnp23;
    lnp23.ue(23);
    for (int i = 0; i < 23; ++i) lnp23.ue(static_cast<uint32_t>(i));
    // Alignment after the ids: a one bit and then zeros up to the next byte.
    lnp23.u(1, 1);
    while (lnp23.size() % 8) lnp23.u(1, 0);
    Bits lnp24;
    lnp24.ue(24);
    for (int i = 0; i < 24; ++i) lnp24.ue(static_cast<uint32_t>(i));
    while (lnp24.size() % 8) lnp24.u(1, 0);
    // 0x49 0x38 splits into flag 0, count code 1, then 001, 0010 and 011 for dependency 1, quality
    // 2 and temporal id 3, and the alignment 1000. In 0xC0 the flag is 1, so alignment follows at
    // once. Twenty-three absent layers is the most that is accepted.
    const std::vector<Case> cases = {
        {"23 layers not present", 28, lnp23.pack(), 8 * static_cast<uint32_t>(lnp23.size() / 8)},
        {"24 layers not present", 28, lnp24.pack(), 0},
        {"nesting for all layers", 30, {0xC0}, 8},
        {"nesting header 49 38", 30, {0x49, 0x38}, 16},
        {"nesting with 24 representations", 30, Bits().u(1, 0).ue(24).u(7, 0).pack(), 0},
        {"TL0 index", 34, {0x9C}, 8},
    };
    for (const Case& c : cases)
    {
        GuardedBytes g(c.payload);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, g.data(), g.size());
        RuxH264LayersNotPresent lnp{};
        RuxH264ScalableNesting nesting{};
        RuxH264Tl0DepRepIndex tl0{};
        uint32_t bits = 0;
        if (c.type == 28)
            bits = RuxGetSeiLayersNotPresent(&lnp, &bs);
        else if (c.type == 30)
            bits = RuxGetSeiScalableNesting(&nesting, &bs);
        else
            bits = RuxGetSeiTl0DepRepIndex(&tl0, &bs);
        EXPECT_EQ(bits, c.bits) << c.what;
        if (c.type == 28 && bits)
        {
            EXPECT_EQ(lnp.layer_id[22], 22);
        }
        if (c.type == 30 && c.payload.size() == 2)
        {
            EXPECT_EQ(nesting.sei_dependency_id[0], 1);
            EXPECT_EQ(nesting.sei_quality_id[0], 2);
            EXPECT_EQ(nesting.sei_temporal_id, 3);
        }
        if (c.type == 34)
        {
            EXPECT_EQ(tl0.tl0_dep_rep_idx, 156);
        }
    }
}

TEST(H264SeiRead, UserDataUnregistered)
{
    struct Case
    {
        const char* what;
        size_t bytes;          // bytes in the bit stream
        // Passed to the reader apart from the stream, so the two lengths can disagree.
        uint32_t payloadSize;  // as the message claims
        uint32_t bits;
        size_t allocations;
    };
    const std::vector<Case> cases = {
        {"16 bytes: identifier only", 16, 16, 128, 0},
        {"15 bytes", 15, 15, 0, 0},
        {"25 bytes", 25, 25, 200, 1},
        // A run of 0xFF size bytes from a peer: refused before anything is allocated.
        {"size beyond the data", 25, 25 * 1000 * 1000, 0, 0},
        {"one byte beyond the data", 25, 26, 0, 0},
    };
    for (const Case& c : cases)
    {
        RuxTestAllocator heap;
        Bytes payload(c.bytes);
        // Byte i holds i + 1, so the identifier ends with 16 and the value starts with 17.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
        GuardedBytes g(payload);
        RuxBitstream bs;
        RuxBitstreamConstruct(&bs, g.data(), g.size());
        RuxH264SeiUserDataUnregistered d;
        RuxH264SeiUserDataUnregisteredConstructDefault(&d, heap.get());
        EXPECT_EQ(RuxGetSeiUserDataUnregistered(&d, &bs, c.payloadSize), c.bits) << c.what;
        EXPECT_EQ(heap.sizes().size(), c.allocations) << c.what;
        if (c.bits)
        {
            EXPECT_EQ(d.length, c.payloadSize - 16);
            EXPECT_EQ(d.uuid_iso_iec_11578[15], 16);
            // A payload of just the identifier has length 0 and no allocation behind it, so there
            // is no value byte to look at.
            if (d.length)
            {
                EXPECT_EQ(d.value[0], 17);
            }
        }
        RuxH264SeiUserDataUnregisteredDestruct(&d);
        EXPECT_EQ(heap.liveBlocks(), 0u);
    }
}

TEST(H264SeiRead, IndexedParseRefusesDamagedMessages)
{
    const Bytes layers = ssei({plainLayer(0), plainLayer(1), plainLayer(2)}).pack();
    Bytes cut = rbspOf({{24, layers}});
    // Removes the trailing byte and the last three payload bytes, while the size in the header
    // stays the same.
    cut.resize(cut.size() - 4);  // the message claims more than the RBSP holds
    Bytes claimsLess = rbspOf({{24, Bytes(layers.begin(), layers.begin() + 3)}});
    // The size adds up to 4 * 255 + 16 = 1036, with only two bytes left behind it.
    Bytes ffRun = {24, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0x00, 0x80};
    // The index takes one byte and the message claims two; a payload that is not used up
    // completely is refused.
    Bytes tl0Long = rbspOf({{34, {0x9C, 0x01}}});
    struct Case
    {
        const char* what;
        Bytes rbsp;
        uint32_t type;
        uint32_t status;
    };
    const std::vector<Case> cases = {
        {"cut inside the layers", cut, 24, 49},
        {"payloadSize shorter than the layers", claimsLess, 24, 49},
        {"payloadSize of a 0xFF run", ffRun, 24, 49},
        {"TL0 message with more than the index", tl0Long, 34, 49},
        {"the whole message", rbspOf({{24, layers}}), 24, 0},
    };
    for (const Case& c : cases)
    {
        RuxTestAllocator heap;
        Info r;
        // A single held record, so the intact three-layer message also has to grow the list.
        ASSERT_TRUE(RuxH264ScalabilityInfoConstruct(&r.info, 1, heap.get()));
        RuxH264Tl0DepRepIndex tl0{};
        void* record = c.type == 24 ? static_cast<void*>(&r.info) : &tl0;
        heap.clearRecord();
        EXPECT_EQ(parse(c.rbsp, 0, c.type, record), c.status) << c.what;
        // The claimed size has to be compared with the data before any layer record is allocated.
        if (c.rbsp == ffRun)
        {
            EXPECT_TRUE(heap.sizes().empty()) << c.what;
        }
    }
}
}  // namespace
