// Runs squarings at one length and level, for profilers: kit-core-profile n level count [threads]
#include <cstdio>
#include <cstdlib>

#include "Modulus.h"

// Builds one modulus at the largest odd exponent within MaxExponent's limit, squares a single
// buffer in place count times and prints the worst round-off, exiting with 2 on missing arguments
// and 1 when the modulus cannot be created.
int main(int argc, char** argv) {
    if (argc < 4) return 2;
    uint32_t n = (uint32_t)std::strtoul(argv[1], nullptr, 0);
    auto lv = (gwcore::Level)std::atoi(argv[2]);
    int count = std::atoi(argv[3]);
    int threads = argc > 4 ? std::atoi(argv[4]) : 1;
    uint32_t p = (gwcore::MaxExponent(lv, n) - 1) | 1u;
    gwcore::CreateError err;
    auto m = gwcore::Modulus::Create(lv, p, n, threads, nullptr, nullptr, &err);
    if (!m) return 1;
    double* x = static_cast<double*>(std::aligned_alloc(64, m->NumberBytes()));
    m->SetSmall(x, 4);
    gwcore::SquareStatus st;
    double worst = 0;
    // No clock is read inside the loop, so a profile shows little besides Square.
    for (int i = 0; i < count; ++i) {
        m->Square(x, x, -2, true, m->DefaultSumTolerance(), st);
        if (st.roundoff > worst) worst = st.roundoff;
    }
    std::printf("p=%u n=%u roundoff %.4f\n", p, n, worst);
    std::free(x);
    return 0;
}
