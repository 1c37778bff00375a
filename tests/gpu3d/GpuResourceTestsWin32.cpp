// The executable's RCDATA: every resource id carries its file, the programs
// as the compiled containers, unchanged.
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

TEST(Resources, EveryIdCarriesItsFileOrContainerAsAPrivateCopy) {
    const std::string assets = GPU_RESOURCES_DIR "/", containers = GPU_SHADER_CONTAINERS "/";
    const std::pair<uint16_t, std::string> ids[] = {
        {10001, assets + "Background.dds"},          {10002, assets + "FurMesh.sdkmesh"},
        {10010, containers + "FurVertex.dxbc"},      {10011, containers + "QuadVertex.dxbc"},
        {10020, containers + "FurPixel0.dxbc"},      {10021, containers + "FurPixel1.dxbc"},
        {10022, containers + "FurPixel2.dxbc"},      {10023, containers + "FurPixel3.dxbc"},
        {10024, containers + "FurPixel4.dxbc"},      {10025, containers + "FurPixel5.dxbc"},
        {10026, containers + "FurPixel6.dxbc"},      {10027, containers + "FurPixel7.dxbc"},
        {10028, containers + "BackgroundPixel.dxbc"}, {10029, containers + "ComparePixel.dxbc"},
        {10030, containers + "ConstantPixel.dxbc"},  {10040, assets + "Picture.dds"},
    };
    for (const auto& [id, path] : ids) {
        SCOPED_TRACE(id);
        const std::vector<unsigned char> file = ReadFile(path);
        ASSERT_FALSE(file.empty()) << path;
        if (id >= 10010 && id <= 10030) ASSERT_EQ(std::memcmp(file.data(), "DXBC", 4), 0);
        int32_t size = -1;
        auto block = LoadRcData(id, &size);
        ASSERT_TRUE(block);
        EXPECT_EQ(size, static_cast<int32_t>(file.size()));
        EXPECT_EQ(block->bytes, file);
        // Writable and private: a change does not reach the next copy.
        block->Lock()[0] ^= 0xFF;
        EXPECT_EQ(LoadRcData(id, nullptr)->bytes, file);
    }
    int32_t size = 7;
    EXPECT_FALSE(LoadRcData(10003, &size));
    EXPECT_FALSE(LoadRcData(10031, &size));
}

}  // namespace
