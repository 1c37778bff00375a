#include "vrax/platform/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

namespace vrax::platform {

std::vector<std::u16string> CommandLineArguments() {
    std::vector<std::u16string> args;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return args;
    for (int i = 0; i < count; ++i) args.emplace_back(reinterpret_cast<const char16_t*>(argv[i]));
    LocalFree(argv);
    return args;
}

}  // namespace vrax::platform
