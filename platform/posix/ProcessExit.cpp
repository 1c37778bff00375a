#include <unistd.h>

#include "Native.h"

namespace vrax::platform::native {

void ParkThread() {
    for (;;) pause();
}

void TerminateNow(int32_t code) { _exit(code); }

}  // namespace vrax::platform::native
