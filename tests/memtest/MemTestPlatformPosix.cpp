#include <dirent.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "MemTestPlatform.h"

namespace memtest {

long long MemInfo(const char* key) {
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    char line[256];
    long long v = -1;
    const std::string k = std::string(key) + ":";
    while (f && std::fgets(line, sizeof line, f))
        if (std::string(line).rfind(k, 0) == 0) v = std::atoll(line + k.size());
    if (f) std::fclose(f);
    return v;
}

namespace {

std::vector<int> CpusOf(pid_t who) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(who, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

}  // namespace

bool NoFreeLargePages() { return MemInfo("HugePages_Free") <= 0; }
bool NoLargePagesConfigured() { return MemInfo("HugePages_Total") <= 0; }

std::vector<int> AllowedCpus() { return CpusOf(0); }
// sched_getaffinity(0) on Linux answers for the calling thread.
std::vector<int> ThreadCpus() { return CpusOf(0); }

std::optional<std::vector<TaskInfo>> Tasks(int64_t pid) {
    std::vector<TaskInfo> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        TaskInfo t;
        t.main = std::to_string(pid) == e->d_name;
        std::ifstream status(dir + "/" + e->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Cpus_allowed_list:", 0) == 0) t.cpus = line.substr(line.find_first_not_of(" \t", 18));
        std::ifstream stat(dir + "/" + e->d_name + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        std::istringstream rest(all.substr(all.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 19 && rest >> field; ++i)
            if (i == 19) t.nice = std::stoi(field);
        out.push_back(t);
    }
    closedir(d);
    return out;
}

}  // namespace memtest
