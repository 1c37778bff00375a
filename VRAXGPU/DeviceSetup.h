// Device set-up and the off-screen targets the frame loop draws and
// compares on.
#pragma once

#include <cstdint>
#include <vector>

#include "vrax/graphics/Graphics.h"

namespace vrax {

// A texture with its render-target and shader-resource views.
struct RenderTarget {
    gfx::Texture2D* texture = nullptr;
    gfx::RenderTargetView* rtv = nullptr;
    gfx::ShaderResourceView* srv = nullptr;
    bool Complete() const { return texture && rtv && srv; }
};

class CompareTargets {
public:
    CompareTargets(int32_t width, int32_t height, gfx::Device* device, gfx::DeviceContext* context);
    CompareTargets(const CompareTargets&) = delete;
    CompareTargets& operator=(const CompareTargets&) = delete;
    ~CompareTargets() { ReleaseCompareTargets(); }

    void CreateFrameTargets() { (void)AddFrameTarget(); }
    bool AddFrameTarget();
    void CreateReferenceTarget();
    void CreateAccumulationTargetA();
    void CreateAccumulationTargetB();
    void CreateStagingTexture();
    bool CreateDisplayTarget();
    bool Complete() const;
    void ReleaseCompareTargets();

    RenderTarget& CurrentAccumulation() { return currentIsA ? accumulationTargetA : accumulationTargetB; }
    RenderTarget& OtherAccumulation() { return currentIsA ? accumulationTargetB : accumulationTargetA; }

    int32_t differingPixelTotal = 0;
    int32_t width;
    int32_t height;
    gfx::Device* device;
    gfx::DeviceContext* context;
    RenderTarget frameTarget;
    RenderTarget referenceTarget;
    RenderTarget accumulationTargetA;
    RenderTarget accumulationTargetB;
    gfx::Texture2D* stagingTexture = nullptr;
    RenderTarget displayTarget;
    bool currentIsA = true;  // currentAccumulation

private:
    bool CreateTarget(RenderTarget& target, const float clear[4]);
};

// The adapter search: the first LUID match, else the first device-id
// match, else -1 (the layer's default adapter).
int FindAdapterOrdinal(const std::vector<gfx::AdapterDesc>& adapters, uint32_t luidLow, int32_t luidHigh,
                       uint32_t deviceId);

// The search on the mirror's adapter fields: the low 32 bits of each, the
// LUID's high part signed.
int FindAdapterOrdinal(const std::vector<gfx::AdapterDesc>& adapters, const uint64_t* mirror);

// The engine's device, its immediate context and the targets; false when
// any of them cannot be created.
bool InitDirect3D();

}  // namespace vrax
