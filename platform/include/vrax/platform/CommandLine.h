// The process's own command line, split into arguments, the program name
// first.
#pragma once

#include <string>
#include <vector>

namespace vrax::platform {

// Every argument as 16-bit text. The split itself cannot fail; an empty list
// means the command line could not be read at all.
std::vector<std::u16string> CommandLineArguments();

}  // namespace vrax::platform
