#include "CpuEntry.h"
#include "vrax/platform/ProcessExit.h"

// Workers and the watcher may still run: end without static destructors.
int main(int argc, char** argv) { vrax::platform::EndProcess(vrax::CpuVraxMain(argc, argv)); }
