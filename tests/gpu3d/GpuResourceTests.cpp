// The embedded resources: every resource id carries its file, unchanged, the
// programs as the compiled containers on Windows (the executable's RCDATA)
// and as GLSL on Linux, the fur levels as written from their one source.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ShaderSet.h"

namespace {

using namespace vrax;

std::vector<unsigned char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Resources, EveryIdCarriesItsFileAsAPrivateCopy) {
    const std::string assets = GPU_RESOURCES_DIR "/", programs = GPU_PROGRAMS_DIR "/", suffix = GPU_PROGRAM_SUFFIX;
    std::vector<std::pair<uint16_t, std::string>> ids = {
        {10001, assets + "Background.dds"},           {10002, assets + "FurMesh.sdkmesh"},
        {10010, programs + "FurVertex" + suffix},     {10011, programs + "QuadVertex" + suffix},
        {10028, programs + "BackgroundPixel" + suffix}, {10029, programs + "ComparePixel" + suffix},
        {10030, programs + "ConstantPixel" + suffix},
    };
    for (int level = 0; level < 8; ++level)
        ids.push_back({static_cast<uint16_t>(kRcFurPixelShader0 + level),
                       GPU_FUR_PROGRAMS_DIR "/FurPixel" + std::to_string(level) + suffix});
#ifdef _WIN32
    // The picture no code reads is the executable's alone.
    ids.push_back({10040, assets + "Picture.dds"});
    const uint16_t absent[] = {10003, 10031};
#else
    const uint16_t absent[] = {10003, 10040};
#endif
    for (const auto& [id, path] : ids) {
        SCOPED_TRACE(id);
        const std::vector<unsigned char> file = ReadFile(path);
        ASSERT_FALSE(file.empty()) << path;
        if (suffix == ".dxbc" && id >= 10010 && id <= 10030) {
            ASSERT_EQ(std::memcmp(file.data(), "DXBC", 4), 0);
        }
        int32_t size = -1;
        auto block = LoadRcData(id, &size);
        ASSERT_TRUE(block);
        EXPECT_EQ(size, static_cast<int32_t>(file.size()));
        EXPECT_EQ(block->bytes, file);
        // Writable and private: a change does not reach the next copy.
        block->Lock()[0] ^= 0xFF;
        EXPECT_EQ(LoadRcData(id, nullptr)->bytes, file);
    }
    for (const uint16_t id : absent) {
        int32_t size = 7;
        EXPECT_FALSE(LoadRcData(id, &size)) << id;
    }
}

}  // namespace
