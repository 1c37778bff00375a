// Writes the engine's two picture and geometry assets: the tiled background
// (a DDS file, BC1 with nine levels, from a picture drawn here and an
// encoder of our own) and the fur ring (an SDKMESH 101 torus).
//   gpu_make_assets <output directory>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "AssetFormats.h"

namespace {

using namespace vrax::assets;

struct Rgb {
    float r, g, b;
};

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// The background: soft diagonal waves of blue and teal over a darker base,
// seamless across the texture's edges so that it tiles.
std::vector<Rgb> DrawBackground(int size) {
    std::vector<Rgb> image(static_cast<size_t>(size) * size);
    const double k = 2.0 * std::numbers::pi / size;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const double a = std::sin(k * (x + y)) * 0.5 + 0.5;
            const double b = std::sin(k * 3 * (x - y) + 1.0) * 0.5 + 0.5;
            const double c = std::cos(k * 2 * x) * std::cos(k * 2 * y) * 0.5 + 0.5;
            image[static_cast<size_t>(y) * size + x] = {float(0.10 + 0.25 * b * c), float(0.20 + 0.45 * a * c),
                                                        float(0.35 + 0.55 * a)};
        }
    return image;
}

std::vector<Rgb> HalfSize(const std::vector<Rgb>& src, int size) {
    const int half = std::max(1, size / 2);
    std::vector<Rgb> dst(static_cast<size_t>(half) * half);
    for (int y = 0; y < half; ++y)
        for (int x = 0; x < half; ++x) {
            Rgb sum{0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int sx = std::min(size - 1, 2 * x + dx), sy = std::min(size - 1, 2 * y + dy);
                    const Rgb& p = src[static_cast<size_t>(sy) * size + sx];
                    sum.r += p.r;
                    sum.g += p.g;
                    sum.b += p.b;
                }
            dst[static_cast<size_t>(y) * half + x] = {sum.r / 4, sum.g / 4, sum.b / 4};
        }
    return dst;
}

uint16_t To565(const Rgb& c) {
    auto q = [](float v, int max) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * max)); };
    return static_cast<uint16_t>(q(c.r, 31) << 11 | q(c.g, 63) << 5 | q(c.b, 31));
}

Rgb From565(uint16_t v) {
    return {((v >> 11) & 31) / 31.0f, ((v >> 5) & 63) / 63.0f, (v & 31) / 31.0f};
}

// One 4 x 4 block: the colour box's corners as end points, always in the
// four-colour mode (first end point above the second).
void EncodeBlock(const std::array<Rgb, 16>& texels, unsigned char* out) {
    Rgb lo{1, 1, 1}, hi{0, 0, 0};
    for (const Rgb& t : texels) {
        lo = {std::min(lo.r, t.r), std::min(lo.g, t.g), std::min(lo.b, t.b)};
        hi = {std::max(hi.r, t.r), std::max(hi.g, t.g), std::max(hi.b, t.b)};
    }
    uint16_t c0 = To565(hi), c1 = To565(lo);
    if (c0 < c1) std::swap(c0, c1);
    uint32_t indices = 0;
    if (c0 != c1) {
        const Rgb e0 = From565(c0), e1 = From565(c1);
        const Rgb palette[4] = {e0, e1, {(2 * e0.r + e1.r) / 3, (2 * e0.g + e1.g) / 3, (2 * e0.b + e1.b) / 3},
                                {(e0.r + 2 * e1.r) / 3, (e0.g + 2 * e1.g) / 3, (e0.b + 2 * e1.b) / 3}};
        for (int i = 0; i < 16; ++i) {
            int best = 0;
            float bestDistance = 1e9f;
            for (int p = 0; p < 4; ++p) {
                const float dr = texels[i].r - palette[p].r, dg = texels[i].g - palette[p].g,
                            db = texels[i].b - palette[p].b;
                const float distance = dr * dr + dg * dg + db * db;
                if (distance < bestDistance) {
                    bestDistance = distance;
                    best = p;
                }
            }
            indices |= static_cast<uint32_t>(best) << (2 * i);
        }
    }
    out[0] = static_cast<unsigned char>(c0);
    out[1] = static_cast<unsigned char>(c0 >> 8);
    out[2] = static_cast<unsigned char>(c1);
    out[3] = static_cast<unsigned char>(c1 >> 8);
    WriteU32(out + 4, indices);
}

void EncodeLevel(const std::vector<Rgb>& image, int size, std::vector<unsigned char>& out) {
    const int blocks = std::max(1, (size + 3) / 4);
    for (int by = 0; by < blocks; ++by)
        for (int bx = 0; bx < blocks; ++bx) {
            std::array<Rgb, 16> texels;
            for (int i = 0; i < 16; ++i) {
                // Levels smaller than a block repeat their texels.
                const int x = std::min(size - 1, bx * 4 + i % 4), y = std::min(size - 1, by * 4 + i / 4);
                texels[i] = image[static_cast<size_t>(y) * size + x];
            }
            unsigned char block[8];
            EncodeBlock(texels, block);
            out.insert(out.end(), block, block + 8);
        }
}

std::vector<unsigned char> MakeBackgroundDds() {
    constexpr int kSize = 256, kLevels = 9;
    std::vector<unsigned char> file(dds::kDataOffset, 0);
    WriteU32(&file[0], dds::kMagic);
    unsigned char* h = &file[4];
    WriteU32(h + dds::kSize, dds::kHeaderBytes);
    WriteU32(h + dds::kFlags, dds::kFlagCaps | dds::kFlagHeight | dds::kFlagWidth | dds::kFlagPixelFormat |
                                  dds::kFlagMipMapCount | dds::kFlagLinearSize);
    WriteU32(h + dds::kHeight, kSize);
    WriteU32(h + dds::kWidth, kSize);
    WriteU32(h + dds::kPitchOrLinearSize, (kSize / 4) * (kSize / 4) * 8);
    WriteU32(h + dds::kMipMapCount, kLevels);
    unsigned char* pf = h + dds::kPixelFormat;
    WriteU32(pf + dds::kPfSize, 32);
    WriteU32(pf + dds::kPfFlags, dds::kPfFourCcFlag);
    WriteU32(pf + dds::kPfFourCc, dds::kFourCcDxt1);
    WriteU32(h + dds::kCaps, dds::kCapsComplex | dds::kCapsTexture | dds::kCapsMipMap);
    std::vector<Rgb> level = DrawBackground(kSize);
    for (int l = 0, size = kSize; l < kLevels; ++l) {
        EncodeLevel(level, size, file);
        if (size > 1) {
            level = HalfSize(level, size);
            size /= 2;
        }
    }
    return file;
}

// The ring: ring radius 3, tube radius 1, 40 x 40 segments, in the x-z
// plane, centred on the bounding box centre below.
std::vector<unsigned char> MakeFurMesh() {
    constexpr int kSegments = 40;
    constexpr uint32_t kVertices = kSegments * kSegments, kIndices = kVertices * 6, kStride = 56;
    constexpr float kRing = 3.0f, kTube = 1.0f;
    constexpr float kCentre[3] = {0.0055f, 0.0f, 0.0007f};
    constexpr size_t kHeaderSize = 424, kNonBufferSize = 1812;
    constexpr size_t kVertexBytes = size_t(kVertices) * kStride, kIndexBytes = size_t(kIndices) * 4;
    auto pad = [](size_t n) { return (n + 4095) / 4096 * 4096; };
    constexpr size_t kVertexDataOffset = kHeaderSize + kNonBufferSize;
    const size_t indexDataOffset = kVertexDataOffset + pad(kVertexBytes);
    const size_t bufferSize = pad(kVertexBytes) + pad(kIndexBytes);
    std::vector<unsigned char> file(kVertexDataOffset + bufferSize, 0);
    using namespace sdkmesh;

    constexpr size_t vbHeader = kHeaderBytes, ibHeader = vbHeader + kVertexBufferHeaderBytes,
                     mesh = ibHeader + kIndexBufferHeaderBytes, subset = mesh + kMeshBytes,
                     frame = subset + kSubsetBytes, material = frame + kFrameBytes,
                     subsetList = material + kMaterialBytes;
    static_assert(mesh == kHeaderSize && subsetList + 4 == kVertexDataOffset);

    unsigned char* h = file.data();
    WriteU32(h + kHVersion, kVersion);
    WriteU64(h + kHHeaderSize, kHeaderSize);
    WriteU64(h + kHNonBufferDataSize, kNonBufferSize);
    WriteU64(h + kHBufferDataSize, bufferSize);
    for (size_t f : {kHNumVertexBuffers, kHNumIndexBuffers, kHNumMeshes, kHNumTotalSubsets, kHNumFrames,
                     kHNumMaterials})
        WriteU32(h + f, 1);
    WriteU64(h + kHVertexStreamHeadersOffset, vbHeader);
    WriteU64(h + kHIndexStreamHeadersOffset, ibHeader);
    WriteU64(h + kHMeshDataOffset, mesh);
    WriteU64(h + kHSubsetDataOffset, subset);
    WriteU64(h + kHFrameDataOffset, frame);
    WriteU64(h + kHMaterialDataOffset, material);

    unsigned char* vb = h + vbHeader;
    WriteU64(vb + kVbNumVertices, kVertices);
    WriteU64(vb + kVbSizeBytes, kVertexBytes);
    WriteU64(vb + kVbStrideBytes, kStride);
    const uint8_t decl[5][3] = {{0, kDeclFloat3, kUsagePosition},
                                {12, kDeclFloat3, kUsageNormal},
                                {24, kDeclFloat2, kUsageTexCoord},
                                {32, kDeclFloat3, kUsageTangent},
                                {44, kDeclFloat3, kUsageBinormal}};
    for (size_t e = 0; e < kMaxVertexElements; ++e) {
        unsigned char* d = vb + kVbDecl + 8 * e;
        if (e < 5) {
            d[2] = decl[e][0];
            d[4] = decl[e][1];
            d[6] = decl[e][2];
        } else {
            d[0] = 0xFF;
            d[4] = kDeclUnused;
        }
    }
    WriteU64(vb + kVbDataOffset, kVertexDataOffset);

    unsigned char* ib = h + ibHeader;
    WriteU64(ib + kIbNumIndices, kIndices);
    WriteU64(ib + kIbSizeBytes, kIndexBytes);
    WriteU32(ib + kIbIndexType, 1);
    WriteU64(ib + kIbDataOffset, indexDataOffset);

    unsigned char* m = h + mesh;
    std::snprintf(reinterpret_cast<char*>(m + kMName), 100, "FurRing");
    m[kMNumVertexBuffers] = 1;
    WriteU32(m + kMVertexBuffers, 0);
    WriteU32(m + kMIndexBuffer, 0);
    WriteU32(m + kMNumSubsets, 1);
    WriteU32(m + kMNumFrameInfluences, 0);
    for (int i = 0; i < 3; ++i) {
        WriteF32(m + kMBoundingBoxCenter + 4 * i, kCentre[i]);
        WriteF32(m + kMBoundingBoxExtents + 4 * i, i == 1 ? kTube : kRing + kTube);
    }
    WriteU64(m + kMSubsetOffset, subsetList);
    WriteU64(m + kMFrameInfluenceOffset, kVertexDataOffset);

    unsigned char* s = h + subset;
    WriteU32(s + kSMaterialId, 0);
    WriteU32(s + kSPrimitiveType, 0);
    WriteU64(s + kSIndexStart, 0);
    WriteU64(s + kSIndexCount, kIndices);
    WriteU64(s + kSVertexStart, 0);
    WriteU64(s + kSVertexCount, kVertices);

    unsigned char* fr = h + frame;
    WriteU32(fr + kFMesh, 0);
    WriteU32(fr + kFParentFrame, kInvalid);
    WriteU32(fr + kFChildFrame, kInvalid);
    WriteU32(fr + kFSiblingFrame, kInvalid);
    for (int i = 0; i < 4; ++i) WriteF32(fr + kFMatrix + 4 * (5 * i), 1.0f);
    WriteU32(fr + kFAnimationDataIndex, kInvalid);
    WriteU32(h + subsetList, 0);

    // Vertices: i around the ring, j around the tube.
    std::vector<std::array<float, 3>> normals(kVertices);
    for (int i = 0; i < kSegments; ++i)
        for (int j = 0; j < kSegments; ++j) {
            const double theta = 2.0 * std::numbers::pi * i / kSegments, phi = 2.0 * std::numbers::pi * j / kSegments;
            const double n[3] = {std::cos(phi) * std::cos(theta), std::sin(phi), std::cos(phi) * std::sin(theta)};
            const double t[3] = {-std::sin(theta), 0.0, std::cos(theta)};
            const double b[3] = {n[1] * t[2] - n[2] * t[1], n[2] * t[0] - n[0] * t[2], n[0] * t[1] - n[1] * t[0]};
            const uint32_t index = static_cast<uint32_t>(i * kSegments + j);
            float v[14];
            v[0] = float(kRing * std::cos(theta) + kTube * n[0] + kCentre[0]);
            v[1] = float(kTube * n[1] + kCentre[1]);
            v[2] = float(kRing * std::sin(theta) + kTube * n[2] + kCentre[2]);
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int k = 0; k < 3; ++k) v[3 + k] = float(n[k] / length);
            v[6] = float(0.01 + i * (19.98 / (kSegments - 1)));
            v[7] = float(0.99 - j * (19.98 / (kSegments - 1)));
            for (int k = 0; k < 3; ++k) {
                v[8 + k] = float(t[k]);
                v[11 + k] = float(b[k]);
            }
            normals[index] = {v[3], v[4], v[5]};
            std::memcpy(&file[kVertexDataOffset + size_t(index) * kStride], v, sizeof v);
        }
    auto position = [&](uint32_t index) {
        std::array<float, 3> p;
        std::memcpy(p.data(), &file[kVertexDataOffset + size_t(index) * kStride], 12);
        return p;
    };
    // Outward faces wind clockwise on screen (front faces for the engine's
    // rasterizer): the edge cross product points along the normal.
    size_t at = indexDataOffset;
    auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
        const auto pa = position(a), pb = position(b), pc = position(c);
        const float e1[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const float e2[3] = {pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]};
        const float cr[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const auto& n = normals[a];
        if (cr[0] * n[0] + cr[1] * n[1] + cr[2] * n[2] < 0) std::swap(b, c);
        for (uint32_t v : {a, b, c}) {
            WriteU32(&file[at], v);
            at += 4;
        }
    };
    for (int i = 0; i < kSegments; ++i)
        for (int j = 0; j < kSegments; ++j) {
            const uint32_t i1 = (i + 1) % kSegments, j1 = (j + 1) % kSegments;
            const uint32_t a = i * kSegments + j, b = i1 * kSegments + j, c = i1 * kSegments + j1,
                           d = i * kSegments + j1;
            emit(a, b, c);
            emit(a, c, d);
        }
    return file;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gpu_make_assets <output directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const auto background = MakeBackgroundDds();
    const auto mesh = MakeFurMesh();
    if (!WriteFile(dir + "/Background.dds", background) || !WriteFile(dir + "/FurMesh.sdkmesh", mesh)) {
        std::fprintf(stderr, "gpu_make_assets: cannot write into %s\n", dir.c_str());
        return 1;
    }
    std::printf("Background.dds %zu bytes, FurMesh.sdkmesh %zu bytes\n", background.size(), mesh.size());
    return 0;
}
