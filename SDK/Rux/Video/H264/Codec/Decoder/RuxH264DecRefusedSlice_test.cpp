// A slice the decoder refuses before its picture starts (its header names a picture parameter set
// the stream never sent, or a first_mb_in_slice past the picture) costs that slice's picture and
// nothing else. The fixture's libopenh264 streams with temporal layers are fed as the front end
// feeds them, with one non-reference slice damaged at a time: every other picture must keep the
// checksum of the undamaged stream's reference decode (ffmpeg's for a single layer and for the base
// layer of the scalable streams, libopenh264's own for their top layer), and no other unit may
// fail. A refusal that took the pictures already decoded out of the reference lists would fail
// every later picture that predicts from them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RuxH264ScalableStreams.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The leading ue(v) fields of a slice header rewritten, the rest of the RBSP moved behind them
// bit for bit: emulation prevention is undone first and redone after.
class SliceRewriter
{
public:
    SliceRewriter(const Bytes& unit, size_t headerBytes)
    {
        header_.assign(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(headerBytes));
        for (size_t i = headerBytes; i < unit.size(); ++i)
        {
            if (i >= headerBytes + 2 && unit[i] == 3 && unit[i - 1] == 0 && unit[i - 2] == 0)
                continue;
            rbsp_.push_back(unit[i]);
        }
    }

    // The unit with ue(v) field `field` (0 first_mb_in_slice, 1 slice_type, 2
    // pic_parameter_set_id) set to `value`.
    Bytes WithField(uint32_t field, uint32_t value)
    {
        std::vector<uint8_t> bits;
        for (uint32_t f = 0; f <= 2; ++f)
        {
            const uint32_t old = ReadUe();
            PutUe(&bits, f == field ? value : old);
        }
        size_t last = rbsp_.size() * 8;
        while (last > read_ && Bit(last - 1) == 0) --last;
        for (size_t b = read_; b + 1 < last; ++b) bits.push_back(Bit(b));  // up to the stop bit
        bits.push_back(1);
        while (bits.size() % 8) bits.push_back(0);
        Bytes out = header_;
        uint32_t zeros = 0;
        for (size_t b = 0; b < bits.size(); b += 8)
        {
            uint8_t byte = 0;
            for (size_t i = 0; i < 8; ++i) byte = static_cast<uint8_t>(byte << 1 | bits[b + i]);
            if (zeros >= 2 && byte <= 3)
            {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    uint8_t Bit(size_t b) const { return rbsp_[b / 8] >> (7 - b % 8) & 1; }
    uint32_t ReadUe()
    {
        uint32_t zeros = 0;
        while (Bit(read_++) == 0) ++zeros;
        uint32_t value = 0;
        for (uint32_t i = 0; i < zeros; ++i) value = value << 1 | Bit(read_++);
        return (1u << zeros) - 1 + value;
    }
    static void PutUe(std::vector<uint8_t>* bits, uint32_t value)
    {
        const uint32_t code = value + 1;
        int width = 0;
        while (code >> width) ++width;
        for (int i = 1; i < width; ++i) bits->push_back(0);
        for (int i = width - 1; i >= 0; --i) bits->push_back(code >> i & 1);
    }

    Bytes header_;
    Bytes rbsp_;
    size_t read_ = 0;
};

struct Damage
{
    const char* what;
    uint32_t field;
    uint32_t value;
};

// An id no parameter set of the fixture's streams has, and a first macroblock past every picture.
const Damage kDamages[] = {
    {"names an absent picture parameter set", 2, 7},
    {"starts past the picture", 0, 100000},
};

struct Target
{
    size_t au;
    size_t unit;
};

// The access units' pictures of `layer` (none where the access unit completed no picture) and the
// failures of units other than the damaged one, fed to a decoder of `layers` layers.
struct Fed
{
    std::vector<std::optional<std::string>> pictures;
    uint32_t otherFailures = 0;
    std::string firstFailure;
};

Fed Feed(const std::vector<RuxH264AccessUnit>& aus, uint32_t layers, uint32_t layer,
         const Target& target, const Bytes& damaged)
{
    Fed fed;
    RuxH264ScalableDecoder decoder(2, layers);
    EXPECT_NE(decoder.get(), nullptr);
    if (!decoder.get())
        return fed;
    uint32_t timestamp = 90000;
    for (size_t a = 0; a < aus.size(); ++a)
    {
        timestamp += 3000;
        bool completed = false;
        for (size_t u = 0; u < aus[a].units.size(); ++u)
        {
            const RuxH264Unit& unit = aus[a].units[u];
            if (RuxH264UnitDependencyId(unit) >= layers)
                continue;
            const bool isDamaged = a == target.au && u == target.unit;
            uint32_t status = 0;
            const uint32_t layerOut =
                decoder.Feed(isDamaged ? damaged : unit, aus[a].refPath, timestamp, &status);
            // The enhancement slices of a picture whose base slice went have no base.
            const bool lostBase =
                a == target.au && u > target.unit && status == RUX_H264_STATUS_MissingBaseLayer;
            if (status != 0 && !isDamaged && !lostBase && fed.otherFailures++ == 0)
                fed.firstFailure = "status " + std::to_string(status) + " in access unit " +
                                   std::to_string(a) + ", unit " + std::to_string(u);
            completed = completed || (status == 0 && layerOut == layer + 1);
        }
        fed.pictures.emplace_back();
        if (completed)
            fed.pictures.back() = decoder.Take(layer).md5;
    }
    return fed;
}

// Damages the first four non-reference slices of the given dependency layer one at a time (the
// first such slice of each access unit; those pictures follow references of every lower temporal
// level) and checks the pictures of `layer` against the undamaged stream's checksums.
void CheckDamaged(const std::string& name, const std::vector<RuxH264AccessUnit>& aus,
                  const std::vector<RuxH264FrameChecksum>& expected, uint32_t layers,
                  uint32_t layer, uint32_t damagedDependency)
{
    ASSERT_EQ(expected.size(), aus.size()) << name << ": one picture per access unit";
    uint32_t damagedPictures = 0;
    for (size_t a = 0; a < aus.size() && damagedPictures < 4; ++a)
    {
        size_t u = 0;
        while (u < aus[a].units.size() &&
               !(RuxH264UnitIsSlice(aus[a].units[u]) &&
                 RuxH264UnitDependencyId(aus[a].units[u]) == damagedDependency))
            ++u;
        if (u == aus[a].units.size() || (aus[a].units[u][0] & 0x60) != 0)
            continue;
        ++damagedPictures;
        const RuxH264Unit& slice = aus[a].units[u];
        SliceRewriter rewriter(slice, RuxH264UnitType(slice) == 20 ? 4 : 1);
        for (const Damage& damage : kDamages)
        {
            SCOPED_TRACE(name + ": the slice of access unit " + std::to_string(a) + " " +
                         damage.what);
            const Fed fed = Feed(aus, layers, layer, {a, u},
                                 SliceRewriter(rewriter).WithField(damage.field, damage.value));
            EXPECT_EQ(fed.otherFailures, 0u) << fed.firstFailure;
            ASSERT_EQ(fed.pictures.size(), expected.size());
            // A base slice gone takes the picture of every layer; an enhancement slice only its
            // own layer's (the fixture's pictures have one base slice; the others are complete).
            const bool lost = damagedDependency == layer || damagedDependency == 0;
            EXPECT_EQ(fed.pictures[a].has_value(), !lost) << "the damaged access unit";
            for (size_t i = 0; i < expected.size(); ++i)
            {
                if (i == a)
                    continue;
                ASSERT_TRUE(fed.pictures[i].has_value()) << "no picture in access unit " << i;
                ASSERT_EQ(*fed.pictures[i], expected[i].md5) << "access unit " << i;
            }
        }
    }
    EXPECT_GT(damagedPictures, 1u) << name << ": non-reference pictures to damage";
}

TEST(H264DecoderStreamsMatch, RefusedNonReferenceSliceCostsOnlyItsPicture)
{
    ASSERT_TRUE(RuxH264DecoderInitialize());
    const std::string name = "oh264-temporal3-noise-176x144";
    const std::vector<RuxH264AccessUnit> aus = RuxH264SplitAccessUnits(
        RuxH264SplitAnnexB(RuxH264ReadTestFile(RuxH264TestStreamPath(name, ".264"))));
    ASSERT_FALSE(aus.empty()) << "the stream fixture did not run";
    CheckDamaged(name, aus, RuxH264ReadFrameChecksums(name), 1, 0, 0);
    RuxH264DecoderUninitialize();
}

TEST(H264DecoderStreamsMatch, RefusedNonReferenceSliceOfAScalableStreamCostsOnlyItsPicture)
{
    ASSERT_TRUE(RuxH264DecoderInitialize());
    const std::vector<RuxH264ScalableStream> streams = RuxH264ScalableStreams();
    ASSERT_FALSE(streams.empty()) << "the stream fixture did not run";
    for (const RuxH264ScalableStream& s : streams)
    {
        // The base slice, seen in the base layer and in the top layer; an enhancement slice, seen
        // in the top layer.
        CheckDamaged(s.name, s.accessUnits, s.base, 2, 0, 0);
        CheckDamaged(s.name, s.accessUnits, s.top, 2, 1, 0);
        CheckDamaged(s.name, s.accessUnits, s.top, 2, 1, 1);
    }
    RuxH264DecoderUninitialize();
}
}  // namespace
