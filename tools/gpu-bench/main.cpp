// gpu-bench: frames per second of the engine's frame (display load) at a
// shader level, and of a minimal loop that issues the same draws straight
// to OpenGL on the same device: same programs, mesh, layer textures,
// constant-buffer updates and blending. The difference is the time the
// engine's own code and the graphics layer add to a frame. Then the
// engine's frames submitted back to back, as its loop runs them, with the
// main thread's processor time per frame: what waiting for the GPU costs
// the processors. The Windows build has the engine's figures only.
//   gpu-bench [--frames N] [--levels 0,7]
// Set LP_NUM_THREADS for a fixed llvmpipe thread count.
#ifdef _WIN32
#include <windows.h>
#else
#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>
#endif

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DdsTexture.h"
#include "DeviceSetup.h"
#include "FrameLoop.h"
#include "FurMesh.h"
#include "GpuTestContext.h"
#include "SceneGlobals.h"
#include "SdkMesh.h"
#include "ShaderSet.h"
#include "vrax/graphics/Graphics.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace vrax;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

#ifndef _WIN32
GLuint Program(GLenum stage, uint16_t id) {
    int32_t size = 0;
    auto block = LoadRcData(id, &size);
    if (!block) return 0;
    const std::string text(reinterpret_cast<const char*>(block->bytes.data()), block->bytes.size());
    const char* src = text.c_str();
    return glCreateShaderProgramv(stage, 1, &src);
}

// The same frame, straight to OpenGL: background quad, then 500 shells.
struct DirectLoop {
    EGLDisplay display = EGL_NO_DISPLAY;
    GLuint pipeline = 0, furVs = 0, furPs[8] = {}, quadVs = 0, backPs = 0;
    GLuint meshVao = 0, quadVao = 0, vb = 0, ib = 0, quadVb = 0, quadIb = 0;
    GLuint perObject = 0, perFrame = 0, sampler = 0, target = 0, fbo = 0, background = 0;
    GLuint layers[kLayerShellCount] = {};
    uint32_t indexCount = 0;

    bool Init() {
        auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
        EGLDeviceEXT device;
        EGLint n = 0;
        if (!getDisplay || !queryDevices || !queryDevices(1, &device, &n) || n < 1) return false;
        display = getDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
        EGLint major, minor;
        if (!eglInitialize(display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API)) return false;
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) return false;

        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glEnable(GL_CULL_FACE);
        glFrontFace(GL_CW);
        glCreateProgramPipelines(1, &pipeline);
        glBindProgramPipeline(pipeline);
        furVs = Program(GL_VERTEX_SHADER, kRcFurVertexShader);
        quadVs = Program(GL_VERTEX_SHADER, kRcQuadVertexShader);
        backPs = Program(GL_FRAGMENT_SHADER, kRcBackgroundPixelShader);
        for (int l = 0; l < 8; ++l) furPs[l] = Program(GL_FRAGMENT_SHADER, static_cast<uint16_t>(kRcFurPixelShader0 + l));

        int32_t size = 0;
        auto mesh = LoadRcData(kRcFurMesh, &size);
        SdkMeshLayout layout;
        if (!mesh || !ParseSdkMesh(mesh->bytes.data(), mesh->bytes.size(), layout)) return false;
        indexCount = static_cast<uint32_t>(layout.subsets[0].indexCount);
        glCreateBuffers(1, &vb);
        glNamedBufferData(vb, static_cast<GLsizeiptr>(layout.vertexBytes), mesh->bytes.data() + layout.vertexDataOffset,
                          GL_STATIC_DRAW);
        glCreateBuffers(1, &ib);
        glNamedBufferData(ib, static_cast<GLsizeiptr>(layout.indexBytes), mesh->bytes.data() + layout.indexDataOffset,
                          GL_STATIC_DRAW);
        meshVao = VertexArray(vb, ib, layout.vertexStride);
        const float quad[4][8] = {{-1, -1, 0.9f, 0, 0, 0, 0, 6}, {1, -1, 0.9f, 0, 0, 0, 6, 6},
                                  {1, 1, 0.9f, 0, 0, 0, 6, 0}, {-1, 1, 0.9f, 0, 0, 0, 0, 0}};
        const uint32_t quadIndices[6] = {3, 1, 0, 2, 1, 3};
        glCreateBuffers(1, &quadVb);
        glNamedBufferData(quadVb, sizeof quad, quad, GL_STATIC_DRAW);
        glCreateBuffers(1, &quadIb);
        glNamedBufferData(quadIb, sizeof quadIndices, quadIndices, GL_STATIC_DRAW);
        quadVao = VertexArray(quadVb, quadIb, 32);

        glCreateBuffers(1, &perObject);
        glCreateBuffers(1, &perFrame);
        glCreateSamplers(1, &sampler);
        glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_REPEAT);
        for (GLuint u = 0; u < 8; ++u) glBindSampler(u, sampler);

        LayerTexels texels;
        glCreateTextures(GL_TEXTURE_2D, kLayerShellCount, layers);
        for (int l = 0; l < kLayerShellCount; ++l) {
            GenerateLayerTexels(l, texels);
            glTextureStorage2D(layers[l], 1, GL_RGBA8, kLayerSize, kLayerSize);
            glTextureSubImage2D(layers[l], 0, 0, 0, kLayerSize, kLayerSize, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        }
        // The same background picture, compressed as the engine keeps it.
        auto picture = LoadRcData(kRcBackgroundTexture, &size);
        DdsImage image;
        if (!picture || !ParseDds(picture->bytes.data(), picture->bytes.size(), image)) return false;
        glCreateTextures(GL_TEXTURE_2D, 1, &background);
        glTextureStorage2D(background, static_cast<GLsizei>(image.mipLevels), 0x83F1, static_cast<GLsizei>(image.width),
                           static_cast<GLsizei>(image.height));
        for (size_t l = 0; l < image.levels.size(); ++l)
            glCompressedTextureSubImage2D(background, static_cast<GLint>(l), 0, 0,
                                          static_cast<GLsizei>(image.levels[l].width),
                                          static_cast<GLsizei>(image.levels[l].height), 0x83F1,
                                          static_cast<GLsizei>(image.levels[l].bytes),
                                          picture->bytes.data() + image.levels[l].offset);

        glCreateTextures(GL_TEXTURE_2D, 1, &target);
        glTextureStorage2D(target, 1, GL_RGBA8, 1024, 768);
        glCreateFramebuffers(1, &fbo);
        glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        glViewport(0, 0, 1024, 768);
        return glGetError() == GL_NO_ERROR;
    }

    // Ends a frame as the engine's measurement does: the picture copied
    // into a read-back buffer and mapped.
    void ReadBack() {
        if (!readBuffer) {
            glCreateBuffers(1, &readBuffer);
            glNamedBufferData(readBuffer, 1024 * 768 * 4, nullptr, GL_STREAM_READ);
        }
        glBindBuffer(GL_PIXEL_PACK_BUFFER, readBuffer);
        glGetTextureImage(target, 0, GL_RGBA, GL_UNSIGNED_BYTE, 1024 * 768 * 4, nullptr);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        if (glMapNamedBufferRange(readBuffer, 0, 1024 * 768 * 4, GL_MAP_READ_BIT)) glUnmapNamedBuffer(readBuffer);
    }
    GLuint readBuffer = 0;

    static GLuint VertexArray(GLuint vertices, GLuint indices, GLsizei stride) {
        GLuint vao;
        glCreateVertexArrays(1, &vao);
        const GLuint offsets[3] = {0, 12, 24};
        const GLint sizes[3] = {3, 3, 2};
        for (GLuint a = 0; a < 3; ++a) {
            glEnableVertexArrayAttrib(vao, a);
            glVertexArrayAttribFormat(vao, a, sizes[a], GL_FLOAT, GL_FALSE, offsets[a]);
            glVertexArrayAttribBinding(vao, a, 0);
        }
        glVertexArrayVertexBuffer(vao, 0, vertices, 0, stride);
        glVertexArrayElementBuffer(vao, indices);
        return vao;
    }

    void Frame(int level, const ShaderSet& set, const Matrix4& world) {
        const float black[4] = {0, 0, 0, 1};
        glClearNamedFramebufferfv(fbo, GL_COLOR, 0, black);
        glDisable(GL_BLEND);
        glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, quadVs);
        glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, backPs);
        glBindTextureUnit(0, background);
        glBindVertexArray(quadVao);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);

        glEnable(GL_BLEND);
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ZERO);
        glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, furVs);
        glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, furPs[FurShaderIndex(level)]);
        glBindVertexArray(meshVao);
        PerObjectConstants po;
        PerFrameConstants pf;
        for (int shell = 0; shell < kLayerShellCount; ++shell) {
            const float layer = static_cast<float>(shell + 1) * kShellStep;
            for (GLuint u = 0; u < 8; ++u) glBindTextureUnit(u, layers[shell]);
            FillFurConstants(set, world, layer * kFurLengthFactor, layer, po, pf);
            glNamedBufferData(perObject, sizeof po, &po, GL_STREAM_DRAW);
            glBindBufferBase(GL_UNIFORM_BUFFER, 0, perObject);
            glNamedBufferData(perFrame, sizeof pf, &pf, GL_STREAM_DRAW);
            glBindBufferBase(GL_UNIFORM_BUFFER, 16, perFrame);
            glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT, nullptr);
        }
        glFlush();
    }
};

#endif

double ThreadCpuSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    auto ticks = [](const FILETIME& f) { return (uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
#else
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
#endif
}

void WaitForEngine() {
    CompareTargets& t = *g_compareTargets;
    g_context->CopyResource(t.stagingTexture, t.displayTarget.texture);
    gfx::MappedSubresource mapped;
    if (gfx::Succeeded(g_context->Map(t.stagingTexture, 0, gfx::MapType::Read, &mapped))) g_context->Unmap(t.stagingTexture, 0);
}

struct Sample {
    double wall;  // seconds for the frame, finished
    double cpu;   // of it, the main thread's processor time
};

#ifndef _WIN32
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
#endif

}  // namespace

int main(int argc, char** argv) {
    int frames = 10;
    std::vector<int> levels = {0, 7};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) frames = std::atoi(argv[++i]);
        else if (a == "--levels" && i + 1 < argc) {
            levels.clear();
            for (const char* p = argv[++i]; *p;) {
                levels.push_back(std::atoi(p));
                while (*p && *p != ',') ++p;
                if (*p == ',') ++p;
            }
        } else {
            frames = 0;
        }
        if (frames < 1 || levels.empty()) {
            std::fprintf(stderr, "usage: gpu-bench [--frames N] [--levels 0,7]\n");
            return 2;
        }
    }
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("llvmpipe threads: %s, %d frames per measurement\n", threads ? threads : "default", frames);

    // The engine's scene, static display load.
    GpuTestContext& ctx = GetGpuTestContext();
    ctx.Set(GpuSharedBlock::kRenderMode, 2);
    if (!InitDirect3D() || !InitScene()) {
        std::fprintf(stderr, "gpu-bench: no device\n");
        return 1;
    }
    auto engineFrame = [&] {
        const auto t0 = Clock::now();
        const double c0 = ThreadCpuSeconds();
        RenderFrame();
        WaitForEngine();
        return Sample{Seconds(t0, Clock::now()), ThreadCpuSeconds() - c0};
    };
    // No read-back between the frames: once as many frames as the bound
    // allows are in flight, the bound's wait paces each frame, holding the
    // main thread while the GPU works behind it.
    auto framesInFlight = [&] {
        for (uint64_t i = 0; i < kMaxFramesInFlight; ++i) RenderFrame();
        const auto t0 = Clock::now();
        const double c0 = ThreadCpuSeconds();
        for (int i = 0; i < frames; ++i) RenderFrame();
        const Sample s{Seconds(t0, Clock::now()) / frames, (ThreadCpuSeconds() - c0) / frames};
        WaitForEngine();
        return s;
    };
#ifndef _WIN32
    const Matrix4 world = g_furMesh->world;
    const ShaderSet set = *g_shaderSet;
    const EGLDisplay engineDisplay = eglGetCurrentDisplay();
    const EGLContext engineContext = eglGetCurrentContext();
    DirectLoop loop;
    if (!loop.Init()) {
        std::fprintf(stderr, "gpu-bench: direct loop set-up failed\n");
        return 1;
    }
    const EGLContext directContext = eglGetCurrentContext();
    auto engineCurrent = [&] { eglMakeCurrent(engineDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, engineContext); };
    auto directFrame = [&](int level) {
        eglMakeCurrent(loop.display, EGL_NO_SURFACE, EGL_NO_SURFACE, directContext);
        const auto t0 = Clock::now();
        const double c0 = ThreadCpuSeconds();
        loop.Frame(level, set, world);
        loop.ReadBack();
        return Sample{Seconds(t0, Clock::now()), ThreadCpuSeconds() - c0};
    };
    // Frames of the two alternate, so that a change in the machine's load
    // reaches both alike.
    std::printf("%-6s %11s %11s %10s %10s %8s %13s %13s\n", "level", "engine fps", "direct fps", "engine ms",
                "direct ms", "added", "engine cpu ms", "direct cpu ms");
    for (int level : levels) {
        g_furMesh->shaderLevel = level;
        engineCurrent();
        (void)engineFrame();
        (void)directFrame(level);
        std::vector<double> ew, dw, ec, dc, ratio;
        for (int i = 0; i < frames; ++i) {
            engineCurrent();
            const Sample e = engineFrame();
            const Sample d = directFrame(level);
            ew.push_back(e.wall);
            dw.push_back(d.wall);
            ec.push_back(e.cpu);
            dc.push_back(d.cpu);
            ratio.push_back(e.wall / d.wall);
        }
        const double em = Median(ew), dm = Median(dw);
        std::printf("%-6d %11.3f %11.3f %10.1f %10.1f %7.1f%% %13.2f %13.2f\n", level, 1.0 / em, 1.0 / dm, em * 1e3,
                    dm * 1e3, 100.0 * (Median(ratio) - 1.0), Median(ec) * 1e3, Median(dc) * 1e3);
    }
    engineCurrent();
#endif
    std::printf("\n%-6s %16s %16s %18s\n", "level", "in flight fps", "engine ms", "main thread cpu ms");
    for (int level : levels) {
        g_furMesh->shaderLevel = level;
        (void)engineFrame();
        const Sample s = framesInFlight();
        std::printf("%-6d %16.3f %16.1f %18.2f\n", level, 1.0 / s.wall, s.wall * 1e3, s.cpu * 1e3);
    }
    return 0;
}
