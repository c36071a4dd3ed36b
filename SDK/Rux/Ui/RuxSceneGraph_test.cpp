// The scene graph without looking at pixels: item ids, groups, projection extents and picking
// through cameras, with nearest-wins, invisible and unpickable items, box borders and the bounded
// pick path.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "RuxSceneTesting.h"
#include "RuxSceneText.h"
#include "RuxSceneVideo.h"

namespace
{
class RuxSceneGraphTest : public RuxSceneTest
{
protected:
    void SetUp() override
    {
        RuxSceneTest::SetUp();
        ASSERT_TRUE(Build());
    }
    void TearDown() override
    {
        DestroyView();
        if (sceneBuilt_)
        {
            RuxSceneDestruct(&scene_);
            sceneBuilt_ = false;
        }
        for (auto& g : groups_) RuxSceneGroupDestruct(&g);
        RuxSceneTest::TearDown();
    }
    RuxSceneGroup* NewGroup()
    {
        groups_.emplace_back();
        EXPECT_TRUE(RuxSceneGroupConstruct(&groups_.back(), RuxMallocAllocatorGetDefault()));
        return &groups_.back();
    }
    std::deque<RuxSceneGroup> groups_;
};

TEST_F(RuxSceneGraphTest, IdsGrowByOneAndGroupsKeepOneEntryPerId)
{
    RuxTestLeaf a, b, c;
    EXPECT_EQ(RuxSceneItemGetId(&a.item) + 1, RuxSceneItemGetId(&b.item));
    EXPECT_EQ(RuxSceneItemGetId(&b.item) + 1, RuxSceneItemGetId(&c.item));
    RuxSceneGroup* g = NewGroup();
    EXPECT_EQ(RuxSceneItemGetId(&c.item) + 1, RuxSceneItemGetId(&g->item));

    EXPECT_TRUE(RuxSceneGroupAdd(g, &a.item));
    EXPECT_FALSE(RuxSceneGroupAdd(g, &a.item));
    EXPECT_EQ(1u, RuxListSize(&g->children));

    // An impostor with a's id: neither added nor able to remove a.
    RuxTestLeaf impostor;
    impostor.item.id = a.item.id;
    EXPECT_FALSE(RuxSceneGroupAdd(g, &impostor.item));
    RuxSceneGroupRemove(g, &impostor.item);
    EXPECT_EQ(1u, RuxListSize(&g->children));
    RuxSceneGroupRemove(g, &b.item);  // never added
    EXPECT_EQ(1u, RuxListSize(&g->children));

    EXPECT_TRUE(RuxSceneGroupAdd(g, &b.item));
    RuxSceneGroupRemove(g, &a.item);
    ASSERT_EQ(1u, RuxListSize(&g->children));
    EXPECT_EQ(&b.item, *RuxListIteratorValue(RuxListBegin(&g->children)));
    EXPECT_TRUE(RuxSceneGroupAdd(g, &a.item));  // the id's entry was really given up
    RuxSceneGroupRemove(g, &a.item);
    RuxSceneGroupRemove(g, &b.item);
    EXPECT_EQ(0u, RuxListSize(&g->children));
}

TEST_F(RuxSceneGraphTest, ProjectionExtents)
{
    struct Case
    {
        uint32_t w, h;
        double viewW, viewH;
        bool fit;
        double halfW, halfH;
    } cases[] = {
        {320, 240, 320, 240, true, 160, 120},   // one unit per pixel
        {320, 240, 320, 240, false, 160, 120},  // equal aspect: both fixed
        {400, 100, 2, 2, true, 4, 1},           // wider window, fit: height fixed, width grows
        {400, 100, 2, 2, false, 1, 0.25},       // wider window, fill: width fixed, height cropped
        {100, 400, 2, 2, true, 1, 4},           // taller window, fit: width fixed
        {100, 400, 2, 2, false, 0.25, 1},       // taller window, fill: height fixed
    };
    for (const Case& c : cases)
    {
        double hw, hh;
        RuxSceneComputeExtents_(c.w, c.h, c.viewW, c.viewH, c.fit, &hw, &hh);
        EXPECT_DOUBLE_EQ(c.halfW, hw) << c.w << "x" << c.h << " fit " << c.fit;
        EXPECT_DOUBLE_EQ(c.halfH, hh) << c.w << "x" << c.h << " fit " << c.fit;
    }
}

TEST_F(RuxSceneGraphTest, PickingAnEmptySceneAnswersFalse)
{
    Frame();
    int data = 0;
    EXPECT_FALSE(RuxScenePick(&scene_, 160, 120, &data));
    RuxTestLeaf leaf;
    RuxSceneItemSetEventCallback(&leaf.item, RuxTestLeaf::Callback);
    RuxSceneGroup* g = NewGroup();
    ASSERT_TRUE(RuxSceneAddItem(&scene_, &g->item));
    EXPECT_FALSE(RuxScenePick(&scene_, 160, 120, &data));  // a group without children
    RuxSceneRemoveItem(&scene_, &g->item);
    EXPECT_EQ(0, leaf.events);
}

TEST_F(RuxSceneGraphTest, PickThroughNestedCamerasReachesTheLeafWithItsPath)
{
    PixelView();
    Frame();
    // wall (look-at) > outer (transform: translate by (100, 50)) > inner (rotation by 90 degrees
    // about (10, 10)) > leaf in a 20 x 10 box at (0, 0) .. (20, 10) of the inner space.
    RuxSceneGroup* outer = NewGroup();
    RuxSceneGroup* inner = NewGroup();
    RuxSceneCamera transform, rotation;
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_TRUE(RuxSceneTransformConstruct(&transform, RuxMallocAllocatorGetDefault(), 100, 50, 0,
                                           identity));
    ASSERT_TRUE(
        RuxSceneRotationConstruct(&rotation, RuxMallocAllocatorGetDefault(), 10, 10, 0, 0, 0, 1));
    RuxSceneRotationSetAngle(&rotation, 90);
    RuxSceneItemSetCamera(&outer->item, &transform);
    RuxSceneItemSetCamera(&inner->item, &rotation);
    RuxTestLeaf leaf;
    leaf.x0 = 0;
    leaf.y0 = 0;
    leaf.x1 = 20;
    leaf.y1 = 10;
    RuxSceneItemSetEventCallback(&leaf.item, RuxTestLeaf::Callback);
    ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &outer->item));
    ASSERT_TRUE(RuxSceneGroupAdd(outer, &inner->item));
    ASSERT_TRUE(RuxSceneGroupAdd(inner, &leaf.item));

    // The box turned by 90 degrees about (10, 10) covers x 10..20, y 0..20 of the outer space,
    // so x 110..120, y 50..70 of the wall; window y runs downward.
    auto pick = [&](int x, int sceneY)
    { return RuxScenePick(&scene_, x, int(height_) - sceneY, &leaf); };
    EXPECT_TRUE(pick(115, 65));
    EXPECT_EQ(1, leaf.events);
    EXPECT_EQ(&leaf, leaf.lastData);
    EXPECT_EQ(scene_.userData, leaf.lastUserData);
    EXPECT_FALSE(pick(105, 55));  // inside the unturned box only
    EXPECT_FALSE(pick(125, 65));
    EXPECT_EQ(1, leaf.events);

    // The path, read from the root's own hit test: wall, outer, inner, leaf.
    const float p0[3] = {115 - 160.0f, 65 - 120.0f, 10};
    const float p1[3] = {115 - 160.0f, 65 - 120.0f, -10};
    float t = 1.0f;
    RuxSceneItemId path[RUX_SCENE_PICK_PATH_SIZE] = {};
    ASSERT_TRUE(RuxSceneItemHitTest(&scene_.root.item, &scene_, p0, p1, &t, path,
                                    path + RUX_SCENE_PICK_PATH_SIZE));
    EXPECT_EQ(wall_.item.id, path[0]);
    EXPECT_EQ(outer->item.id, path[1]);
    EXPECT_EQ(inner->item.id, path[2]);
    EXPECT_EQ(leaf.item.id, path[3]);
    EXPECT_FLOAT_EQ(0.5f, t);  // the plane z = 0 halfway between near (10) and far (-10)

    // The inactive rotation passes points through unchanged.
    RuxSceneRotationSetAngle(&rotation, 0);
    EXPECT_TRUE(pick(105, 55));
    EXPECT_FALSE(pick(115, 65));

    RuxSceneGroupRemove(inner, &leaf.item);
    RuxSceneGroupRemove(outer, &inner->item);
    RuxSceneGroupRemove(&wall_, &outer->item);
    RuxSceneTransformDestruct(&transform);
    RuxSceneRotationDestruct(&rotation);
}

TEST_F(RuxSceneGraphTest, NearestWinsEarlierChildOnTiesHiddenAndUnpickableAreNotHit)
{
    PixelView();
    Frame();
    RuxTestLeaf far, near, twin, hidden;
    far.z = 1;
    near.z = 3;
    twin.z = 3;
    hidden.z = 5;
    for (RuxTestLeaf* l : {&far, &near, &twin, &hidden})
    {
        RuxSceneItemSetEventCallback(&l->item, RuxTestLeaf::Callback);
        ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &l->item));
    }
    RuxSceneItemSetVisible(&hidden.item, false);
    EXPECT_TRUE(RuxScenePick(&scene_, 10, 10, nullptr));
    EXPECT_EQ(0, far.events);
    EXPECT_EQ(1, near.events);
    EXPECT_EQ(0, twin.events);
    EXPECT_EQ(0, hidden.events);
    EXPECT_TRUE(hidden.segments.empty());  // an invisible item is not even asked

    RuxSceneItemSetVisible(&hidden.item, true);
    RuxSceneItemSetPickable(&hidden.item, false);
    RuxSceneItemSetPickable(&near.item, false);
    EXPECT_TRUE(RuxScenePick(&scene_, 10, 10, nullptr));
    EXPECT_EQ(1, twin.events);
    EXPECT_TRUE(hidden.segments.empty());

    for (RuxTestLeaf* l : {&far, &near, &twin, &hidden}) RuxSceneGroupRemove(&wall_, &l->item);
}

TEST_F(RuxSceneGraphTest, VideoAndTextBoxBordersCountAsHits)
{
    PixelView();
    Frame();
    RuxSceneVideo video;
    ASSERT_TRUE(RuxSceneVideoConstruct(&video, RuxMallocAllocatorGetDefault()));
    RuxSceneVideoSetRect(&video, 10, 20, 110, 120, 0);
    RuxSceneText text;
    ASSERT_TRUE(RuxSceneTextConstruct(&text, RuxMallocAllocatorGetDefault()));
    RuxText run;
    const RuxColor white = {255, 255, 255};
    RuxTextConstruct(&run, "Hi", nullptr, &white, RuxMallocAllocatorGetDefault());
    ASSERT_TRUE(RuxSceneTextAddText(&text, &run));
    RuxTextDestruct(&run);
    RuxSceneTextSetRect(&text, 150, 20, 310, 120, 0);
    ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &video.item));
    ASSERT_TRUE(RuxSceneGroupAdd(&wall_, &text.item));
    RuxSceneTextLayout layout;
    ASSERT_TRUE(RuxSceneTextGetLayout(&text, &layout));

    // Segments straight at the border points, as the scene's pick makes them (near 10, far -10).
    auto hits = [&](RuxSceneItem* item, double x, double y)
    {
        const float p0[3] = {float(x), float(y), 10};
        const float p1[3] = {float(x), float(y), -10};
        float t = 1.0f;
        RuxSceneItemId path[2];
        return RuxSceneItemHitTest(item, &scene_, p0, p1, &t, path, path + 2);
    };
    EXPECT_TRUE(hits(&video.item, 10, 20));
    EXPECT_TRUE(hits(&video.item, 110, 120));
    EXPECT_TRUE(hits(&video.item, 10, 70));
    EXPECT_FALSE(hits(&video.item, 9.5, 70));
    EXPECT_FALSE(hits(&video.item, 60, 120.5));
    // The text is taller than the inner box and aligned left: its background starts at the
    // box's lower left corner and ends inside the box on the right.
    EXPECT_DOUBLE_EQ(150, layout.left);
    EXPECT_DOUBLE_EQ(20, layout.bottom);
    EXPECT_LT(layout.right, 300);
    EXPECT_TRUE(hits(&text.item, 150, 20));
    EXPECT_TRUE(hits(&text.item, 150, 70));
    EXPECT_TRUE(hits(&text.item, layout.right - 0.5, 70));
    EXPECT_FALSE(hits(&text.item, layout.right + 0.5, 70));  // in the box, beside the background
    EXPECT_FALSE(hits(&text.item, 149.5, 70));

    RuxSceneGroupRemove(&wall_, &video.item);
    RuxSceneGroupRemove(&wall_, &text.item);
    Frame();
    RuxSceneVideoDestruct(&video);
    RuxSceneTextDestruct(&text);
}

TEST_F(RuxSceneGraphTest, PerspectivePickEndsAtTheNearPointScaledByFarOverNear)
{
    RuxSceneSetPerspective(&scene_, true, 320, 240, 2, 50);
    Frame();
    RuxTestLeaf leaf;
    leaf.z = -10;
    ASSERT_TRUE(RuxSceneAddItem(&scene_, &leaf.item));
    EXPECT_TRUE(RuxScenePick(&scene_, 200, 60, nullptr));
    ASSERT_EQ(1u, leaf.segments.size());
    const std::vector<float>& s = leaf.segments[0];
    EXPECT_FLOAT_EQ(40, s[0]);  // 200 - 160
    EXPECT_FLOAT_EQ(60, s[1]);  // 120 - 60
    EXPECT_FLOAT_EQ(-2, s[2]);
    EXPECT_FLOAT_EQ(40 * 25, s[3]);
    EXPECT_FLOAT_EQ(60 * 25, s[4]);
    EXPECT_FLOAT_EQ(-50, s[5]);
    RuxSceneRemoveItem(&scene_, &leaf.item);
}

TEST_F(RuxSceneGraphTest, APathDeeperThanSixtyFourIdsIsRefused)
{
#if defined(__SANITIZE_THREAD__)
    // Every group on the path holds its mutex while its children are tested: 64 locks at once,
    // the most ThreadSanitizer's deadlock detector can follow.
    GTEST_SKIP() << "64 nested group locks exceed ThreadSanitizer's lock tracking";
#endif
    Frame();
    // chain[0] under the root, each next one under the previous.
    auto pickWithDepth = [&](size_t groups)
    {
        std::deque<RuxSceneGroup> chain(groups);
        for (auto& g : chain)
            EXPECT_TRUE(RuxSceneGroupConstruct(&g, RuxMallocAllocatorGetDefault()));
        RuxTestLeaf leaf;
        RuxSceneItemSetEventCallback(&leaf.item, RuxTestLeaf::Callback);
        for (size_t i = 0; i + 1 < groups; ++i) RuxSceneGroupAdd(&chain[i], &chain[i + 1].item);
        RuxSceneGroupAdd(&chain.back(), &leaf.item);
        RuxSceneAddItem(&scene_, &chain[0].item);
        const bool picked = RuxScenePick(&scene_, 160, 120, nullptr);
        EXPECT_EQ(picked ? 1 : 0, leaf.events);
        RuxSceneRemoveItem(&scene_, &chain[0].item);
        for (size_t i = 0; i + 1 < groups; ++i) RuxSceneGroupRemove(&chain[i], &chain[i + 1].item);
        RuxSceneGroupRemove(&chain.back(), &leaf.item);
        for (auto& g : chain) RuxSceneGroupDestruct(&g);
        return picked;
    };
    EXPECT_TRUE(pickWithDepth(1));
    EXPECT_TRUE(pickWithDepth(63));  // 63 group ids and the leaf's fill the 64
    EXPECT_FALSE(pickWithDepth(64));
}
}  // namespace
