#include "Quads.h"

#include "DdsTexture.h"
#include "SceneGlobals.h"
#include "ShaderSet.h"

namespace vrax {

namespace {

// The depth is the float nearest to 0.9.
const QuadVertex kBackgroundVertices[4] = {
    {{-1, -1, 0.9f}, {0, 0, 0}, {0, 6}},
    {{1, -1, 0.9f}, {0, 0, 0}, {6, 6}},
    {{1, 1, 0.9f}, {0, 0, 0}, {6, 0}},
    {{-1, 1, 0.9f}, {0, 0, 0}, {0, 0}},
};
const QuadVertex kSquareVertices[4] = {
    {{-1, -1, 0.9f}, {0, 0, 0}, {0, 1}},
    {{1, -1, 0.9f}, {0, 0, 0}, {1, 1}},
    {{1, 1, 0.9f}, {0, 0, 0}, {1, 0}},
    {{-1, 1, 0.9f}, {0, 0, 0}, {0, 0}},
};
// Both triangles clockwise on screen: front faces.
const uint32_t kQuadIndices[6] = {3, 1, 0, 2, 1, 3};
constexpr float kNoBlendFactor[4] = {0, 0, 0, 0};

bool CreateQuadBuffers(gfx::Device* device, gfx::DeviceContext* context, const QuadVertex* vertices,
                       gfx::Buffer** vb, gfx::Buffer** ib) {
    gfx::BufferDesc vd;
    vd.byteWidth = 4 * sizeof(QuadVertex);
    vd.bindFlags = gfx::kBindVertexBuffer;
    gfx::SubresourceData v{vertices, 0, 0};
    if (!gfx::Succeeded(device->CreateBuffer(vd, &v, vb))) return false;
    context->IASetVertexBuffer(0, *vb, sizeof(QuadVertex), 0);
    gfx::BufferDesc id;
    id.byteWidth = sizeof kQuadIndices;
    id.bindFlags = gfx::kBindIndexBuffer;
    gfx::SubresourceData i{kQuadIndices, 0, 0};
    return gfx::Succeeded(device->CreateBuffer(id, &i, ib));
}

void BindQuad(gfx::DeviceContext* context, gfx::Buffer* vb, gfx::Buffer* ib) {
    context->IASetVertexBuffer(0, vb, sizeof(QuadVertex), 0);
    context->IASetIndexBuffer(ib, gfx::Format::R32_UINT, 0);
}

}  // namespace

Background::Background() : device(g_device), context(g_context), shaderSet(g_shaderSet) {
    if (!CreateQuadBuffers(device, context, kBackgroundVertices, &vertexBuffer, &indexBuffer)) return;
    int32_t size = 0;
    std::unique_ptr<RcData> block = LoadRcData(kRcBackgroundTexture, &size);
    if (!block) return;
    // A refused picture leaves the background without texture: it then
    // samples as transparent black.
    (void)CreateDdsTextureFromMemory(device, block->Lock(), static_cast<size_t>(size), &texture, &textureView);
    block->Unlock();
}

Background::~Background() {
    gfx::SafeRelease(textureView);
    gfx::SafeRelease(texture);
    gfx::SafeRelease(indexBuffer);
    gfx::SafeRelease(vertexBuffer);
}

CompareSquare::CompareSquare() : device(g_device), context(g_context), shaderSet(g_shaderSet) {
    (void)CreateQuadBuffers(device, context, kSquareVertices, &vertexBuffer, &indexBuffer);
}

CompareSquare::~CompareSquare() {
    gfx::SafeRelease(indexBuffer);
    gfx::SafeRelease(vertexBuffer);
}

void DrawBackground() {
    Background& b = *g_background;
    BindQuad(b.context, b.vertexBuffer, b.indexBuffer);
    b.context->PSSetShaderResource(0, b.textureView);
    b.context->IASetPrimitiveTopology(gfx::Topology::TriangleList);
    ApplyQuadShaders(*b.shaderSet);
    b.context->DrawIndexed(6, 0, 0);
}

void DrawCompareSquare(gfx::ShaderResourceView* view) {
    CompareSquare& s = *g_compareSquare;
    BindQuad(s.context, s.vertexBuffer, s.indexBuffer);
    s.context->PSSetShaderResource(0, view);
    s.context->IASetPrimitiveTopology(gfx::Topology::TriangleList);
    ApplyQuadShaders(*s.shaderSet);
    s.context->DrawIndexed(6, 0, 0);
    s.context->PSSetShaderResource(0, nullptr);
}

void DrawComparePass(gfx::ShaderResourceView* reference, gfx::ShaderResourceView* frame,
                     gfx::ShaderResourceView* previousAccumulation) {
    CompareSquare& s = *g_compareSquare;
    ShaderSet& set = *s.shaderSet;
    BindQuad(s.context, s.vertexBuffer, s.indexBuffer);
    s.context->PSSetShaderResource(0, reference);
    s.context->PSSetShaderResource(1, frame);
    s.context->PSSetShaderResource(2, previousAccumulation);
    s.context->IASetPrimitiveTopology(gfx::Topology::TriangleList);
    // The sampler of slot 0 is still the linear one from the earlier draws.
    s.context->VSSetShader(set.quadVertexShader);
    s.context->PSSetShader(set.comparePixelShader);
    s.context->IASetInputLayout(set.quadInputLayout);
    s.context->OMSetBlendState(set.opaqueBlendState, kNoBlendFactor, 0xFFFFFFFFu);
    s.context->DrawIndexed(6, 0, 0);
    for (uint32_t slot = 0; slot < 3; ++slot) s.context->PSSetShaderResource(slot, nullptr);
}

}  // namespace vrax
