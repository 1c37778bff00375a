// vraxctl: starts an engine on a fresh block, shows what it publishes once a
// second, stops it and opens its sealed record.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "Command.h"

namespace vraxctl {
namespace {

std::map<std::string, std::pair<const char*, CommandFunction>>& Commands() {
    static std::map<std::string, std::pair<const char*, CommandFunction>> commands;
    return commands;
}

}  // namespace

CommandRegistration::CommandRegistration(const char* name, const char* summary, CommandFunction function) {
    Commands()[name] = {summary, function};
}

std::string DefaultPrivateKey() {
#ifdef VRAX_DEFAULT_PRIVATE_KEY
    return VRAX_DEFAULT_PRIVATE_KEY;
#else
    return {};
#endif
}

}  // namespace vraxctl

int main(int argc, char** argv) {
    auto& commands = vraxctl::Commands();
    if (argc >= 2) {
        auto it = commands.find(argv[1]);
        if (it != commands.end()) return it->second.second(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "usage: vraxctl <command> [options]   (vraxctl <command> --help)\n");
    for (const auto& [name, entry] : commands) std::fprintf(stderr, "  %-8s %s\n", name.c_str(), entry.first);
    return 2;
}
