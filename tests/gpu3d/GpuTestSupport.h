// Helpers of the GPU 3D engine tests: one engine scene per test process on
// the software renderer, and read-back of any target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceSetup.h"
#include "vrax/graphics/Graphics.h"

namespace gpu3dtest {

// Device, targets and scene, created once (the first call) with the
// mirror's settings at that moment; false when the renderer is missing.
bool EnsureScene();

// The texels of a 1024 x 768 target as RGBA bytes.
std::vector<uint8_t> ReadTarget(vrax::RenderTarget& target);

// Writes a picture for people to look at (PPM, alpha dropped).
void WritePpm(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height);

}  // namespace gpu3dtest
