#include "vrax/platform/CommandLine.h"

#include <cstdio>

#include "vrax/platform/Text.h"

namespace vrax::platform {

// exec has split the line already: /proc/self/cmdline holds the argument
// list as the process received it, each argument ended by a zero byte.
std::vector<std::u16string> CommandLineArguments() {
    std::vector<std::u16string> args;
    std::FILE* f = std::fopen("/proc/self/cmdline", "re");
    if (!f) return args;
    std::string all;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, n);
    std::fclose(f);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        args.push_back(Utf8ToUtf16(std::string_view(all).substr(start, end - start)));
        start = end + 1;
    }
    return args;
}

}  // namespace vrax::platform
