// Stand-in controller. With "--sleep MS" it only lives that long. Otherwise
// it records how it was started in "marker.txt" in its working directory
// (its pid, then its arguments, each ended by a NUL byte) and then lingers
// for the milliseconds named in "linger_ms" there, if that file exists.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void SleepFor(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--sleep") == 0) {
        SleepFor(std::atol(argv[2]));
        return 0;
    }
    std::string text = std::to_string(getpid());
    text.push_back('\0');
    for (int i = 0; i < argc; ++i) {
        text += argv[i];
        text.push_back('\0');
    }
    // Written aside and renamed, so a reader never sees half a marker.
    FILE* f = std::fopen("marker.tmp", "wb");
    if (!f) return 1;
    std::fwrite(text.data(), 1, text.size(), f);
    if (std::fclose(f) != 0 || std::rename("marker.tmp", "marker.txt") != 0) return 1;
    long linger = 0;
    if (FILE* l = std::fopen("linger_ms", "rb")) {
        if (std::fscanf(l, "%ld", &linger) != 1) linger = 0;
        std::fclose(l);
    }
    SleepFor(linger);
    return 0;
}
