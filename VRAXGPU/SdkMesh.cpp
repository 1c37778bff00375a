#include "SdkMesh.h"

#include "AssetFormats.h"

namespace vrax {

using namespace assets;
using namespace assets::sdkmesh;

namespace {

// [offset, offset + length) lies inside a file of `size` bytes.
bool Inside(uint64_t offset, uint64_t length, size_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

bool ParseSdkMesh(const unsigned char* data, size_t size, SdkMeshLayout& layout) {
    layout = {};
    if (!data || size < kHeaderBytes) return false;
    if (ReadU32(data + kHVersion) != kVersion || data[kHIsBigEndian] != 0) return false;
    const uint32_t vertexBuffers = ReadU32(data + kHNumVertexBuffers), indexBuffers = ReadU32(data + kHNumIndexBuffers),
                   meshes = ReadU32(data + kHNumMeshes), subsets = ReadU32(data + kHNumTotalSubsets);
    const uint64_t vbHeaders = ReadU64(data + kHVertexStreamHeadersOffset),
                   ibHeaders = ReadU64(data + kHIndexStreamHeadersOffset), meshData = ReadU64(data + kHMeshDataOffset),
                   subsetData = ReadU64(data + kHSubsetDataOffset);
    if (meshes == 0 || !Inside(meshData, kMeshBytes, size)) return false;
    if (!Inside(vbHeaders, uint64_t(vertexBuffers) * kVertexBufferHeaderBytes, size) ||
        !Inside(ibHeaders, uint64_t(indexBuffers) * kIndexBufferHeaderBytes, size) ||
        !Inside(subsetData, uint64_t(subsets) * kSubsetBytes, size))
        return false;
    const unsigned char* mesh = data + meshData;
    if (mesh[kMNumVertexBuffers] == 0 || mesh[kMNumVertexBuffers] > kMaxMeshVertexBuffers) return false;
    const uint32_t vb = ReadU32(mesh + kMVertexBuffers), ib = ReadU32(mesh + kMIndexBuffer);
    if (vb >= vertexBuffers || ib >= indexBuffers) return false;

    const unsigned char* vh = data + vbHeaders + uint64_t(vb) * kVertexBufferHeaderBytes;
    const uint64_t stride = ReadU64(vh + kVbStrideBytes), vbytes = ReadU64(vh + kVbSizeBytes),
                   voffset = ReadU64(vh + kVbDataOffset);
    if (stride == 0 || stride > 2048 || vbytes == 0 || !Inside(voffset, vbytes, size)) return false;
    const unsigned char* ih = data + ibHeaders + uint64_t(ib) * kIndexBufferHeaderBytes;
    const uint64_t ibytes = ReadU64(ih + kIbSizeBytes), ioffset = ReadU64(ih + kIbDataOffset);
    if (ibytes == 0 || !Inside(ioffset, ibytes, size)) return false;
    layout.vertexDataOffset = static_cast<size_t>(voffset);
    layout.vertexBytes = vbytes;
    layout.vertexStride = static_cast<uint32_t>(stride);
    layout.indexDataOffset = static_cast<size_t>(ioffset);
    layout.indexBytes = ibytes;
    layout.indexType = ReadU32(ih + kIbIndexType);

    const uint32_t listed = ReadU32(mesh + kMNumSubsets);
    const uint64_t list = ReadU64(mesh + kMSubsetOffset);
    if (!Inside(list, uint64_t(listed) * 4, size)) return false;
    const uint64_t indexBytes = layout.indexType == 1 ? 4 : 2;
    for (uint32_t i = 0; i < listed; ++i) {
        const uint32_t s = ReadU32(data + list + 4 * uint64_t(i));
        if (s >= subsets) return false;
        const unsigned char* sub = data + subsetData + uint64_t(s) * kSubsetBytes;
        SdkMeshSubset entry{ReadU32(sub + kSPrimitiveType), ReadU64(sub + kSIndexStart), ReadU64(sub + kSIndexCount),
                            ReadU64(sub + kSVertexStart)};
        // Draws stay inside the index buffer.
        if (entry.indexStart > ibytes / indexBytes || entry.indexCount > ibytes / indexBytes - entry.indexStart ||
            entry.indexCount > 0xFFFFFFFFu || entry.vertexStart > 0x7FFFFFFFu)
            return false;
        layout.subsets.push_back(entry);
    }
    return true;
}

gfx::Result SdkMesh::Create(gfx::Device* device, const unsigned char* data, size_t size) {
    Destroy();
    if (!device) return gfx::kInvalidArg;
    if (!ParseSdkMesh(data, size, layout_) || layout_.vertexBytes > 0xFFFFFFFFu || layout_.indexBytes > 0xFFFFFFFFu) {
        layout_ = {};
        return gfx::kInvalidArg;
    }
    gfx::BufferDesc vd;
    vd.byteWidth = static_cast<uint32_t>(layout_.vertexBytes);
    vd.bindFlags = gfx::kBindVertexBuffer;
    gfx::SubresourceData vdata{data + layout_.vertexDataOffset, 0, 0};
    gfx::Result r = device->CreateBuffer(vd, &vdata, &vertexBuffer_);
    if (!gfx::Succeeded(r)) {
        Destroy();
        return r;
    }
    gfx::BufferDesc id;
    id.byteWidth = static_cast<uint32_t>(layout_.indexBytes);
    id.bindFlags = gfx::kBindIndexBuffer;
    gfx::SubresourceData idata{data + layout_.indexDataOffset, 0, 0};
    r = device->CreateBuffer(id, &idata, &indexBuffer_);
    if (!gfx::Succeeded(r)) Destroy();
    return r;
}

void SdkMesh::Destroy() {
    gfx::SafeRelease(vertexBuffer_);
    gfx::SafeRelease(indexBuffer_);
    layout_.subsets.clear();
}

}  // namespace vrax
