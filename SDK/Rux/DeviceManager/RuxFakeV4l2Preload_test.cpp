// The fake V4L2 library (testing/RuxFakeV4l2Preload.cpp) under a real capture: a child program
// starts the device layer with no test seam, so detection and the camera back end load the
// libv4l2 first on LD_LIBRARY_PATH, and the scripted camera's pictures must come through it with
// the script's colour and a square that moves. Without the preload detection finds no node, and
// without a script the library has none.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RuxChildProcess.h"
#include "RuxTestPath.h"

namespace
{
std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/'));
}

struct Picture
{
    int width = 0, height = 0;
    std::string format;
    double y = 0, u = 0, v = 0;
    int x = -1;
};

class FakeV4l2PreloadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/rux-fake-v4l2-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        script_ = dir_ + "/camera";
        std::ofstream(script_) << "# a red camera\n"
                                  "device /dev/video0\n"
                                  "card Red Test Camera\n"
                                  "picture 640 480 15\n"
                                  "colour 81 90 240\n"
                                  "square 235 128 128\n";
    }
    void TearDown() override
    {
        std::remove(script_.c_str());
        std::remove((dir_ + "/output").c_str());
        rmdir(dir_.c_str());
    }
    // Runs the probe with the environment entries given; its status and what it printed.
    int Probe(const std::vector<std::string>& environment, std::string* output)
    {
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        // The library comes before the sanitizers' run time in the preload list.
        argv.insert(argv.end(), {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                 RuxTestPath(RUX_FAKE_V4L2_PROBE), "640", "480", "3"});
        const int status = RunProgram(argv, dir_ + "/output");
        *output = ReadFileText(dir_ + "/output");
        return status;
    }
    static std::vector<Picture> Pictures(const std::string& output)
    {
        std::vector<Picture> out;
        std::istringstream in(output);
        std::string line;
        while (std::getline(in, line))
        {
            Picture p;
            char format[8] = {};
            if (std::sscanf(line.c_str(), "frame %d %d %7s %lf %lf %lf %d", &p.width, &p.height,
                            format, &p.y, &p.u, &p.v, &p.x) == 7)
            {
                p.format = format;
                out.push_back(p);
            }
        }
        return out;
    }

    std::string dir_;
    std::string script_;
    const std::string library_ = RuxTestPath(RUX_FAKE_V4L2_LIBRARY);
};

TEST_F(FakeV4l2PreloadTest, ACaptureThroughTheLibraryGivesTheScriptedPictures)
{
    std::string output;
    ASSERT_EQ(Probe({"LD_PRELOAD=" + library_, "LD_LIBRARY_PATH=" + FolderOf(library_),
                     "RUX_FAKE_V4L2_SCRIPT=" + script_},
                    &output),
              0)
        << output;
    EXPECT_NE(output.find("camera Red Test Camera /dev/video0\n"), std::string::npos) << output;
    const std::vector<Picture> pictures = Pictures(output);
    ASSERT_EQ(pictures.size(), 3u) << output;
    // The square is a quarter of the height on a side: its share of the picture's means.
    const double share = (480.0 / 4) * (480.0 / 4) / (640.0 * 480.0);
    for (const Picture& p : pictures)
    {
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 480);
        EXPECT_EQ(p.format, "YUYV");
        EXPECT_NEAR(p.y, 81 + (235 - 81) * share, 1.5) << output;
        EXPECT_NEAR(p.u, 90 + (128 - 90) * share, 1.5) << output;
        EXPECT_NEAR(p.v, 240 + (128 - 240) * share, 1.5) << output;
        EXPECT_GE(p.x, 0) << output;
    }
    // The square moves on with every picture delivered.
    EXPECT_NE(pictures[0].x, pictures[1].x) << output;
    EXPECT_NE(pictures[1].x, pictures[2].x) << output;
}

TEST_F(FakeV4l2PreloadTest, WithoutThePreloadOrTheScriptThereIsNoCamera)
{
    const struct
    {
        const char* what;
        bool preload;
        bool script;
    } rows[] = {
        {"detection asks the C library's stat, which knows no such node", false, true},
        {"no script: the library has no node and passes every call on", true, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::vector<std::string> environment = {"LD_LIBRARY_PATH=" + FolderOf(library_)};
        if (row.preload)
            environment.push_back("LD_PRELOAD=" + library_);
        if (row.script)
            environment.push_back("RUX_FAKE_V4L2_SCRIPT=" + script_);
        std::string output;
        EXPECT_EQ(Probe(environment, &output), 1) << output;
        EXPECT_EQ(output.find("camera "), std::string::npos) << output;
        EXPECT_TRUE(Pictures(output).empty()) << output;
    }
}
}  // namespace
