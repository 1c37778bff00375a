// The platform's run-time library loading, which the engine's OpenCL binding
// rests on.
#include <gtest/gtest.h>

#include <cstring>

#include "vrax/platform/DynamicLibrary.h"

namespace {

using vrax::platform::FindLibrarySymbol;
using vrax::platform::LoadDynamicLibrary;

TEST(DynamicLibrary, LoadsByNameAndFindsExportedSymbols) {
    vrax::platform::LibraryHandle libc = LoadDynamicLibrary("libc.so.6");
    ASSERT_NE(libc, nullptr);
    using Strlen = size_t (*)(const char*);
    auto strlenFn = reinterpret_cast<Strlen>(FindLibrarySymbol(libc, "strlen"));
    ASSERT_NE(strlenFn, nullptr);
    EXPECT_EQ(strlenFn("vram"), 4u);
    EXPECT_EQ(FindLibrarySymbol(libc, "no_such_symbol_anywhere"), nullptr);
}

TEST(DynamicLibrary, MissingLibrariesAndNullHandlesGiveNothing) {
    EXPECT_EQ(LoadDynamicLibrary("libno-such-library.so.7"), nullptr);
    EXPECT_EQ(LoadDynamicLibrary("/dev/null"), nullptr);
    EXPECT_EQ(FindLibrarySymbol(nullptr, "strlen"), nullptr);
}

}  // namespace
