#include "vrax/platform/DynamicLibrary.h"

#include <windows.h>

#include "Wide.h"

namespace vrax::platform {

LibraryHandle LoadDynamicLibrary(const char* name) {
    if (name == nullptr) return nullptr;
    return LoadLibraryW(win32::Widen(name, CP_UTF8).c_str());
}

void* FindLibrarySymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

const char* OpenClLoaderName() { return "OpenCL.dll"; }

}  // namespace vrax::platform
