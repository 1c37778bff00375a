#include "MemEntry.h"
#include "vrax/platform/CommandLine.h"

int main() { return vrax::VraxMemtestMain(vrax::platform::CommandLineArguments()); }
