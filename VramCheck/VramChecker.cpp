#include "VramChecker.h"

#include <algorithm>

#include "CrtRand.h"

namespace vrax {

uint32_t ChunkMbFor(uint64_t maxAllocBytes, uint32_t maxChunkMb) {
    // Capped before narrowing, so that a huge limit cannot wrap to 0.
    return static_cast<uint32_t>(std::min<uint64_t>(maxChunkMb, maxAllocBytes >> 20));
}

vramChecker::vramChecker(cl_context context_, cl_device_id device_) : context(context_), device(device_) {
    ocl::RetainContext(context);
    cl_ulong maxAlloc = 0;
    if (ocl::GetDeviceInfo(device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof maxAlloc, &maxAlloc, nullptr) ==
        CL_SUCCESS)
        chunkMb = ChunkMbFor(maxAlloc, maxChunkMb);
    else
        chunkMb = std::min(kFallbackChunkMb, maxChunkMb);
}

vramChecker::~vramChecker() {
    units.clear();
    if (ownsContext) ocl::ReleaseContext(context);
}

uint32_t vramChecker::allocate(uint32_t mb) {
    uint32_t total = 0;
    uint32_t remaining = mb;
    while (remaining != 0) {
        const uint32_t take = std::min(chunkMb, remaining);
        auto unit = std::make_unique<gpuTestBlock>(context, device);
        if (unit->allocateBuffers(take) == 0) break;
        units.push_back(std::move(unit));
        remaining -= take;
        total += take;
    }
    return total;
}

void vramChecker::releaseAll() { units.clear(); }

namespace {

// Runs body(unit, iteration, errors) for every iteration and unit; a failed
// call makes the step count 1 and ends it.
template <class Body>
uint32_t Step(std::vector<std::unique_ptr<gpuTestBlock>>& units, uint32_t iterations, Body body) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < iterations; ++i) {
        for (auto& unit : units) {
            uint32_t errors = 0;
            if (!body(*unit, i, errors)) return 1;
            count += errors;
        }
    }
    return count;
}

uint32_t Draw() { return static_cast<uint32_t>(CrtRand()); }

}  // namespace

uint32_t vramChecker::runStep(uint32_t step) {
    switch (step) {
        case 1:
            return Step(units, 1, [](gpuTestBlock& u, uint32_t, uint32_t& e) { return u.testConstant(~0u, e); });
        case 2: {
            const uint32_t r = Draw();
            return Step(units, 1, [r](gpuTestBlock& u, uint32_t, uint32_t& e) { return u.testConstant(r, e); });
        }
        case 3:
            return Step(units, 8, [](gpuTestBlock& u, uint32_t i, uint32_t& e) {
                return u.testConstant(0x01010101u << i, e);
            });
        case 4:
        case 5: {
            const bool flag = step == 5;
            return Step(units, 8,
                        [flag](gpuTestBlock& u, uint32_t j, uint32_t& e) { return u.testConstantPair(flag, j, e); });
        }
        case 6:
        case 7: {
            const bool flag = step == 7;
            return Step(units, 32,
                        [flag](gpuTestBlock& u, uint32_t l, uint32_t& e) { return u.testWalking32B(flag, l, e); });
        }
        case 8: {
            const uint32_t r = Draw();
            return Step(units, 1, [r](gpuTestBlock& u, uint32_t, uint32_t& e) { return u.testRandomBlocks(r, e); });
        }
        case 9: {
            // A fresh value for every iteration, drawn even when a failure
            // has ended the step or there is no unit.
            uint32_t count = 0;
            bool failed = false;
            for (uint32_t t = 0; t < 20; ++t) {
                const uint32_t r = Draw();
                if (failed) continue;
                for (auto& unit : units) {
                    uint32_t errors = 0;
                    if (!unit->testModuloPair(t, r, errors)) {
                        count = 1;
                        failed = true;
                        break;
                    }
                    count += errors;
                }
            }
            return count;
        }
        case 10:
        case 11:
            return Step(units, 1, [step](gpuTestBlock& u, uint32_t, uint32_t& e) {
                return u.testShortLcg(step == 10 ? 1 : 4, e);
            });
        case 12:
        case 13:
            return Step(units, 1, [step](gpuTestBlock& u, uint32_t, uint32_t& e) {
                return u.testShortLcgShared(step == 12 ? 1 : 4, e);
            });
        default: return 0;
    }
}

uint32_t vramChecker::runPass() {
    uint32_t total = 0;
    for (uint32_t step = 1; step <= kStepCount; ++step) total += runStep(step);
    return total;
}

}  // namespace vrax
