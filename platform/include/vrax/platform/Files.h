// Files by path: existence, removal and copying. Paths are 8-bit text,
// used as they stand.
#pragma once

#include <string>
#include <string_view>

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

// Whether the path (links followed) names a regular file: not a directory,
// a pipe or a device. Opens nothing.
bool IsRegularFile(const std::string& path);

// Whether both paths (links followed) name one and the same file, also
// through a hard or symbolic link.
bool SameFile(const std::string& a, const std::string& b);

// Removes the file at the path (a directory is refused); a path that does
// not exist counts as removed.
bool RemoveFile(const std::string& path);

// Copies a regular file to `target`, which must not exist yet; the copy gets
// the source's permission bits but never set-user-id or set-group-id, so a
// program stays runnable without running as its owner. A copy that fails
// part-way leaves no target behind. Never blocks on a source that is no
// regular file.
bool CopyFileNew(const std::string& source, const std::string& target);

enum class ReplaceOutcome {
    Replaced,
    // The source could not be read or its copy written.
    CopyFailed,
    // The target's directory refused a new entry, or the target would not
    // give way.
    TargetKept,
};

// Puts a copy of the regular file `source` (permission bits as for
// CopyFileNew) in place of `target` in one step: the copy is made in a new
// file beside the target and then takes the target's name. Whatever fails,
// the target is left as it was and no partial copy stays behind.
ReplaceOutcome ReplaceWithCopy(const std::string& source, const std::string& target);

// Writes `bytes` as a new regular file under `path`, replacing whatever
// name was there (a link is replaced, never written through).
bool WriteNewFile(const std::string& path, std::string_view bytes);

}  // namespace vrax::platform
