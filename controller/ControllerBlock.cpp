#include "ControllerBlock.h"

#include <atomic>
#include <cstring>
#include <random>

#include "EngineProcess.h"
#include "HostProtocol.h"

namespace vraxctl {

ControllerBlock::~ControllerBlock() { Destroy(); }

bool ControllerBlock::Create(std::string_view pattern, std::string_view runId, size_t bytes) {
    Destroy();
    name_ = std::string(pattern) + std::string(runId);
    if (pattern == kCpuEngine.namePattern) {
        wideName_.clear();
        view_ = vrax::platform::CreateSharedMapping(name_, bytes);
    } else {
        wideName_ = EngineArgumentText(name_);
        view_ = vrax::platform::CreateSharedMapping(wideName_, bytes);
    }
    return view_.valid();
}

void ControllerBlock::Destroy() {
    if (view_.valid()) {
        if (wideName_.empty())
            vrax::platform::RemoveSharedMapping(name_);
        else
            vrax::platform::RemoveSharedMapping(wideName_);
        vrax::platform::CloseSharedMapping(view_);
    }
}

uint64_t ControllerBlock::Get(size_t offset) const {
    if (!view_.valid() || offset + 8 > view_.size) return 0;
    return vrax::LoadSlot(view_.base, offset);
}

void ControllerBlock::Set(size_t offset, uint64_t value) {
    if (!view_.valid() || offset + 8 > view_.size) return;
    vrax::StoreSlot(view_.base, offset, value);
}

std::string ControllerBlock::GetText(size_t offset, size_t length) const {
    if (!view_.valid() || offset > view_.size) return {};
    length = std::min(length, view_.size - offset);
    return std::string(static_cast<const char*>(view_.base) + offset, length);
}

void ControllerBlock::Fill(size_t offset, size_t length, unsigned char byte) {
    if (!view_.valid() || offset > view_.size) return;
    std::memset(static_cast<char*>(view_.base) + offset, byte, std::min(length, view_.size - offset));
}

void ControllerBlock::WriteHeader(uint32_t controllerPid, uint64_t runKind, uint64_t resultWanted,
                                  uint64_t stopRequest) {
    Set(vrax::SharedBlockHeader::kControllerPid, controllerPid);
    Set(vrax::SharedBlockHeader::kRunKind, runKind);
    Set(vrax::SharedBlockHeader::kResultWanted, resultWanted);
    Set(vrax::SharedBlockHeader::kStopRequest, stopRequest);
}

void ControllerBlock::RequestStop(bool withResult) {
    // The result flag first, so the engine never sees a stop without it.
    Set(vrax::SharedBlockHeader::kResultWanted, withResult ? 1 : 0);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    Set(vrax::SharedBlockHeader::kStopRequest, 1);
}

std::string ControllerBlock::ResultText(size_t statusOffset) const {
    uint64_t length = Get(statusOffset + vrax::SharedBlockStatus::kResultTextLength);
    if (length > vrax::SharedBlockStatus::kResultTextBytes) length = vrax::SharedBlockStatus::kResultTextBytes;
    return GetText(statusOffset + vrax::SharedBlockStatus::kResultText, length);
}

std::string NewRunId(std::string_view prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return std::string(prefix) + std::to_string(OwnProcessId()) + "_" + std::to_string(counter++) + "_" +
           std::to_string(rd() % 1000000);
}

}  // namespace vraxctl
