// The SDKMESH reader: mesh 0's first vertex buffer, its index buffer and
// index type, and the subsets it lists, as GPU buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vrax/graphics/Graphics.h"

namespace vrax {

struct SdkMeshSubset {
    uint32_t primitiveType;
    uint64_t indexStart;
    uint64_t indexCount;
    uint64_t vertexStart;
};

// Where mesh 0's data lie in the file.
struct SdkMeshLayout {
    size_t vertexDataOffset = 0;
    uint64_t vertexBytes = 0;
    uint32_t vertexStride = 0;
    size_t indexDataOffset = 0;
    uint64_t indexBytes = 0;
    uint32_t indexType = 0;  // 0: 16-bit, 1: 32-bit
    std::vector<SdkMeshSubset> subsets;
};

// false for a file that is not a version 101 mesh or whose headers point
// outside it.
bool ParseSdkMesh(const unsigned char* data, size_t size, SdkMeshLayout& layout);

class SdkMesh {
public:
    SdkMesh() = default;
    SdkMesh(const SdkMesh&) = delete;
    SdkMesh& operator=(const SdkMesh&) = delete;
    ~SdkMesh() { Destroy(); }

    // Builds the buffers from the file in memory; on failure the mesh stays
    // empty.
    gfx::Result Create(gfx::Device* device, const unsigned char* data, size_t size);
    void Destroy();

    bool Ready() const { return vertexBuffer_ && indexBuffer_; }
    gfx::Buffer* VertexBuffer() const { return vertexBuffer_; }
    gfx::Buffer* IndexBuffer() const { return indexBuffer_; }
    uint32_t VertexStride() const { return layout_.vertexStride; }
    uint32_t IndexType() const { return layout_.indexType; }
    const std::vector<SdkMeshSubset>& Subsets() const { return layout_.subsets; }

private:
    SdkMeshLayout layout_;
    gfx::Buffer* vertexBuffer_ = nullptr;
    gfx::Buffer* indexBuffer_ = nullptr;
};

}  // namespace vrax
