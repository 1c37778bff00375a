// Data resources carried inside the executable, found by numeric id.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrax::platform {

struct EmbeddedResource {
    uint16_t id;
    const unsigned char* data;
    size_t size;
};

// The executable's resource table; on POSIX the build links a generated
// table into the program, which registers it before main.
void RegisterEmbeddedResources(const EmbeddedResource* table, size_t count);

// The resource's bytes, read-only and valid for the life of the process;
// false when the executable carries no resource of that id.
bool FindEmbeddedResource(uint16_t id, const unsigned char** data, size_t* size);

}  // namespace vrax::platform
