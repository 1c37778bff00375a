#include "AutoUpdate.h"

#include <iostream>

#include "vrax/platform/Clock.h"
#include "vrax/platform/Files.h"
#include "vrax/platform/Process.h"
#include "vrax/platform/ProcessQuery.h"
#include "vrax/platform/Text.h"

namespace vrax::autoupdate {

namespace {

namespace platform = vrax::platform;

constexpr const char* kFlagFile = "VraxAutoUpdate.flag";
constexpr uint32_t kLivenessPauseMs = 100;
constexpr int kMaxLivenessWaits = 100;
constexpr uint32_t kAfterExitPauseMs = 300;
constexpr uint32_t kRetryPauseMs = 100;
constexpr int32_t kCopyRetries = 10;
constexpr int32_t kReplaceRetries = 10;
constexpr uint32_t kBeforeRestartPauseMs = 1000;

void Say(const char* message) { std::cout << message << std::endl; }

// A path the file system cannot vouch for is treated as absent, so that
// nothing is deleted on the strength of a file that may not be there.
bool Exists(const std::string& path) { return platform::QueryPath(path) == platform::PathPresence::Present; }

}  // namespace

bool DeleteFileWithRetries(const std::string& path, int32_t retries) {
    for (int32_t attempt = 0;; ++attempt) {
        if (platform::RemoveFile(path)) return true;
        if (attempt >= retries) return false;
        platform::SleepMs(kRetryPauseMs);
    }
}

bool CopyFileWithRetries(const std::string& source, const std::string& target) {
    for (int32_t attempt = 0;; ++attempt) {
        if (platform::CopyFileNew(source, target)) return true;
        if (attempt >= kCopyRetries) return false;
        platform::SleepMs(kRetryPauseMs);
    }
}

platform::ReplaceOutcome ReplaceFileWithRetries(const std::string& source, const std::string& target) {
    for (int32_t attempt = 0;; ++attempt) {
        const platform::ReplaceOutcome outcome = platform::ReplaceWithCopy(source, target);
        if (outcome == platform::ReplaceOutcome::Replaced || attempt >= kReplaceRetries) return outcome;
        platform::SleepMs(kRetryPauseMs);
    }
}

int RunAutoUpdate(int argc, char** argv) {
    if (argc != 4) {
        Say("Usage : VraxAutoUpdate <PID> <OriginalPath> <NewExe>");
        return -1;
    }
    // A negative id becomes a number no process has.
    const uint32_t controllerPid = static_cast<uint32_t>(platform::ParseLong(argv[1]));
    const std::string originalPath = argv[2];
    const std::string newPath = argv[3];

    // The controller polls for this file; a failure to write it is not ours
    // to report. A new file replaces whatever is at the name, so a link
    // planted there cannot point the write at some other file.
    (void)platform::WriteNewFile(kFlagFile, "ready");

    bool running = platform::IsProcessRunning(controllerPid);
    for (int waits = 0; running && waits < kMaxLivenessWaits; ++waits) {
        platform::SleepMs(kLivenessPauseMs);
        running = platform::IsProcessRunning(controllerPid);
    }
    if (running) {
        Say("Gui process didn't exit properly !");
        return -2;
    }
    platform::SleepMs(kAfterExitPauseMs);

    if (Exists(kFlagFile)) DeleteFileWithRetries(kFlagFile, 10);
    if (!Exists(originalPath)) {
        Say("Original file does not exists !");
        return -10;
    }
    // Only a regular file other than the original can be copied over it: a
    // directory or a pipe has nothing to copy (a pipe would block the read
    // for ever), and the original itself would be deleted as the download.
    if (!Exists(newPath) || !platform::IsRegularFile(newPath) || platform::SameFile(newPath, originalPath)) {
        Say("New file does not exists !");
        return -11;
    }
    switch (ReplaceFileWithRetries(newPath, originalPath)) {
        case platform::ReplaceOutcome::Replaced:
            break;
        case platform::ReplaceOutcome::TargetKept:
            Say("could not delete original file !");
            return -2;
        case platform::ReplaceOutcome::CopyFailed:
            Say("could not copy the new VRAX exe !");
            return -2;
    }
    if (!DeleteFileWithRetries(newPath, 5)) Say("could not delete update file !");

    platform::SleepMs(kBeforeRestartPauseMs);
    // Started as a program, never through a shell: the path may hold any
    // character. Whether it started does not change the outcome.
    platform::StartProgram(originalPath);
    Say("Update done !");
    return 0;
}

}  // namespace vrax::autoupdate
