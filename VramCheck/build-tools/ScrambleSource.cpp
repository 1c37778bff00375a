// Build step: writes a C++ file holding the kernel source in scrambled form.
//   ScrambleSource <input.cl> <output.cpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SourceScramble.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ScrambleSource <input> <output>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ScrambleSource: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    vrax::ScrambleInPlace(bytes.data(), bytes.size(), vrax::kKernelSourceSeed);
    std::FILE* out = std::fopen(argv[2], "w");
    if (!out) {
        std::fprintf(stderr, "ScrambleSource: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(out, "// Generated at build time from the kernel source; do not edit.\n");
    std::fprintf(out, "#include \"KernelSource.h\"\n\nnamespace vrax {\n\n");
    std::fprintf(out, "const unsigned char kScrambledKernelSource[] = {");
    for (size_t i = 0; i < bytes.size(); ++i) std::fprintf(out, "%s%u,", i % 24 == 0 ? "\n    " : "", bytes[i]);
    std::fprintf(out, "\n    0};\nconst size_t kScrambledKernelSourceSize = %zu;\n\n}  // namespace vrax\n",
                 bytes.size());
    return std::fclose(out) == 0 ? 0 : 1;
}
