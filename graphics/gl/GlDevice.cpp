// The graphics layer on OpenGL 4.5 core through EGL, without a display
// server: every EGL device is an adapter (the software device only where
// there is no other); without device enumeration the surfaceless platform
// gives one adapter. Rendering goes into framebuffer objects.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "vrax/graphics/Graphics.h"

#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
#endif

namespace vrax::gfx {
namespace {

constexpr int kMaxTextureSlots = 16;
constexpr int kMaxConstantSlots = 14;
// Vertex-shader constant slot b binds uniform block b, pixel-shader slot b
// block kPixelConstantBase + b (the programs declare them so).
constexpr int kPixelConstantBase = 16;

struct AdapterEntry {
    AdapterDesc desc;
    EGLDeviceEXT device = EGL_NO_DEVICE_EXT;  // none: the surfaceless platform
};

template <class F>
F EglProc(const char* name) {
    return reinterpret_cast<F>(eglGetProcAddress(name));
}

bool HasWord(const char* list, const char* word) {
    if (!list) return false;
    const size_t n = std::strlen(word);
    for (const char* p = list; (p = std::strstr(p, word)) != nullptr; p += n) {
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
    }
    return false;
}

uint32_t ReadHexFile(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) return 0;
    return static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// PCI ids and location of a DRM node, from sysfs.
void DescribeDrmNode(const char* node, AdapterDesc& desc) {
    struct stat st {};
    if (stat(node, &st) != 0) return;
    const std::string sys = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                            std::to_string(minor(st.st_rdev)) + "/device/";
    desc.vendorId = ReadHexFile(sys + "vendor");
    desc.deviceId = ReadHexFile(sys + "device");
    std::ifstream uevent(sys + "uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        unsigned domain, bus, device, function;
        if (std::sscanf(line.c_str(), "PCI_SLOT_NAME=%x:%x:%x.%x", &domain, &bus, &device, &function) == 4) {
            desc.luidLow = (domain & 0xFFFF) << 16 | (bus & 0xFF) << 8 | (device & 0x1F) << 3 | (function & 7);
            desc.luidHigh = 0;
        }
    }
}

std::vector<AdapterEntry> ListAdapters() {
    std::vector<AdapterEntry> hardware, software;
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto queryDevices = EglProc<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
    auto queryString = EglProc<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
    if (HasWord(clientExtensions, "EGL_EXT_device_enumeration") &&
        HasWord(clientExtensions, "EGL_EXT_platform_device") && queryDevices && queryString) {
        EGLint count = 0;
        if (queryDevices(0, nullptr, &count) && count > 0) {
            std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
            if (queryDevices(count, devices.data(), &count)) {
                devices.resize(static_cast<size_t>(count));
                for (EGLDeviceEXT d : devices) {
                    AdapterEntry e;
                    e.device = d;
                    e.desc.luidLow = 0xFFFFFFFFu;
                    e.desc.luidHigh = -1;
                    const char* ext = queryString(d, EGL_EXTENSIONS);
                    const char* node = nullptr;
                    if (HasWord(ext, "EGL_EXT_device_drm_render_node"))
                        node = queryString(d, 0x3377 /* EGL_DRM_RENDER_NODE_FILE_EXT */);
                    if (!node && HasWord(ext, "EGL_EXT_device_drm")) node = queryString(d, EGL_DRM_DEVICE_FILE_EXT);
                    if (node) DescribeDrmNode(node, e.desc);
                    if (HasWord(ext, "EGL_MESA_device_software")) {
                        e.desc.description = "software renderer";
                        software.push_back(e);
                    } else {
                        e.desc.description = node ? node : "EGL device";
                        hardware.push_back(e);
                    }
                }
            }
        }
    }
    if (!hardware.empty()) return hardware;
    if (!software.empty()) return software;
    if (HasWord(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        AdapterEntry e;
        e.desc.description = "surfaceless platform";
        e.desc.luidLow = 0xFFFFFFFFu;
        e.desc.luidHigh = -1;
        return {e};
    }
    return {};
}

GLenum TextureFormatOf(Format f) {
    switch (f) {
        case Format::R8G8B8A8_UNORM: return GL_RGBA8;
        case Format::BC1_UNORM: return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
        default: return 0;
    }
}

GLenum BlendFactorOf(BlendFactor f) {
    switch (f) {
        case BlendFactor::Zero: return GL_ZERO;
        case BlendFactor::One: return GL_ONE;
        case BlendFactor::SrcAlpha: return GL_SRC_ALPHA;
        case BlendFactor::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
        case BlendFactor::SrcColor: return GL_SRC_COLOR;
        case BlendFactor::InvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
        case BlendFactor::DestAlpha: return GL_DST_ALPHA;
        case BlendFactor::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    }
    return GL_ONE;
}

GLenum BlendOpOf(BlendOp op) {
    switch (op) {
        case BlendOp::Add: return GL_FUNC_ADD;
        case BlendOp::Subtract: return GL_FUNC_SUBTRACT;
        case BlendOp::RevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
        case BlendOp::Min: return GL_MIN;
        case BlendOp::Max: return GL_MAX;
    }
    return GL_FUNC_ADD;
}

GLenum AddressOf(AddressMode m) {
    switch (m) {
        case AddressMode::Wrap: return GL_REPEAT;
        case AddressMode::Clamp: return GL_CLAMP_TO_EDGE;
        case AddressMode::Mirror: return GL_MIRRORED_REPEAT;
        case AddressMode::Border: return GL_CLAMP_TO_BORDER;
    }
    return GL_REPEAT;
}

GLenum TopologyOf(Topology t) {
    switch (t) {
        case Topology::PointList: return GL_POINTS;
        case Topology::LineList: return GL_LINES;
        case Topology::LineStrip: return GL_LINE_STRIP;
        case Topology::TriangleList: return GL_TRIANGLES;
        case Topology::TriangleStrip: return GL_TRIANGLE_STRIP;
        case Topology::LineListAdj: return GL_LINES_ADJACENCY;
        case Topology::LineStripAdj: return GL_LINE_STRIP_ADJACENCY;
        case Topology::TriangleListAdj: return GL_TRIANGLES_ADJACENCY;
        case Topology::TriangleStripAdj: return GL_TRIANGLE_STRIP_ADJACENCY;
        case Topology::Undefined: break;
    }
    return 0;
}

// Size of one mip level's data; 4 x 4 blocks for BC1.
size_t LevelBytes(Format f, uint32_t w, uint32_t h) {
    if (f == Format::BC1_UNORM) return size_t((w + 3) / 4) * ((h + 3) / 4) * 8;
    return size_t(w) * h * 4;
}

// Every object gets a number never used again, so that a cached binding
// is not mistaken for a new object that reuses an OpenGL name.
uint64_t NextSerial() {
    static std::atomic<uint64_t> next{2};  // 1 is the black texture
    return next.fetch_add(1, std::memory_order_relaxed);
}
constexpr uint64_t kBlackTextureSerial = 1;

class GlTexture final : public Texture2D {
public:
    Texture2DDesc desc{};
    GLuint name = 0;           // texture object (not for staging textures)
    GLuint packBuffer = 0;     // staging: the read-back buffer
    std::vector<unsigned char> shadow;  // dynamic: the written contents
    bool mappedBuffer = false;
    Texture2DDesc Desc() const override { return desc; }
    ~GlTexture() override {
        if (name) glDeleteTextures(1, &name);
        if (packBuffer) glDeleteBuffers(1, &packBuffer);
    }
};

class GlBuffer final : public Buffer {
public:
    BufferDesc desc{};
    GLuint name = 0;
    uint64_t serial = NextSerial();
    std::vector<unsigned char> shadow;
    BufferDesc Desc() const override { return desc; }
    ~GlBuffer() override {
        if (name) glDeleteBuffers(1, &name);
    }
};

class GlRenderTargetView final : public RenderTargetView {
public:
    GLuint framebuffer = 0;
    uint64_t serial = NextSerial();
    ~GlRenderTargetView() override {
        if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
    }
};

class GlShaderResourceView final : public ShaderResourceView {
public:
    GLuint texture = 0;  // the viewed texture; not owned
    uint64_t serial = NextSerial();
};

class GlProgram {
public:
    GLuint program = 0;
    ~GlProgram() {
        if (program) glDeleteProgram(program);
    }
};
class GlVertexShader final : public VertexShader, public GlProgram {};
class GlPixelShader final : public PixelShader, public GlProgram {};

class GlInputLayout final : public InputLayout {
public:
    GLuint vertexArray = 0;
    uint64_t serial = NextSerial();
    ~GlInputLayout() override {
        if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    }
};

class GlBlendState final : public BlendState {
public:
    BlendDesc desc{};
};

class GlSamplerState final : public SamplerState {
public:
    GLuint sampler = 0;
    ~GlSamplerState() override {
        if (sampler) glDeleteSamplers(1, &sampler);
    }
};

// Pending values with their sync objects, oldest first.
class GlFence final : public Fence {
public:
    explicit GlFence(uint64_t initial) : completed_(initial) {}
    ~GlFence() override {
        for (auto& p : pending_) glDeleteSync(p.second);
    }
    uint64_t CompletedValue() override {
        while (!pending_.empty() && Reached(pending_.front().second, 0, 0)) Pop();
        return completed_;
    }
    Result WaitForValue(uint64_t value) override {
        while (completed_ < value) {
            if (pending_.empty()) return kInvalidArg;
            const GLenum r = glClientWaitSync(pending_.front().second, GL_SYNC_FLUSH_COMMANDS_BIT, kWaitNs);
            if (r == GL_WAIT_FAILED) return kFail;
            if (r != GL_TIMEOUT_EXPIRED) Pop();
        }
        return kOk;
    }
    Result Signal(uint64_t value) {
        if (value <= LastValue()) return kInvalidArg;
        GLsync sync = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        if (!sync) return kFail;
        pending_.emplace_back(value, sync);
        return kOk;
    }

private:
    static constexpr GLuint64 kWaitNs = 100000000;
    static bool Reached(GLsync sync, GLbitfield flags, GLuint64 timeout) {
        const GLenum r = glClientWaitSync(sync, flags, timeout);
        return r == GL_ALREADY_SIGNALED || r == GL_CONDITION_SATISFIED;
    }
    uint64_t LastValue() const { return pending_.empty() ? completed_ : pending_.back().first; }
    void Pop() {
        completed_ = pending_.front().first;
        glDeleteSync(pending_.front().second);
        pending_.pop_front();
    }
    uint64_t completed_;
    std::deque<std::pair<uint64_t, GLsync>> pending_;
};

// Errors of earlier calls must not be taken for the next creation's.
void ClearErrors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

GLuint CompileProgram(GLenum stage, const void* code, size_t size) {
    if (!code || size == 0) return 0;
    const std::string text(static_cast<const char*>(code), size);
    const char* source = text.c_str();
    GLuint program = glCreateShaderProgramv(stage, 1, &source);
    if (!program) return 0;
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        if (std::getenv("VRAX_GFX_DEBUG")) {
            char log[4096];
            glGetProgramInfoLog(program, sizeof log, nullptr, log);
            std::fprintf(stderr, "program refused: %s\n", log);
        }
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

class GlDevice;

class GlContext final : public DeviceContext {
public:
    explicit GlContext(GlDevice* device) : device_(device) {}
    void Init();
    void ClearRenderTargetView(RenderTargetView* view, const float rgba[4]) override;
    void OMSetRenderTargets(RenderTargetView* view) override;
    void OMSetBlendState(BlendState* state, const float blendFactor[4], uint32_t sampleMask) override;
    void RSSetViewport(const Viewport& v) override;
    void IASetInputLayout(InputLayout* layout) override;
    void IASetVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t stride, uint32_t offset) override;
    void IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset) override;
    void IASetPrimitiveTopology(Topology topology) override { topology_ = TopologyOf(topology); }
    void VSSetShader(VertexShader* shader) override;
    void PSSetShader(PixelShader* shader) override;
    void VSSetConstantBuffer(uint32_t slot, Buffer* buffer) override;
    void PSSetConstantBuffer(uint32_t slot, Buffer* buffer) override;
    void PSSetShaderResource(uint32_t slot, ShaderResourceView* view) override;
    void PSSetSampler(uint32_t slot, SamplerState* sampler) override;
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override;
    void CopyResource(Resource* destination, Resource* source) override;
    Result Map(Resource* resource, uint32_t subresource, MapType type, MappedSubresource* out) override;
    void Unmap(Resource* resource, uint32_t subresource) override;
    void Flush() override { glFlush(); }
    Result Signal(Fence* fence, uint64_t value) override {
        auto* f = dynamic_cast<GlFence*>(fence);
        return f ? f->Signal(value) : kInvalidArg;
    }

    GLuint zeroBuffer = 0;
    GLuint blackTexture = 0;

private:
    void BindConstant(GLuint binding, Buffer* buffer);
    GlDevice* device_;
    GLuint pipeline_ = 0;
    uint64_t boundFramebuffer_ = 0;
    GlInputLayout* layout_ = nullptr;
    uint64_t layoutSerial_ = 0;
    GLuint vertexBuffer_ = 0;
    uint64_t vertexBufferSerial_ = 0;
    GLsizei stride_ = 0;
    GLintptr vertexOffset_ = 0;
    GLuint indexBuffer_ = 0;
    uint64_t indexBufferSerial_ = 0;
    GLenum indexType_ = GL_UNSIGNED_INT;
    uintptr_t indexOffset_ = 0;
    GLenum topology_ = 0;
    bool pixelShaderSet_ = false;
    uint64_t boundTextures_[kMaxTextureSlots] = {};
    bool vertexStateDirty_ = true;
    uint8_t writeMask_ = kColorWriteAll;
};

class GlDevice final : public Device {
public:
    ~GlDevice() override {
        if (display_ != EGL_NO_DISPLAY) {
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
            eglTerminate(display_);
        }
    }
    Result Open(const AdapterEntry& adapter);
    const AdapterDesc& Adapter() const override { return adapter_; }
    Result CreateTexture2D(const Texture2DDesc& desc, const SubresourceData* initial, Texture2D** out) override;
    Result CreateRenderTargetView(Texture2D* texture, RenderTargetView** out) override;
    Result CreateShaderResourceView(Texture2D* texture, ShaderResourceView** out) override;
    Result CreateBuffer(const BufferDesc& desc, const SubresourceData* initial, Buffer** out) override;
    Result CreateVertexShader(const void* code, size_t size, VertexShader** out) override;
    Result CreatePixelShader(const void* code, size_t size, PixelShader** out) override;
    Result CreateInputLayout(const InputElementDesc* elements, uint32_t count, const void* code, size_t size,
                             InputLayout** out) override;
    Result CreateBlendState(const BlendDesc& desc, BlendState** out) override;
    Result CreateSamplerState(const SamplerDesc& desc, SamplerState** out) override;
    Result CreateFence(uint64_t initialValue, Fence** out) override {
        if (!out) return kInvalidArg;
        *out = new GlFence(initialValue);
        return kOk;
    }
    bool SupportsFormat(Format format) const override {
        if (format == Format::BC1_UNORM) return s3tc_;
        return format == Format::R8G8B8A8_UNORM;
    }

private:
    AdapterDesc adapter_;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    bool s3tc_ = false;
};

Result GlDevice::Open(const AdapterEntry& adapter) {
    adapter_ = adapter.desc;
    auto getPlatformDisplay = EglProc<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
    if (!getPlatformDisplay) return kFail;
    display_ = adapter.device != EGL_NO_DEVICE_EXT
                   ? getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, adapter.device, nullptr)
                   : getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY) return kFail;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display_, &major, &minor)) {
        display_ = EGL_NO_DISPLAY;
        return kFail;
    }
    const char* ext = eglQueryString(display_, EGL_EXTENSIONS);
    if (!HasWord(ext, "EGL_KHR_surfaceless_context") || !HasWord(ext, "EGL_KHR_no_config_context")) return kFail;
    if (!eglBindAPI(EGL_OPENGL_API)) return kFail;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context_ == EGL_NO_CONTEXT) return kFail;
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) return kFail;
    GLint extensionCount = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extensionCount);
    for (GLint i = 0; i < extensionCount; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (e && std::strcmp(e, "GL_EXT_texture_compression_s3tc") == 0) s3tc_ = true;
    }
    return kOk;
}

Result GlDevice::CreateTexture2D(const Texture2DDesc& desc, const SubresourceData* initial, Texture2D** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    if (desc.width == 0 || desc.height == 0 || desc.width > 16384 || desc.height > 16384 || desc.arraySize != 1 ||
        desc.sampleCount != 1 || desc.mipLevels == 0 || desc.mipLevels > 15 || !SupportsFormat(desc.format))
        return kInvalidArg;
    if ((desc.width >> (desc.mipLevels - 1)) == 0 && (desc.height >> (desc.mipLevels - 1)) == 0) return kInvalidArg;
    if (desc.usage == Usage::Immutable && !initial) return kInvalidArg;
    ClearErrors();
    auto* t = new GlTexture();
    t->desc = desc;
    if (desc.usage == Usage::Staging) {
        if (desc.bindFlags != 0 || desc.format != Format::R8G8B8A8_UNORM || desc.mipLevels != 1) {
            delete t;
            return kInvalidArg;
        }
        glCreateBuffers(1, &t->packBuffer);
        glNamedBufferData(t->packBuffer, static_cast<GLsizeiptr>(LevelBytes(desc.format, desc.width, desc.height)),
                          nullptr, GL_STREAM_READ);
    } else {
        glCreateTextures(GL_TEXTURE_2D, 1, &t->name);
        glTextureStorage2D(t->name, static_cast<GLsizei>(desc.mipLevels), TextureFormatOf(desc.format),
                           static_cast<GLsizei>(desc.width), static_cast<GLsizei>(desc.height));
        glTextureParameteri(t->name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(desc.mipLevels - 1));
        if (desc.usage == Usage::Dynamic) t->shadow.resize(LevelBytes(desc.format, desc.width, desc.height));
        if (initial) {
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            for (uint32_t level = 0; level < desc.mipLevels; ++level) {
                const SubresourceData& s = initial[level];
                const uint32_t w = std::max(1u, desc.width >> level), h = std::max(1u, desc.height >> level);
                if (!s.data) continue;
                if (desc.format == Format::BC1_UNORM) {
                    glCompressedTextureSubImage2D(t->name, static_cast<GLint>(level), 0, 0, static_cast<GLsizei>(w),
                                                  static_cast<GLsizei>(h), GL_COMPRESSED_RGBA_S3TC_DXT1_EXT,
                                                  static_cast<GLsizei>(LevelBytes(desc.format, w, h)), s.data);
                } else {
                    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(s.rowPitch / 4));
                    glTextureSubImage2D(t->name, static_cast<GLint>(level), 0, 0, static_cast<GLsizei>(w),
                                        static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, s.data);
                    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                }
            }
        }
    }
    if (glGetError() != GL_NO_ERROR) {
        delete t;
        return kFail;
    }
    *out = t;
    return kOk;
}

Result GlDevice::CreateRenderTargetView(Texture2D* texture, RenderTargetView** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    auto* t = static_cast<GlTexture*>(texture);
    if (!t || !t->name || !(t->desc.bindFlags & kBindRenderTarget) || t->desc.format != Format::R8G8B8A8_UNORM)
        return kInvalidArg;
    auto* v = new GlRenderTargetView();
    glCreateFramebuffers(1, &v->framebuffer);
    glNamedFramebufferTexture(v->framebuffer, GL_COLOR_ATTACHMENT0, t->name, 0);
    if (glCheckNamedFramebufferStatus(v->framebuffer, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        delete v;
        return kFail;
    }
    *out = v;
    return kOk;
}

Result GlDevice::CreateShaderResourceView(Texture2D* texture, ShaderResourceView** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    auto* t = static_cast<GlTexture*>(texture);
    if (!t || !t->name || !(t->desc.bindFlags & kBindShaderResource)) return kInvalidArg;
    auto* v = new GlShaderResourceView();
    v->texture = t->name;
    *out = v;
    return kOk;
}

Result GlDevice::CreateBuffer(const BufferDesc& desc, const SubresourceData* initial, Buffer** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    if (desc.byteWidth == 0 || desc.usage == Usage::Staging) return kInvalidArg;
    if ((desc.bindFlags & kBindConstantBuffer) && desc.byteWidth % 16 != 0) return kInvalidArg;
    if (desc.usage == Usage::Immutable && !initial) return kInvalidArg;
    ClearErrors();
    auto* b = new GlBuffer();
    b->desc = desc;
    glCreateBuffers(1, &b->name);
    glNamedBufferData(b->name, desc.byteWidth, initial ? initial->data : nullptr,
                      desc.usage == Usage::Dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    if (desc.usage == Usage::Dynamic) b->shadow.resize(desc.byteWidth);
    if (glGetError() != GL_NO_ERROR) {
        delete b;
        return kOutOfMemory;
    }
    *out = b;
    return kOk;
}

Result GlDevice::CreateVertexShader(const void* code, size_t size, VertexShader** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    GLuint p = CompileProgram(GL_VERTEX_SHADER, code, size);
    if (!p) return kInvalidArg;
    auto* s = new GlVertexShader();
    s->program = p;
    *out = s;
    return kOk;
}

Result GlDevice::CreatePixelShader(const void* code, size_t size, PixelShader** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    GLuint p = CompileProgram(GL_FRAGMENT_SHADER, code, size);
    if (!p) return kInvalidArg;
    auto* s = new GlPixelShader();
    s->program = p;
    *out = s;
    return kOk;
}

// A program's vertex inputs are named by semantic and index, "POSITION0".
Result GlDevice::CreateInputLayout(const InputElementDesc* elements, uint32_t count, const void* code, size_t size,
                                   InputLayout** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    GLuint program = CompileProgram(GL_VERTEX_SHADER, code, size);
    if (!program) return kInvalidArg;
    GLint inputs = 0;
    glGetProgramInterfaceiv(program, GL_PROGRAM_INPUT, GL_ACTIVE_RESOURCES, &inputs);
    auto* layout = new GlInputLayout();
    glCreateVertexArrays(1, &layout->vertexArray);
    Result result = kOk;
    for (GLint i = 0; i < inputs && result == kOk; ++i) {
        char name[128] = {};
        glGetProgramResourceName(program, GL_PROGRAM_INPUT, static_cast<GLuint>(i), sizeof name, nullptr, name);
        if (std::strncmp(name, "gl_", 3) == 0) continue;
        const GLint location = glGetProgramResourceLocation(program, GL_PROGRAM_INPUT, name);
        const InputElementDesc* match = nullptr;
        for (uint32_t e = 0; e < count; ++e) {
            const std::string semantic = std::string(elements[e].semanticName) +
                                         std::to_string(elements[e].semanticIndex);
            if (semantic == name) match = &elements[e];
        }
        if (!match || location < 0 || match->inputSlot != 0) {
            result = kInvalidArg;
            break;
        }
        GLint components = 0;
        switch (match->format) {
            case Format::R32G32_FLOAT: components = 2; break;
            case Format::R32G32B32_FLOAT: components = 3; break;
            case Format::R32G32B32A32_FLOAT: components = 4; break;
            default: result = kInvalidArg; break;
        }
        if (result != kOk) break;
        const auto loc = static_cast<GLuint>(location);
        glEnableVertexArrayAttrib(layout->vertexArray, loc);
        glVertexArrayAttribFormat(layout->vertexArray, loc, components, GL_FLOAT, GL_FALSE, match->alignedByteOffset);
        glVertexArrayAttribBinding(layout->vertexArray, loc, 0);
    }
    glDeleteProgram(program);
    if (result != kOk) {
        delete layout;
        return result;
    }
    *out = layout;
    return kOk;
}

Result GlDevice::CreateBlendState(const BlendDesc& desc, BlendState** out) {
    if (!out) return kInvalidArg;
    auto* s = new GlBlendState();
    s->desc = desc;
    *out = s;
    return kOk;
}

Result GlDevice::CreateSamplerState(const SamplerDesc& desc, SamplerState** out) {
    if (!out) return kInvalidArg;
    *out = nullptr;
    if (desc.maxAnisotropy < 1 || desc.maxAnisotropy > 16) return kInvalidArg;
    auto* s = new GlSamplerState();
    glCreateSamplers(1, &s->sampler);
    const bool linear = desc.filter == Filter::MinMagMipLinear;
    glSamplerParameteri(s->sampler, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(s->sampler, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(s->sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressOf(desc.addressU)));
    glSamplerParameteri(s->sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressOf(desc.addressV)));
    glSamplerParameteri(s->sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(AddressOf(desc.addressW)));
    glSamplerParameterf(s->sampler, GL_TEXTURE_LOD_BIAS, desc.mipLodBias);
    glSamplerParameterf(s->sampler, GL_TEXTURE_MIN_LOD, desc.minLod);
    glSamplerParameterf(s->sampler, GL_TEXTURE_MAX_LOD, desc.maxLod);
    glSamplerParameterfv(s->sampler, GL_TEXTURE_BORDER_COLOR, desc.borderColor);
    *out = s;
    return kOk;
}

void GlContext::Init() {
    glCreateProgramPipelines(1, &pipeline_);
    glBindProgramPipeline(pipeline_);
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // The fixed rasterizer state. The upper-left origin keeps OpenGL's
    // facing rule in window terms, so clockwise on screen stays GL_CW.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_DEPTH_CLAMP);
    glEnable(GL_MULTISAMPLE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glDisable(GL_FRAMEBUFFER_SRGB);
    // Unbound constant buffers read zeros and unbound textures (0, 0, 0, 0).
    static const unsigned char zeros[4096] = {};
    glCreateBuffers(1, &zeroBuffer);
    glNamedBufferData(zeroBuffer, sizeof zeros, zeros, GL_STATIC_DRAW);
    for (GLuint b = 0; b < kPixelConstantBase + kMaxConstantSlots; ++b) glBindBufferBase(GL_UNIFORM_BUFFER, b, zeroBuffer);
    glCreateTextures(GL_TEXTURE_2D, 1, &blackTexture);
    glTextureStorage2D(blackTexture, 1, GL_RGBA8, 1, 1);
    glTextureSubImage2D(blackTexture, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zeros);
    for (GLuint u = 0; u < kMaxTextureSlots; ++u) {
        glBindTextureUnit(u, blackTexture);
        boundTextures_[u] = kBlackTextureSerial;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
}

void GlContext::ClearRenderTargetView(RenderTargetView* view, const float rgba[4]) {
    auto* v = static_cast<GlRenderTargetView*>(view);
    if (!v) return;
    if (writeMask_ != kColorWriteAll) glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearNamedFramebufferfv(v->framebuffer, GL_COLOR, 0, rgba);
    if (writeMask_ != kColorWriteAll)
        glColorMaski(0, writeMask_ & 1, (writeMask_ >> 1) & 1, (writeMask_ >> 2) & 1, (writeMask_ >> 3) & 1);
}

void GlContext::OMSetRenderTargets(RenderTargetView* view) {
    auto* v = static_cast<GlRenderTargetView*>(view);
    const uint64_t serial = v ? v->serial : 0;
    if (serial != boundFramebuffer_) {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, v ? v->framebuffer : 0);
        boundFramebuffer_ = serial;
    }
}

void GlContext::OMSetBlendState(BlendState* state, const float blendFactor[4], uint32_t sampleMask) {
    static const GlBlendState defaults;
    const BlendDesc& d = state ? static_cast<GlBlendState*>(state)->desc : defaults.desc;
    const RenderTargetBlendDesc& rt = d.renderTarget[0];
    if (rt.blendEnable) {
        glEnablei(GL_BLEND, 0);
        glBlendFuncSeparatei(0, BlendFactorOf(rt.srcBlend), BlendFactorOf(rt.destBlend), BlendFactorOf(rt.srcBlendAlpha),
                             BlendFactorOf(rt.destBlendAlpha));
        glBlendEquationSeparatei(0, BlendOpOf(rt.blendOp), BlendOpOf(rt.blendOpAlpha));
    } else {
        glDisablei(GL_BLEND, 0);
    }
    if (rt.renderTargetWriteMask != writeMask_) {
        writeMask_ = rt.renderTargetWriteMask;
        glColorMaski(0, writeMask_ & 1, (writeMask_ >> 1) & 1, (writeMask_ >> 2) & 1, (writeMask_ >> 3) & 1);
    }
    if (d.alphaToCoverageEnable) glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    if (blendFactor) glBlendColor(blendFactor[0], blendFactor[1], blendFactor[2], blendFactor[3]);
    else glBlendColor(1, 1, 1, 1);
    if (sampleMask != 0xFFFFFFFFu) {
        glEnable(GL_SAMPLE_MASK);
        glSampleMaski(0, sampleMask);
    } else {
        glDisable(GL_SAMPLE_MASK);
    }
}

void GlContext::RSSetViewport(const Viewport& v) {
    glViewportIndexedf(0, v.topLeftX, v.topLeftY, v.width, v.height);
    glDepthRangeIndexed(0, v.minDepth, v.maxDepth);
}

void GlContext::IASetInputLayout(InputLayout* layout) {
    auto* l = static_cast<GlInputLayout*>(layout);
    const uint64_t serial = l ? l->serial : 0;
    if (serial == layoutSerial_) return;
    layout_ = l;
    layoutSerial_ = serial;
    vertexStateDirty_ = true;
}

void GlContext::IASetVertexBuffer(uint32_t slot, Buffer* buffer, uint32_t stride, uint32_t offset) {
    if (slot != 0) return;
    auto* b = static_cast<GlBuffer*>(buffer);
    const uint64_t serial = b ? b->serial : 0;
    if (serial == vertexBufferSerial_ && GLsizei(stride) == stride_ && GLintptr(offset) == vertexOffset_) return;
    vertexBuffer_ = b ? b->name : 0;
    vertexBufferSerial_ = serial;
    stride_ = static_cast<GLsizei>(stride);
    vertexOffset_ = offset;
    vertexStateDirty_ = true;
}

void GlContext::IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset) {
    auto* b = static_cast<GlBuffer*>(buffer);
    const uint64_t serial = b ? b->serial : 0;
    if (serial != indexBufferSerial_) vertexStateDirty_ = true;
    indexBuffer_ = b ? b->name : 0;
    indexBufferSerial_ = serial;
    indexType_ = format == Format::R16_UINT ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    indexOffset_ = offset;
}

void GlContext::VSSetShader(VertexShader* shader) {
    glUseProgramStages(pipeline_, GL_VERTEX_SHADER_BIT, shader ? static_cast<GlVertexShader*>(shader)->program : 0);
}

void GlContext::PSSetShader(PixelShader* shader) {
    pixelShaderSet_ = shader != nullptr;
    glUseProgramStages(pipeline_, GL_FRAGMENT_SHADER_BIT, shader ? static_cast<GlPixelShader*>(shader)->program : 0);
}

void GlContext::BindConstant(GLuint binding, Buffer* buffer) {
    glBindBufferBase(GL_UNIFORM_BUFFER, binding, buffer ? static_cast<GlBuffer*>(buffer)->name : zeroBuffer);
}

void GlContext::VSSetConstantBuffer(uint32_t slot, Buffer* buffer) {
    if (slot < kMaxConstantSlots) BindConstant(slot, buffer);
}

void GlContext::PSSetConstantBuffer(uint32_t slot, Buffer* buffer) {
    if (slot < kMaxConstantSlots) BindConstant(kPixelConstantBase + slot, buffer);
}

void GlContext::PSSetShaderResource(uint32_t slot, ShaderResourceView* view) {
    if (slot >= kMaxTextureSlots) return;
    auto* v = static_cast<GlShaderResourceView*>(view);
    const uint64_t serial = v ? v->serial : kBlackTextureSerial;
    if (boundTextures_[slot] == serial) return;
    glBindTextureUnit(slot, v ? v->texture : blackTexture);
    boundTextures_[slot] = serial;
}

// The programs sample every texture with the sampler of slot 0.
void GlContext::PSSetSampler(uint32_t slot, SamplerState* sampler) {
    if (slot != 0) return;
    const GLuint name = sampler ? static_cast<GlSamplerState*>(sampler)->sampler : 0;
    for (GLuint u = 0; u < kMaxTextureSlots; ++u) glBindSampler(u, name);
}

void GlContext::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) {
    // Without a pixel shader OpenGL would write undefined colours; the
    // engine's rule is that such a draw leaves the target as it was.
    if (!layout_ || !topology_ || !indexBuffer_ || !pixelShaderSet_) return;
    if (vertexStateDirty_) {
        glBindVertexArray(layout_->vertexArray);
        glVertexArrayVertexBuffer(layout_->vertexArray, 0, vertexBuffer_, vertexOffset_, stride_);
        glVertexArrayElementBuffer(layout_->vertexArray, indexBuffer_);
        vertexStateDirty_ = false;
    }
    const uintptr_t indexBytes = indexType_ == GL_UNSIGNED_SHORT ? 2 : 4;
    glDrawElementsBaseVertex(topology_, static_cast<GLsizei>(indexCount), indexType_,
                             reinterpret_cast<const void*>(indexOffset_ + startIndex * indexBytes), baseVertex);
}

void GlContext::CopyResource(Resource* destination, Resource* source) {
    auto* dst = dynamic_cast<GlTexture*>(destination);
    auto* src = dynamic_cast<GlTexture*>(source);
    if (!dst || !src || !src->name) return;
    const Texture2DDesc& a = dst->desc;
    const Texture2DDesc& b = src->desc;
    if (a.width != b.width || a.height != b.height || a.format != b.format) return;
    if (dst->packBuffer) {
        // Starts the read-back; Map waits for it.
        glBindBuffer(GL_PIXEL_PACK_BUFFER, dst->packBuffer);
        glGetTextureImage(src->name, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                          static_cast<GLsizei>(LevelBytes(a.format, a.width, a.height)), nullptr);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    } else if (dst->name && a.mipLevels == b.mipLevels) {
        for (uint32_t level = 0; level < a.mipLevels; ++level)
            glCopyImageSubData(src->name, GL_TEXTURE_2D, static_cast<GLint>(level), 0, 0, 0, dst->name, GL_TEXTURE_2D,
                               static_cast<GLint>(level), 0, 0, 0, static_cast<GLsizei>(std::max(1u, a.width >> level)),
                               static_cast<GLsizei>(std::max(1u, a.height >> level)), 1);
    }
}

Result GlContext::Map(Resource* resource, uint32_t subresource, MapType type, MappedSubresource* out) {
    if (!resource || !out || subresource != 0) return kInvalidArg;
    *out = {};
    if (auto* b = dynamic_cast<GlBuffer*>(resource)) {
        if (type != MapType::WriteDiscard || b->desc.usage != Usage::Dynamic) return kInvalidArg;
        out->data = b->shadow.data();
        out->rowPitch = b->desc.byteWidth;
        out->depthPitch = b->desc.byteWidth;
        return kOk;
    }
    auto* t = dynamic_cast<GlTexture*>(resource);
    if (!t) return kInvalidArg;
    const uint32_t pitch = static_cast<uint32_t>(LevelBytes(t->desc.format, t->desc.width, 1));
    if (type == MapType::Read) {
        if (!t->packBuffer || !(t->desc.cpuAccessFlags & kCpuAccessRead) || t->mappedBuffer) return kInvalidArg;
        void* p = glMapNamedBufferRange(t->packBuffer, 0,
                                        static_cast<GLsizeiptr>(LevelBytes(t->desc.format, t->desc.width, t->desc.height)),
                                        GL_MAP_READ_BIT);
        if (!p) return kFail;
        t->mappedBuffer = true;
        out->data = p;
    } else {
        if (t->desc.usage != Usage::Dynamic || t->shadow.empty()) return kInvalidArg;
        out->data = t->shadow.data();
    }
    out->rowPitch = pitch;
    out->depthPitch = static_cast<uint32_t>(LevelBytes(t->desc.format, t->desc.width, t->desc.height));
    return kOk;
}

void GlContext::Unmap(Resource* resource, uint32_t subresource) {
    if (!resource || subresource != 0) return;
    if (auto* b = dynamic_cast<GlBuffer*>(resource)) {
        // Discard: a fresh store, so draws still queued keep the old contents.
        glNamedBufferData(b->name, b->desc.byteWidth, b->shadow.data(), GL_STREAM_DRAW);
        return;
    }
    auto* t = dynamic_cast<GlTexture*>(resource);
    if (!t) return;
    if (t->mappedBuffer) {
        glUnmapNamedBuffer(t->packBuffer);
        t->mappedBuffer = false;
    } else if (t->desc.usage == Usage::Dynamic && t->name) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTextureSubImage2D(t->name, 0, 0, 0, static_cast<GLsizei>(t->desc.width),
                            static_cast<GLsizei>(t->desc.height), GL_RGBA, GL_UNSIGNED_BYTE, t->shadow.data());
    }
}

}  // namespace

Result EnumerateAdapters(std::vector<AdapterDesc>& adapters) {
    adapters.clear();
    for (const AdapterEntry& e : ListAdapters()) adapters.push_back(e.desc);
    return adapters.empty() ? kNotFound : kOk;
}

Result CreateDevice(int adapterOrdinal, Device** device, DeviceContext** context) {
    if (!device || !context) return kInvalidArg;
    *device = nullptr;
    *context = nullptr;
    const std::vector<AdapterEntry> adapters = ListAdapters();
    if (adapters.empty()) return kNotFound;
    const size_t index = adapterOrdinal < 0 ? 0 : static_cast<size_t>(adapterOrdinal);
    if (index >= adapters.size()) return kInvalidArg;
    auto* d = new GlDevice();
    const Result r = d->Open(adapters[index]);
    if (!Succeeded(r)) {
        delete d;
        return r;
    }
    auto* c = new GlContext(d);
    c->Init();
    *device = d;
    *context = c;
    return kOk;
}

}  // namespace vrax::gfx
