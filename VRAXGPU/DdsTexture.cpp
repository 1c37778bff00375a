#include "DdsTexture.h"

#include <algorithm>

#include "AssetFormats.h"

namespace vrax {

using namespace assets;

bool ParseDds(const unsigned char* data, size_t size, DdsImage& image) {
    image = {};
    if (!data || size < dds::kDataOffset || ReadU32(data) != dds::kMagic) return false;
    const unsigned char* h = data + 4;
    if (ReadU32(h + dds::kSize) != dds::kHeaderBytes || ReadU32(h + dds::kPixelFormat + dds::kPfSize) != 32)
        return false;
    const uint32_t flags = ReadU32(h + dds::kFlags);
    const uint32_t width = ReadU32(h + dds::kWidth), height = ReadU32(h + dds::kHeight);
    if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
    uint32_t levels = (flags & dds::kFlagMipMapCount) ? ReadU32(h + dds::kMipMapCount) : 1;
    if (levels == 0) levels = 1;
    uint32_t maxLevels = 1;
    while ((std::max(width, height) >> maxLevels) > 0) ++maxLevels;
    if (levels > maxLevels) return false;
    const unsigned char* pf = h + dds::kPixelFormat;
    const uint32_t pfFlags = ReadU32(pf + dds::kPfFlags);
    if (pfFlags & dds::kPfFourCcFlag) {
        if (ReadU32(pf + dds::kPfFourCc) != dds::kFourCcDxt1) return false;
        image.format = gfx::Format::BC1_UNORM;
    } else if ((pfFlags & dds::kPfRgb) && ReadU32(pf + dds::kPfRgbBitCount) == 32) {
        const uint32_t r = ReadU32(pf + dds::kPfRMask), g = ReadU32(pf + dds::kPfGMask),
                       b = ReadU32(pf + dds::kPfBMask);
        if (g != 0x0000FF00u) return false;
        if (r == 0x000000FFu && b == 0x00FF0000u) image.swapRedBlue = false;
        else if (r == 0x00FF0000u && b == 0x000000FFu) image.swapRedBlue = true;
        else return false;
        image.format = gfx::Format::R8G8B8A8_UNORM;
    } else {
        return false;
    }
    size_t offset = dds::kDataOffset;
    for (uint32_t l = 0; l < levels; ++l) {
        const uint32_t w = std::max(1u, width >> l), hgt = std::max(1u, height >> l);
        DdsImage::Level level{};
        level.width = w;
        level.height = hgt;
        level.offset = offset;
        if (image.format == gfx::Format::BC1_UNORM) {
            level.rowPitch = ((w + 3) / 4) * 8;
            level.bytes = size_t(level.rowPitch) * ((hgt + 3) / 4);
        } else {
            level.rowPitch = w * 4;
            level.bytes = size_t(level.rowPitch) * hgt;
        }
        if (level.bytes > size - offset) return false;
        offset += level.bytes;
        image.levels.push_back(level);
    }
    image.width = width;
    image.height = height;
    image.mipLevels = levels;
    return true;
}

void DecodeBc1Block(const unsigned char* block, unsigned char rgba[64]) {
    const uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    auto expand = [](uint32_t c, unsigned char* out) {
        const uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
        out[0] = static_cast<unsigned char>((r << 3) | (r >> 2));
        out[1] = static_cast<unsigned char>((g << 2) | (g >> 4));
        out[2] = static_cast<unsigned char>((b << 3) | (b >> 2));
        out[3] = 255;
    };
    unsigned char palette[4][4];
    expand(c0, palette[0]);
    expand(c1, palette[1]);
    for (int k = 0; k < 3; ++k) {
        if (c0 > c1) {
            palette[2][k] = static_cast<unsigned char>((2 * palette[0][k] + palette[1][k]) / 3);
            palette[3][k] = static_cast<unsigned char>((palette[0][k] + 2 * palette[1][k]) / 3);
        } else {
            palette[2][k] = static_cast<unsigned char>((palette[0][k] + palette[1][k]) / 2);
            palette[3][k] = 0;
        }
    }
    palette[2][3] = 255;
    palette[3][3] = c0 > c1 ? 255 : 0;
    const uint32_t indices = ReadU32(block + 4);
    for (int i = 0; i < 16; ++i) std::copy_n(palette[(indices >> (2 * i)) & 3], 4, rgba + 4 * i);
}

gfx::Result CreateDdsTextureFromMemory(gfx::Device* device, const unsigned char* data, size_t size,
                                       gfx::Texture2D** texture, gfx::ShaderResourceView** view) {
    if (!device || !view || !texture) return gfx::kInvalidArg;
    *view = nullptr;
    *texture = nullptr;
    DdsImage image;
    if (!ParseDds(data, size, image)) return gfx::kInvalidArg;
    const bool decode = image.format == gfx::Format::BC1_UNORM && !device->SupportsFormat(gfx::Format::BC1_UNORM);
    std::vector<std::vector<unsigned char>> converted(image.levels.size());
    std::vector<gfx::SubresourceData> initial(image.levels.size());
    for (size_t l = 0; l < image.levels.size(); ++l) {
        const DdsImage::Level& level = image.levels[l];
        const unsigned char* src = data + level.offset;
        if (decode) {
            std::vector<unsigned char>& out = converted[l];
            out.resize(size_t(level.width) * level.height * 4);
            const uint32_t blocksX = (level.width + 3) / 4, blocksY = (level.height + 3) / 4;
            for (uint32_t by = 0; by < blocksY; ++by)
                for (uint32_t bx = 0; bx < blocksX; ++bx) {
                    unsigned char texels[64];
                    DecodeBc1Block(src + (size_t(by) * blocksX + bx) * 8, texels);
                    for (uint32_t i = 0; i < 16; ++i) {
                        const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                        if (x < level.width && y < level.height)
                            std::copy_n(texels + 4 * i, 4, &out[(size_t(y) * level.width + x) * 4]);
                    }
                }
            initial[l] = {out.data(), level.width * 4, 0};
        } else if (image.swapRedBlue) {
            std::vector<unsigned char>& out = converted[l];
            out.assign(src, src + level.bytes);
            for (size_t i = 0; i + 3 < out.size(); i += 4) std::swap(out[i], out[i + 2]);
            initial[l] = {out.data(), level.rowPitch, 0};
        } else {
            initial[l] = {src, level.rowPitch, 0};
        }
    }
    gfx::Texture2DDesc desc;
    desc.width = image.width;
    desc.height = image.height;
    desc.mipLevels = image.mipLevels;
    desc.format = decode ? gfx::Format::R8G8B8A8_UNORM : image.format;
    desc.usage = gfx::Usage::Default;
    desc.bindFlags = gfx::kBindShaderResource;
    gfx::Result r = device->CreateTexture2D(desc, initial.data(), texture);
    if (!gfx::Succeeded(r)) return r;
    r = device->CreateShaderResourceView(*texture, view);
    if (!gfx::Succeeded(r)) gfx::SafeRelease(*texture);
    return r;
}

}  // namespace vrax
