// Running the CPU engine as a real process through the test controller.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControllerBlock.h"
#include "CpuSharedBlock.h"
#include "EngineProcess.h"
#include "ProcessTestSupport.h"
#include "RecordOpener.h"
#include "vrax/platform/Clock.h"

namespace cpu_process_test {

using vrax::CpuSharedBlock;
using vraxctl::kCpuEngine;

// The watcher runs at normal priority and passes once a second: what it
// posts appears within this bound even on a machine with every core busy.
inline constexpr int64_t kPostBoundMs = 20000;
// The process itself ends only once every idle-priority worker has been given
// a processor to die on, which on a busy machine may take many seconds: what
// a test is about is the block, and the end is only awaited.
inline constexpr int64_t kEndBoundMs = 120000;

struct EngineRun {
    std::string runId = vraxctl::NewRunId("it");
    vraxctl::ControllerBlock block;
    vraxctl::EngineProcess engine;

    bool Start(uint32_t controllerPid = vraxctl::OwnProcessId(), const char* program = CPUVRAX_PATH) {
        if (!block.Valid() && !block.Create(kCpuEngine.namePattern, runId, kCpuEngine.blockBytes)) return false;
        block.Set(vrax::SharedBlockHeader::kControllerPid, controllerPid);
        // One worker of data set 0 makes the memory figure non-zero, which
        // shows that the engine has published.
        if (block.Get(CpuSharedBlock::kThreadCount) == 0) block.Set(CpuSharedBlock::kThreadCount, 1);
        return engine.Start(program, {runId});
    }
    // Waits until the engine has published (its second synchronisation).
    bool WaitPublished() {
        for (int i = 0; i < 400; ++i) {
            if (block.Get(CpuSharedBlock::kMemoryMb) != 0 || !engine.Running()) return true;
            vrax::platform::SleepMs(5);
        }
        return false;
    }
    // The exit code the engine stores in the block just before it ends; 0 when
    // none came within the bound.
    int64_t WaitPostedExitCode(int64_t timeoutMs = kPostBoundMs) {
        const int64_t deadline = vrax::platform::MonotonicNs() + timeoutMs * 1000000;
        while (vrax::platform::MonotonicNs() < deadline) {
            const int64_t code = block.ExitCodeField(kCpuEngine.statusOffset);
            if (code != 0) return code;
            vrax::platform::SleepMs(5);
        }
        return 0;
    }
    vraxctl::ProcessEnd End(int64_t timeoutMs = kEndBoundMs) {
        return process_test::EndOf(engine, block, kCpuEngine.statusOffset, timeoutMs);
    }
};


}  // namespace cpu_process_test
