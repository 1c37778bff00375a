#include <windows.h>

#include <cstdlib>

#include "ProcessTestSupport.h"

namespace process_test {

void SetEnvironment(const char* name, const std::optional<std::string>& value) {
    // The C run-time's copy and the process's block both: the engine is
    // started with CreateProcessW, which passes the process's block.
    _putenv_s(name, value ? value->c_str() : "");
    SetEnvironmentVariableA(name, value ? value->c_str() : nullptr);
}

// Set in this process around the start: a Windows child inherits them.
bool StartWithEnvironment(vraxctl::EngineProcess& engine, const std::string& program,
                          const std::vector<std::string>& env, const std::vector<std::string>& args) {
    std::vector<std::string> names;
    for (const std::string& e : env) {
        const size_t eq = e.find('=');
        names.push_back(e.substr(0, eq));
        SetEnvironment(names.back().c_str(), e.substr(eq + 1));
    }
    const bool started = engine.Start(program, args);
    for (const std::string& name : names) SetEnvironment(name.c_str(), std::nullopt);
    return started;
}

}  // namespace process_test
