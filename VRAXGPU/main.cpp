#include "GpuEntry.h"
#include "vrax/platform/ProcessExit.h"

// The command line is read from the process itself. The watcher may still
// run: end without static destructors.
int main() { vrax::platform::EndProcess(vrax::RunGpuEngine()); }
