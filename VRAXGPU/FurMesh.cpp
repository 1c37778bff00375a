#include "FurMesh.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "CrtRand.h"
#include "SceneGlobals.h"

namespace vrax {

FurMesh* g_furMesh = nullptr;

int LayerDotCount(int layer) { return layer <= 480 ? 1000 : 1000 / (layer - 250); }

void GenerateLayerTexels(int layer, LayerTexels& texels) {
    texels.fill(kBaseTexel);
    // Every layer draws the same sequence, so the dots line up shell by shell.
    CrtSrand(kLayerSeed);
    const float lf = static_cast<float>(layer);
    const auto alpha = static_cast<uint32_t>(255.0f - std::floor(lf * 0.51f));
    const float shade = 1.0f - (lf * 4.0000004e-6f) * lf;
    const float scale = static_cast<double>(shade) >= 0.9 ? shade : 0.9f;
    const int dots = LayerDotCount(layer);
    for (int i = 0; i < dots; ++i) {
        const int x = static_cast<int>(static_cast<float>(CrtRand()) * (1.0f / 1024.0f));
        const int y = static_cast<int>(static_cast<float>(CrtRand()) * (1.0f / 1024.0f));
        const float r = (static_cast<float>(CrtRand()) * 0.0006103515625f + 151.0f) * scale;
        const float g = (static_cast<float>(CrtRand()) * 0.0006103515625f + 12.0f) * scale;
        const float b = scale * (static_cast<float>(CrtRand()) * 0.0006103515625f + 12.0f);
        const auto red = static_cast<uint32_t>(std::floor(static_cast<double>(r)));
        const auto green = static_cast<uint32_t>(std::floor(static_cast<double>(g)));
        const auto blue = static_cast<uint32_t>(std::floor(static_cast<double>(b)));
        texels[static_cast<size_t>(y) * kLayerSize + x] = red | green << 8 | blue << 16 | alpha << 24;
    }
}

void CreateFurLayerTextures(FurLayerTable& table) {
    gfx::Texture2DDesc desc;
    desc.width = desc.height = kLayerSize;
    desc.format = gfx::Format::R8G8B8A8_UNORM;
    desc.usage = gfx::Usage::Dynamic;
    desc.bindFlags = gfx::kBindShaderResource;
    desc.cpuAccessFlags = gfx::kCpuAccessWrite;
    LayerTexels texels;
    for (int layer = 0; layer < kLayerShellCount; ++layer) {
        GenerateLayerTexels(layer, texels);
        if (!gfx::Succeeded(table.device->CreateTexture2D(desc, nullptr, &table.textures[layer]))) return;
        gfx::MappedSubresource mapped;
        if (!gfx::Succeeded(table.context->Map(table.textures[layer], 0, gfx::MapType::WriteDiscard, &mapped))) return;
        for (int y = 0; y < kLayerSize; ++y)
            std::memcpy(static_cast<unsigned char*>(mapped.data) + size_t(y) * mapped.rowPitch,
                        texels.data() + y * kLayerSize, kLayerSize * 4);
        table.context->Unmap(table.textures[layer], 0);
        if (!gfx::Succeeded(table.device->CreateShaderResourceView(table.textures[layer], &table.views[layer]))) return;
    }
}

FurMesh* CreateFurMesh(FurMesh* fur, int32_t shaderLevel) {
    fur->world = Matrix4::Identity();
    fur->device = g_device;
    fur->context = g_context;
    AnimateFurMesh(*fur, 0.0);
    int32_t size = 0;
    std::unique_ptr<RcData> block = LoadRcData(kRcFurMesh, &size);
    if (!block) return fur;
    fur->mesh = std::make_unique<SdkMesh>();
    // A mesh that cannot be built has no buffers and draws nothing.
    (void)fur->mesh->Create(fur->device, block->Lock(), static_cast<size_t>(size));
    block->Unlock();
    fur->meshData = std::move(block);
    auto table = std::make_unique<FurLayerTable>();
    table->device = fur->device;
    table->context = fur->context;
    CreateFurLayerTextures(*table);
    fur->layers = std::move(table);
    fur->shaderSet = g_shaderSet;
    fur->shaderLevel = shaderLevel;
    return fur;
}

void BindLayerTexture(FurMesh& fur, int32_t layer) {
    gfx::ShaderResourceView* view = fur.layers ? fur.layers->views[layer] : nullptr;
    for (uint32_t slot = 0; slot < 8; ++slot) fur.context->PSSetShaderResource(slot, view);
}

namespace {

gfx::Topology TopologyOf(uint32_t primitiveType) {
    switch (primitiveType) {
        case 0: return gfx::Topology::TriangleList;
        case 1: return gfx::Topology::TriangleStrip;
        case 2: return gfx::Topology::LineList;
        case 3: return gfx::Topology::LineStrip;
        case 4: return gfx::Topology::PointList;
        case 5: return gfx::Topology::TriangleListAdj;
        case 6: return gfx::Topology::TriangleStripAdj;
        case 7: return gfx::Topology::LineListAdj;
        case 8: return gfx::Topology::LineStripAdj;
        default: return gfx::Topology::TriangleList;
    }
}

}  // namespace

void DrawFurShells(int count) {
    FurMesh* fur = g_furMesh;
    if (!fur || !fur->mesh || !fur->mesh->Ready() || !fur->layers) return;
    SdkMesh& mesh = *fur->mesh;
    fur->context->IASetVertexBuffer(0, mesh.VertexBuffer(), mesh.VertexStride(), 0);
    fur->context->IASetIndexBuffer(mesh.IndexBuffer(),
                                   mesh.IndexType() == 1 ? gfx::Format::R32_UINT : gfx::Format::R16_UINT, 0);
    ApplyFurShaders(*fur->shaderSet, fur->shaderLevel);
    for (int shell = 0; shell < count && shell < kLayerShellCount; ++shell) {
        const float layer = static_cast<float>(shell + 1) * kShellStep;
        const float furLength = layer * kFurLengthFactor;
        BindLayerTexture(*fur, shell);
        const Matrix4 world = fur->world;
        UpdateFurConstants(*fur->shaderSet, world, furLength, layer);
        for (const SdkMeshSubset& subset : mesh.Subsets()) {
            fur->context->IASetPrimitiveTopology(TopologyOf(subset.primitiveType));
            fur->context->DrawIndexed(static_cast<uint32_t>(subset.indexCount), static_cast<uint32_t>(subset.indexStart),
                                      static_cast<int32_t>(subset.vertexStart));
        }
    }
}

void AnimateFurMesh(FurMesh& fur, double t) {
    const float a = static_cast<float>(20.0 * std::sin(1.3 * t)) * 0.017453292f;
    const float b = static_cast<float>(20.0 * std::sin(t)) * 0.017453292f + 1.5707964f;
    const Matrix4 m = Matrix4::RotationZ(a) * Matrix4::RotationY(b);
    const float halfPi = static_cast<float>(std::numbers::pi / 2), pi = static_cast<float>(std::numbers::pi);
    Matrix4 w = Matrix4::Identity();
    w = w * Matrix4::RotationX(halfPi);
    w = w * m;
    w = w * Matrix4::RotationY(pi);
    w = w * Matrix4::RotationX(halfPi);
    w = w * m;
    w = w * Matrix4::Translation(0.25767413f, -111.00689f, 28.50352f);
    fur.world = w;
}

void DestroyFurMesh(FurMesh* fur) {
    if (!fur) return;
    if (fur->layers) {
        for (auto*& view : fur->layers->views) gfx::SafeRelease(view);
        for (auto*& texture : fur->layers->textures) gfx::SafeRelease(texture);
    }
    fur->mesh.reset();
    delete fur;
}

}  // namespace vrax
