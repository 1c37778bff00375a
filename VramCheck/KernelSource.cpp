#include "KernelSource.h"

#include "SourceScramble.h"

namespace vrax {

std::string PlainKernelSource() {
    std::string text(reinterpret_cast<const char*>(kScrambledKernelSource), kScrambledKernelSourceSize);
    ScrambleInPlace(reinterpret_cast<unsigned char*>(text.data()), text.size(), kKernelSourceSeed);
    return text;
}

void WipeText(std::string& text) {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

}  // namespace vrax
