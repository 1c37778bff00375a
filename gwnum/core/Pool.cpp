// Helper threads of one modulus. They spin briefly between squarings, then
// sleep on the job word; the caller only makes a system call to wake sleepers.
#include <atomic>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "Plan.h"
#include "System.h"

namespace gwcore {

namespace {

constexpr int kIdleSpins = 20000;

}  // namespace

struct Pool {
    int threads;
    void (*callback)(int, int, void*);
    void* data;
    std::vector<std::thread> helpers;

    alignas(64) std::atomic<uint32_t> jobGen{0};
    alignas(64) std::atomic<int> sleepers{0};
    alignas(64) std::atomic<int> arrived{0};
    alignas(64) std::atomic<uint32_t> barrierGen{0};
    bool stop = false;
    void (*fn)(void*, int, int) = nullptr;
    void* ctx = nullptr;
    int phases = 0;

    void Barrier() {
        uint32_t g = barrierGen.load(std::memory_order_acquire);
        if (arrived.fetch_add(1, std::memory_order_acq_rel) == threads - 1) {
            arrived.store(0, std::memory_order_relaxed);
            barrierGen.store(g + 1, std::memory_order_release);
            return;
        }
        for (long spins = 0; barrierGen.load(std::memory_order_acquire) == g; ++spins) {
            if (spins < 20000) _mm_pause();
            else std::this_thread::yield();
        }
    }

    void Work(int tid) {
        // Read once: past the last barrier the caller may be setting the next job.
        void (*const job)(void*, int, int) = fn;
        void* const jobCtx = ctx;
        const int jobPhases = phases;
        for (int ph = 0; ph < jobPhases; ++ph) {
            job(jobCtx, tid, ph);
            Barrier();
        }
    }

    void HelperMain(int tid) {
        if (callback) callback(tid, 0, data);
        uint32_t seen = 0;
        for (;;) {
            uint32_t g;
            int spins = 0;
            while ((g = jobGen.load(std::memory_order_acquire)) == seen && spins < kIdleSpins) {
                _mm_pause();
                ++spins;
            }
            while (g == seen) {
                sleepers.fetch_add(1, std::memory_order_seq_cst);
                if (jobGen.load(std::memory_order_seq_cst) == seen) SystemWait(jobGen, seen);
                sleepers.fetch_sub(1, std::memory_order_seq_cst);
                g = jobGen.load(std::memory_order_acquire);
            }
            seen = g;
            if (stop) break;
            Work(tid);
        }
        if (callback) callback(tid, 1, data);
    }

    void Kick() {
        jobGen.fetch_add(1, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) > 0) SystemWakeAll(jobGen);
    }
};

Pool* PoolCreate(int threads, void (*callback)(int, int, void*), void* data) {
    Pool* pool = new (std::nothrow) Pool;
    if (!pool) return nullptr;
    pool->threads = threads;
    pool->callback = callback;
    pool->data = data;
    try {
        for (int t = 1; t < threads; ++t) pool->helpers.emplace_back([pool, t] { pool->HelperMain(t); });
    } catch (...) {
        pool->threads = (int)pool->helpers.size() + 1;
        PoolDestroy(pool);
        return nullptr;
    }
    return pool;
}

void PoolDestroy(Pool* pool) {
    if (!pool) return;
    pool->stop = true;
    pool->Kick();
    for (auto& t : pool->helpers) t.join();
    delete pool;
}

void PoolRun(Pool* pool, void (*fn)(void*, int, int), void* ctx, int phases) {
    if (pool->threads == 1) {
        for (int ph = 0; ph < phases; ++ph) fn(ctx, 0, ph);
        return;
    }
    pool->fn = fn;
    pool->ctx = ctx;
    pool->phases = phases;
    pool->Kick();
    pool->Work(0);
}

}  // namespace gwcore
