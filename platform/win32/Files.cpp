#include "vrax/platform/Files.h"

#include <windows.h>

namespace vrax::platform {

// 8-bit paths are in the process's code page, as the argument vector gives
// them: the ANSI calls take them as they stand.
PathPresence QueryPath(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return PathPresence::Present;
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
            return PathPresence::Missing;
        default:
            return PathPresence::Unknown;
    }
}

bool RemoveFile(const std::string& path) {
    // DeleteFileA refuses directories.
    if (DeleteFileA(path.c_str())) return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool CopyFileNew(const std::string& source, const std::string& target) {
    const DWORD attributes = GetFileAttributesA(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // TRUE: an existing target fails the copy. CopyFile carries the
    // attributes over.
    if (CopyFileA(source.c_str(), target.c_str(), TRUE)) return true;
    const DWORD error = GetLastError();
    // Any other failure came after the target was created by this copy.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) DeleteFileA(target.c_str());
    return false;
}

}  // namespace vrax::platform
