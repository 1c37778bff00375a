// The self-update helper: waits for the controller to end, puts the
// downloaded executable in place of the controller's and starts it again.
#pragma once

#include <cstdint>
#include <string>

namespace vrax::autoupdate {

// Removes the file; a missing file counts as removed. After a failed
// attempt waits 100 ms and tries again, up to `retries` more times.
bool DeleteFileWithRetries(const std::string& path, int32_t retries);

// Copies `source` to `target` without overwriting, keeping the source's
// permissions; 11 attempts 100 ms apart.
bool CopyFileWithRetries(const std::string& source, const std::string& target);

// The program: argv[1] the controller's process id, argv[2] the path of its
// executable, argv[3] the new executable. Returns the exit code.
int RunAutoUpdate(int argc, char** argv);

}  // namespace vrax::autoupdate
