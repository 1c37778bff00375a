// The scene objects of the process, created during set-up on the main
// thread and used by it alone.
#pragma once

#include "vrax/graphics/Graphics.h"

namespace vrax {

class CompareTargets;
struct ShaderSet;
class Background;
class CompareSquare;
struct FurMesh;
struct FrameCounter;
struct FrameLimiter;

extern gfx::Device* g_device;
extern gfx::DeviceContext* g_context;
extern CompareTargets* g_compareTargets;
extern ShaderSet* g_shaderSet;
extern Background* g_background;
extern CompareSquare* g_compareSquare;
extern FurMesh* g_furMesh;
extern FrameCounter* g_frameCounter;
extern FrameLimiter* g_frameLimiter;

}  // namespace vrax
