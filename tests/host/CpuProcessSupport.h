// Running the CPU engine as a real process through the test controller.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControllerBlock.h"
#include "CpuSharedBlock.h"
#include "EngineProcess.h"
#include "RecordOpener.h"
#include "vrax/platform/Clock.h"

namespace cpu_process_test {

using vrax::CpuSharedBlock;
using vraxctl::kCpuEngine;


struct EngineRun {
    std::string runId = vraxctl::NewRunId("it");
    vraxctl::ControllerBlock block;
    vraxctl::EngineProcess engine;

    bool Start(uint32_t controllerPid = vraxctl::OwnProcessId()) {
        if (!block.Valid() && !block.Create(kCpuEngine.namePattern, runId, kCpuEngine.blockBytes)) return false;
        block.Set(vrax::SharedBlockHeader::kControllerPid, controllerPid);
        // One worker of data set 0 makes the memory figure non-zero, which
        // shows that the engine has published.
        if (block.Get(CpuSharedBlock::kThreadCount) == 0) block.Set(CpuSharedBlock::kThreadCount, 1);
        return engine.Start(CPUVRAX_PATH, {runId});
    }
    // Waits until the engine has published (its second synchronisation).
    bool WaitPublished() {
        for (int i = 0; i < 400; ++i) {
            if (block.Get(CpuSharedBlock::kMemoryMb) != 0 || !engine.Running()) return true;
            vrax::platform::SleepMs(5);
        }
        return false;
    }
    vraxctl::ProcessEnd End(int64_t timeoutMs) {
        auto end = engine.Wait(timeoutMs, block.ExitCodeField(kCpuEngine.statusOffset));
        if (!end) {
            engine.Kill();
            ADD_FAILURE() << "engine did not end within " << timeoutMs << " ms";
            return {};
        }
        end->code = vraxctl::MapExitStatus(end->status, block.ExitCodeField(kCpuEngine.statusOffset));
        return *end;
    }
};


}  // namespace cpu_process_test
