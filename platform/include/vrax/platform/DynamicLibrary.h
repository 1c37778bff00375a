// Libraries loaded at run time by name, and their symbols.
#pragma once

namespace vrax::platform {

// An opaque handle to a loaded library; null when nothing is loaded.
using LibraryHandle = void*;

// Loads the library `name` through the system's usual search. Null when it
// cannot be loaded. A library loaded here stays loaded until the process ends.
LibraryHandle LoadDynamicLibrary(const char* name);

// The address of the exported symbol `name`, or null.
void* FindLibrarySymbol(LibraryHandle library, const char* name);

// The file name under which this system's OpenCL loader is loaded.
const char* OpenClLoaderName();

}  // namespace vrax::platform
