#include "vrax/platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace vrax::platform {

LibraryHandle LoadDynamicLibrary(const char* name) {
    // Local binding: the library's symbols stay out of the global scope, as
    // with a library loaded by name on other systems.
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* FindLibrarySymbol(LibraryHandle library, const char* name) {
    if (library == nullptr) return nullptr;
    return dlsym(library, name);
}

const char* OpenClLoaderName() { return "libOpenCL.so.1"; }

}  // namespace vrax::platform
