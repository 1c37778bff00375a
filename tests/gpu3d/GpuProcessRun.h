// The GPU 3D engine as a real process driven through the test controller:
// the run of the Linux and the Windows process tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "ProcessTestSupport.h"
#include "GpuEngine.h"
#include "RecordOpener.h"

namespace gpu3d_test {

struct GpuRun : process_test::EngineRun {
    GpuRun() : EngineRun(vraxctl::kGpuEngine, "g3d", 50) {}

    bool CreateBlock(const vraxctl::GpuSettings& settings) {
        if (!CreateBlockWithHeader(vraxctl::OwnProcessId())) return false;
        vraxctl::WriteGpuSettings(block, settings);
        return true;
    }
    // The engine with `args`, and the variables `env` ("NAME=value") for it
    // alone; the software renderer's threads are fixed, so that runs repeat.
    bool Start(std::vector<std::string> env, const std::vector<std::string>& args) {
        env.insert(env.begin(), "LP_NUM_THREADS=4");
        return process_test::StartWithEnvironment(engine, VRAXGPU_PATH, env, args);
    }
    bool Start() { return Start({}, {runId}); }
    vraxctl::GpuProgress Progress() const { return vraxctl::ReadGpuProgress(block); }
};

}  // namespace gpu3d_test
