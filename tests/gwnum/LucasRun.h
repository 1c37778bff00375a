// Lucas-Lehmer runs through the API the way the engine drives it.
#pragma once

#include "KitTestUtil.h"

#include <algorithm>
#include <memory>
#include <vector>

struct LucasRun {
    uint32_t flags = 0;      // 0: the handle's default
    int threads = 1;
    size_t blockBytes = 0;   // > 0: numbers rotate through a list carved from a caller block
    bool startNext = true;
    bool engineStartNext = true;  // flag on except before the last squaring
};

struct LucasResult {
    int setup = -1;
    std::vector<uint32_t> residue;
    int32_t errorWord = 0;
    double maxRoundoff = 0.0;
    size_t listLength = 0;
    size_t listInBlock = 0;
};

inline LucasResult RunLucas(uint32_t p, uint32_t iterations, const LucasRun& run) {
    LucasResult out;
    std::unique_ptr<unsigned char[]> block;
    if (run.blockBytes) block.reset(new unsigned char[run.blockBytes]);
    ScopedHandle h;
    if (run.flags) h->cpuFlags = run.flags;
    h->useBenchStore = 0;
    h->threads = run.threads;
    h->memoryBlock = block.get();
    h->memoryBlockBytes = run.blockBytes;
    h->safetyMargin = 0.0;
    out.setup = gwsetup(h.get(), 1.0, 2, p, -1);
    if (out.setup != 0) return out;
    h->sumTolerance *= 2;

    gwnum s = gwalloc(h.get());
    std::vector<gwnum> list{s};
    if (run.blockBytes) {
        size_t want = std::min<size_t>(run.blockBytes / gwnum_size(h.get()), iterations);
        while (list.size() < want) {
            gwnum x = gwalloc(h.get());
            if (!x) break;
            list.push_back(x);
        }
    }
    for (gwnum x : list) {
        auto* b = reinterpret_cast<unsigned char*>(x);
        if (block && b >= block.get() && b + gwnum_size(h.get()) <= block.get() + run.blockBytes) ++out.listInBlock;
    }
    out.listLength = list.size();
    gwset_double(h.get(), 4.0, s);
    gwnum src = s;
    for (uint32_t j = 0; j < iterations; ++j) {
        gwnum dst = list.size() >= 2 ? list[j % list.size()] : src;
        h->normalizeMode = 1;
        gwstart_next_fft(h.get(), run.startNext && (!run.engineStartNext || j + 1 != iterations));
        gwset_addin(h.get(), -2);
        gwsquare(h.get(), src, dst);
        src = dst;
    }
    Gwgiant* g = gwgiant_borrow(h.get(), p / 32 + 5);
    int n = gwto_giant(h.get(), src, g);
    if (n >= 0) {
        out.residue.assign((p + 31) / 32, 0);
        std::copy(g->words, g->words + n, out.residue.begin());
    }
    gwgiant_return(h.get(), g);
    for (size_t i = 1; i < list.size(); ++i) gwfree(h.get(), list[i]);
    gwfree(h.get(), s);
    out.errorWord = h->errorWord;
    out.maxRoundoff = h->maxRoundoff;
    return out;
}
