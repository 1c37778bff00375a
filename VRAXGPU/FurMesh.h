// The fur object: one ring drawn as 500 blended shells, each with its own
// layer texture of dots on the same texels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Matrix.h"
#include "SdkMesh.h"
#include "ShaderSet.h"
#include "vrax/graphics/Graphics.h"

namespace vrax {

inline constexpr int kLayerShellCount = 500;
inline constexpr float kShellStep = 0.002f;
inline constexpr float kFurLengthFactor = 2.2f;
inline constexpr uint32_t kLayerSeed = 23235;
inline constexpr int kLayerSize = 32;
inline constexpr uint32_t kBaseTexel = 0x7C3C0A0A;  // R 10, G 10, B 60, A 124

// Layer textures in entries 0..499, their views in 500..999, the device
// and the context last.
struct FurLayerTable {
    gfx::Texture2D* textures[kLayerShellCount] = {};
    gfx::ShaderResourceView* views[kLayerShellCount] = {};
    gfx::Device* device = nullptr;
    gfx::DeviceContext* context = nullptr;
};

struct FurMesh {
    gfx::Device* device = nullptr;
    gfx::DeviceContext* context = nullptr;
    std::unique_ptr<SdkMesh> mesh;
    std::unique_ptr<RcData> meshData;  // the resource copy the mesh was built from
    std::unique_ptr<FurLayerTable> layers;
    ShaderSet* shaderSet = nullptr;
    int32_t shaderLevel = 0;
    Matrix4 world = Matrix4::Identity();
};

// One layer's 32 x 32 texels, RGBA bytes, rows top to bottom.
using LayerTexels = std::array<uint32_t, kLayerSize * kLayerSize>;
void GenerateLayerTexels(int layer, LayerTexels& texels);
// The dots a layer draws: 1000, or 4 for layers 481 and above.
int LayerDotCount(int layer);

FurMesh* CreateFurMesh(FurMesh* fur, int32_t shaderLevel);
void CreateFurLayerTextures(FurLayerTable& table);
// The first `count` shells, innermost first (a frame draws them all).
void DrawFurShells(int count = kLayerShellCount);
void BindLayerTexture(FurMesh& fur, int32_t layer);
void AnimateFurMesh(FurMesh& fur, double t);
// Releases the layer textures and views and the mesh, and frees the object.
void DestroyFurMesh(FurMesh* fur);

}  // namespace vrax
