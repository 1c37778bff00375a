#include "VramEntry.h"
#include "vrax/platform/ProcessExit.h"

// The command line is read from the process itself, as the engine's rules
// for splitting it ask. The watcher may still run: end without static
// destructors.
int main() { vrax::platform::EndProcess(vrax::VramCheckMain()); }
