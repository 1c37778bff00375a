// The DDS loader: BC1 (compressed where the device takes it, decoded
// otherwise) and 32-bit RGBA/BGRA pictures, with every mip level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vrax/graphics/Graphics.h"

namespace vrax {

struct DdsImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t mipLevels = 0;
    gfx::Format format = gfx::Format::Unknown;  // BC1_UNORM or R8G8B8A8_UNORM
    struct Level {
        size_t offset;  // into the file
        size_t bytes;
        uint32_t width, height, rowPitch;
    };
    std::vector<Level> levels;
    bool swapRedBlue = false;  // 32-bit data stored blue first
};

// Reads the header and locates every level; false for a file that is not
// a DDS texture this loader takes or that ends before its data does.
bool ParseDds(const unsigned char* data, size_t size, DdsImage& image);

// One BC1 block (8 bytes) to 16 RGBA texels, row by row.
void DecodeBc1Block(const unsigned char* block, unsigned char rgba[64]);

// Creates the texture (default usage, shader resource) and its view; the
// caller owns both and releases the view first.
gfx::Result CreateDdsTextureFromMemory(gfx::Device* device, const unsigned char* data, size_t size,
                                       gfx::Texture2D** texture, gfx::ShaderResourceView** view);

}  // namespace vrax
