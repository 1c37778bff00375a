#include "GpuEntry.h"

// The command line is read from the process itself.
int main() { return vrax::RunGpuEngine(); }
