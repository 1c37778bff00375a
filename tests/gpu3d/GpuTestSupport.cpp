#include "GpuTestSupport.h"

#include <cstdio>
#include <cstring>

#include "SceneGlobals.h"
#include "ShaderSet.h"

namespace gpu3dtest {

bool EnsureScene() {
    static const bool ready = vrax::InitDirect3D() && vrax::InitScene();
    return ready;
}

std::vector<uint8_t> ReadTarget(vrax::RenderTarget& target) {
    vrax::CompareTargets& t = *vrax::g_compareTargets;
    std::vector<uint8_t> out(size_t(t.width) * t.height * 4);
    vrax::g_context->CopyResource(t.stagingTexture, target.texture);
    vrax::gfx::MappedSubresource mapped;
    if (vrax::gfx::Succeeded(vrax::g_context->Map(t.stagingTexture, 0, vrax::gfx::MapType::Read, &mapped))) {
        for (int y = 0; y < t.height; ++y)
            std::memcpy(&out[size_t(y) * t.width * 4], static_cast<uint8_t*>(mapped.data) + size_t(y) * mapped.rowPitch,
                        size_t(t.width) * 4);
        vrax::g_context->Unmap(t.stagingTexture, 0);
    }
    return out;
}

void WritePpm(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    for (size_t i = 0; i < size_t(width) * height; ++i) std::fwrite(&rgba[4 * i], 1, 3, f);
    std::fclose(f);
}

}  // namespace gpu3dtest
