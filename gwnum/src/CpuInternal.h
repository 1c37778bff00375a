// Pieces of the CPU identification that tests drive with made-up CPUID words.
#pragma once

#include <cstdint>

namespace gwkit {

struct CpuidWords {
    uint32_t leaf1Ecx = 0, leaf1Edx = 0;
    uint32_t leaf7Ebx = 0, leaf7Ecx = 0;  // leaf 7 subleaf 0
    uint32_t ext1Ecx = 0, ext1Edx = 0;    // leaf 0x80000001
};

// The feature word from raw CPUID words and XCR0 (ignored unless OSXSAVE is
// set): a feature whose register state the OS does not enable is left out.
uint32_t FeaturesFromCpuid(const CpuidWords& w, uint64_t xcr0);

// Architecture code from the vendor text and the leaf 1 signature.
int ArchitectureFor(const char* vendor, uint32_t signature);

}  // namespace gwkit
