#include "vrax/platform/Process.h"

#include <spawn.h>

extern char** environ;

namespace vrax::platform {

bool StartProgram(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all;
    all.reserve(args.size() + 1);
    all.push_back(path);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn, not posix_spawnp: the path is used as given, never looked
    // up along PATH. A file that cannot be executed is reported here.
    pid_t pid = -1;
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace vrax::platform
