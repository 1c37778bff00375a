#include "vrax/platform/EmbeddedResources.h"

#include <windows.h>

namespace vrax::platform {

namespace {
const EmbeddedResource* resourceTable = nullptr;
size_t resourceCount = 0;
}  // namespace

// The executable's own resources (RCDATA, built by the resource compiler)
// are the table here; one registered by a program is looked at first.
void RegisterEmbeddedResources(const EmbeddedResource* table, size_t count) {
    resourceTable = table;
    resourceCount = count;
}

bool FindEmbeddedResource(uint16_t id, const unsigned char** data, size_t* size) {
    for (size_t i = 0; i < resourceCount; ++i) {
        if (resourceTable[i].id == id) {
            *data = resourceTable[i].data;
            *size = resourceTable[i].size;
            return true;
        }
    }
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC found = FindResourceW(self, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    if (!found) return false;
    HGLOBAL loaded = LoadResource(self, found);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) return false;
    *data = static_cast<const unsigned char*>(bytes);
    *size = SizeofResource(self, found);
    return true;
}

}  // namespace vrax::platform
