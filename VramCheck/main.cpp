#include "VramEntry.h"

// The command line is read from the process itself, as the engine's rules
// for splitting it ask.
int main() { return vrax::VramCheckMain(); }
