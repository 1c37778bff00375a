// Byte layouts of the two asset formats the engine carries: DDS textures
// and SDKMESH version 101 meshes (little-endian, offsets in bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vrax::assets {

// DDS: "DDS " then a 124-byte header; the pixel format at header offset 72.
namespace dds {
inline constexpr uint32_t kMagic = 0x20534444;  // "DDS "
inline constexpr size_t kHeaderBytes = 124;
inline constexpr size_t kDataOffset = 4 + kHeaderBytes;
// Header field offsets, relative to the header.
inline constexpr size_t kSize = 0, kFlags = 4, kHeight = 8, kWidth = 12, kPitchOrLinearSize = 16, kDepth = 20,
                        kMipMapCount = 24, kPixelFormat = 72, kCaps = 104;
// Pixel format offsets, relative to the pixel format (32 bytes).
inline constexpr size_t kPfSize = 0, kPfFlags = 4, kPfFourCc = 8, kPfRgbBitCount = 12, kPfRMask = 16,
                        kPfGMask = 20, kPfBMask = 24, kPfAMask = 28;
inline constexpr uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8,
                          kFlagPixelFormat = 0x1000, kFlagMipMapCount = 0x20000, kFlagLinearSize = 0x80000;
inline constexpr uint32_t kPfAlphaPixels = 0x1, kPfFourCcFlag = 0x4, kPfRgb = 0x40;
inline constexpr uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipMap = 0x400000;
inline constexpr uint32_t kFourCcDxt1 = 0x31545844;  // "DXT1"
}  // namespace dds

namespace sdkmesh {
inline constexpr uint32_t kVersion = 101;
inline constexpr size_t kHeaderBytes = 104;
inline constexpr size_t kVertexBufferHeaderBytes = 288;
inline constexpr size_t kIndexBufferHeaderBytes = 32;
inline constexpr size_t kMeshBytes = 224;
inline constexpr size_t kSubsetBytes = 144;
inline constexpr size_t kFrameBytes = 184;
inline constexpr size_t kMaterialBytes = 1256;
inline constexpr size_t kMaxVertexElements = 32;
inline constexpr size_t kMaxMeshVertexBuffers = 16;

// File header.
inline constexpr size_t kHVersion = 0, kHIsBigEndian = 4, kHHeaderSize = 8, kHNonBufferDataSize = 16,
                        kHBufferDataSize = 24, kHNumVertexBuffers = 32, kHNumIndexBuffers = 36, kHNumMeshes = 40,
                        kHNumTotalSubsets = 44, kHNumFrames = 48, kHNumMaterials = 52,
                        kHVertexStreamHeadersOffset = 56, kHIndexStreamHeadersOffset = 64, kHMeshDataOffset = 72,
                        kHSubsetDataOffset = 80, kHFrameDataOffset = 88, kHMaterialDataOffset = 96;
// Vertex buffer header: counts, then 32 vertex elements of 8 bytes, then
// the data offset.
inline constexpr size_t kVbNumVertices = 0, kVbSizeBytes = 8, kVbStrideBytes = 16, kVbDecl = 24,
                        kVbDataOffset = 280;
// Index buffer header.
inline constexpr size_t kIbNumIndices = 0, kIbSizeBytes = 8, kIbIndexType = 16, kIbDataOffset = 24;
// Mesh.
inline constexpr size_t kMName = 0, kMNumVertexBuffers = 100, kMVertexBuffers = 104, kMIndexBuffer = 168,
                        kMNumSubsets = 172, kMNumFrameInfluences = 176, kMBoundingBoxCenter = 180,
                        kMBoundingBoxExtents = 192, kMSubsetOffset = 208, kMFrameInfluenceOffset = 216;
// Subset.
inline constexpr size_t kSName = 0, kSMaterialId = 100, kSPrimitiveType = 104, kSIndexStart = 112,
                        kSIndexCount = 120, kSVertexStart = 128, kSVertexCount = 136;
// Frame.
inline constexpr size_t kFName = 0, kFMesh = 100, kFParentFrame = 104, kFChildFrame = 108, kFSiblingFrame = 112,
                        kFMatrix = 116, kFAnimationDataIndex = 180;
inline constexpr uint32_t kInvalid = 0xFFFFFFFFu;
// Vertex element: stream (u16), offset (u16), type, method, usage, usage index.
inline constexpr uint8_t kDeclFloat2 = 1, kDeclFloat3 = 2, kDeclUnused = 17;
inline constexpr uint8_t kUsagePosition = 0, kUsageNormal = 3, kUsageTexCoord = 5, kUsageTangent = 6,
                         kUsageBinormal = 7;
}  // namespace sdkmesh

inline uint32_t ReadU32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint64_t ReadU64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void WriteU32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void WriteU64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void WriteF32(unsigned char* p, float v) { std::memcpy(p, &v, 4); }

}  // namespace vrax::assets
