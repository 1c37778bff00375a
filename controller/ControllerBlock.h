// The controller's side of an engine's shared block: it creates the block,
// writes the header and settings and reads what the engine publishes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vrax/platform/SharedMapping.h"

namespace vraxctl {

struct EngineKind {
    const char* engineName;   // executable name
    const char* namePattern;  // block name prefix; the run identifier follows
    size_t blockBytes;
    size_t statusOffset;
};

inline constexpr EngineKind kCpuEngine{"CpuVrax", "CPUVRAXShMem", 35000, 16520};

class ControllerBlock {
public:
    ControllerBlock() = default;
    ControllerBlock(const ControllerBlock&) = delete;
    ControllerBlock& operator=(const ControllerBlock&) = delete;
    ~ControllerBlock();

    // Creates the block "<pattern><runId>" of `bytes` zeroed bytes, owner-only,
    // under the name the engine opens: 8-bit for the CPU engine, the 16-bit
    // text of its argument for the others.
    bool Create(std::string_view pattern, std::string_view runId, size_t bytes);
    // Removes the name and unmaps; the engine's next open fails.
    void Destroy();
    bool Valid() const { return view_.valid(); }
    const std::string& Name() const { return name_; }
    size_t Size() const { return view_.size; }

    uint64_t Get(size_t offset) const;
    void Set(size_t offset, uint64_t value);
    int64_t GetSigned(size_t offset) const { return static_cast<int64_t>(Get(offset)); }
    std::string GetText(size_t offset, size_t length) const;
    void Fill(size_t offset, size_t length, unsigned char byte);

    // The common header and status area.
    void WriteHeader(uint32_t controllerPid, uint64_t runKind, uint64_t resultWanted, uint64_t stopRequest);
    void RequestStop(bool withResult);
    int64_t ExitCodeField(size_t statusOffset) const { return GetSigned(statusOffset); }
    uint64_t ScoreField(size_t statusOffset) const { return Get(statusOffset + 8); }
    std::string ResultText(size_t statusOffset) const;

private:
    vrax::platform::MappedView view_;
    std::string name_;
    std::u16string wideName_;  // empty for an 8-bit name
};

// A run identifier that no other run of this machine uses now.
std::string NewRunId(std::string_view prefix = "t");

}  // namespace vraxctl
