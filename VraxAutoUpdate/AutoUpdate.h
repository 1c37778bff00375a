// The self-update helper: waits for the controller to end, puts the
// downloaded executable in place of the controller's and starts it again.
#pragma once

#include <cstdint>
#include <string>

#include "vrax/platform/Files.h"

namespace vrax::autoupdate {

// Removes the file; a missing file counts as removed. After a failed
// attempt waits 100 ms and tries again, up to `retries` more times.
bool DeleteFileWithRetries(const std::string& path, int32_t retries);

// Copies `source` to `target` without overwriting, keeping the source's
// permissions but not set-user-id or set-group-id; 11 attempts 100 ms apart.
bool CopyFileWithRetries(const std::string& source, const std::string& target);

// Puts a copy of `source` in place of `target` in one step (the target
// keeps its old file whenever this fails); 11 attempts 100 ms apart. The
// outcome of the last attempt.
platform::ReplaceOutcome ReplaceFileWithRetries(const std::string& source, const std::string& target);

// The program: argv[1] the controller's process id, argv[2] the path of its
// executable, argv[3] the new executable. Returns the exit code.
int RunAutoUpdate(int argc, char** argv);

}  // namespace vrax::autoupdate
