// The general converter against libyuv's converter for the same layout: exact for packed 4:2:2,
// NV12/NV21 and I420 and for the quarter turns of I420, within 2 codes for 32-bit RGB (whose
// rounding differs), on random pictures of even and odd sizes and on ffmpeg's testsrc2 picture in
// every layout ffmpeg writes; a "*420" image whose planes have different pitches, cut and turned,
// against libyuv's copy and rotation of the same planes; and the quarter turns of I420 against
// ffmpeg's own transpose filters, byte for byte. ffmpeg must be installed.
#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "RuxTestAllocator.h"
#include "RuxYuv420ImageFormats.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Planes are held tightly, with no padding after a row, so two pictures of one size can be
// compared as whole vectors. Chroma sizes round up: 641x481 gives 321x241 samples in each of u and
// v.
struct I420
{
    // The members are initialised in declaration order, not in the order of the initialiser list,
    // so w and h must stay ahead of the planes sized from them, and u ahead of v, which copies its
    // size.
    int w, h;
    Bytes y, u, v;
    I420(int width, int height)
        : w(width), h(height), y(size_t(w) * h), u(size_t((w + 1) / 2) * ((h + 1) / 2)), v(u.size())
    {
    }
};

// Visible samples of an image in the layout of I420 above.
I420 VisibleOf(const RuxYuv420Image& image, int w, int h)
{
    // Going through I420 drops each plane's pitch and border. What lies outside the visible
    // samples is not copied and cannot make a comparison fail.
    I420 out(w, h);
    const int cw = (out.w + 1) / 2, ch = (out.h + 1) / 2;
    for (int r = 0; r < out.h; ++r)
        std::copy_n(RuxYuv420ImageGetStartPixelY(&image) + r * RuxYuv420ImageGetPitchY(&image),
                    out.w, &out.y[size_t(r) * out.w]);
    for (int r = 0; r < ch; ++r)
    {
        // U and V step by their own pitches. The two may differ, so neither pitch can stand in for
        // the other.
        std::copy_n(RuxYuv420ImageGetStartPixelU(&image) + r * RuxYuv420ImageGetPitchU(&image), cw,
                    &out.u[size_t(r) * cw]);
        std::copy_n(RuxYuv420ImageGetStartPixelV(&image) + r * RuxYuv420ImageGetPitchV(&image), cw,
                    &out.v[size_t(r) * cw]);
    }
    return out;
}

// Our conversion of a whole picture, as I420 above.
I420 Ours(const char* code, const Bytes& src, int pitch, int w, int h, uint32_t rotation = 0)
{
    RuxTestAllocator allocator;
    RuxMediaFormat format;
    RuxMediaFormatConstructCStr(&format, code);
    RuxYuv420Image image;
    // A quarter turn swaps the sides of the result: 64x48 comes back as 48x64. A half turn keeps
    // them.
    const bool sideways = rotation == 90 || rotation == 270;
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and
    // cannot compile in a function that returns I420. The size is passed twice, as source and as
    // cut, with the cut at 0, 0, so the whole picture is converted.
    EXPECT_NE(RuxYuv420ImageConstructUsingMediaFormatEx(
                  &image, &format, src.data(), static_cast<uint32_t>(pitch), w, h, w, h, 0, 0, 100,
                  0, 0, rotation, allocator.get(), allocator.get()),
              nullptr)
        << code;
    RuxMediaFormatDestruct(&format);
    // The samples must be copied out before the image is destructed. The I420 owns its vectors and
    // outlives both the image and the allocator.
    const I420 out = VisibleOf(image, sideways ? h : w, sideways ? w : h);
    RuxYuv420ImageDestruct(&image);
    return out;
}

// The generator is taken by reference, so successive calls go on in one sequence and give
// different pictures. Each test seeds its own generator with a constant, so a failure repeats on
// the next run.
Bytes Random(std::mt19937& rng, size_t n)
{
    // The distribution works on int because the standard does not allow uint8_t as its result
    // type.
    std::uniform_int_distribution<int> value(0, 255);
    Bytes b(n);
    for (uint8_t& x : b) x = static_cast<uint8_t>(value(rng));
    return b;
}

// The length comes from a alone, so b must be at least as long; the callers pass planes of equal
// size. The subtraction is done in int, so 3 against 250 counts as 247 and does not wrap.
int MaxDifference(const Bytes& a, const Bytes& b)
{
    int most = 0;
    for (size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}

// One ffmpeg run writes the picture once per requested pixel format (and filter) into files.
class FfmpegPictures
{
public:
    struct Output
    {
        std::string pixFmt;
        std::string filter;  // empty: none
    };

    // All the work happens here: the command is built with one output per entry, run to its end,
    // and each file is read into memory. Later lookups touch only pictures_, in the order of
    // outputs.
    FfmpegPictures(int w, int h, const std::vector<Output>& outputs)
    {
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // creates.
        char dir[] = "/tmp/rux-testsrc2-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        std::string command =
            "ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
            std::to_string(h) + ":rate=1";
        for (size_t i = 0; i < outputs.size(); ++i)
        {
            // ffmpeg applies output options only to the next output file named, so the frame
            // limit, filter and pixel format are repeated for each one. Without the limit the
            // endless test source would keep the run going.
            command += " -frames:v 1";
            // testsrc2 rounds odd sizes down; a scale gives the odd size itself.
            std::string filter = outputs[i].filter;
            // The lowest bit of w | h is set when either side is odd, so both 641x481 and 640x481
            // take the scale. A filter given by the caller is kept as it is and gets no scale
            // added.
            if (filter.empty() && ((w | h) & 1))
                filter = "scale=" + std::to_string(w) + ":" + std::to_string(h);
            if (!filter.empty())
                command += " -vf " + filter;
            command += " -pix_fmt " + outputs[i].pixFmt + " -f rawvideo " + Path(i);
        }
        // system waits for ffmpeg to finish, so the files are complete when they are read below.
        // The text passes through a shell unquoted, so pixel formats and filters must have no
        // spaces or shell characters.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        for (size_t i = 0; i < outputs.size(); ++i) pictures_.push_back(Read(Path(i)));
    }
    ~FfmpegPictures() { std::system(("rm -rf " + dir_).c_str()); }

    const Bytes& operator[](size_t i) const { return pictures_[i]; }

private:
    std::string Path(size_t i) const { return dir_ + "/" + std::to_string(i) + ".raw"; }
    static Bytes Read(const std::string& path)
    {
        // A file that cannot be opened yields an empty vector, so pictures_ still has one entry
        // per output and the indices stay aligned.
        Bytes bytes;
        if (FILE* file = std::fopen(path.c_str(), "rb"))
        {
            uint8_t chunk[65536];
            size_t n;
            while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
                bytes.insert(bytes.end(), chunk, chunk + n);
            std::fclose(file);
        }
        return bytes;
    }

    std::string dir_;
    std::vector<Bytes> pictures_;
};

TEST(RuxYuv420ImageOutside, Packed422AndSemiPlanarMatchLibyuvExactly)
{
    std::mt19937 rng(10);
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{640, 481}})
    {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        // Packed 4:2:2 takes 2 bytes per pixel.
        const Bytes packed = Random(rng, size_t(2 * w) * h);
        // The Y plane is followed by rows of interleaved chroma pairs, 2 * cw bytes each. For
        // 640x481 that is 307840 + 640 * 241 = 462080 bytes.
        const Bytes semi = Random(rng, size_t(w) * h + size_t(2 * cw) * ch);
        const struct
        {
            const char* code;
            const Bytes* src;
        } cases[] = {{"YUYV", &packed}, {"UYVY", &packed}, {"NV12", &semi}, {"NV21", &semi}};
        for (const auto& c : cases)
        {
            I420 theirs(w, h);
            const std::string code = c.code;
            if (code == "YUYV")
                libyuv::YUY2ToI420(c.src->data(), 2 * w, theirs.y.data(), w, theirs.u.data(), cw,
                                   theirs.v.data(), cw, w, h);
            else if (code == "UYVY")
                libyuv::UYVYToI420(c.src->data(), 2 * w, theirs.y.data(), w, theirs.u.data(), cw,
                                   theirs.v.data(), cw, w, h);
            else if (code == "NV12")
                libyuv::NV12ToI420(c.src->data(), w, c.src->data() + size_t(w) * h, w,
                                   theirs.y.data(), w, theirs.u.data(), cw, theirs.v.data(), cw, w,
                                   h);
            else
                libyuv::NV21ToI420(c.src->data(), w, c.src->data() + size_t(w) * h, w,
                                   theirs.y.data(), w, theirs.u.data(), cw, theirs.v.data(), cw, w,
                                   h);
            // The pitch given to the converter is w for each layout, while libyuv gets 2 * w for
            // the packed ones: here the converter counts in pixels, libyuv in bytes.
            const I420 ours = Ours(c.code, *c.src, w, w, h);
            EXPECT_EQ(ours.y, theirs.y) << code << " " << w << "x" << h;
            // Away from an odd last chroma row, which the two fill differently.
            const size_t rows = size_t(h / 2) * cw;
            EXPECT_EQ(Bytes(ours.u.begin(), ours.u.begin() + rows),
                      Bytes(theirs.u.begin(), theirs.u.begin() + rows))
                << code << " " << w << "x" << h;
            EXPECT_EQ(Bytes(ours.v.begin(), ours.v.begin() + rows),
                      Bytes(theirs.v.begin(), theirs.v.begin() + rows))
                << code << " " << w << "x" << h;
        }
    }
}

TEST(RuxYuv420ImageOutside, RgbWithinTwoCodesOfLibyuv)
{
    std::mt19937 rng(11);
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{641, 481}})
    {
        const int cw = (w + 1) / 2;
        const Bytes bgra = Random(rng, size_t(4 * w) * h);
        I420 theirs(w, h);
        // libyuv's "ARGB" is the bytes B, G, R, A.
        libyuv::ARGBToI420(bgra.data(), 4 * w, theirs.y.data(), w, theirs.u.data(), cw,
                           theirs.v.data(), cw, w, h);
        const I420 ours = Ours("BGRA", bgra, w, w, h);
        // Unlike the 4:2:2 test, the chroma planes are compared whole here, including the odd last
        // row and column of 641x481.
        EXPECT_LE(MaxDifference(ours.y, theirs.y), 2) << w << "x" << h;
        EXPECT_LE(MaxDifference(ours.u, theirs.u), 2) << w << "x" << h;
        EXPECT_LE(MaxDifference(ours.v, theirs.v), 2) << w << "x" << h;
    }
}

TEST(RuxYuv420ImageOutside, QuarterTurnsOfI420MatchLibyuv)
{
    std::mt19937 rng(12);
    const int w = 64, h = 48;
    // Both sides are even, so the planes hold 3072, 768 and 768 bytes. U then starts at w * h =
    // 3072 and V at w * h * 5 / 4 = 3840.
    const Bytes src = Random(rng, size_t(w) * h * 3 / 2);
    for (const auto& [rotation, mode] :
         {std::pair{90u, libyuv::kRotate90}, std::pair{180u, libyuv::kRotate180},
          std::pair{270u, libyuv::kRotate270}})
    {
        const bool sideways = rotation != 180;
        I420 theirs(sideways ? h : w, sideways ? w : h);
        libyuv::I420Rotate(src.data(), w, src.data() + w * h, w / 2, src.data() + w * h * 5 / 4,
                           w / 2, theirs.y.data(), theirs.w, theirs.u.data(), theirs.w / 2,
                           theirs.v.data(), theirs.w / 2, w, h, mode);
        const I420 ours = Ours("I420", src, w, w, h, rotation);
        EXPECT_EQ(ours.y, theirs.y) << rotation;
        EXPECT_EQ(ours.u, theirs.u) << rotation;
        EXPECT_EQ(ours.v, theirs.v) << rotation;
    }
}
// A "*420" image assembled from three planes of different pitches (their borders differ), cut
// and turned by the general converter, against libyuv's copy or rotation of the same planes at the
// same origins, each with its own pitch. A plane without border ends right after its last row, so
// reading it with a longer pitch runs past its end (AddressSanitizer reports it).
TEST(RuxYuv420ImageOutside, SharedImageWithUnequalChromaPitchesMatchesLibyuv)
{
    const int W = 64, H = 48;
    const struct
    {
        const char* name;
        uint64_t uBorder, vBorder;
        // Size and origin of the cut as given to the converter. An origin of -1 asks for a centred
        // cut: (64 - 40) / 2 = 12 across and (48 - 30) / 2 = 9 down, which becomes 8 on the even
        // grid, as storedY expects.
        int32_t cw, ch, cx, cy;
        bool bottomUp;
        uint32_t rotation;
        // For a bottom-up picture cy counts from the top of the picture, which is the last stored
        // row. A cut of 30 rows at cy 8 in 48 rows therefore begins at stored row 48 - 8 - 30 =
        // 10.
        int x, storedY;  // the even origin, in stored rows
    } cases[] = {
        {"V pitch below U", 8, 0, 40, 30, 6, 10, false, 0, 6, 10},
        {"V pitch above U", 0, 8, 40, 30, 6, 10, false, 0, 6, 10},
        {"centred", 8, 0, 40, 30, -1, -1, false, 0, 12, 8},
        {"bottom-up", 0, 8, 40, 30, 6, 8, true, 0, 6, 10},
        {"quarter turn", 8, 0, 40, 30, 6, 10, false, 90, 6, 10},
        {"three quarter turns, bottom-up", 0, 8, 40, 30, 6, 8, true, 270, 6, 10},
    };
    std::mt19937 rng(61);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh allocator per case, so the block counts at the end of the loop belong to this
        // case alone.
        RuxTestAllocator allocator;
        RuxPlane y, u, v;
        ASSERT_NE(RuxPlaneConstruct(&y, W, H, 8, 4, allocator.get(), allocator.get()), nullptr);
        ASSERT_NE(
            RuxPlaneConstruct(&u, W / 2, H / 2, 8, c.uBorder, allocator.get(), allocator.get()),
            nullptr);
        ASSERT_NE(
            RuxPlaneConstruct(&v, W / 2, H / 2, 8, c.vBorder, allocator.get(), allocator.get()),
            nullptr);
        for (RuxPlane* plane : {&y, &u, &v})
        {
            // The whole buffer is filled, borders included, so a sample taken from a border or
            // with the wrong pitch will almost surely differ from the expected one.
            const Bytes noise = Random(rng, RuxPlaneGetBufSize(plane));
            std::copy(noise.begin(), noise.end(), RuxPlaneGetBuffer(plane));
        }
        RuxYuv420Image source;
        RuxYuv420ImageConstructFromPlanes(&source, &y, &u, &v);
        // The pitches are read back from the image, since they depend on the borders, and kept as
        // int because libyuv takes signed strides.
        const int yp = int(RuxYuv420ImageGetPitchY(&source)),
                  up = int(RuxYuv420ImageGetPitchU(&source)),
                  vp = int(RuxYuv420ImageGetPitchV(&source));
        // Guards the point of the test: with equal pitches, a mix-up of U and V pitches would go
        // unnoticed.
        ASSERT_NE(up, vp);

        const bool sideways = c.rotation == 90 || c.rotation == 270;
        I420 theirs(sideways ? c.ch : c.cw, sideways ? c.cw : c.ch);
        const uint8_t* sy = RuxYuv420ImageGetStartPixelY(&source) + c.storedY * yp + c.x;
        // Chroma has half the resolution both ways, so the luma origin 6, 10 becomes 3, 5. The
        // origins in the table must be even for these divisions to be exact.
        const uint8_t* su = RuxYuv420ImageGetStartPixelU(&source) + c.storedY / 2 * up + c.x / 2;
        const uint8_t* sv = RuxYuv420ImageGetStartPixelV(&source) + c.storedY / 2 * vp + c.x / 2;
        // A negative height tells libyuv to read the source from its last row upwards. The
        // pointers above still name the lowest stored row of the cut, and a rotation applies to
        // the picture after this flip.
        const int rows = c.bottomUp ? -c.ch : c.ch;
        const int tc = (theirs.w + 1) / 2;
        // The table holds only the rotations 0, 90 and 270, so in the second branch whatever is
        // not 90 is 270.
        if (c.rotation == 0)
            libyuv::I420Copy(sy, yp, su, up, sv, vp, theirs.y.data(), theirs.w, theirs.u.data(), tc,
                             theirs.v.data(), tc, c.cw, rows);
        else
            libyuv::I420Rotate(sy, yp, su, up, sv, vp, theirs.y.data(), theirs.w, theirs.u.data(),
                               tc, theirs.v.data(), tc, c.cw, rows,
                               c.rotation == 90 ? libyuv::kRotate90 : libyuv::kRotate270);

        RuxMediaFormat format;
        RuxMediaFormatConstructCStr(&format, "*420");
        RuxYuv420Image image;
        // With "*420" the source argument is a RuxYuv420Image, not pixel bytes. Bottom-up order is
        // marked by the negative source height alone; the size of the cut stays positive.
        ASSERT_NE(RuxYuv420ImageConstructUsingMediaFormatEx(
                      &image, &format, &source, W, W, c.bottomUp ? -H : H, c.cw, c.ch, c.cx, c.cy,
                      100, 0, 0, c.rotation, allocator.get(), allocator.get()),
                  nullptr);
        RuxMediaFormatDestruct(&format);
        const I420 ours = VisibleOf(image, theirs.w, theirs.h);
        EXPECT_EQ(ours.y, theirs.y);
        EXPECT_EQ(ours.u, theirs.u);
        EXPECT_EQ(ours.v, theirs.v);
        RuxYuv420ImageDestruct(&image);
        RuxYuv420ImageDestruct(&source);
        for (RuxPlane* plane : {&y, &u, &v}) RuxPlaneDestruct(plane);
        // These counts mean something only after both images and all three planes have been
        // destructed, so the checks must stay last.
        EXPECT_EQ(allocator.liveBlocks(), 0u);
        EXPECT_EQ(allocator.badFrees(), 0u);
    }
}

// Works as a cut of the first rows only for a plane without padding, as in I420, and rows must not
// exceed the plane's height.
Bytes Rows(const Bytes& plane, int width, int rows)
{
    return Bytes(plane.begin(), plane.begin() + size_t(width) * rows);
}

// libyuv's names count bytes from the last: its "ARGB" is B, G, R, A in memory.
typedef int (*LibyuvPacked)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int,
                            int);

TEST(RuxYuv420ImageOutside, EveryLayoutOfTestsrc2MatchesLibyuv)
{
    const struct
    {
        const char* code;
        const char* pixFmt;
        // Also the factor for libyuv's byte stride and for the expected file size; 3 or more marks
        // a layout as RGB when the sizes are chosen.
        int bytesPerPixel;  // 0: semi-planar or planar
        // Null for the layouts with separate planes, which take more source pointers than this
        // signature has and are dispatched by code instead. In libyuv's 24-bit names, RAW is R, G,
        // B in memory and RGB24 is B, G, R.
        LibyuvPacked libyuv;
        bool exact;
    } layouts[] = {
        {"BGRA", "bgra", 4, libyuv::ARGBToI420, false},
        {"RGBA", "rgba", 4, libyuv::ABGRToI420, false},
        {"ARGB", "argb", 4, libyuv::BGRAToI420, false},
        {"raw ", "rgb24", 3, libyuv::RAWToI420, false},
        {"24BG", "bgr24", 3, libyuv::RGB24ToI420, false},
        {"YUYV", "yuyv422", 2, libyuv::YUY2ToI420, true},
        {"UYVY", "uyvy422", 2, libyuv::UYVYToI420, true},
        {"NV12", "nv12", 0, nullptr, true},
        {"NV21", "nv21", 0, nullptr, true},
        {"I420", "yuv420p", 0, nullptr, true},
    };
    // 640x480 for every layout; odd sizes where ffmpeg's layout is the converter's: 641x481 for
    // RGB, 640x481 for 4:2:2 and NV12/NV21 (ffmpeg's odd-size yuv420p chroma is laid out apart).
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{641, 481}, std::pair{640, 481}})
    {
        std::vector<FfmpegPictures::Output> outputs;
        // Maps the position of an ffmpeg output back to its row in layouts, since skipped layouts
        // make the two indices differ.
        std::vector<size_t> chosen;
        for (size_t i = 0; i < std::size(layouts); ++i)
        {
            const bool rgb = layouts[i].bytesPerPixel >= 3;
            const bool i420 = std::string(layouts[i].code) == "I420";
            // This leaves all ten layouts at 640x480, the five RGB ones at 641x481, and YUYV,
            // UYVY, NV12 and NV21 at 640x481.
            if ((w == 641 && !rgb) || (w == 640 && h == 481 && (rgb || i420)))
                continue;
            outputs.push_back({layouts[i].pixFmt, ""});
            chosen.push_back(i);
        }
        const FfmpegPictures pictures(w, h, outputs);
        for (size_t k = 0; k < chosen.size(); ++k)
        {
            const auto& layout = layouts[chosen[k]];
            const Bytes& src = pictures[k];
            SCOPED_TRACE(testing::Message() << layout.code << " " << w << "x" << h);
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            const size_t expected = layout.bytesPerPixel ? size_t(layout.bytesPerPixel) * w * h
                                                         : size_t(w) * h + 2 * size_t(cw) * ch;
            // Fatal, because the conversions below read src by computed offsets and would run past
            // a short or empty picture. As an example, rgb24 at 641x481 must be 3 * 641 * 481 =
            // 924963 bytes.
            ASSERT_EQ(src.size(), expected);
            I420 theirs(w, h);
            const std::string code = layout.code;
            if (layout.libyuv)
                layout.libyuv(src.data(), layout.bytesPerPixel * w, theirs.y.data(), w,
                              theirs.u.data(), cw, theirs.v.data(), cw, w, h);
            else if (code == "NV12")
                libyuv::NV12ToI420(src.data(), w, src.data() + size_t(w) * h, 2 * cw,
                                   theirs.y.data(), w, theirs.u.data(), cw, theirs.v.data(), cw, w,
                                   h);
            else if (code == "NV21")
                libyuv::NV21ToI420(src.data(), w, src.data() + size_t(w) * h, 2 * cw,
                                   theirs.y.data(), w, theirs.u.data(), cw, theirs.v.data(), cw, w,
                                   h);
            else
                libyuv::I420Copy(src.data(), w, src.data() + size_t(w) * h, cw,
                                 src.data() + size_t(w) * h + size_t(cw) * ch, cw, theirs.y.data(),
                                 w, theirs.u.data(), cw, theirs.v.data(), cw, w, h);
            const I420 ours = Ours(layout.code, src, w, w, h);
            if (!layout.exact)
            {
                EXPECT_LE(MaxDifference(ours.y, theirs.y), 2);
                EXPECT_LE(MaxDifference(ours.u, theirs.u), 2);
                EXPECT_LE(MaxDifference(ours.v, theirs.v), 2);
                continue;
            }
            EXPECT_EQ(ours.y, theirs.y);
            // Away from an odd last chroma row, which the two fill differently.
            EXPECT_EQ(Rows(ours.u, cw, h / 2), Rows(theirs.u, cw, h / 2));
            EXPECT_EQ(Rows(ours.v, cw, h / 2), Rows(theirs.v, cw, h / 2));
        }
    }
}

TEST(RuxYuv420ImageOutside, QuarterTurnsOfI420EqualFfmpegsTranspose)
{
    const int w = 640, h = 480;
    // Picture 0 is the unturned source, and picture i + 1 is ffmpeg's result for rotations[i]. The
    // order of the two lists must agree: 90 is clockwise, 180 is a flip both ways, 270 is
    // counter-clockwise.
    const FfmpegPictures pictures(w, h,
                                  {{"yuv420p", ""},
                                   {"yuv420p", "transpose=clock"},
                                   {"yuv420p", "vflip,hflip"},
                                   {"yuv420p", "transpose=cclock"}});
    const uint32_t rotations[] = {90, 180, 270};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(rotations[i]);
        const I420 ours = Ours("I420", pictures[0], w, w, h, rotations[i]);
        // ffmpeg's raw yuv420p file is the Y, U and V planes one after another without padding at
        // this size, so our planes are joined in that order.
        Bytes joined = ours.y;
        joined.insert(joined.end(), ours.u.begin(), ours.u.end());
        joined.insert(joined.end(), ours.v.begin(), ours.v.end());
        // Vector equality also compares lengths, so a missing or short picture fails here too.
        EXPECT_TRUE(joined == pictures[i + 1]);
    }
}
}  // namespace
