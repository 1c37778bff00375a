// vraxctl's subcommands: each engine's file registers its own.
#pragma once

#include <string>

namespace vraxctl {

using CommandFunction = int (*)(int argc, char** argv);  // argv[0] is the subcommand

struct CommandRegistration {
    CommandRegistration(const char* name, const char* summary, CommandFunction function);
};

// The private key that opens records, from the build unless --key says otherwise.
std::string DefaultPrivateKey();

}  // namespace vraxctl
