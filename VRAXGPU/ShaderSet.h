// The fixed pipeline state of the scene and the scene set-up.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Matrix.h"
#include "vrax/graphics/Graphics.h"

namespace vrax {

// Resource ids of the embedded programs, pictures and mesh.
enum ResourceId : uint16_t {
    kRcBackgroundTexture = 10001,
    kRcFurMesh = 10002,
    kRcFurVertexShader = 10010,
    kRcQuadVertexShader = 10011,
    kRcFurPixelShader0 = 10020,  // levels 0..7: 10020..10027
    kRcBackgroundPixelShader = 10028,
    kRcComparePixelShader = 10029,
    kRcConstantPixelShader = 10030,
};

inline constexpr int kFurShaderLevels = 8;

struct ShaderSet {
    gfx::Device* device = nullptr;
    gfx::DeviceContext* context = nullptr;
    gfx::VertexShader* quadVertexShader = nullptr;
    gfx::PixelShader* backgroundPixelShader = nullptr;
    gfx::InputLayout* quadInputLayout = nullptr;
    uint32_t vsConstantSlot = 0;
    uint32_t psConstantSlot = 0;
    gfx::InputLayout* furInputLayout = nullptr;
    gfx::VertexShader* furVertexShader = nullptr;
    gfx::PixelShader* furPixelShaders[kFurShaderLevels] = {};
    gfx::PixelShader* comparePixelShader = nullptr;
    gfx::PixelShader* constantPixelShader = nullptr;
    gfx::Buffer* perObjectBuffer = nullptr;
    gfx::Buffer* perFrameBuffer = nullptr;
    gfx::BlendState* alphaBlendState = nullptr;
    gfx::BlendState* opaqueBlendState = nullptr;
    SceneCamera camera;
    gfx::SamplerState* linearSampler = nullptr;
};

// cbPerObject and cbPerFrame as the programs read them.
struct PerObjectConstants {
    float worldViewProjection[16];
    float world[16];
    float furLength;
    float iter;
    float layer;
    float dummy;
};
static_assert(sizeof(PerObjectConstants) == 144);
struct PerFrameConstants {
    float furLength;
    float iter;
    float layer;
    float dummy;
    float l0ambc[4];
    float l0difc[4];
    float matambc[4];
    float matdifc[4];
};
static_assert(sizeof(PerFrameConstants) == 80);

// A private, writable copy of an embedded resource; what a movable memory
// block is elsewhere. Locking gives its bytes.
struct RcData {
    std::vector<unsigned char> bytes;
    unsigned char* Lock() { return bytes.data(); }
    void Unlock() {}
};

// The copy of resource `id`, its size in `size`; null when there is none.
std::unique_ptr<RcData> LoadRcData(uint16_t id, int32_t* size);

gfx::Result CreateVertexShaderFromResource(ShaderSet& set, uint16_t id, gfx::VertexShader** shader,
                                           gfx::InputLayout** layout);
gfx::Result CreatePixelShaderFromResource(ShaderSet& set, uint16_t id, gfx::PixelShader** shader);

// Fills the process-wide set; the first failure of a constant buffer or a
// blend state is returned.
gfx::Result CreateShaderSet();
int ApplyQuadShaders(ShaderSet& set);
int ApplyFurShaders(ShaderSet& set, int32_t level);
// The program index a shader level draws with: 0..6 as given, 7 otherwise.
int FurShaderIndex(int32_t level);
int UpdateFurConstants(ShaderSet& set, const Matrix4& world, float furLength, float layer);
// The two buffers' contents for one shell (what UpdateFurConstants writes).
void FillFurConstants(const ShaderSet& set, const Matrix4& world, float furLength, float layer,
                      PerObjectConstants& perObject, PerFrameConstants& perFrame);
void ReleaseShaderSet(ShaderSet& set);

// Viewport, shader set, quads, fur mesh and frame timers; false when the
// shader set cannot be created.
bool InitScene();

// Releases what the quit path releases: fur mesh, compare targets,
// background and shader set.
void ReleaseScene();

}  // namespace vrax
