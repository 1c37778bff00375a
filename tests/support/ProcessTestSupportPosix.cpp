#include <cstdlib>

#include "ProcessTestSupport.h"

namespace process_test {

void SetEnvironment(const char* name, const std::optional<std::string>& value) {
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
}

// env [ENV...] PROGRAM ARGS...; env changes only the child's variables.
bool StartWithEnvironment(vraxctl::EngineProcess& engine, const std::string& program,
                          const std::vector<std::string>& env, const std::vector<std::string>& args) {
    std::vector<std::string> all = env;
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return engine.Start("/usr/bin/env", all);
}

}  // namespace process_test
