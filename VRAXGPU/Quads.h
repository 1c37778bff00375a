// Full-screen quads: the tiled background and the compare square.
#pragma once

#include "vrax/graphics/Graphics.h"

namespace vrax {

struct ShaderSet;

struct QuadVertex {
    float position[3];
    float normal[3];
    float texCoord[2];
};
static_assert(sizeof(QuadVertex) == 32);

class Background {
public:
    Background();
    virtual ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    gfx::Device* device;
    gfx::DeviceContext* context;
    gfx::ShaderResourceView* textureView = nullptr;
    ShaderSet* shaderSet;
    gfx::Buffer* vertexBuffer = nullptr;
    gfx::Buffer* indexBuffer = nullptr;
    gfx::Texture2D* texture = nullptr;  // the view's texture
};

class CompareSquare {
public:
    CompareSquare();
    virtual ~CompareSquare();
    CompareSquare(const CompareSquare&) = delete;
    CompareSquare& operator=(const CompareSquare&) = delete;

    gfx::Device* device;
    gfx::DeviceContext* context;
    ShaderSet* shaderSet;
    gfx::Buffer* vertexBuffer = nullptr;
    gfx::Buffer* indexBuffer = nullptr;
};

void DrawBackground();
void DrawCompareSquare(gfx::ShaderResourceView* view);
void DrawComparePass(gfx::ShaderResourceView* reference, gfx::ShaderResourceView* frame,
                     gfx::ShaderResourceView* previousAccumulation);

}  // namespace vrax
