#include "MemEntry.h"
#include "vrax/platform/CommandLine.h"
#include "vrax/platform/ProcessExit.h"

// Workers and the watcher may still run: end without static destructors.
int main() { vrax::platform::EndProcess(vrax::VraxMemtestMain(vrax::platform::CommandLineArguments())); }
