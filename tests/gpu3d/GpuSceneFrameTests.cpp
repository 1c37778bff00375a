// One frame of the scene, the same on every back end: the OpenGL build keeps
// its frame as a file (GPU3D_GL_FRAME_OUT), and the Direct3D 11 build holds
// its own frame against that file (GPU3D_GL_FRAME_IN).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DeviceSetup.h"
#include "FrameLoop.h"
#include "FurMesh.h"
#include "GpuTestContext.h"
#include "GpuTestSupport.h"
#include "Quads.h"
#include "SceneGlobals.h"

namespace {

using namespace vrax;

constexpr int kW = 1024, kH = 768;
int64_t FixedClock() { return 0; }

// Shells from 363 on have a negative base under their alpha's power: a
// value that is not a number, which each device blends in its own way
// (llvmpipe keeps the picture below on OpenGL, and Wine's Direct3D 11 on the
// same renderer draws over it). The frame without them is the same maths on
// every device.
constexpr int kDefinedShells = 363;

void PrepareScene() {
    SetFrameClock({&FixedClock, 1000000});
    GetGpuTestContext().Set(GpuSharedBlock::kRenderMode, 0);
    AnimateFurMesh(*g_furMesh, 0.0);
}

// Background and the shells whose alpha is defined, into the display target.
std::vector<uint8_t> DefinedFrame() {
    PrepareScene();
    RenderTarget& target = g_compareTargets->displayTarget;
    const float black[4] = {0, 0, 0, 1};
    g_context->ClearRenderTargetView(target.rtv, black);
    g_context->OMSetRenderTargets(target.rtv);
    DrawBackground();
    DrawFurShells(kDefinedShells);
    return gpu3dtest::ReadTarget(target);
}

// The animated load's first frame at time 0: background, ring and 500 shells.
std::vector<uint8_t> SceneFrame() {
    PrepareScene();
    RenderFrame();
    return gpu3dtest::ReadTarget(g_compareTargets->displayTarget);
}

// Pixels whose colour differs by more than `tolerance` in any channel.
int64_t DifferingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int tolerance) {
    int64_t n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            if (std::abs(int(a[i + c]) - int(b[i + c])) > tolerance) {
                ++n;
                break;
            }
    return n;
}

TEST(SceneFrame, DifferingPixelsCountsEveryPixelOnce) {
    std::vector<uint8_t> a(size_t(kW) * kH * 4, 100), b = a;
    b[0] = 102;                 // within the tolerance
    b[4 * 10] = 90;             // one channel out
    b[4 * 20 + 1] = b[4 * 20 + 2] = 0;  // two channels, one pixel
    b[4 * 30 + 3] = 0;          // alpha is not looked at
    EXPECT_EQ(DifferingPixels(a, b, 2), 2);
    EXPECT_EQ(DifferingPixels(a, b, 0), 3);
}

#ifdef GPU3D_GL_FRAMES_OUT
bool Save(const std::string& path, const std::vector<uint8_t>& rgba) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
    return out.good();
}

TEST(SceneFrame, TheOpenGlFramesAreKeptForTheOtherBackEnd) {
    ASSERT_TRUE(gpu3dtest::EnsureScene()) << "no OpenGL 4.5 device";
    const std::vector<uint8_t> defined = DefinedFrame();
    const std::vector<uint8_t> frame = SceneFrame();
    ASSERT_EQ(frame.size(), size_t(kW) * kH * 4);
    ASSERT_TRUE(Save(GPU3D_GL_FRAMES_OUT "defined.rgba", defined));
    ASSERT_TRUE(Save(GPU3D_GL_FRAMES_OUT "frame.rgba", frame));
}
#endif

#ifdef GPU3D_GL_FRAMES_IN
std::vector<uint8_t> Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SceneFrame, DirectXFrameMatchesTheOpenGlFrame) {
    const std::vector<uint8_t> glDefined = Load(GPU3D_GL_FRAMES_IN "defined.rgba");
    const std::vector<uint8_t> glFrame = Load(GPU3D_GL_FRAMES_IN "frame.rgba");
    if (glDefined.empty() || glFrame.empty())
        GTEST_SKIP() << GPU3D_GL_FRAMES_IN "*.rgba are missing: run the Linux build's gpu3d picture tests first";
    ASSERT_EQ(glDefined.size(), size_t(kW) * kH * 4);
    ASSERT_EQ(glFrame.size(), size_t(kW) * kH * 4);
    ASSERT_TRUE(gpu3dtest::EnsureScene()) << "no Direct3D 11 device";
    const std::vector<uint8_t> defined = DefinedFrame();
    const std::vector<uint8_t> frame = SceneFrame();
    if (const char* dir = std::getenv("GPU3D_PICTURES")) {
        gpu3dtest::WritePpm(std::string(dir) + "/d3d11-defined.ppm", defined, kW, kH);
        gpu3dtest::WritePpm(std::string(dir) + "/gl-defined.ppm", glDefined, kW, kH);
        gpu3dtest::WritePpm(std::string(dir) + "/d3d11-frame.ppm", frame, kW, kH);
        gpu3dtest::WritePpm(std::string(dir) + "/gl-frame.ppm", glFrame, kW, kH);
    }
    const int64_t differing = DifferingPixels(defined, glDefined, 2);
    const int64_t differingWhole = DifferingPixels(frame, glFrame, 2);
    RecordProperty("differing_pixels", std::to_string(differing));
    RecordProperty("differing_pixels_with_undefined_shells", std::to_string(differingWhole));
    std::printf("differing pixels: %lld of %d (with the shells beyond %d: %lld)\n", static_cast<long long>(differing),
                kW * kH, kDefinedShells, static_cast<long long>(differingWhole));
    // The two compilers round a little differently at the fur's edges.
    EXPECT_LE(differing, kW * kH / 10000);
    // What the compare can tell apart: the background alone is not the scene.
    RenderTarget& target = g_compareTargets->displayTarget;
    g_context->OMSetRenderTargets(target.rtv);
    DrawBackground();
    const std::vector<uint8_t> background = gpu3dtest::ReadTarget(target);
    EXPECT_GT(DifferingPixels(background, glDefined, 2), kW * kH / 4);
}
#endif

}  // namespace
