// Chunks and buffers for the memory engine's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "MemKernels.h"
#include "vrax/platform/Memory.h"

namespace memtest {

// Page-aligned committed memory, released at the end of the scope.
class Pages {
public:
    explicit Pages(size_t bytes) : bytes_(bytes), base_(vrax::platform::CommitPages(bytes)) {}
    ~Pages() { vrax::platform::ReleasePages(base_, bytes_); }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    unsigned char* data() const { return static_cast<unsigned char*>(base_); }
    uint64_t* words() const { return static_cast<uint64_t*>(base_); }
    size_t size() const { return bytes_; }

private:
    size_t bytes_;
    void* base_;
};

// A worker's list over `chunks` real chunks, and the worker: chunk list,
// count and scratch set, each chunk written by `write(chunk, scratch)`.
template <class Worker>
struct ChunkWorker {
    template <class Write>
    ChunkWorker(size_t chunks, size_t scratchBytes, Write write) : scratch(scratchBytes) {
        for (size_t i = 0; i < chunks; ++i) {
            memory.push_back(std::make_unique<Pages>(vrax::kChunkBytes));
            list.push_back(memory.back()->data());
        }
        w.chunkList = &list;
        w.chunkCount = list.size();
        w.scratch = scratch.data();
        for (void* c : list) write(c, w.scratch);
    }
    std::vector<std::unique_ptr<Pages>> memory;
    std::vector<void*> list;
    Pages scratch;
    Worker w;
};

// The page's pattern words (x_k, ~x_k), k = 0 .. lanes-1, built from the
// rule rather than from the kernels' helper.
inline std::vector<uint64_t> ReferencePattern(uint64_t address, uint32_t rotation, int lanes) {
    const uint32_t p = static_cast<uint32_t>(address >> 12) & 0xFFFF;
    uint16_t w[4];
    for (uint32_t i = 0; i < 4; ++i) {
        const uint16_t v = static_cast<uint16_t>(p + i);
        w[i] = i == 0 ? v : static_cast<uint16_t>((v << i) | (v >> (16 - i)));
    }
    uint32_t lo = (uint32_t{w[0]} << 16) | w[1];
    uint32_t hi = (uint32_t{w[2]} << 16) | w[3];
    for (uint32_t i = 0; i < rotation % 32; ++i) {
        lo = (lo << 1) | (lo >> 31);
        hi = (hi << 1) | (hi >> 31);
    }
    uint64_t x = (uint64_t{hi} << 32) | lo;
    std::vector<uint64_t> out;
    for (int k = 0; k < lanes; ++k) {
        out.push_back(x);
        out.push_back(~x);
        x = (x << 8) | (x >> 56);
    }
    return out;
}

// The 512 words a page should hold after a kernel.
enum class Layout { WrittenSse, WrittenAvx, DisturbedSse, DisturbedAvx };
inline std::vector<uint64_t> ExpectedPage(uint64_t address, uint32_t rotation, Layout layout) {
    const bool avx = layout == Layout::WrittenAvx || layout == Layout::DisturbedAvx;
    const std::vector<uint64_t> pat = ReferencePattern(address, rotation, avx ? 6 : 3);
    std::vector<uint64_t> page(512);
    for (size_t i = 0; i < 512; ++i) {
        switch (layout) {
            case Layout::WrittenSse: page[i] = pat[i % 6]; break;
            case Layout::WrittenAvx: page[i] = pat[i % 12]; break;
            case Layout::DisturbedAvx: page[i] = pat[(i % 12) ^ 1]; break;
            case Layout::DisturbedSse: {
                static constexpr size_t kLaneOrder[4] = {0, 1, 2, 0};
                page[i] = pat[2 * kLaneOrder[(i / 2) % 4] + ((i & 1) ^ 1)];
                break;
            }
        }
    }
    return page;
}

}  // namespace memtest
