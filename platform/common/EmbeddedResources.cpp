#include "vrax/platform/EmbeddedResources.h"

#include "Native.h"

namespace vrax::platform {

namespace {
const EmbeddedResource* resourceTable = nullptr;
size_t resourceCount = 0;
}  // namespace

void RegisterEmbeddedResources(const EmbeddedResource* table, size_t count) {
    resourceTable = table;
    resourceCount = count;
}

// A registered table is looked at before what the executable carries.
bool FindEmbeddedResource(uint16_t id, const unsigned char** data, size_t* size) {
    for (size_t i = 0; i < resourceCount; ++i) {
        if (resourceTable[i].id == id) {
            *data = resourceTable[i].data;
            *size = resourceTable[i].size;
            return true;
        }
    }
    return native::FindExecutableResource(id, data, size);
}

}  // namespace vrax::platform
