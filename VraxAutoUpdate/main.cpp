#include "AutoUpdate.h"

int main(int argc, char** argv) { return vrax::autoupdate::RunAutoUpdate(argc, argv); }
