#include <windows.h>

#include "Native.h"

namespace vrax::platform::native {

void ParkThread() {
    for (;;) Sleep(INFINITE);
}

// TerminateProcess rather than ExitProcess: ExitProcess stops the other
// threads wherever they are and then runs every module's detach code, which
// can block on a lock one of them held. The code is the full 32-bit value.
void TerminateNow(int32_t code) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ParkThread();
}

}  // namespace vrax::platform::native
