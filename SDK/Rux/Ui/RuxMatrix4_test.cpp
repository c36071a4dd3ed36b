// Rendering math against a compatibility context's own matrices (Mesa on the test server), and the
// inverse against a double-precision adjugate inverse.

#include "RuxMatrix4.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "RuxOpenGlTesting.h"

namespace
{
// A compatibility context of the test's own, current on a small unmapped window while it lives.
class TestGlContext
{
public:
    // Any step that fails returns early and leaves current_ false, so Current() is the one result
    // to check. The handles start null or zero, so the destructor can clean up after a partial
    // build.
    TestGlContext()
    {
        display_ = XOpenDisplay(nullptr);
        if (!display_)
            return;
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
        XVisualInfo* visual = glXChooseVisual(display_, DefaultScreen(display_), attributes);
        if (!visual)
            return;
        // The window uses the chosen visual, which may differ from the root window's. X then needs
        // a colormap made for that visual, because the one inherited from the parent would not
        // match.
        XSetWindowAttributes wa{};
        wa.colormap = XCreateColormap(display_, RootWindow(display_, visual->screen),
                                      visual->visual, AllocNone);
        colormap_ = wa.colormap;
        window_ = XCreateWindow(display_, RootWindow(display_, visual->screen), 0, 0, 16, 16, 0,
                                visual->depth, InputOutput, visual->visual, CWColormap, &wa);
        // glXCreateContext gives a context with the fixed-function matrix stack, which GlMatrix
        // reads back.
        context_ = glXCreateContext(display_, visual, nullptr, True);
        XFree(visual);
        if (context_)
            current_ = glXMakeCurrent(display_, window_, context_) == True;
    }
    // The context is released before it is destroyed, since GLX puts off destroying a current one.
    // The display is closed last because the window, colormap and context all belong to it.
    ~TestGlContext()
    {
        if (!display_)
            return;
        glXMakeCurrent(display_, None, nullptr);
        if (context_)
            glXDestroyContext(display_, context_);
        if (window_)
            XDestroyWindow(display_, window_);
        if (colormap_)
            XFreeColormap(display_, colormap_);
        XCloseDisplay(display_);
    }
    // A copy would destroy the same X handles twice.
    TestGlContext(const TestGlContext&) = delete;
    TestGlContext& operator=(const TestGlContext&) = delete;
    bool Current() const { return current_; }

private:
    Display* display_ = nullptr;
    Window window_ = 0;
    Colormap colormap_ = 0;
    GLXContext context_ = nullptr;
    bool current_ = false;
};

// Returns the product of the matrix calls made by build, starting from the identity. Projections
// are built on the modelview stack too: the arithmetic is the same on either stack, so one
// read-back serves all cases. Needs a current context.
std::array<float, 16> GlMatrix(const std::function<void()>& build)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    build();
    std::array<float, 16> out{};
    glGetFloatv(GL_MODELVIEW_MATRIX, out.data());
    return out;
}

// Element-wise within `relative` of the reference's largest magnitude (at least 1).
::testing::AssertionResult Near(const float* actual, const float* expected, double relative)
{
    // With a largest element of 20 and relative 1e-5 the tolerance is 2e-4. With a largest element
    // of 0.05 the scale stays 1, so the tolerance is absolute.
    double scale = 1.0;
    for (int i = 0; i < 16; ++i) scale = std::fmax(scale, std::fabs(expected[i]));
    for (int i = 0; i < 16; ++i)
    {
        // The comparison is negated so that a NaN element, for which <= is false, counts as a
        // mismatch.
        if (!(std::fabs(double(actual[i]) - expected[i]) <= relative * scale))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << actual[i] << " against " << expected[i];
    }
    return ::testing::AssertionSuccess();
}

// The inverse by cofactors, in double: independent of any elimination order.
bool AdjugateInverse(const float* m, double* out)
{
    auto a = [&](int r, int c) { return double(m[c * 4 + r]); };
    // The determinant of what is left after removing one row and one column. rr and cc count the
    // kept rows and columns, so s is filled without gaps.
    auto minor3 = [&](int skipRow, int skipColumn)
    {
        double s[3][3];
        for (int r = 0, rr = 0; r < 4; ++r)
        {
            if (r == skipRow)
                continue;
            for (int c = 0, cc = 0; c < 4; ++c)
            {
                if (c == skipColumn)
                    continue;
                s[rr][cc++] = a(r, c);
            }
            ++rr;
        }
        return s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) -
               s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
               s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
    };
    // Expansion along row 0, with signs + - + -.
    double det = 0;
    for (int c = 0; c < 4; ++c) det += ((c % 2) ? -1.0 : 1.0) * a(0, c) * minor3(0, c);
    // Only an exact zero is refused, and out is then left unwritten.
    if (det == 0)
        return false;
    // The adjugate is the transpose of the cofactor matrix, hence minor3(c, r) for the element at
    // row r, column c.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[c * 4 + r] = (((r + c) % 2) ? -1.0 : 1.0) * minor3(c, r) / det;
    return true;
}

// Each case builds one matrix with the Rux functions and again with the equivalent GL or GLU
// calls, then compares all 16 elements.
TEST(RuxMatrix4Test, ConstructionsEqualTheCompatibilityContextsOwn)
{
    TestGlContext gl;
    ASSERT_TRUE(gl.Current()) << "no GLX context on the test server";
    struct Case
    {
        std::string name;
        std::function<void(RuxMatrix4*)> ours;
        std::function<void()> theirs;
    };
    // The off-centre and skewed bounds fill elements that symmetric ones leave at 0: for the
    // skewed frustum (right + left) / (right - left) is 1.5 / 2.5 = 0.6. The axis (0, 0, 2) has
    // length 2, so it fails unless the axis is normalised.
    const Case cases[] = {
        {"ortho", [](RuxMatrix4* m) { RuxMatrix4ConstructOrtho(m, 0, 640, 0, 480, -1, 1); },
         [] { glOrtho(0, 640, 0, 480, -1, 1); }},
        {"ortho off-centre",
         [](RuxMatrix4* m) { RuxMatrix4ConstructOrtho(m, -3, 5, 2, 9, 0.5f, 40); },
         [] { glOrtho(-3, 5, 2, 9, 0.5, 40); }},
        {"frustum",
         [](RuxMatrix4* m) { RuxMatrix4ConstructFrustum(m, -1, 1, -0.75f, 0.75f, 1, 100); },
         [] { glFrustum(-1, 1, -0.75, 0.75, 1, 100); }},
        {"frustum skewed",
         [](RuxMatrix4* m) { RuxMatrix4ConstructFrustum(m, -0.5f, 2, -1, 0.25f, 0.1f, 10); },
         [] { glFrustum(-0.5, 2, -1, 0.25, 0.1, 10); }},
        {"rotation z", [](RuxMatrix4* m) { RuxMatrix4ConstructRotation(m, 90, 0, 0, 2); },
         [] { glRotatef(90, 0, 0, 2); }},
        {"rotation oblique", [](RuxMatrix4* m) { RuxMatrix4ConstructRotation(m, 37.5f, 1, -2, 3); },
         [] { glRotatef(37.5f, 1, -2, 3); }},
        {"rotation negative",
         [](RuxMatrix4* m) { RuxMatrix4ConstructRotation(m, -135, 0.3f, 0.4f, -1); },
         [] { glRotatef(-135, 0.3f, 0.4f, -1); }},
        {"look-at axis",
         [](RuxMatrix4* m) { RuxMatrix4ConstructLookAt(m, 0, 0, 5, 0, 0, 0, 0, 1, 0); },
         [] { gluLookAt(0, 0, 5, 0, 0, 0, 0, 1, 0); }},
        {"look-at oblique",
         // The up vector is perpendicular to the view direction (1, 2, -2)-(4, -1, 3), as the
         // equality with gluLookAt needs.
         [](RuxMatrix4* m) { RuxMatrix4ConstructLookAt(m, 1, 2, -2, 4, -1, 3, 1, 1, 0); },
         [] { gluLookAt(1, 2, -2, 4, -1, 3, 1, 1, 0); }},
        {"translation", [](RuxMatrix4* m) { RuxMatrix4ConstructTranslation(m, 3, -4.5f, 7); },
         [] { glTranslatef(3, -4.5f, 7); }},
        {"scale", [](RuxMatrix4* m) { RuxMatrix4ConstructScale(m, 2, -0.5f, 9); },
         [] { glScalef(2, -0.5f, 9); }},
        {"translate and scale in place",
         [](RuxMatrix4* m)
         {
             // The GL calls multiply on the right, giving rotation x translation x scale. This
             // matches only if the in-place functions multiply on the right as well.
             RuxMatrix4ConstructRotation(m, 30, 1, 1, 0);
             RuxMatrix4Translate(m, 1, 2, 3);
             RuxMatrix4Scale(m, 4, 5, -6);
         },
         []
         {
             glRotatef(30, 1, 1, 0);
             glTranslatef(1, 2, 3);
             glScalef(4, 5, -6);
         }},
        {"product",
         [](RuxMatrix4* m)
         {
             RuxMatrix4 f, r;
             RuxMatrix4ConstructFrustum(&f, -1, 1, -1, 1, 1, 10);
             RuxMatrix4ConstructRotation(&r, 60, 0, 1, 0);
             RuxMatrix4Multiply(&f, &r, m);
         },
         []
         {
             glFrustum(-1, 1, -1, 1, 1, 10);
             glRotatef(60, 0, 1, 0);
         }},
    };
    for (const Case& c : cases)
    {
        RuxMatrix4 ours;
        c.ours(&ours);
        const auto theirs = GlMatrix(c.theirs);
        // A GL call rejected for its arguments leaves the matrix unchanged, so an error is
        // reported as such and not as a mismatch.
        ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.name;
        EXPECT_TRUE(Near(ours.m, theirs.data(), 1e-6)) << c.name;
    }
}

// Checks the geometry by hand-worked points instead of against OpenGL, so it needs no context.
TEST(RuxMatrix4Test, RotationLookAtAndSegmentMap)
{
    const float x[3] = {1, 0, 0};
    float out[3];
    RuxRotation rotation;
    // A quarter turn about z takes (1, 0, 0) to (0, 1, 0). The axis is given with length 2 and has
    // to be normalised first.
    RuxRotationConstruct(&rotation, 90, 0, 0, 2);
    RuxMatrix4TransformPoint(RuxRotationGetMatrix(&rotation), x, out);
    EXPECT_NEAR(out[0], 0, 1e-6);
    EXPECT_NEAR(out[1], 1, 1e-6);
    EXPECT_NEAR(out[2], 0, 1e-6);
    // A copy, so that the point read and the result written do not share storage.
    const float back[3] = {out[0], out[1], out[2]};
    RuxMatrix4TransformPoint(RuxRotationGetInverse(&rotation), back, out);
    EXPECT_NEAR(out[0], 1, 1e-6);
    EXPECT_NEAR(out[1], 0, 1e-6);
    // Setting another angle keeps the axis.
    RuxRotationSetAngle(&rotation, 180);
    // Half a turn about the kept z axis takes (1, 0, 0) to (-1, 0, 0).
    RuxMatrix4TransformPoint(RuxRotationGetMatrix(&rotation), x, out);
    EXPECT_NEAR(out[0], -1, 1e-6);
    EXPECT_NEAR(out[1], 0, 1e-6);

    RuxLookAt lookAt;
    // With the eye at (0, 0, 5) looking at the origin, the camera axes coincide with the world
    // axes. The rotation part is the identity and only the translation of -5 along z remains.
    RuxLookAtConstruct(&lookAt, 0, 0, 5, 0, 0, 0, 0, 1, 0);
    const float* v = RuxMatrix4GetDataConst(RuxLookAtGetMatrix(&lookAt));
    EXPECT_NEAR(v[12], 0, 1e-6);
    EXPECT_NEAR(v[13], 0, 1e-6);
    EXPECT_NEAR(v[14], -5, 1e-6);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(v[c * 4 + r], r == c ? 1 : 0, 1e-6) << r << "," << c;
    // The camera-to-world matrix takes the camera's origin to the eye; moving the eye moves it.
    RuxLookAtSetEye(&lookAt, 2, 3, 9);
    const float origin[3] = {0, 0, 0};
    RuxMatrix4TransformPoint(RuxLookAtGetInverse(&lookAt), origin, out);
    EXPECT_NEAR(out[0], 2, 1e-6);
    EXPECT_NEAR(out[1], 3, 1e-6);
    EXPECT_NEAR(out[2], 9, 1e-6);
    // And the viewing matrix takes the eye to the origin, for an up vector at an angle too.
    RuxLookAtSetUp(&lookAt, 0.2f, 1, 0.4f);
    // The translation has to cancel the rotated eye, whose length is about 9.7. Float rounding at
    // that size is near 1e-6, hence the wider tolerance of 1e-5.
    const float eye[3] = {2, 3, 9};
    RuxMatrix4TransformPoint(RuxLookAtGetMatrix(&lookAt), eye, out);
    EXPECT_NEAR(out[0], 0, 1e-5);
    EXPECT_NEAR(out[1], 0, 1e-5);
    EXPECT_NEAR(out[2], 0, 1e-5);

    RuxMatrix4 map;
    // Maps a segment of length 1 along x to one of length 2 along y, starting at (10, 10). The z
    // of 7 must come through without the scale.
    RuxMatrix4ConstructSegmentMap(&map, 0, 0, 1, 0, 10, 10, 10, 12);
    const float ends[2][3] = {{0, 0, 7}, {1, 0, 7}};
    RuxMatrix4TransformPoint(&map, ends[0], out);
    EXPECT_NEAR(out[0], 10, 1e-6);
    EXPECT_NEAR(out[1], 10, 1e-6);
    EXPECT_NEAR(out[2], 7, 1e-6);
    RuxMatrix4TransformPoint(&map, ends[1], out);
    EXPECT_NEAR(out[0], 10, 1e-6);
    EXPECT_NEAR(out[1], 12, 1e-6);
    // Rotation by 90 degrees and scale 2: (0,0) = 0, (1,0) = 2.
    EXPECT_NEAR(map.m[0], 0, 1e-6);
    EXPECT_NEAR(map.m[1], 2, 1e-6);
}

TEST(RuxMatrix4Test, ProductIntoAnOperandAndPointDivision)
{
    RuxMatrix4 a, square;
    const float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    RuxMatrix4ConstructFromArray(&a, values);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            // The expected square is summed from values, which the call under test cannot change.
            // Element (0,0) is 1*1 + 5*2 + 9*3 + 13*4 = 90.
            float sum = 0;
            for (int k = 0; k < 4; ++k) sum += values[k * 4 + r] * values[c * 4 + k];
            square.m[c * 4 + r] = sum;
        }
    // Both operands are also the result. Writing elements as they are computed would feed 90
    // instead of 1 into the later sums.
    RuxMatrix4Multiply(&a, &a, &a);
    // Exact equality holds because every sum is a whole number of at most 600, which a float
    // represents exactly.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(a.m[i], square.m[i]) << i;

    // w = 2 for this point: every component is halved.
    RuxMatrix4 m;
    RuxMatrix4ConstructIdentity(&m);
    m.m[3] = 1;  // (3,0): w picks up x
    const float point[3] = {1, 4, -6};
    float out[3];
    RuxMatrix4TransformPoint(&m, point, out);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 2);
    EXPECT_FLOAT_EQ(out[2], -3);
}

// Four chosen matrices and 36 generated ones are inverted and compared with AdjugateInverse. The
// chosen ones cover a small pivot, a zero pivot, a negative pivot and a viewing matrix with a
// translation.
TEST(RuxMatrix4Test, InverseAgreesWithADoublePrecisionInverse)
{
    std::vector<std::array<float, 16>> table;
    RuxMatrix4 m;
    RuxMatrix4ConstructIdentity(&m);
    m.m[0] = 0.05f;
    table.push_back(std::to_array(m.m));
    // (0,0) = 0 and (1,0) = -2.
    const float zeroPivot[16] = {0, -2, 1, 0, 1, 1, 0, 0, 0, 3, 1, 0, 0, 0, 0, 1};
    // The first pivot of zeroPivot is 0 but its determinant is 5, so it has an inverse that
    // elimination reaches only by exchanging rows.
    std::array<float, 16> z;
    std::copy(zeroPivot, zeroPivot + 16, z.begin());
    table.push_back(z);
    // A negative first pivot, which adding the rows below without exchanges cancels to about 0.
    RuxMatrix4ConstructRotation(&m, 135, 0, 0, 1);
    table.push_back(std::to_array(m.m));
    RuxMatrix4ConstructLookAt(&m, 3, -2, 7, 0, 1, 0, 0, 1, 0);
    table.push_back(std::to_array(m.m));
    // The seed is fixed, so a failing matrix number names the same matrix on the next run with the
    // same standard library.
    std::mt19937 random(98);
    std::uniform_real_distribution<float> element(-1, 1);
    while (table.size() < 40)
    {
        // Random entries on a dominant diagonal of either sign: well conditioned.
        std::array<float, 16> r;
        for (float& v : r) v = element(random);
        // Index i * 5 is the diagonal. Moving away from 0 gives it a magnitude of at least 3, for
        // example -0.2 becomes -3.2, while the other three entries of a row add up to at most 3.
        for (int i = 0; i < 4; ++i) r[i * 5] += (r[i * 5] < 0 ? -3.0f : 3.0f);
        table.push_back(r);
    }
    for (size_t n = 0; n < table.size(); ++n)
    {
        double expected[16];
        // Stops the test on a singular matrix, since expected would then be unset.
        ASSERT_TRUE(AdjugateInverse(table[n].data(), expected)) << n;
        RuxMatrix4ConstructFromArray(&m, table[n].data());
        RuxMatrix4Invert(&m);
        float expectedFloat[16];
        for (int i = 0; i < 16; ++i) expectedFloat[i] = float(expected[i]);
        EXPECT_TRUE(Near(m.m, expectedFloat, 1e-5)) << "matrix " << n;
    }
    // Near allows 2e-4 for this matrix, whose inverse has the element 1 / 0.05 = 20. Here the same
    // element is held to 2e-5, and the untouched diagonal to 1e-6.
    RuxMatrix4ConstructFromArray(&m, table[0].data());
    RuxMatrix4Invert(&m);
    EXPECT_NEAR(m.m[0], 20, 20e-6);
    EXPECT_NEAR(m.m[5], 1, 1e-6);
}
}  // namespace
