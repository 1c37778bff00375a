#include "DeviceSetup.h"

#include <cstdio>

#include "GpuTestContext.h"
#include "SceneGlobals.h"

namespace vrax {

gfx::Device* g_device = nullptr;
gfx::DeviceContext* g_context = nullptr;
CompareTargets* g_compareTargets = nullptr;

namespace {
constexpr float kOpaqueBlack[4] = {0, 0, 0, 1};
constexpr float kTransparentBlack[4] = {0, 0, 0, 0};
}  // namespace

CompareTargets::CompareTargets(int32_t w, int32_t h, gfx::Device* d, gfx::DeviceContext* c)
    : width(w), height(h), device(d), context(c) {}

bool CompareTargets::CreateTarget(RenderTarget& target, const float clear[4]) {
    gfx::Texture2DDesc desc;
    desc.width = static_cast<uint32_t>(width);
    desc.height = static_cast<uint32_t>(height);
    desc.format = gfx::Format::R8G8B8A8_UNORM;
    desc.usage = gfx::Usage::Default;
    desc.bindFlags = gfx::kBindRenderTarget | gfx::kBindShaderResource;
    RenderTarget t;
    if (!gfx::Succeeded(device->CreateTexture2D(desc, nullptr, &t.texture))) return false;
    if (!gfx::Succeeded(device->CreateRenderTargetView(t.texture, &t.rtv)) ||
        !gfx::Succeeded(device->CreateShaderResourceView(t.texture, &t.srv))) {
        gfx::SafeRelease(t.rtv);
        gfx::SafeRelease(t.texture);
        return false;
    }
    context->ClearRenderTargetView(t.rtv, clear);
    target = t;
    return true;
}

bool CompareTargets::AddFrameTarget() { return CreateTarget(frameTarget, kOpaqueBlack); }
void CompareTargets::CreateReferenceTarget() { (void)CreateTarget(referenceTarget, kOpaqueBlack); }
void CompareTargets::CreateAccumulationTargetA() { (void)CreateTarget(accumulationTargetA, kTransparentBlack); }
void CompareTargets::CreateAccumulationTargetB() { (void)CreateTarget(accumulationTargetB, kTransparentBlack); }
bool CompareTargets::CreateDisplayTarget() { return CreateTarget(displayTarget, kOpaqueBlack); }

void CompareTargets::CreateStagingTexture() {
    gfx::Texture2DDesc desc;
    desc.width = static_cast<uint32_t>(width);
    desc.height = static_cast<uint32_t>(height);
    desc.format = gfx::Format::R8G8B8A8_UNORM;
    desc.usage = gfx::Usage::Staging;
    desc.cpuAccessFlags = gfx::kCpuAccessRead;
    (void)device->CreateTexture2D(desc, nullptr, &stagingTexture);
}

bool CompareTargets::Complete() const {
    return displayTarget.Complete() && frameTarget.Complete() && referenceTarget.Complete() &&
           accumulationTargetA.Complete() && accumulationTargetB.Complete() && stagingTexture;
}

void CompareTargets::ReleaseCompareTargets() {
    gfx::SafeRelease(displayTarget.rtv);
    gfx::SafeRelease(frameTarget.srv);
    gfx::SafeRelease(frameTarget.rtv);
    gfx::SafeRelease(frameTarget.texture);
    gfx::SafeRelease(referenceTarget.srv);
    gfx::SafeRelease(accumulationTargetA.srv);
    gfx::SafeRelease(accumulationTargetB.srv);
    gfx::SafeRelease(referenceTarget.rtv);
    gfx::SafeRelease(accumulationTargetA.rtv);
    gfx::SafeRelease(accumulationTargetB.rtv);
    gfx::SafeRelease(referenceTarget.texture);
    gfx::SafeRelease(accumulationTargetA.texture);
    gfx::SafeRelease(accumulationTargetB.texture);
    gfx::SafeRelease(stagingTexture);
    // The display target's view and texture go too, so nothing is left over.
    gfx::SafeRelease(displayTarget.srv);
    gfx::SafeRelease(displayTarget.texture);
}

int FindAdapterOrdinal(const std::vector<gfx::AdapterDesc>& adapters, uint32_t luidLow, int32_t luidHigh,
                       uint32_t deviceId) {
    for (size_t i = 0; i < adapters.size(); ++i)
        if (adapters[i].luidLow == luidLow && adapters[i].luidHigh == luidHigh) return static_cast<int>(i);
    for (size_t i = 0; i < adapters.size(); ++i)
        if (adapters[i].deviceId == deviceId) return static_cast<int>(i);
    return -1;
}

int FindAdapterOrdinal(const std::vector<gfx::AdapterDesc>& adapters, const uint64_t* mirror) {
    const auto luidLow = static_cast<uint32_t>(LoadSlot(mirror, GpuSharedBlock::kAdapterLuidLow));
    const auto luidHigh =
        static_cast<int32_t>(static_cast<uint32_t>(LoadSlot(mirror, GpuSharedBlock::kAdapterLuidHigh)));
    const auto deviceId = static_cast<uint32_t>(LoadSlot(mirror, GpuSharedBlock::kAdapterDeviceId));
    return FindAdapterOrdinal(adapters, luidLow, luidHigh, deviceId);
}

bool InitDirect3D() {
    GpuTestContext& ctx = GetGpuTestContext();
    std::vector<gfx::AdapterDesc> adapters;
    (void)gfx::EnumerateAdapters(adapters);
    const int ordinal = FindAdapterOrdinal(adapters, ctx.mirror);

    if (!gfx::Succeeded(gfx::CreateDevice(ordinal, &g_device, &g_context))) return false;
    auto* targets = new CompareTargets(1024, 768, g_device, g_context);
    g_compareTargets = targets;
    const bool display = targets->CreateDisplayTarget();
    targets->CreateAccumulationTargetA();
    targets->CreateReferenceTarget();
    targets->CreateAccumulationTargetB();
    targets->CreateStagingTexture();
    targets->CreateFrameTargets();
    targets->currentIsA = true;
    return display && targets->Complete();
}

}  // namespace vrax
