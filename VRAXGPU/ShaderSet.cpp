#include "ShaderSet.h"

#include <cstring>

#include "DeviceSetup.h"
#include "FrameLoop.h"
#include "FurMesh.h"
#include "GpuTestContext.h"
#include "Quads.h"
#include "SceneGlobals.h"
#include "vrax/platform/EmbeddedResources.h"

namespace vrax {

ShaderSet* g_shaderSet = nullptr;
Background* g_background = nullptr;
CompareSquare* g_compareSquare = nullptr;

namespace {

const gfx::InputElementDesc kVertexLayout[] = {
    {"POSITION", 0, gfx::Format::R32G32B32_FLOAT, 0, 0},
    {"NORMAL", 0, gfx::Format::R32G32B32_FLOAT, 0, 12},
    {"TEXCOORD", 0, gfx::Format::R32G32_FLOAT, 0, 24},
};

constexpr float kL0Ambient[4] = {0.6f, 0.6f, 0.6f, 1.0f};
constexpr float kL0Diffuse[4] = {1.2f, 1.2f, 1.2f, 1.0f};
constexpr float kMatAmbient[4] = {1.8f, 1.0f, 1.0f, 0.0f};
constexpr float kMatDiffuse[4] = {1.8f, 1.8f, 1.0f, 0.0f};
constexpr float kNoBlendFactor[4] = {0, 0, 0, 0};

gfx::BlendDesc BlendDescription(bool enable) {
    gfx::BlendDesc d;
    d.alphaToCoverageEnable = false;
    d.independentBlendEnable = false;
    for (auto& rt : d.renderTarget) rt = {false, gfx::BlendFactor::Zero, gfx::BlendFactor::Zero, gfx::BlendOp::Add,
                                          gfx::BlendFactor::Zero, gfx::BlendFactor::Zero, gfx::BlendOp::Add, 0};
    d.renderTarget[0] = {enable, gfx::BlendFactor::SrcAlpha, gfx::BlendFactor::InvSrcAlpha, gfx::BlendOp::Add,
                         gfx::BlendFactor::Zero, gfx::BlendFactor::Zero, gfx::BlendOp::Add, gfx::kColorWriteAll};
    return d;
}

void StoreMatrix(float out[16], const Matrix4& m) { std::memcpy(out, m.m, sizeof m.m); }

}  // namespace

bool EmbeddedResourcesLinked();

std::unique_ptr<RcData> LoadRcData(uint16_t id, int32_t* size) {
    if (!EmbeddedResourcesLinked()) return nullptr;
    const unsigned char* data = nullptr;
    size_t bytes = 0;
    if (!platform::FindEmbeddedResource(id, &data, &bytes) || bytes > 0x7FFFFFFF) return nullptr;
    auto copy = std::make_unique<RcData>();
    copy->bytes.assign(data, data + bytes);
    if (size) *size = static_cast<int32_t>(bytes);
    return copy;
}

gfx::Result CreateVertexShaderFromResource(ShaderSet& set, uint16_t id, gfx::VertexShader** shader,
                                           gfx::InputLayout** layout) {
    int32_t size = 0;
    std::unique_ptr<RcData> block = LoadRcData(id, &size);
    if (!block) return gfx::kOk;
    const unsigned char* code = block->Lock();
    gfx::Result r = set.device->CreateVertexShader(code, static_cast<size_t>(size), shader);
    if (!gfx::Succeeded(r)) return r;
    r = set.device->CreateInputLayout(kVertexLayout, 3, code, static_cast<size_t>(size), layout);
    block->Unlock();
    return r;
}

gfx::Result CreatePixelShaderFromResource(ShaderSet& set, uint16_t id, gfx::PixelShader** shader) {
    int32_t size = 0;
    std::unique_ptr<RcData> block = LoadRcData(id, &size);
    if (!block) return gfx::kOk;
    const gfx::Result r = set.device->CreatePixelShader(block->Lock(), static_cast<size_t>(size), shader);
    block->Unlock();
    return r;
}

gfx::Result CreateShaderSet() {
    ShaderSet& set = *g_shaderSet;
    gfx::SamplerDesc sd;
    sd.filter = gfx::Filter::MinMagMipLinear;
    sd.addressU = sd.addressV = sd.addressW = gfx::AddressMode::Wrap;
    sd.mipLodBias = 0.0f;
    sd.maxAnisotropy = 1;
    sd.comparison = gfx::Comparison::Always;
    sd.minLod = 0.0f;
    sd.maxLod = 3.402823466e+38f;
    (void)set.device->CreateSamplerState(sd, &set.linearSampler);

    (void)CreateVertexShaderFromResource(set, kRcFurVertexShader, &set.furVertexShader, &set.furInputLayout);
    (void)CreateVertexShaderFromResource(set, kRcQuadVertexShader, &set.quadVertexShader, &set.quadInputLayout);
    for (int level = 0; level < kFurShaderLevels; ++level)
        (void)CreatePixelShaderFromResource(set, static_cast<uint16_t>(kRcFurPixelShader0 + level),
                                            &set.furPixelShaders[level]);
    (void)CreatePixelShaderFromResource(set, kRcComparePixelShader, &set.comparePixelShader);
    (void)CreatePixelShaderFromResource(set, kRcConstantPixelShader, &set.constantPixelShader);
    (void)CreatePixelShaderFromResource(set, kRcBackgroundPixelShader, &set.backgroundPixelShader);

    gfx::BufferDesc bd;
    bd.usage = gfx::Usage::Dynamic;
    bd.bindFlags = gfx::kBindConstantBuffer;
    bd.cpuAccessFlags = gfx::kCpuAccessWrite;
    bd.byteWidth = sizeof(PerObjectConstants);
    gfx::Result r = set.device->CreateBuffer(bd, nullptr, &set.perObjectBuffer);
    if (!gfx::Succeeded(r)) return r;
    bd.byteWidth = sizeof(PerFrameConstants);
    r = set.device->CreateBuffer(bd, nullptr, &set.perFrameBuffer);
    if (!gfx::Succeeded(r)) return r;

    set.camera.SetViewParams(Vec3{0.0f, -111.0f, 14.0f}, Vec3{0.0f, -111.0f, 110.0f});

    r = set.device->CreateBlendState(BlendDescription(true), &set.alphaBlendState);
    if (!gfx::Succeeded(r)) return r;
    r = set.device->CreateBlendState(BlendDescription(false), &set.opaqueBlendState);
    if (!gfx::Succeeded(r)) return r;
    return gfx::kOk;
}

int ApplyQuadShaders(ShaderSet& set) {
    set.context->VSSetShader(set.quadVertexShader);
    set.context->PSSetShader(set.backgroundPixelShader);
    set.context->IASetInputLayout(set.quadInputLayout);
    set.context->PSSetSampler(0, set.linearSampler);
    set.context->OMSetBlendState(set.opaqueBlendState, kNoBlendFactor, 0xFFFFFFFFu);
    return 0;
}

int FurShaderIndex(int32_t level) { return level >= 0 && level <= 6 ? level : 7; }

int ApplyFurShaders(ShaderSet& set, int32_t level) {
    set.context->VSSetShader(set.furVertexShader);
    set.context->PSSetShader(set.furPixelShaders[FurShaderIndex(level)]);
    set.context->IASetInputLayout(set.furInputLayout);
    set.context->OMSetBlendState(set.alphaBlendState, kNoBlendFactor, 0xFFFFFFFFu);
    set.context->PSSetSampler(0, set.linearSampler);
    return 0;
}

void FillFurConstants(const ShaderSet& set, const Matrix4& world, float furLength, float layer,
                      PerObjectConstants& perObject, PerFrameConstants& perFrame) {
    const Matrix4 w = world * set.camera.GetWorldMatrix();
    const Matrix4 p = w * set.camera.GetViewMatrix() * set.camera.GetProjMatrix();
    StoreMatrix(perObject.worldViewProjection, p.Transposed());
    StoreMatrix(perObject.world, w.Transposed());
    perObject.furLength = furLength;
    perObject.iter = 1.0f;
    perObject.layer = layer;
    perFrame.furLength = furLength;
    perFrame.iter = 1.0f;
    perFrame.layer = layer;
    std::memcpy(perFrame.l0ambc, kL0Ambient, sizeof kL0Ambient);
    std::memcpy(perFrame.l0difc, kL0Diffuse, sizeof kL0Diffuse);
    std::memcpy(perFrame.matambc, kMatAmbient, sizeof kMatAmbient);
    std::memcpy(perFrame.matdifc, kMatDiffuse, sizeof kMatDiffuse);
}

int UpdateFurConstants(ShaderSet& set, const Matrix4& world, float furLength, float layer) {
    set.context->IASetInputLayout(set.furInputLayout);
    gfx::MappedSubresource mapped;
    PerObjectConstants perObject;
    PerFrameConstants perFrame;
    FillFurConstants(set, world, furLength, layer, perObject, perFrame);
    // Dummy is never written: only the bytes before it are copied.
    if (gfx::Succeeded(set.context->Map(set.perObjectBuffer, 0, gfx::MapType::WriteDiscard, &mapped))) {
        std::memcpy(mapped.data, &perObject, offsetof(PerObjectConstants, dummy));
        set.context->Unmap(set.perObjectBuffer, 0);
    }
    set.context->VSSetConstantBuffer(set.vsConstantSlot, set.perObjectBuffer);
    if (gfx::Succeeded(set.context->Map(set.perFrameBuffer, 0, gfx::MapType::WriteDiscard, &mapped))) {
        auto* out = static_cast<unsigned char*>(mapped.data);
        std::memcpy(out, &perFrame, offsetof(PerFrameConstants, dummy));
        std::memcpy(out + offsetof(PerFrameConstants, l0ambc), perFrame.l0ambc, 64);
        set.context->Unmap(set.perFrameBuffer, 0);
    }
    set.context->PSSetConstantBuffer(set.psConstantSlot, set.perFrameBuffer);
    return 0;
}

void ReleaseShaderSet(ShaderSet& set) {
    gfx::SafeRelease(set.quadVertexShader);
    gfx::SafeRelease(set.furVertexShader);
    gfx::SafeRelease(set.backgroundPixelShader);
    for (auto*& shader : set.furPixelShaders) gfx::SafeRelease(shader);
    gfx::SafeRelease(set.comparePixelShader);
    gfx::SafeRelease(set.constantPixelShader);
    gfx::SafeRelease(set.quadInputLayout);
    gfx::SafeRelease(set.furInputLayout);
    gfx::SafeRelease(set.perObjectBuffer);
    gfx::SafeRelease(set.perFrameBuffer);
    gfx::SafeRelease(set.alphaBlendState);
    gfx::SafeRelease(set.opaqueBlendState);
    gfx::SafeRelease(set.linearSampler);
}

bool InitScene() {
    g_context->RSSetViewport(gfx::Viewport{0, 0, 1024, 768, 0, 1});
    auto* set = new ShaderSet();
    set->device = g_device;
    set->context = g_context;
    set->vsConstantSlot = 0;
    set->psConstantSlot = 0;
    g_shaderSet = set;
    if (!gfx::Succeeded(CreateShaderSet())) return false;
    set->camera.SetProjParams(0.7853982f, 1.3333334f, 1.0f, 1000.0f);
    g_background = new Background();
    GpuTestContext& ctx = GetGpuTestContext();
    g_furMesh = CreateFurMesh(new FurMesh(), ctx.GetInt32(GpuSharedBlock::kShaderLevel));
    g_frameLimiter = new FrameLimiter(ctx.GetInt32(GpuSharedBlock::kLoadPercent));
    ResetFrameLoopState();
    g_frameCounter = new FrameCounter();
    // Without a fence the frames go unbounded, as before; not a set-up failure.
    FramesInFlight& frames = GetFramesInFlight();
    gfx::SafeRelease(frames.fence);
    frames = FramesInFlight{};
    (void)g_device->CreateFence(0, &frames.fence);
    g_compareSquare = new CompareSquare();
    return true;
}

void ReleaseScene() {
    gfx::SafeRelease(GetFramesInFlight().fence);
    if (g_furMesh) {
        DestroyFurMesh(g_furMesh);
        g_furMesh = nullptr;
    }
    delete g_compareTargets;
    g_compareTargets = nullptr;
    delete g_background;
    g_background = nullptr;
    if (g_shaderSet) {
        ReleaseShaderSet(*g_shaderSet);
        delete g_shaderSet;
        g_shaderSet = nullptr;
    }
}

}  // namespace vrax
