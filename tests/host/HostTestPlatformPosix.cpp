#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "HostTestPlatform.h"

namespace host_test {

long ProcessorCount() { return sysconf(_SC_NPROCESSORS_ONLN); }

std::map<int64_t, double> IdleThreadSeconds(int64_t pid) {
    std::map<int64_t, double> times;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return times;
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/stat");
        std::string line;
        std::getline(in, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::vector<std::string> f;
        std::string x;
        while (fields >> x) f.push_back(x);
        // After the name: state is field 3; utime 14, stime 15, policy 41.
        if (f.size() < 39) continue;
        if (std::stoi(f[38]) != SCHED_IDLE) continue;
        times[std::atoll(e->d_name)] = static_cast<double>(std::stol(f[11]) + std::stol(f[12])) * tick;
    }
    closedir(d);
    return times;
}

size_t ThreadCount(int64_t pid) {
    size_t n = 0;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

}  // namespace host_test
