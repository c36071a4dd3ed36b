// The scene renderers on the test server: which kind is chosen, construction that fails cleanly,
// PBO selection, the same drawing by both kinds, the matrix stack, jitter, deferred deletion, and
// the textures: sizes, cropping, unpack alignment, kind switches and the PBO's frame of latency.
// The suites ending in Gl14Test and Gl20Test run in CTest entries of their own with
// MESA_GL_VERSION_OVERRIDE 1.4 and 2.0.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "RuxLogCapture.h"
#include "RuxSceneShape.h"
#include "RuxSceneTesting.h"
#include "RuxSceneText.h"
#include "RuxSceneTexture.h"
#include "RuxSceneVideo.h"
#include "RuxTestAllocator.h"

namespace
{
// The three switches are the ones these tests vary; the rest stays as RuxSceneConfigConstruct
// leaves it. Config(true) permits both kinds, Config(false) leaves the 1.1 kind alone,
// Config(true, false) leaves the 2.0 kind alone, and Config(false, false) leaves nothing to build.
RuxSceneConfig Config(bool gl20, bool gl11 = true, bool pbo = false)
{
    RuxSceneConfig c;
    RuxSceneConfigConstruct(&c);
    RuxSceneConfigSetOpenGl20(&c, gl20);
    RuxSceneConfigSetOpenGl11(&c, gl11);
    RuxSceneConfigSetPbo(&c, pbo);
    return c;
}

// The rows are packed without padding, so a frame holds exactly width * height * 4 bytes. For 64
// by 48 that is 12288.
std::unique_ptr<RuxTestFrame> Rgba(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b,
                                   uint8_t a, RuxTime captureTime = 0)
{
    std::vector<uint8_t> bytes(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < bytes.size(); i += 4)
    {
        bytes[i] = r;
        bytes[i + 1] = g;
        bytes[i + 2] = b;
        bytes[i + 3] = a;
    }
    return RuxTestFrame::Bytes("RGBA", bytes, width, height, captureTime);
}

// A uniform YUV frame (luma y, chroma u and v).
std::unique_ptr<RuxTestFrame> Uniform(int32_t width, int32_t height, uint8_t y, uint8_t u,
                                      uint8_t v, RuxTime captureTime = 0)
{
    // With all four quadrants equal, the colour does not depend on the place, so tests that look
    // at texture sizes and names need not care about orientation.
    RuxTestQuadrantColours c = {{y, y, y, y}, {u, u, u, u}, {v, v, v, v}};
    return RuxTestQuadrants(width, height, c, captureTime);
}

class RuxOpenGlSceneTest : public RuxSceneTest
{
protected:
    // Runs after a failed ASSERT as well, which leaves a test body early with its scene still
    // built. The scene goes before the base fixture tears down what it was built on.
    void TearDown() override
    {
        DestroyScene();
        RuxSceneTest::TearDown();
    }
    // May be called more than once: sceneBuilt_ guards the destruction, so a test can end one
    // scene, build the next into the same scene_, and leave the last to TearDown. The view goes
    // first, while the scene still exists.
    void DestroyScene()
    {
        DestroyView();
        if (sceneBuilt_)
        {
            RuxSceneDestruct(&scene_);
            sceneBuilt_ = false;
        }
    }
    // A YUV picture of four quadrants filling the window, read back.
    void ExpectUpright(const RuxSceneConfig& config)
    {
        // Top left red, top right green, bottom left blue, bottom right white.
        const RuxTestQuadrantColours quadrants = {
            {82, 145, 41, 235}, {90, 54, 240, 128}, {240, 34, 110, 128}};
        // The arrays hold one plane each, so a colour is read down the columns: (82, 90, 240) is
        // red, (145, 54, 34) green, (41, 240, 110) blue and (235, 128, 128) white, in video range.
        auto picture = RuxTestQuadrants(128, 96, quadrants);
        ASSERT_TRUE(Build(&config));
        PixelView();
        RuxSceneVideo video;
        ASSERT_TRUE(RuxSceneVideoConstruct(&video, RuxMallocAllocatorGetDefault()));
        RuxSceneVideoSetRect(&video, 0, 0, 320, 240, 0);
        ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &video.item));
        ASSERT_TRUE(RuxSceneVideoAddFrame(&video, &picture->frame));
        Frame();
        const auto px = Read();
        const bool v2 = RuxOpenGlSceneIsV2_(scene_.impl);
        // At counts y from the bottom, so the picture's top row of quadrants is looked for at y
        // 180 of 240. A picture drawn upside down would swap red with blue and green with white.
        // Each point is the middle of its quadrant, clear of the edges where filtering mixes
        // neighbouring colours, and the tolerance of 8 leaves room for the conversion's rounding.
        EXPECT_TRUE(RuxTestNear({255, 0, 0}, At(px, 80, 180), 8)) << v2 << At(px, 80, 180);
        EXPECT_TRUE(RuxTestNear({0, 255, 0}, At(px, 240, 180), 8)) << v2 << At(px, 240, 180);
        EXPECT_TRUE(RuxTestNear({0, 0, 255}, At(px, 80, 60), 8)) << v2 << At(px, 80, 60);
        EXPECT_TRUE(RuxTestNear({255, 255, 255}, At(px, 240, 60), 8)) << v2 << At(px, 240, 60);
        // The video lives on this function's stack, so it leaves the group before it goes out of
        // scope.
        RuxSceneGroupRemove(&wall_, &video.item);
        DestroyScene();
        RuxSceneVideoDestruct(&video);
    }
    // The same picture of rectangles, a gradient, a text and textured shapes.
    std::vector<uint8_t> DrawMixed(const RuxSceneConfig& config)
    {
        // EXPECT rather than ASSERT throughout this method: a fatal assertion returns without a
        // value, which a function returning the pixels cannot do.
        EXPECT_TRUE(Build(&config));
        PixelView();
        RuxTestDrawItem shapes;
        shapes.draw = [](RuxScene* scene)
        {
            RuxSceneImpl* impl = RuxSceneGetImpl(scene);
            const RuxColor red = {220, 40, 30};
            RuxSceneImplSetColor(impl, &red, 255);
            RuxSceneImplDrawRect(impl, 10, 10, 60, 50);
            const RuxColor corners[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}};
            const uint8_t alphas[4] = {255, 255, 255, 255};
            RuxSceneImplDrawGradientRect(impl, corners, alphas, 70, 10, 150, 90);
        };
        RuxSceneText text;
        EXPECT_TRUE(RuxSceneTextConstruct(&text, RuxMallocAllocatorGetDefault()));
        RuxText run;
        const RuxColor white = {255, 255, 255};
        RuxTextConstruct(&run, "Scene", nullptr, &white, RuxMallocAllocatorGetDefault());
        RuxSceneTextAddText(&text, &run);
        RuxTextDestruct(&run);
        RuxSceneTextSetRect(&text, 10, 150, 150, 230, 0);
        // Both textured through RGBA pictures: the two kinds convert YUV differently (the shader's
        // constants, the converter's integer tables), by up to 3 per channel.
        RuxSceneVideo rgba, yuv;
        EXPECT_TRUE(RuxSceneVideoConstruct(&rgba, RuxMallocAllocatorGetDefault()));
        EXPECT_TRUE(RuxSceneVideoConstruct(&yuv, RuxMallocAllocatorGetDefault()));
        RuxSceneVideoSetRect(&rgba, 170, 10, 310, 110, 0);
        RuxSceneVideoSetRect(&yuv, 170, 130, 310, 230, 0);
        const double triangle[6] = {0, 0, 1, 0, 0.5, 1};
        RuxScenePolygon polygon;
        EXPECT_TRUE(
            RuxScenePolygonConstruct(&polygon, triangle, 3, RuxMallocAllocatorGetDefault()));
        RuxSceneVideoSetShape(&yuv, &polygon.shape);
        // Two different flat colours, so that mixing up the two textures would show. The second
        // frame is RGBA as well, although it goes to the item called yuv.
        auto f1 = Rgba(64, 64, 30, 200, 90, 255);
        auto f2 = Rgba(64, 64, 200, 120, 40, 255);
        RuxSceneVideoAddFrame(&rgba, &f1->frame);
        RuxSceneVideoAddFrame(&yuv, &f2->frame);
        for (RuxSceneItem* item : {&shapes.item, &text.item, &rgba.item, &yuv.item})
            EXPECT_TRUE(RuxSceneGroupAdd(&wall_, item));
        Frame();
        // The pixels are copied out before anything is taken apart, so the result outlives the
        // scene and can be compared with that of a second call.
        std::vector<uint8_t> picture = Read();
        for (RuxSceneItem* item : {&shapes.item, &text.item, &rgba.item, &yuv.item})
            RuxSceneGroupRemove(&wall_, item);
        DestroyScene();
        RuxSceneVideoDestruct(&rgba);
        RuxSceneVideoDestruct(&yuv);
        RuxScenePolygonDestruct(&polygon);
        RuxSceneTextDestruct(&text);
        return picture;
    }
};

// Adds nothing to its base; the tests in it expect a context below 2.0. Run without the override
// they would fail, since the test server's own context gets the 2.0 kind.
class RuxOpenGlSceneGl14Test : public RuxOpenGlSceneTest
{
};
class RuxOpenGlSceneGl20Test : public RuxOpenGlSceneTest
{
};

TEST_F(RuxOpenGlSceneTest, TheServersContextGetsTheTwoZeroRendererAndPbo)
{
    {
        // The capture starts before Build because the messages come during construction. The inner
        // block ends it, so the second scene's messages are counted by a capture of their own.
        LogCapture log("info");
        ASSERT_TRUE(Build());
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Using OpenGL 2.0 Scene Renderer"));
        EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "PBO disabled"));  // not asked for
        EXPECT_TRUE(RuxOpenGlSceneIsV2_(scene_.impl));
    }
    DestroyScene();
    LogCapture log("info");
    const RuxSceneConfig pbo = Config(true, true, true);
    ASSERT_TRUE(Build(&pbo));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "PBO enabled"));
}

TEST_F(RuxOpenGlSceneGl14Test, AFourteenContextGetsTheOneOneRenderer)
{
    LogCapture log("info");
    ASSERT_TRUE(Build());
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Using OpenGL 1.1 Scene Renderer"));
    EXPECT_EQ(0u, log.CountContaining(RUX_LOG_INFO, "2.0 Scene Renderer"));
    EXPECT_FALSE(RuxOpenGlSceneIsV2_(scene_.impl));
    DestroyScene();
    // With the 1.1 kind forbidden, a 1.4 context has no kind left to fall back on, so Build has to
    // fail rather than pick one that was not permitted.
    const RuxSceneConfig only20 = Config(true, false);
    EXPECT_FALSE(Build(&only20));
}

TEST_F(RuxOpenGlSceneGl20Test, PboAskedForOnATwoZeroContextIsDisabled)
{
    LogCapture log("info");
    const RuxSceneConfig pbo = Config(true, true, true);
    ASSERT_TRUE(Build(&pbo));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "Using OpenGL 2.0 Scene Renderer"));
    EXPECT_EQ(1u, log.Count(RUX_LOG_INFO, "PBO disabled"));
    // Checks the flag itself besides the message, so that the log and the state cannot drift apart
    // unnoticed. The 2.0 kind must still be chosen: a missing PBO costs the PBO alone.
    EXPECT_FALSE(scene_.impl->usePbo);
}

TEST_F(RuxOpenGlSceneTest, ConstructionThatFailsLeavesNothingAllocated)
{
    RuxTestAllocator heap;
    // With neither kind permitted the failure comes from the configuration and not from memory,
    // and it must give back whatever was allocated up to then.
    const RuxSceneConfig neither = Config(false, false);
    EXPECT_FALSE(Build(&neither, heap.get()));
    EXPECT_EQ(0u, heap.liveBlocks());
    // Every allocation of a successful construction, refused in turn.
    const RuxSceneConfig both = Config(true);
    // n rises by one each round, so the refusal moves one allocation further into construction.
    // The first n that construction survives ends the loop; 16 is just the cap.
    for (long n = 0; n < 16; ++n)
    {
        heap.failAfter(n);
        const bool built = Build(&both, heap.get());
        // Lifts the refusal before the checks and the destruction, so that neither runs under a
        // failing allocator.
        heap.failAfter(-1);
        if (built)
        {
            // Destroyed here and not left to TearDown: heap is a local of this test and would be
            // gone by then. Clearing sceneBuilt_ keeps TearDown from destructing the scene a
            // second time.
            RuxSceneDestruct(&scene_);
            sceneBuilt_ = false;
            EXPECT_EQ(0u, heap.liveBlocks());
            break;
        }
        EXPECT_EQ(0u, heap.liveBlocks()) << "after refusing allocation " << n;
    }
    EXPECT_EQ(0u, heap.badFrees());
}

TEST_F(RuxOpenGlSceneTest, BothKindsDrawTheSamePicture)
{
    const std::vector<uint8_t> v2 = DrawMixed(Config(true));
    const std::vector<uint8_t> v1 = DrawMixed(Config(false));
    ASSERT_EQ(v2.size(), v1.size());
    ASSERT_FALSE(v2.empty());
    size_t differing = 0, lit = 0;
    for (size_t i = 0; i < v2.size(); i += 4)
    {
        // The pixels read back are in the order blue, green, red, alpha, hence the indices running
        // down from i + 2.
        const RuxTestRgb a = {v2[i + 2], v2[i + 1], v2[i]};
        const RuxTestRgb b = {v1[i + 2], v1[i + 1], v1[i]};
        lit += (a.r + a.g + a.b) > 0;
        // The count goes up for mismatches alone, and the first five are reported, so a wholly
        // wrong picture does not flood the log. Byte offset 1284 is pixel 321, which in a window
        // 320 wide prints as 1, 1.
        if (!RuxTestNear(a, b, 2) && ++differing <= 5)
            ADD_FAILURE() << "pixel " << i / 4 % width_ << ", " << i / 4 / width_ << ": " << a
                          << " vs " << b;
    }
    EXPECT_EQ(0u, differing);
    // A quarter of 320 by 240 is 19200 pixels. The rectangle gives about 2000, the gradient 6400,
    // the rectangular picture 14000 and the triangle 7000, so the text is not needed to pass, but
    // the rectangular picture is.
    EXPECT_GT(lit, size_t(width_) * height_ / 4);  // the picture is not empty
    // And what both drew is what was asked for.
    const RuxTestRgb red = {220, 40, 30};
    // The buffer starts with the top row while the drawing counts from the bottom, so y 30 is row
    // 240 - 1 - 30 = 209. The point 30, 30 lies inside the plain rectangle, which spans 10..60 by
    // 10..50.
    RuxTestRgb got = {v2[((height_ - 1 - 30) * width_ + 30) * 4 + 2],
                      v2[((height_ - 1 - 30) * width_ + 30) * 4 + 1],
                      v2[((height_ - 1 - 30) * width_ + 30) * 4]};
    EXPECT_TRUE(RuxTestNear(red, got, 1)) << got;
    // The point 240, 60 lies inside the first picture, 170..310 by 10..110. Checking against the
    // colours asked for catches a mistake that both kinds share, which comparing them with each
    // other cannot.
    got = {v2[((height_ - 1 - 60) * width_ + 240) * 4 + 2],
           v2[((height_ - 1 - 60) * width_ + 240) * 4 + 1],
           v2[((height_ - 1 - 60) * width_ + 240) * 4]};
    EXPECT_TRUE(RuxTestNear({30, 200, 90}, got, 1)) << got;
}

TEST_F(RuxOpenGlSceneTest, BothKindsShowAYuvPictureUprightInItsOwnColours)
{
    ExpectUpright(Config(true));
    ExpectUpright(Config(false));
}

TEST_F(RuxOpenGlSceneGl14Test, APowerOfTwoTextureShowsThePictureUprightInItsOwnColours)
{
    // The picture has 96 rows, which round up to a texture 128 high. Drawing has to crop the
    // padding, or the quadrants would be squeezed out of their places.
    ExpectUpright(Config(true));  // the 1.1 kind, the only one this context allows
}

TEST_F(RuxOpenGlSceneTest, ThirtyOneNestedPushesDrawWhereTheyLead)
{
    for (bool gl20 : {true, false})
    {
        const RuxSceneConfig config = Config(gl20);
        ASSERT_TRUE(Build(&config));
        // Straight under the root, without a camera: the frame's matrix and 31 pushes fill the
        // 32 entries of either kind's stack.
        RuxSceneSetOrthographic(&scene_, true, width_, height_, -10, 10);
        RuxTestDrawItem deep;
        deep.draw = [](RuxScene* scene)
        {
            RuxSceneImpl* impl = RuxSceneGetImpl(scene);
            // Each translation builds on the one before: 31 steps of (2, 1) add up to (62, 31),
            // which carries the rectangle's corner from (10, 10) to (72, 41).
            for (int i = 0; i < 31; ++i)
            {
                RuxSceneImplPushMatrix(impl);
                RuxSceneImplTranslate(impl, 2, 1, 0);
            }
            const RuxColor green = {0, 255, 0};
            RuxSceneImplSetColor(impl, &green, 255);
            RuxSceneImplDrawRect(impl, 10, 10, 20, 20);  // lands at 72..82, 41..51
            for (int i = 0; i < 31; ++i) RuxSceneImplPopMatrix(impl);
            const RuxColor blue = {0, 0, 255};
            RuxSceneImplSetColor(impl, &blue, 255);
            RuxSceneImplDrawRect(impl, 10, 10, 20, 20);  // and the pops lead back
        };
        ASSERT_TRUE(RuxSceneAddItem(&scene_, &deep.item));
        Frame();
        const auto px = Read();
        // The root's origin is the window's centre.
        EXPECT_TRUE(RuxTestNear({0, 255, 0}, At(px, 160 + 77, 120 + 46), 0)) << gl20;
        // Two pixels left of the green rectangle. If one of the 31 translations were lost, the
        // rectangle would start at 70 and cover this point.
        EXPECT_TRUE(RuxTestNear({0, 0, 0}, At(px, 160 + 70, 120 + 46), 0)) << gl20;
        EXPECT_TRUE(RuxTestNear({0, 0, 255}, At(px, 160 + 15, 120 + 15), 0)) << gl20;
        RuxSceneRemoveItem(&scene_, &deep.item);
        DestroyScene();
    }
}

TEST_F(RuxOpenGlSceneTest, PushesBeyondTheStackAreNotWrittenPastIt)
{
    for (bool gl20 : {true, false})
    {
        const RuxSceneConfig config = Config(gl20);
        ASSERT_TRUE(Build(&config));
        RuxSceneSetOrthographic(&scene_, true, width_, height_, -10, 10);
        RuxTestDrawItem deep;
        deep.draw = [](RuxScene* scene)
        {
            RuxSceneImpl* impl = RuxSceneGetImpl(scene);
            // The frame's matrix and 31 pushes already fill the 32 entries, so the last nine
            // pushes find the stack full. The 40 pops must still balance them: the blue rectangle
            // shows in its place only if the frame's matrix is current again afterwards.
            for (int i = 0; i < 40; ++i) RuxSceneImplPushMatrix(impl);
            for (int i = 0; i < 40; ++i) RuxSceneImplPopMatrix(impl);
            const RuxColor blue = {0, 0, 255};
            RuxSceneImplSetColor(impl, &blue, 255);
            RuxSceneImplDrawRect(impl, 10, 10, 20, 20);
        };
        ASSERT_TRUE(RuxSceneAddItem(&scene_, &deep.item));
        Frame();
        EXPECT_TRUE(RuxTestNear({0, 0, 255}, At(Read(), 160 + 15, 120 + 15), 0)) << gl20;
        RuxSceneRemoveItem(&scene_, &deep.item);
        DestroyScene();
    }
}

TEST_F(RuxOpenGlSceneTest, JitterOfZeroRestoresTheOffsetAndTheProjection)
{
    for (bool gl20 : {true, false})
    {
        const RuxSceneConfig config = Config(gl20);
        ASSERT_TRUE(Build(&config));
        PixelView();
        RuxTestDrawItem probe;
        // The expectations sit in a callback that runs while Frame draws. If the item were never
        // drawn they would be skipped in silence, so the flag is checked afterwards.
        bool checked = false;
        probe.draw = [&](RuxScene* scene)
        {
            RuxSceneImpl* impl = RuxSceneGetImpl(scene);
            float before[16], moved[16], after[16];
            // Read inside the callback, because the GL queries need the context that is current
            // during drawing.
            glGetFloatv(GL_PROJECTION_MATRIX, before);
            RuxSceneImplSetJitter(impl, 0.375, 0.25);
            glGetFloatv(GL_PROJECTION_MATRIX, moved);
            // The two kinds keep the jitter in different places: the 2.0 kind in a uniform of its
            // program, the 1.1 kind in the fixed projection matrix. Each branch looks where its
            // kind puts it.
            if (gl20)
            {
                GLfloat offset[2];
                const GLuint program = RuxOpenGlSceneV2GetSolidProgram_(impl);
                const GLint at = RuxOpenGlSceneV2GetJitterLocation_(impl);
                glGetUniformfv(program, at, offset);
                // Jitter is given in pixels, and clip space is 2 units wide across 320 pixels, so
                // 0.375 pixels become 2 * 0.375 / 320 = 0.00234375. The height of 240 does the
                // same for y.
                EXPECT_FLOAT_EQ(2 * 0.375f / 320, offset[0]);
                EXPECT_FLOAT_EQ(2 * 0.25f / 240, offset[1]);
                RuxSceneImplSetJitter(impl, 0, 0);
                glGetUniformfv(program, at, offset);
                EXPECT_EQ(0.0f, offset[0]);
                EXPECT_EQ(0.0f, offset[1]);
            }
            else
            {
                // GL matrices are stored by columns, so entry 12 is the shift along x.
                EXPECT_NE(before[12], moved[12]);
                RuxSceneImplSetJitter(impl, 0, 0);
                glGetFloatv(GL_PROJECTION_MATRIX, after);
                for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(before[i], after[i]) << i;
                GLint mode = 0;
                // Changing the projection means switching the matrix mode. Were it not switched
                // back, the transforms of the items drawn next would land in the projection.
                glGetIntegerv(GL_MATRIX_MODE, &mode);
                EXPECT_EQ(GL_MODELVIEW, mode);
            }
            checked = true;
        };
        ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &probe.item));
        Frame();
        EXPECT_TRUE(checked);
        RuxSceneGroupRemove(&wall_, &probe.item);
        DestroyScene();
    }
}

// A leaf that uploads one picture into its texture at its first drawing.
struct TextureHolder
{
    RuxTestDrawItem item;
    RuxSceneTexture texture;
    // Set by the test before the first frame and cleared once run, so later frames leave the
    // texture alone. An empty load afterwards also proves that the item was drawn.
    std::function<void(RuxSceneImpl*, RuxSceneTexture*)> load;
    TextureHolder()
    {
        RuxSceneTextureConstruct(&texture, RuxMallocAllocatorGetDefault());
        // The callback keeps a pointer to this holder, so a holder must stay where it was
        // constructed: a copy would load into the original's texture.
        item.draw = [this](RuxScene* scene)
        {
            if (load)
                load(RuxSceneGetImpl(scene), &texture);
            load = nullptr;
        };
    }
    ~TextureHolder() { RuxSceneTextureDestruct(&texture); }
};

// For use between frames: glIsTexture needs a current context, so the scene's is borrowed for the
// call and released again. A name counts as a texture once it has been bound, not from its
// generation on.
bool IsTexture(RuxScene* scene, GLuint name)
{
    RuxOpenGlContext* context = RuxOpenGlSceneGetContext(RuxSceneGetImpl(scene));
    RuxOpenGlContextMakeCurrent(context);
    const bool is = glIsTexture(name) == GL_TRUE;
    RuxOpenGlContextReleaseCurrent(context);
    return is;
}

TEST_F(RuxOpenGlSceneTest, ATextureReleasedOnAnotherThreadIsDeletedByTheNextFrame)
{
    ASSERT_TRUE(Build());
    TextureHolder holder;
    auto frame = Uniform(64, 64, 100, 128, 128);
    holder.load = [&](RuxSceneImpl* impl, RuxSceneTexture* t)
    { RuxSceneImplLoadYuvTexture(impl, t, frame->image()); };
    ASSERT_TRUE(RuxSceneAddItem(&scene_, &holder.item.item));
    Frame();
    ASSERT_EQ(3u, holder.texture.textureCount);
    // Copied before the release, which resets the count; the test still needs the names to ask GL
    // about them.
    const GLuint names[3] = {holder.texture.textures[0], holder.texture.textures[1],
                             holder.texture.textures[2]};
    // The new thread has no current GL context, so the release cannot delete the textures there
    // and has to leave them to the scene. Joining at once puts the release before the checks that
    // follow.
    std::thread([&] { RuxSceneTextureRelease(&holder.texture, scene_.impl); }).join();
    EXPECT_EQ(0u, holder.texture.textureCount);
    for (GLuint n : names) EXPECT_TRUE(IsTexture(&scene_, n)) << n;
    // load was cleared by the first frame, so this one creates no textures that might take over
    // the freed names and hide the deletion.
    Frame();
    for (GLuint n : names) EXPECT_FALSE(IsTexture(&scene_, n)) << n;
    RuxSceneRemoveItem(&scene_, &holder.item.item);
}

TEST_F(RuxOpenGlSceneTest, TexturesFromTwoZeroOnAreThePitchByTheHeight)
{
    ASSERT_TRUE(Build());
    TextureHolder holder;
    auto frame = Uniform(640, 360, 100, 128, 128);
    holder.load = [&](RuxSceneImpl* impl, RuxSceneTexture* t)
    {
        RuxSceneImplLoadYuvTexture(impl, t, frame->image());
        GLint w = 0, h = 0;
        glBindTexture(GL_TEXTURE_2D, t->textures[0]);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        // The texture is as wide as a row in memory, padding included, so a plane can be uploaded
        // whole. The visible 640 is kept apart in imageWidth for cropping.
        EXPECT_EQ(GLint(RuxYuv420ImageGetPitchY(frame->image())), w);
        EXPECT_EQ(360, h);
    };
    ASSERT_TRUE(RuxSceneAddItem(&scene_, &holder.item.item));
    Frame();
    EXPECT_EQ(RuxYuv420ImageGetPitchY(frame->image()), holder.texture.textureWidth);
    EXPECT_EQ(360u, holder.texture.textureHeight);
    EXPECT_EQ(640u, holder.texture.imageWidth);
    RuxSceneRemoveItem(&scene_, &holder.item.item);
}

TEST_F(RuxOpenGlSceneGl14Test, TexturesBelowTwoZeroArePowersOfTwo)
{
    ASSERT_TRUE(Build());
    TextureHolder holder;
    auto frame = Uniform(640, 360, 100, 128, 128);
    holder.load = [&](RuxSceneImpl* impl, RuxSceneTexture* t)
    {
        RuxSceneImplLoadYuvTexture(impl, t, frame->image());
        GLint w = 0, h = 0;
        glBindTexture(GL_TEXTURE_2D, t->textures[0]);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
        // 640 rounds up to 1024 and 360 to 512. The sizes are asked of GL here and of the
        // texture's fields after the frame, since cropping goes wrong if the two disagree.
        EXPECT_EQ(1024, w);
        EXPECT_EQ(512, h);
    };
    ASSERT_TRUE(RuxSceneAddItem(&scene_, &holder.item.item));
    Frame();
    EXPECT_EQ(1024u, holder.texture.textureWidth);
    EXPECT_EQ(512u, holder.texture.textureHeight);
    EXPECT_EQ(RUX_SCENE_TEXTURE_RGBA_FROM_YUV, holder.texture.kind);
    RuxSceneRemoveItem(&scene_, &holder.item.item);
}

TEST_F(RuxOpenGlSceneTest, AnUnalignedWidthIsUploadedByteByByte)
{
    ASSERT_TRUE(Build());
    TextureHolder holder;
    holder.load = [&](RuxSceneImpl* impl, RuxSceneTexture* t)
    {
        bool formatChanged, sizeChanged;
        // Rows of 6 bytes are the point: under GL's default alignment of 4 each row would be taken
        // as 8 bytes, so the second would start at byte 8 and the last would end at 30, beyond the
        // 24 given. A failed ASSERT in here leaves the callback, not the test.
        ASSERT_TRUE(RuxOpenGlScenePrepareTexture(impl, t, RUX_SCENE_TEXTURE_YUV, 6, 4, 6,
                                                 &formatChanged, &sizeChanged));
        uint8_t rows[24];
        for (int i = 0; i < 24; ++i) rows[i] = uint8_t(i * 10);
        LoadTex_(impl, t, 0, formatChanged, sizeChanged, 6, 4, false, rows, sizeof rows);
        GLint alignment = 0;
        // The upload has to put the alignment back to GL's default of 4, because it is context
        // state that later uploads share.
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
        EXPECT_EQ(4, alignment);
        uint8_t back[24] = {};
        // Reading back has the same trap the other way round: with a pack alignment of 4, GL would
        // write past the 24 bytes of back. This reads the bound texture, so it relies on LoadTex_
        // leaving its own bound.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, back);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        for (int i = 0; i < 24; ++i) EXPECT_EQ(rows[i], back[i]) << i;
    };
    ASSERT_TRUE(RuxSceneAddItem(&scene_, &holder.item.item));
    Frame();
    RuxSceneTextureRelease(&holder.texture, scene_.impl);
    RuxSceneRemoveItem(&scene_, &holder.item.item);
}

TEST_F(RuxOpenGlSceneTest, SwitchingBetweenYuvAndRgbaRespecifiesAndKeepsTheNames)
{
    ASSERT_TRUE(Build());
    TextureHolder holder;
    auto yuv = Uniform(64, 64, 100, 128, 128);
    auto rgba = Rgba(32, 16, 1, 2, 3, 255);
    GLuint names[3] = {};
    holder.load = [&](RuxSceneImpl* impl, RuxSceneTexture* t)
    {
        auto format = [&](GLuint name)
        {
            GLint f = 0;
            // Leaves the texture bound, which the width query further down depends on.
            glBindTexture(GL_TEXTURE_2D, name);
            glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &f);
            return f;
        };
        RuxSceneImplLoadYuvTexture(impl, t, yuv->image());
        ASSERT_EQ(3u, t->textureCount);
        std::copy(t->textures, t->textures + 3, names);
        EXPECT_EQ(GL_LUMINANCE, format(names[0]));
        RuxSceneImplLoadRgbaTexture(impl, t, &rgba->frame);
        EXPECT_EQ(RUX_SCENE_TEXTURE_RGBA, t->kind);
        // An RGBA picture needs one texture, yet all three names are kept, so switching back to
        // YUV reuses them instead of generating new ones.
        EXPECT_EQ(3u, t->textureCount);
        EXPECT_TRUE(std::equal(names, names + 3, t->textures));
        EXPECT_EQ(GL_RGBA, format(names[0]));
        GLint w = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
        EXPECT_EQ(32, w);
        RuxSceneImplLoadYuvTexture(impl, t, yuv->image());
        EXPECT_TRUE(std::equal(names, names + 3, t->textures));
        EXPECT_EQ(GL_LUMINANCE, format(names[0]));
    };
    ASSERT_TRUE(RuxSceneAddItem(&scene_, &holder.item.item));
    Frame();
    RuxSceneTextureRelease(&holder.texture, scene_.impl);
    RuxSceneRemoveItem(&scene_, &holder.item.item);
}

TEST_F(RuxOpenGlSceneTest, AnRgbaFrameShorterThanItsPictureIsNotUploaded)
{
    ASSERT_TRUE(Build());
    TextureHolder holder;
    // 64 * 64 * 4 is 16384 bytes, and this is one fewer: the smallest shortfall, which an upload
    // of the whole picture would read past.
    std::vector<uint8_t> bytes(64 * 64 * 4 - 1, 200);
    auto shortFrame = RuxTestFrame::Bytes("RGBA", bytes, 64, 64, 0);
    auto yuv = Uniform(64, 64, 100, 128, 128);
    holder.load = [&](RuxSceneImpl* impl, RuxSceneTexture* t)
    {
        RuxSceneImplLoadRgbaTexture(impl, t, &shortFrame->frame);
        // The frame is turned down before the texture changes at all: no kind is set and no names
        // are generated.
        EXPECT_EQ(RUX_SCENE_TEXTURE_NONE, t->kind);
        EXPECT_EQ(0u, t->textureCount);
        RuxSceneImplLoadRgbaTexture(impl, t, &yuv->frame);  // not RGBA at all
        EXPECT_EQ(0u, t->textureCount);
    };
    ASSERT_TRUE(RuxSceneAddItem(&scene_, &holder.item.item));
    Frame();
    EXPECT_FALSE(holder.load);
    RuxSceneRemoveItem(&scene_, &holder.item.item);
}

TEST_F(RuxOpenGlSceneGl14Test, TextThroughDisplayListsInFourPasses)
{
    ASSERT_TRUE(Build());
    PixelView();
    RuxSceneText text;
    ASSERT_TRUE(RuxSceneTextConstruct(&text, RuxMallocAllocatorGetDefault()));
    RuxText run;
    const RuxColor white = {255, 255, 255};
    RuxTextConstruct(&run, "IIII", nullptr, &white, RuxMallocAllocatorGetDefault());
    RuxSceneTextAddText(&text, &run);
    RuxTextDestruct(&run);
    RuxSceneTextSetRect(&text, 20, 40, 300, 200, 0);
    ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &text.item));
    Frame();
    RuxOpenGlFont* font =
        RuxOpenGlSceneGetFont(scene_.impl, RuxTextGetFont(RuxVectorAt(&text.texts, 0)));
    ASSERT_NE(nullptr, font);
    EXPECT_TRUE(font->displayListMode);
    const auto px = Read();
    int brightest = 0, lit = 0, leftmost = 320, rightmost = -1;
    for (int y = 40; y < 200; ++y)
        for (int x = 20; x < 300; ++x)
        {
            const int g = At(px, x, y).g;
            brightest = std::max(brightest, g);
            // One pass alone reaches 63, so a pixel above 100 has been covered by several passes.
            // Should no pixel qualify, the starting values of leftmost and rightmost give a
            // negative width and the last check fails.
            if (g > 100)
            {
                ++lit;
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
        }
    // Each pass blends white at 63/255 over what is there, leaving 192/255 of the remaining
    // darkness. After four passes that is about 0.321, so the brightest pixel is near 255 * 0.679
    // = 173, and not 4 * 63 = 252 as if the passes simply added up.
    EXPECT_NEAR(255 * (1 - std::pow(1 - 63 / 255.0, 4)), brightest, 4);
    EXPECT_GT(lit, 100);
    // Four stems along the line, not one upon another: as wide as the layout's text.
    RuxSceneTextLayout l;
    ASSERT_TRUE(RuxSceneTextGetLayout(&text, &l));
    EXPECT_NEAR(l.right - l.left - 2 * 16, rightmost - leftmost + 1, 6);
    RuxSceneGroupRemove(&wall_, &text.item);
    RuxSceneTextDestruct(&text);
}

TEST_F(RuxOpenGlSceneTest, WithPboTheFirstPictureShowsAtOnceAndLaterOnesAFrameLate)
{
    const RuxSceneConfig pbo = Config(true, true, true);
    ASSERT_TRUE(Build(&pbo));
    // Without PBO there would be no latency to observe, so the test stops here rather than fail on
    // the colours below.
    ASSERT_TRUE(scene_.impl->usePbo);
    PixelView();
    RuxSceneVideo video;
    ASSERT_TRUE(RuxSceneVideoConstruct(&video, RuxMallocAllocatorGetDefault()));
    RuxSceneVideoSetRect(&video, 0, 0, 320, 240, 0);
    ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &video.item));
    const RuxTestRgb colours[3] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}};
    std::vector<RuxTestRgb> shown;
    // Capture times a millisecond apart: the video buffer holds back a picture that comes
    // earlier than the render pace, and on a busy machine a slow first frame makes the real
    // capture times look early.
    const RuxTime start = RuxTimeGetCurrentMonotonicTime();
    for (int i = 0; i < 3; ++i)
    {
        const RuxTestRgb& c = colours[i];
        auto f = Rgba(64, 48, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255,
                      start + RuxTimeFromMilliseconds(i));
        RuxSceneVideoAddFrame(&video, &f->frame);
        Frame();
        // Read after every frame, since the test is about which picture each frame shows.
        shown.push_back(At(Read(), 160, 120));
    }
    // The frames show red, red, green: the first picture has no predecessor to stand in for it and
    // appears at once, and from then on a frame shows the picture added before its own. Blue,
    // added last, would need a fourth frame.
    EXPECT_TRUE(RuxTestNear(colours[0], shown[0], 1)) << shown[0];
    EXPECT_TRUE(RuxTestNear(colours[0], shown[1], 1)) << shown[1];
    EXPECT_TRUE(RuxTestNear(colours[1], shown[2], 1)) << shown[2];
    RuxSceneGroupRemove(&wall_, &video.item);
    Frame();
    RuxSceneVideoDestruct(&video);
}
}  // namespace
