// Preloaded into the engine by the process tests. The check reads back once
// per 5-second bucket and needs five frames in one, more than the software
// renderer draws on a busy machine; so the engine's own monotonic clock
// (not the renderer's) advances GPU3D_SHIM_FRAME_MS per frame (per flush)
// and stands still in between. The shim also counts the read-backs into
// GPU3D_SHIM_LOG and, between the first and the second, changes
// GPU3D_SHIM_INJECT pixels of every frame the check compares.
#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ClockGetTime = int (*)(clockid_t, struct timespec*);
using MapNamedBufferRange = void* (*)(GLuint, GLintptr, GLsizeiptr, GLbitfield);
using BindTextureUnit = void (*)(GLuint, GLuint);

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Address ranges of the main executable's mappings.
struct Ranges {
    uintptr_t begin[32];
    uintptr_t end[32];
    int count = 0;
    bool Contains(uintptr_t a) const {
        for (int i = 0; i < count; ++i)
            if (a >= begin[i] && a < end[i]) return true;
        return false;
    }
};

Ranges ReadExecutableRanges() {
    Ranges r;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return r;
    exe[n] = '\0';
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return r;
    static char text[1 << 20];
    size_t used = 0;
    for (ssize_t got; used < sizeof text - 1 && (got = read(fd, text + used, sizeof text - 1 - used)) > 0;) used += got;
    close(fd);
    text[used] = '\0';
    for (char* line = text; line && *line && r.count < 32;) {
        char* next = std::strchr(line, '\n');
        if (next) *next++ = '\0';
        const char* path = std::strchr(line, '/');
        unsigned long b = 0, e = 0;
        if (path && std::strcmp(path, exe) == 0 && std::sscanf(line, "%lx-%lx", &b, &e) == 2) {
            r.begin[r.count] = b;
            r.end[r.count] = e;
            ++r.count;
        }
        line = next;
    }
    return r;
}

int64_t FrameStepNs() {
    static const int64_t step = [] {
        const char* s = std::getenv("GPU3D_SHIM_FRAME_MS");
        const long v = s ? std::atol(s) : 0;
        return v > 0 ? int64_t(v) * 1000000 : int64_t(0);
    }();
    return step;
}

std::atomic<int64_t> frames{0};

std::atomic<int> readbacks{0};

void WriteLog(int count) {
    const char* path = std::getenv("GPU3D_SHIM_LOG");
    if (!path) return;
    char tmp[4200];
    std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[32];
    const int len = std::snprintf(text, sizeof text, "%d\n", count);
    (void)!write(fd, text, static_cast<size_t>(len));
    close(fd);
    rename(tmp, path);
}

// Pixels changed in each compared frame; exactly these must be counted.
constexpr int kSpots[][2] = {{0, 0}, {1023, 767}, {512, 384}, {100, 200}, {900, 100}, {300, 700}, {700, 500},
                             {1, 0},  {5, 767},    {1023, 1},  {640, 480}, {33, 333},  {444, 44},  {800, 600}};

}  // namespace

extern "C" {

int clock_gettime(clockid_t id, struct timespec* ts) {
    static const ClockGetTime real = Next<ClockGetTime>("clock_gettime");
    const int r = real(id, ts);
    if (r != 0 || id != CLOCK_MONOTONIC || FrameStepNs() == 0) return r;
    static const Ranges engine = ReadExecutableRanges();
    if (!engine.Contains(reinterpret_cast<uintptr_t>(__builtin_return_address(0)))) return r;
    // Starts where the real clock stood at the first reading.
    static const int64_t origin = int64_t(ts->tv_sec) * 1000000000 + ts->tv_nsec;
    const int64_t now = origin + frames.load() * FrameStepNs();
    ts->tv_sec = now / 1000000000;
    ts->tv_nsec = now % 1000000000;
    return r;
}

void glFlush() {
    static const auto real = Next<void (*)()>("glFlush");
    real();
    frames.fetch_add(1);
}

// The engine maps a buffer for reading only to read back the check.
void* glMapNamedBufferRange(GLuint buffer, GLintptr offset, GLsizeiptr length, GLbitfield access) {
    static const MapNamedBufferRange real = Next<MapNamedBufferRange>("glMapNamedBufferRange");
    void* p = real(buffer, offset, length, access);
    if (access & GL_MAP_READ_BIT) WriteLog(readbacks.fetch_add(1) + 1);
    return p;
}

// The only full-size texture bound at unit 1 is the frame of the compare pass.
void glBindTextureUnit(GLuint unit, GLuint texture) {
    static const BindTextureUnit real = Next<BindTextureUnit>("glBindTextureUnit");
    static const int inject = [] {
        const char* s = std::getenv("GPU3D_SHIM_INJECT");
        const int n = s ? std::atoi(s) : 0;
        const int most = static_cast<int>(sizeof kSpots / sizeof kSpots[0]);
        return n < 0 ? 0 : n > most ? most : n;
    }();
    if (unit == 1 && texture != 0 && inject > 0 && readbacks.load() == 1) {
        GLint width = 0, height = 0;
        glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_WIDTH, &width);
        glGetTextureLevelParameteriv(texture, 0, GL_TEXTURE_HEIGHT, &height);
        if (width == 1024 && height == 768) {
            for (int i = 0; i < inject; ++i) {
                unsigned char texel[4];
                glGetTextureSubImage(texture, 0, kSpots[i][0], kSpots[i][1], 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                                     sizeof texel, texel);
                texel[1] ^= 0x40;
                glTextureSubImage2D(texture, 0, kSpots[i][0], kSpots[i][1], 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel);
            }
        }
    }
    real(unit, texture);
}

}  // extern "C"
