#include <windows.h>

#include "Native.h"

namespace vrax::platform::native {

// The executable's own RCDATA resources, built by the resource compiler.
bool FindExecutableResource(uint16_t id, const unsigned char** data, size_t* size) {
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

}  // namespace vrax::platform::native
