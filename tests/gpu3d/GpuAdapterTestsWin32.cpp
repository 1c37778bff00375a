// DXGI's adapters as the graphics layer lists them, and devices made on them.
#include <gtest/gtest.h>

#include <vector>

#include "vrax/graphics/Graphics.h"

namespace {

using namespace vrax;

TEST(Adapters, EachListedAdapterTakesADeviceThatNamesIt) {
    std::vector<gfx::AdapterDesc> adapters;
    ASSERT_TRUE(gfx::Succeeded(gfx::EnumerateAdapters(adapters)));
    ASSERT_FALSE(adapters.empty());
    // -1 is the first adapter.
    for (int ordinal = -1; ordinal < static_cast<int>(adapters.size()); ++ordinal) {
        SCOPED_TRACE(ordinal);
        const gfx::AdapterDesc& want = adapters[ordinal < 0 ? 0 : ordinal];
        gfx::Device* device = nullptr;
        gfx::DeviceContext* context = nullptr;
        ASSERT_TRUE(gfx::Succeeded(gfx::CreateDevice(ordinal, &device, &context)));
        EXPECT_EQ(device->Adapter().luidLow, want.luidLow);
        EXPECT_EQ(device->Adapter().luidHigh, want.luidHigh);
        EXPECT_EQ(device->Adapter().deviceId, want.deviceId);
        EXPECT_TRUE(device->SupportsFormat(gfx::Format::R8G8B8A8_UNORM));
        delete context;
        delete device;
    }
    gfx::Device* device = nullptr;
    gfx::DeviceContext* context = nullptr;
    EXPECT_FALSE(gfx::Succeeded(gfx::CreateDevice(static_cast<int>(adapters.size()), &device, &context)));
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(context, nullptr);
}

}  // namespace
