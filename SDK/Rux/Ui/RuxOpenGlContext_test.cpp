// The GLX context on the test server (Mesa's llvmpipe): version texts, the extension search, the
// visual request, the identification log, shader and program failures, and which context is
// current after construction and destruction.

#define GL_GLEXT_PROTOTYPES 1
#include "RuxOpenGlContext.h"

#include <GL/glx.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RuxLogCapture.h"
#include "RuxMallocAllocator.h"
#include "RuxOpenGlTesting.h"
#include "RuxWindowTestFixture.h"

namespace
{
// Plain aggregate, so a case table can write an expected version as {1, 4, 0}; the parser's own
// record is read through its getters into this one.
struct Version
{
    uint32_t major, minor, release;
};

Version Parse(const char* text)
{
    RuxOpenGlVersion v;
    RuxOpenGlVersionConstructFromString(&v, text);
    // Brace initialisation goes by position, so the getters must stay in the order major, minor,
    // release.
    return {RuxOpenGlVersionGetMajor(&v), RuxOpenGlVersionGetMinor(&v),
            RuxOpenGlVersionGetRelease(&v)};
}

TEST(RuxOpenGlVersionTest, TextsParseAndCompare)
{
    struct Case
    {
        const char* text;
        Version expected;
    };
    // One character after each number counts as the separator, whatever it is. In "2.1 Mesa
    // 22.3.6" that is the space after 2.1; the M behind it is no digit, so the release reads 0 and
    // the later 22 is never taken. "1.20" gives minor 20, as numbers are read whole and not digit
    // by digit.
    const Case cases[] = {
        {"1.4 (a vendor text)", {1, 4, 0}},
        {"3.3.0 Vendor 123", {3, 3, 0}},
        {"2.1 Mesa 22.3.6", {2, 1, 0}},
        {"4.5 (Compatibility Profile) Mesa 22.3.6", {4, 5, 0}},
        {"4.5.0 NVIDIA", {4, 5, 0}},
        {"1.20", {1, 20, 0}},
        {"2", {2, 0, 0}},
        {"", {0, 0, 0}},
        {nullptr, {0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const Version v = Parse(c.text);
        EXPECT_EQ(v.major, c.expected.major) << (c.text ? c.text : "(null)");
        EXPECT_EQ(v.minor, c.expected.minor) << (c.text ? c.text : "(null)");
        EXPECT_EQ(v.release, c.expected.release) << (c.text ? c.text : "(null)");
    }

    struct Compare
    {
        const char* text;
        uint32_t major, minor;
        bool atLeast;
    };
    // Rows where major and minor disagree keep the comparison honest: 2.0 is at least 1.5 although
    // 0 < 5, and 1.4 is not at least 2.0 although 4 > 0. Minor may decide only when the majors are
    // equal.
    const Compare compares[] = {
        {"1.5.0", 1, 5, true}, {"1.5.0", 2, 0, false}, {"2.0.0", 1, 5, true},
        {"2.0.0", 2, 0, true}, {"1.4", 2, 0, false},   {"3.0", 2, 1, true},
    };
    for (const Compare& c : compares)
    {
        RuxOpenGlVersion v;
        RuxOpenGlVersionConstructFromString(&v, c.text);
        EXPECT_EQ(RuxOpenGlVersionIsAtLeast(&v, c.major, c.minor), c.atLeast)
            << c.text << " at least " << c.major << "." << c.minor;
    }
}

TEST(RuxOpenGlVersionTest, ExtensionSearchMatchesWholeWords)
{
    struct Case
    {
        const char* list;
        bool found;
    };
    // In the first row the name first turns up as the head of GLX_SGI_swap_control_tear, so the
    // search must go on after a rejected hit to find the whole word behind it. The second row has
    // a wrong character before the name, the fifth one after it.
    const Case cases[] = {
        {"GLX_SGI_swap_control_tear GLX_SGI_swap_control", true},
        {"XGLX_SGI_swap_control", false},
        {"GLX_SGI_swap_control", true},
        {"GLX_ARB_create_context GLX_SGI_swap_control GLX_EXT_visual_info", true},
        {"GLX_SGI_swap_control_tear", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuxOpenGlContextHasExtension_(c.list, "GLX_SGI_swap_control"), c.found)
            << "\"" << c.list << "\"";
}

class RuxOpenGlContextTest : public RuxUiTest
{
protected:
    void SetUp() override
    {
        RuxUiTest::SetUp();
        // Set after the base has started and before the window is asserted: if the window cannot
        // be built, TearDown still runs and must still shut the base down.
        started_ = true;
        ASSERT_TRUE(RuxWindowConstruct(&window_, "GL", 64, 48, nullptr, nullptr,
                                       RuxMallocAllocatorGetDefault()));
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped or failed. A derived fixture that
        // skips before this SetUp leaves started_ false, and then there is nothing to undo.
        if (!started_)
            return;
        // The window goes before the base is torn down. window_ is value-initialised, so built
        // reads false if construction was never reached.
        if (window_.built)
            RuxWindowDestruct(&window_);
        RuxUiTest::TearDown();
    }
    GLint Integer(GLenum name)
    {
        // glGetIntegerv writes nothing when it rejects the name, so -1 comes back and matches none
        // of the expected bit counts. A context must be current.
        GLint v = -1;
        glGetIntegerv(name, &v);
        return v;
    }

    bool started_ = false;
    RuxWindow window_{};
};

TEST_F(RuxOpenGlContextTest, IdentifiesItselfAndIsReleasedAfterConstruction)
{
    // The capture has to exist before the context does, because the identification is logged once,
    // during construction.
    LogCapture log("debug");
    RuxOpenGlContext context;
    ASSERT_TRUE(
        RuxOpenGlContextConstruct(&context, &window_.windowId, RuxMallocAllocatorGetDefault()));
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    EXPECT_EQ(RuxOpenGlContextGetSampleCount(&context), 1u);
    // Vertical synchronisation is switched on exactly when the display's GLX extension list
    // (not the client library's own list) offers it; Xvfb with llvmpipe leaves it out.
    const bool swapControl = RuxOpenGlContextHasExtension_(
        glXQueryExtensionsString(context.display, DefaultScreen(context.display)),
        "GLX_SGI_swap_control");
    EXPECT_EQ(log.Count(RUX_LOG_DEBUG, "Setting Vsync"), swapControl ? 1u : 0u);

    ASSERT_TRUE(RuxOpenGlContextMakeCurrent(&context));
    EXPECT_EQ(glXGetCurrentContext(), static_cast<GLXContext>(context.glxContext));
    // glGetString needs a current context and returns memory owned by GL, so the texts are copied
    // into strings before the release below.
    const std::string version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const std::string shading =
        reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    const std::string extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    const std::string vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_TRUE(RuxOpenGlContextReleaseCurrent(&context));

    // The server's own string.
    const Version expected = Parse(version.c_str());
    EXPECT_EQ(expected.major, 4u) << version;
    EXPECT_EQ(expected.minor, 5u) << version;
    EXPECT_EQ(RuxOpenGlContextGetVersion(&context)->major, 4u);
    EXPECT_EQ(RuxOpenGlContextGetVersion(&context)->minor, 5u);
    EXPECT_EQ(RuxOpenGlContextGetVersion(&context)->release, 0u);
    EXPECT_EQ(RuxOpenGlContextGetShadingLanguageVersion(&context)->major, 4u);
    // The shading language writes its minor version with two digits: 4.50 parses to minor 50, not
    // 5.
    EXPECT_EQ(RuxOpenGlContextGetShadingLanguageVersion(&context)->minor, 50u);

    std::vector<std::string> lines = log.Messages(RUX_LOG_INFO, "");
    // Info lines logged before the identification are dropped. The comparison then runs to the end
    // of the capture, so an extra info line after "Samples" fails the test too.
    auto start = std::find(lines.begin(), lines.end(), "Created OpenGL context:");
    ASSERT_NE(start, lines.end());
    const std::vector<std::string> identification(start, lines.end());
    // The lines must match in order and in full. "Samples = 0" stands beside a sample count of 1
    // from the getter above; both hold for the same context.
    const std::vector<std::string> expectedLines = {
        "Created OpenGL context:",
        "Vendor: " + vendor,
        "Renderer: " + renderer,
        "Version: " + version,
        "Shading Language Version: " + shading,
        "Extensions:",
        extensions,
        "Double buffered",
        "Color bits: Red = 8, Green = 8, Blue = 8",
        "Depth bits = 0, Stencil bits = 0",
        "Samples = 0",
    };
    EXPECT_EQ(identification, expectedLines);

    // Bound again so that destruction has something to release; otherwise the check after it would
    // pass without proving anything.
    ASSERT_TRUE(RuxOpenGlContextMakeCurrent(&context));
    RuxOpenGlContextDestruct(&context);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

TEST_F(RuxOpenGlContextTest, VisualRequestHoldsOnlyTheBuffersAskedFor)
{
    struct Case
    {
        int32_t depth, stencil;
        std::vector<int> attributes;
        GLint depthRead, stencilRead;
    };
    // A size of 0 leaves its attribute out of the list altogether. GLX sizes are minimums, so
    // asking for 1 stencil bit may give a visual with more: here 8 are read back.
    const Case cases[] = {
        {0, 0, {GLX_RGBA, GLX_DOUBLEBUFFER}, 0, 0},
        {24, 1, {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_DEPTH_SIZE, 24, GLX_STENCIL_SIZE, 1}, 24, 8},
    };
    for (const Case& c : cases)
    {
        RuxOpenGlContextConfig config;
        RuxOpenGlContextConfigConstruct(&config, RuxMallocAllocatorGetDefault());
        EXPECT_TRUE(RuxOpenGlContextConfigGetDoubleBuffer(&config));
        RuxOpenGlContextConfigSetDepthBits(&config, c.depth);
        RuxOpenGlContextConfigSetStencilBits(&config, c.stencil);
        int attributes[8];
        const size_t n = RuxOpenGlContextConfigGetAttributes_(&config, attributes);
        EXPECT_EQ(std::vector<int>(attributes, attributes + n), c.attributes) << c.depth;
        // n leaves out the terminator: 2 entries in the first row, 6 in the second, with None at
        // index 2 or 6 of the 8 slots. glXChooseVisual reads on until it meets None.
        EXPECT_EQ(attributes[n], None);

        RuxOpenGlContext context;
        ASSERT_TRUE(RuxOpenGlContextConstructEx(&context, &window_.windowId, &config,
                                                RuxMallocAllocatorGetDefault()));
        ASSERT_TRUE(RuxOpenGlContextMakeCurrent(&context));
        EXPECT_EQ(Integer(GL_DEPTH_BITS), c.depthRead) << c.depth;
        EXPECT_EQ(Integer(GL_STENCIL_BITS), c.stencilRead) << c.stencil;
        // The context is still current here; destruction releases it, so the next row starts with
        // none bound.
        RuxOpenGlContextDestruct(&context);
    }
}

TEST_F(RuxOpenGlContextTest, NoDrawableBindsNothing)
{
    // A record whose GLX context and display are not real: any GLX call would fault.
    RuxOpenGlContext context{};
    // Not null, so only the missing drawable can make the calls below return early. The record is
    // not destructed, since that would hand this made-up handle to GLX.
    context.glxContext = reinterpret_cast<void*>(uintptr_t{0x10});
    RuxWindowIdConstruct(&context.drawable);
    EXPECT_TRUE(RuxOpenGlContextMakeCurrent(&context));
    EXPECT_TRUE(RuxOpenGlContextSwapBuffers(&context));
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

TEST_F(RuxOpenGlContextTest, ShaderAndProgramFailuresLogTheDriversText)
{
    RuxOpenGlContext context;
    ASSERT_TRUE(
        RuxOpenGlContextConstruct(&context, &window_.windowId, RuxMallocAllocatorGetDefault()));
    ASSERT_TRUE(RuxOpenGlContextMakeCurrent(&context));
    LogCapture log("error");

    GLuint good = 0;
    // GLSL wants #version ahead of everything else, so this compiles only if the two parts are
    // joined in the order given.
    const char* parts[] = {"#version 110\n", "void main() { gl_Position = vec4(0.0); }\n"};
    EXPECT_TRUE(RuxOpenGlContextBuildShaderEx(&context, &good, GL_VERTEX_SHADER, parts, 2));
    EXPECT_NE(good, 0u);

    GLuint bad = 0;
    EXPECT_FALSE(RuxOpenGlContextBuildShader(&context, &bad, GL_FRAGMENT_SHADER,
                                             "void main() { gl_FragColor = undeclared; }\n"));
    // The id must survive the failed compile: the driver's log is read back from it below, and the
    // caller deletes it.
    ASSERT_NE(bad, 0u);
    EXPECT_TRUE(glIsShader(bad));
    GLint length = 0;
    glGetShaderiv(bad, GL_INFO_LOG_LENGTH, &length);
    std::string driverLog(static_cast<size_t>(length), '\0');
    glGetShaderInfoLog(bad, length, nullptr, driverLog.data());
    // GL_INFO_LOG_LENGTH counts the terminating null, so a log of 10 characters gives a string of
    // 11. Cutting at the first null makes the exact comparison with the logged message possible.
    driverLog.resize(driverLog.find('\0') == std::string::npos ? driverLog.size()
                                                               : driverLog.find('\0'));
    EXPECT_FALSE(driverLog.empty());
    EXPECT_EQ(log.Count(RUX_LOG_ERROR, "Error loading shader: " + driverLog), 1u);

    // A vertex shader that calls a function nobody defines compiles and fails to link.
    GLuint unresolved = 0;
    ASSERT_TRUE(RuxOpenGlContextBuildShader(
        &context, &unresolved, GL_VERTEX_SHADER,
        "vec4 elsewhere();\nvoid main() { gl_Position = elsewhere(); }\n"));
    const GLuint program = RuxOpenGlContextCreateProgram(&context);
    RuxOpenGlContextAttachShader(&context, program, unresolved);
    EXPECT_FALSE(RuxOpenGlContextLinkProgramAndCheck(&context, program));
    EXPECT_EQ(log.CountContaining(RUX_LOG_ERROR, "Error linking program: "), 1u);

    // Deleting the program detaches its shader. In the other order GL would only mark the shader
    // and keep it until the program went.
    RuxOpenGlContextDeleteProgram(&context, program);
    RuxOpenGlContextDeleteShader(&context, unresolved);
    RuxOpenGlContextDeleteShader(&context, bad);
    RuxOpenGlContextDeleteShader(&context, good);
    // A failed compile or link is reported through status queries, not as a GL error, so the error
    // flag must still be clear after all of the above.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    RuxOpenGlContextDestruct(&context);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

// Run with MESA_GL_VERSION_OVERRIDE=1.4 (its own CTest entry).
class RuxOpenGlContextGl14Test : public RuxOpenGlContextTest
{
protected:
    void SetUp() override
    {
        // override is an ordinary variable name here; the word is special only after a member
        // function's declarator.
        const char* override = std::getenv("MESA_GL_VERSION_OVERRIDE");
        // GTEST_SKIP returns from SetUp, so neither the window nor the test body is reached.
        if (!override || std::string(override) != "1.4")
            GTEST_SKIP() << "needs MESA_GL_VERSION_OVERRIDE=1.4";
        RuxOpenGlContextTest::SetUp();
    }
};

TEST_F(RuxOpenGlContextGl14Test, OldVersionReadsNoShadingLanguage)
{
    LogCapture log("info");
    RuxOpenGlContext context;
    ASSERT_TRUE(
        RuxOpenGlContextConstruct(&context, &window_.windowId, RuxMallocAllocatorGetDefault()));
    EXPECT_EQ(RuxOpenGlContextGetVersion(&context)->major, 1u);
    EXPECT_EQ(RuxOpenGlContextGetVersion(&context)->minor, 4u);
    // Below OpenGL 2.0 the shading language version stays 0.0.0 and its log line is left out,
    // while the identification still runs on to "Samples".
    EXPECT_EQ(RuxOpenGlContextGetShadingLanguageVersion(&context)->major, 0u);
    EXPECT_EQ(RuxOpenGlContextGetShadingLanguageVersion(&context)->minor, 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Shading Language Version"), 0u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Version: 1.4"), 1u);
    EXPECT_EQ(log.CountContaining(RUX_LOG_INFO, "Samples = "), 1u);
    RuxOpenGlContextDestruct(&context);
}
}  // namespace
