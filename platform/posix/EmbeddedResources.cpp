#include "Native.h"

namespace vrax::platform::native {

// A POSIX executable's resources are the table it registers.
bool FindExecutableResource(uint16_t, const unsigned char**, size_t*) { return false; }

}  // namespace vrax::platform::native
