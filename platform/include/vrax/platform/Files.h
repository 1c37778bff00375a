// Files by path: existence, removal and copying. Paths are 8-bit text,
// used as they stand.
#pragma once

#include <string>

namespace vrax::platform {

enum class PathPresence {
    Present,
    // The file system reports the name or a directory on its way as not
    // found, or the name as invalid.
    Missing,
    // Anything else: the file system could not tell (denied access, I/O).
    Unknown,
};

PathPresence QueryPath(const std::string& path);

// Removes the file at the path (a directory is refused); a path that does
// not exist counts as removed.
bool RemoveFile(const std::string& path);

// Copies a regular file to `target`, which must not exist yet; the copy gets
// the source's permission bits, so a program stays runnable. A copy that
// fails part-way leaves no target behind.
bool CopyFileNew(const std::string& source, const std::string& target);

}  // namespace vrax::platform
