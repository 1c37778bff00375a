#include "CpuEntry.h"

int main(int argc, char** argv) { return vrax::CpuVraxMain(argc, argv); }
