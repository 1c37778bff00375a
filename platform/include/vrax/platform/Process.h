// Starting another program.
#pragma once

#include <string>
#include <vector>

namespace vrax::platform {

// Starts the file at `path` itself as a program, with the path as its first
// argument followed by `args`. No command interpreter sees the path, so
// every character in it is part of the file name and nothing else runs.
// Returns once the program has started (false when it could not be) and
// never waits for it to end.
bool StartProgram(const std::string& path, const std::vector<std::string>& args = {});

}  // namespace vrax::platform
