#include "CrtRand.h"

namespace vrax {

namespace {
thread_local uint32_t t_state = 1;
}

void CrtSrand(uint32_t seed) { t_state = seed; }

int CrtRand()
{
    // Unsigned arithmetic gives the wrap modulo 2^32 for free.
    t_state = t_state * 214013u + 2531011u;
    return static_cast<int>((t_state >> 16) & 0x7fffu);
}

}  // namespace vrax
