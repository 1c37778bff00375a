#include "vrax/platform/ProcessQuery.h"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace vrax::platform {

bool IsProcessRunning(uint32_t pid) {
    if (pid == 0 || pid > 0x7FFFFFFFu) return false;
    // EPERM means the process exists but belongs to someone we may not
    // signal (a root controller, an unprivileged engine): still running.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) {
        // Gone meanwhile, or /proc hides other users' processes: then it
        // exists and only its state is unknown.
        return errno != ENOENT && errno != ESRCH;
    }
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    // The state follows the command name, which is in parentheses and may
    // itself hold parentheses: take the last ')'.
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ') return false;
    char state = close[2];
    return state != 'Z' && state != 'X' && state != 'x' && state != '\0';
}

}  // namespace vrax::platform
