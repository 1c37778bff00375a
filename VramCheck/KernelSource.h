// The OpenCL C source of the twelve test kernels, held scrambled.
#pragma once

#include <cstddef>
#include <string>

namespace vrax {

extern const unsigned char kScrambledKernelSource[];
extern const size_t kScrambledKernelSourceSize;

// The plain text; the caller wipes it once the program is created.
std::string PlainKernelSource();

// Overwrites a string's characters before it is dropped.
void WipeText(std::string& text);

}  // namespace vrax
