// Stands in for a controller that ends: lives for the milliseconds given,
// then exits with 0.
#include <chrono>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 2) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[1])));
    return 0;
}
