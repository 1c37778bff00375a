// The Win32 layer: second processes started from platform_child, mappings
// made as the controller makes them, and the decisions this machine cannot
// take the other way fed through vrax/platform/win32/Rules.h.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "vrax/platform/Affinity.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/CommandLine.h"
#include "vrax/platform/DynamicLibrary.h"
#include "vrax/platform/EmbeddedResources.h"
#include "vrax/platform/Files.h"
#include "vrax/platform/LargePages.h"
#include "vrax/platform/Memory.h"
#include "vrax/platform/MessageBox.h"
#include "vrax/platform/Priority.h"
#include "vrax/platform/Process.h"
#include "vrax/platform/ProcessQuery.h"
#include "vrax/platform/QuitMessage.h"
#include "vrax/platform/SharedMapping.h"
#include "vrax/platform/Text.h"
#include "vrax/platform/Thread.h"
#include "vrax/platform/win32/Rules.h"

namespace {

using namespace vrax::platform;

constexpr DWORD kChildTimeoutMs = 60000;

std::wstring OwnDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}

std::wstring ChildPath() { return OwnDirectory() + L"platform_child.exe"; }

std::string Narrow(const std::wstring& w) {
    return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

// Starts platform_child with `args`; the caller owns the handles.
PROCESS_INFORMATION StartChild(const std::vector<std::wstring>& args) {
    const std::wstring path = ChildPath();
    std::wstring line = win32::BuildCommandLine(path, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return started;
}

// Waits for the child's end and gives its exit code; closes the handles.
DWORD FinishChild(PROCESS_INFORMATION& child) {
    DWORD code = 0xDEADBEEF;
    EXPECT_EQ(WaitForSingleObject(child.hProcess, kChildTimeoutMs), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(child.hProcess, &code));
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return code;
}

std::wstring UniqueName(const wchar_t* stem) {
    return stem + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
}

// ---- ending a process ------------------------------------------------------

TEST(ProcessExit, ParentSeesTheWhole32BitCodeAndNoStaticDestructorRuns) {
    // The child's static destructor would end it with 7 instead.
    for (const int32_t code : {0, 300, 400, -333, -222, 0x7FFFFFFF}) {
        PROCESS_INFORMATION child = StartChild({L"exit", std::to_wstring(code)});
        ASSERT_NE(child.hProcess, nullptr);
        EXPECT_EQ(FinishChild(child), static_cast<DWORD>(code)) << code;
    }
}

TEST(ProcessExit, ThreadsEndingTogetherGiveOneOfTheirCodes) {
    // Later callers wait for the first one's end instead of returning or
    // tearing the process down a second time.
    for (int round = 0; round < 5; ++round) {
        PROCESS_INFORMATION child = StartChild({L"race", L"300"});
        ASSERT_NE(child.hProcess, nullptr);
        const DWORD code = FinishChild(child);
        EXPECT_GE(code, 300u);
        EXPECT_LE(code, 308u);
    }
}

TEST(ProcessExit, FirstCallerWinsWhileALaterOneWaitsForItsEnd) {
    // The child's first caller is held in its flush by a pipe nobody reads
    // yet; the later caller must not end the process with its own code.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const std::wstring eventName = UniqueName(L"VraxPlatformLater");
    HANDLE later = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(later, nullptr);
    const std::wstring path = ChildPath();
    std::wstring line = win32::BuildCommandLine(path, {L"second", L"300", eventName});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                               &child));
    CloseHandle(writeEnd);
    // Bytes in the pipe: the first caller has passed the gate and is flushing.
    DWORD available = 0;
    for (int i = 0; i < 6000 && PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available == 0; ++i)
        Sleep(10);
    ASSERT_GT(available, 0u);
    SetEvent(later);
    // A later caller that ended the process itself would do so now.
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 1000), static_cast<DWORD>(WAIT_TIMEOUT));

    size_t total = 0;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) total += n;
    CloseHandle(readEnd);
    EXPECT_EQ(total, size_t{1} << 20);  // flushed whole before the end
    EXPECT_EQ(FinishChild(child), 300u);
    CloseHandle(later);
}

TEST(ProcessExit, ClaimingThreadEndsWithItsCodeWhileOthersWait) {
    // Later callers, claiming or ending, never return and never end it.
    for (const int32_t code : {300, -333}) {
        PROCESS_INFORMATION child = StartChild({L"claim", std::to_wstring(code)});
        ASSERT_NE(child.hProcess, nullptr);
        EXPECT_EQ(FinishChild(child), static_cast<DWORD>(code));
    }
}

// ---- liveness ----------------------------------------------------------------

TEST(ProcessQuery, RunningUntilTheChildEndsThenNotWhateverItsCode) {
    EXPECT_TRUE(IsProcessRunning(GetCurrentProcessId()));
    EXPECT_FALSE(IsProcessRunning(0));
    EXPECT_FALSE(IsProcessRunning(0xFFFFFFF0u));

    // 259 is the code a running process reads as: the ended child must
    // still count as gone while this test holds its handle open.
    for (const DWORD code : {DWORD{44}, DWORD{STILL_ACTIVE}}) {
        const std::wstring eventName = UniqueName(L"VraxPlatformGo");
        HANDLE go = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
        ASSERT_NE(go, nullptr);
        PROCESS_INFORMATION child = StartChild({L"wait", eventName, std::to_wstring(code)});
        ASSERT_NE(child.hProcess, nullptr);
        DWORD status = 0;
        ASSERT_TRUE(GetExitCodeProcess(child.hProcess, &status));
        EXPECT_EQ(status, STILL_ACTIVE);
        EXPECT_TRUE(IsProcessRunning(child.dwProcessId));

        SetEvent(go);
        ASSERT_EQ(WaitForSingleObject(child.hProcess, kChildTimeoutMs), WAIT_OBJECT_0);
        EXPECT_FALSE(IsProcessRunning(child.dwProcessId)) << "exit code " << code;
        EXPECT_EQ(FinishChild(child), code);
        CloseHandle(go);
    }
}

// ---- starting programs and the command line ----------------------------------

TEST(CommandLine, QuotedArgumentsComeBackFromCommandLineToArgvW) {
    const std::vector<std::wstring> args = {
        L"",          L"plain",       L"two words", L"tab\there",  L"q\"uote",      L"back\\slash",
        L"trail\\",   L"trail\\\\",   L"\\\"",      L"\"\"",       L"a\\\\\"b",     L"&|<>^%PATH%!()",
        L"new\nline", L"\\\\server\\share\\", L"-333", L"\u00e9\u4e2d",
    };
    const std::wstring path = L"C:\\Program Files\\Vrax Suite & (x86)\\Cpu Vrax.exe";
    const std::wstring line = win32::BuildCommandLine(path, args);
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, static_cast<int>(args.size()) + 1) << Narrow(line);
    EXPECT_EQ(std::wstring(split[0]), path);
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(split[i + 1]), args[i]) << i;
    LocalFree(split);
}

TEST(CommandLine, OwnArgumentsStartWithTheProgram) {
    const auto args = CommandLineArguments();
    ASSERT_FALSE(args.empty());
    const std::string program = Utf16ToUtf8(args[0]);
    EXPECT_NE(program.find("platform_tests"), std::string::npos) << program;
}

std::vector<std::string> ReadArguments(const std::wstring& file) {
    std::vector<std::string> out;
    for (int i = 0; i < 600 && GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
    std::FILE* f = _wfopen(file.c_str(), L"rb");
    if (!f) return out;
    std::string all;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) all.append(buffer, n);
    std::fclose(f);
    size_t start = 0;
    for (size_t end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
        out.push_back(all.substr(start, end - start));
    return out;
}

TEST(Process, StartsTheFileItselfWithArgumentsIntactWhateverThePathHolds) {
    // A directory and file name that a command interpreter would act on.
    const std::wstring dir = OwnDirectory() + L"start test & (x) %PATH% ^" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string program = Narrow(dir + L"\\child & echo x.exe");
    RemoveFile(program);
    ASSERT_TRUE(CopyFileNew(Narrow(ChildPath()), program));
    EXPECT_FALSE(CopyFileNew(Narrow(ChildPath()), program));  // never over an existing file

    const std::wstring out = dir + L"\\args.bin";
    DeleteFileW(out.c_str());
    const std::vector<std::string> args = {"args", Narrow(out), "a b", "q\"uote", "trail\\", "", "&|<>^"};
    ASSERT_TRUE(StartProgram(program, args));
    const auto seen = ReadArguments(out);
    ASSERT_EQ(seen.size(), args.size() + 1);
    EXPECT_EQ(seen[0], program);
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(seen[i + 1], args[i]) << i;

    EXPECT_FALSE(StartProgram(Narrow(dir + L"\\missing.exe")));
    EXPECT_FALSE(StartProgram(Narrow(dir)));  // a directory is no program
    // Only the file named: no search, no extension added.
    EXPECT_FALSE(StartProgram(Narrow(dir + L"\\child & echo x")));

    Sleep(200);  // the child may still hold its image open
    for (int i = 0; i < 50 && !RemoveFile(program); ++i) Sleep(100);
    EXPECT_EQ(QueryPath(program), PathPresence::Missing);
    EXPECT_TRUE(RemoveFile(program));  // absent counts as removed
    RemoveFile(Narrow(out));
    EXPECT_FALSE(RemoveFile(Narrow(dir)));  // directories are refused
    RemoveDirectoryW(dir.c_str());
}

// ---- files ------------------------------------------------------------------

// A scratch directory under the temporary directory, removed with its files.
class ScratchDir {
public:
    ScratchDir() {
        wchar_t temp[MAX_PATH];
        const DWORD n = GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp, n) + UniqueName(L"vrax-files-") + L"-" + std::to_wstring(++count_);
        if (!CreateDirectoryW(path_.c_str(), nullptr)) path_.clear();
    }
    ~ScratchDir() {
        if (path_.empty()) return;
        for (const auto& name : Names()) {
            const std::wstring p = path_ + L"\\" + name;
            SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileW(p.c_str())) RemoveDirectoryW(p.c_str());
        }
        RemoveDirectoryW(path_.c_str());
    }
    std::wstring Wide(const wchar_t* name) const { return path_ + L"\\" + name; }
    std::string At(const wchar_t* name) const { return Narrow(Wide(name)); }
    bool Valid() const { return !path_.empty(); }
    // The entries, sorted: a temporary file left behind shows here.
    std::vector<std::wstring> Names(const std::wstring& sub = L"") const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW found{};
        HANDLE find = FindFirstFileW((path_ + L"\\" + (sub.empty() ? L"" : sub + L"\\") + L"*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            const std::wstring n = found.cFileName;
            if (n != L"." && n != L"..") names.push_back(n);
        } while (FindNextFileW(find, &found));
        FindClose(find);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::wstring path_;
    static inline int count_ = 0;
};

void PutFile(const std::wstring& path, const std::string& bytes) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << Narrow(path);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(f);
}

std::optional<std::string> GetFile(const std::wstring& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string all;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(f, buffer, sizeof buffer, &n, nullptr) && n > 0) all.append(buffer, n);
    CloseHandle(f);
    return all;
}

bool IsDirectory(const std::wstring& path) {
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// A named pipe with nobody at the other end: opening it to read would
// connect to it or wait; the file calls must do neither.
struct ListeningPipe {
    std::wstring name = L"\\\\.\\pipe\\" + UniqueName(L"vrax-files-pipe");
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ~ListeningPipe() {
        if (server != INVALID_HANDLE_VALUE) CloseHandle(server);
    }
};

TEST(Files, KindAndIdentityOfPaths) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Valid());
    PutFile(dir.Wide(L"file"), "x");
    PutFile(dir.Wide(L"other"), "x");
    ASSERT_TRUE(CreateDirectoryW(dir.Wide(L"sub").c_str(), nullptr));
    ASSERT_TRUE(CreateHardLinkW(dir.Wide(L"hard").c_str(), dir.Wide(L"file").c_str(), nullptr));
    ListeningPipe pipe;
    ASSERT_NE(pipe.server, INVALID_HANDLE_VALUE);
    const struct {
        std::string path;
        bool regular;
        bool sameAsFile;
    } cases[] = {
        {dir.At(L"file"), true, true},
        {dir.At(L"hard"), true, true},
        {dir.At(L"sub\\..\\file"), true, true},  // another spelling
        {dir.At(L"other"), true, false},
        {dir.At(L"sub"), false, false},
        {dir.At(L"absent"), false, false},
        {Narrow(pipe.name), false, false},
        {"NUL", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsRegularFile(c.path), c.regular) << c.path;
        EXPECT_EQ(SameFile(c.path, dir.At(L"file")), c.sameAsFile) << c.path;
        EXPECT_EQ(SameFile(dir.At(L"file"), c.path), c.sameAsFile) << c.path;
    }
    std::string slashes = dir.At(L"file");
    std::replace(slashes.begin(), slashes.end(), '\\', '/');
    EXPECT_TRUE(SameFile(slashes, dir.At(L"file")));
}

TEST(Files, CopyNeverOverwritesNorReadsAPipe) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Valid());
    PutFile(dir.Wide(L"src"), "new");
    PutFile(dir.Wide(L"taken"), "old");
    ListeningPipe pipe;
    EXPECT_FALSE(CopyFileNew(dir.At(L"src"), dir.At(L"taken")));
    EXPECT_EQ(GetFile(dir.Wide(L"taken")), "old");
    EXPECT_FALSE(CopyFileNew(Narrow(pipe.name), dir.At(L"t1")));
    EXPECT_FALSE(CopyFileNew(dir.At(L"."), dir.At(L"t2")));
    ASSERT_TRUE(CopyFileNew(dir.At(L"src"), dir.At(L"copy")));
    EXPECT_EQ(GetFile(dir.Wide(L"copy")), "new");
    EXPECT_EQ(dir.Names(), (std::vector<std::wstring>{L"copy", L"src", L"taken"}));
}

TEST(Files, ReplaceSwapsInANewFileUnderTheName) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Valid());
    std::string bytes(3 << 20 | 77, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
    PutFile(dir.Wide(L"new"), bytes);
    PutFile(dir.Wide(L"old"), "old");
    ASSERT_TRUE(CreateHardLinkW(dir.Wide(L"old-kept").c_str(), dir.Wide(L"old").c_str(), nullptr));
    ASSERT_EQ(ReplaceWithCopy(dir.At(L"new"), dir.At(L"old")), ReplaceOutcome::Replaced);
    EXPECT_EQ(GetFile(dir.Wide(L"old")), bytes);
    // The old file was never written to: its other name keeps it.
    EXPECT_EQ(GetFile(dir.Wide(L"old-kept")), "old");
    EXPECT_EQ(GetFile(dir.Wide(L"new")), bytes);
    EXPECT_FALSE(SameFile(dir.At(L"old"), dir.At(L"new")));
    ASSERT_EQ(ReplaceWithCopy(dir.At(L"new"), dir.At(L"fresh")), ReplaceOutcome::Replaced);
    EXPECT_EQ(GetFile(dir.Wide(L"fresh")), bytes);
    EXPECT_EQ(dir.Names(), (std::vector<std::wstring>{L"fresh", L"new", L"old", L"old-kept"}));
}

TEST(Files, ReplaceThatFailsLeavesTheTargetAndNoPart) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Valid());
    ASSERT_TRUE(CreateDirectoryW(dir.Wide(L"work").c_str(), nullptr));
    const std::wstring target = dir.Wide(L"work\\vraxctl.exe");
    PutFile(target, "old controller");
    PutFile(dir.Wide(L"new"), "new controller");
    PutFile(dir.Wide(L"being-written"), "half");
    ASSERT_TRUE(CreateDirectoryW(dir.Wide(L"work\\busy").c_str(), nullptr));
    ListeningPipe pipe;
    // A downloader still writing its file: the copy must not read it.
    HANDLE writer = CreateFileW(dir.Wide(L"being-written").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const struct {
        const char* name;
        std::string source, target;
        ReplaceOutcome outcome;
    } cases[] = {
        {"missing source", dir.At(L"absent"), Narrow(target), ReplaceOutcome::CopyFailed},
        {"directory source", dir.At(L"work"), Narrow(target), ReplaceOutcome::CopyFailed},
        {"pipe source", Narrow(pipe.name), Narrow(target), ReplaceOutcome::CopyFailed},
        {"source open for writing", dir.At(L"being-written"), Narrow(target), ReplaceOutcome::CopyFailed},
        {"no directory for the target", dir.At(L"new"), dir.At(L"work\\absent\\vraxctl.exe"),
         ReplaceOutcome::TargetKept},
        {"a directory in the target's place", dir.At(L"new"), dir.At(L"work\\busy"), ReplaceOutcome::TargetKept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReplaceWithCopy(c.source, c.target), c.outcome);
        EXPECT_EQ(GetFile(target), "old controller");
        EXPECT_TRUE(IsDirectory(dir.Wide(L"work\\busy")));
    }
    CloseHandle(writer);
    EXPECT_EQ(dir.Names(L"work"), (std::vector<std::wstring>{L"busy", L"vraxctl.exe"}));
    RemoveDirectoryW(dir.Wide(L"work\\busy").c_str());
    DeleteFileW(target.c_str());
}

TEST(Files, NewFileTakesTheNameWithoutWritingThroughIt) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Valid());
    PutFile(dir.Wide(L"victim"), "precious");
    ASSERT_TRUE(CreateHardLinkW(dir.Wide(L"flag").c_str(), dir.Wide(L"victim").c_str(), nullptr));
    PutFile(dir.Wide(L"plain"), "something longer than five");
    for (const wchar_t* name : {L"flag", L"plain", L"fresh"}) {
        SCOPED_TRACE(Narrow(name));
        ASSERT_TRUE(WriteNewFile(dir.At(name), "ready"));
        EXPECT_EQ(GetFile(dir.Wide(name)), "ready");
        EXPECT_TRUE(IsRegularFile(dir.At(name)));
    }
    EXPECT_EQ(GetFile(dir.Wide(L"victim")), "precious");
    ASSERT_TRUE(CreateDirectoryW(dir.Wide(L"sub").c_str(), nullptr));
    EXPECT_FALSE(WriteNewFile(dir.At(L"sub"), "ready"));
    EXPECT_TRUE(IsDirectory(dir.Wide(L"sub")));
    EXPECT_FALSE(WriteNewFile(dir.At(L"absent\\flag"), "ready"));
    EXPECT_EQ(dir.Names(), (std::vector<std::wstring>{L"flag", L"fresh", L"plain", L"sub", L"victim"}));
}

// ---- shared mappings ---------------------------------------------------------

TEST(SharedMapping, OpensTheControllersBlockWholeAndSharesItWithAnotherProcess) {
    const std::wstring name = UniqueName(L"VRAXMEMTESTShMem");
    EXPECT_FALSE(OpenSharedMapping(std::u16string_view(reinterpret_cast<const char16_t*>(name.c_str()))).valid());

    // As the controller makes it: page-file backed, the engine's exact size.
    HANDLE block = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 3976, name.c_str());
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<unsigned char*>(MapViewOfFile(block, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(bytes, nullptr);
    bytes[0] = 41;
    bytes[3975] = 'z';

    const std::u16string wide(reinterpret_cast<const char16_t*>(name.c_str()));
    MappedView view = OpenSharedMapping(std::u16string_view(wide));
    ASSERT_TRUE(view.valid());
    // Whole pages: Windows keeps no smaller size for a page-file section
    // (NtQuerySection answers the rounded size too), so this is what a
    // layout check sees.
    EXPECT_EQ(view.size, 4096u);
    EXPECT_EQ(static_cast<unsigned char*>(view.base)[3975], 'z');
    static_cast<unsigned char*>(view.base)[1] = 'e';
    EXPECT_EQ(bytes[1], 'e');
    CloseSharedMapping(view);
    EXPECT_FALSE(view.valid());

    MappedView narrow = OpenSharedMapping(Utf16ToUtf8(wide));
    ASSERT_TRUE(narrow.valid());
    CloseSharedMapping(narrow);

    PROCESS_INFORMATION child = StartChild({L"touch", name});
    ASSERT_NE(child.hProcess, nullptr);
    EXPECT_EQ(FinishChild(child), 0u);
    EXPECT_EQ(bytes[0], 42);

    UnmapViewOfFile(bytes);
    CloseHandle(block);
    EXPECT_FALSE(OpenSharedMapping(std::u16string_view(wide)).valid());
    EXPECT_FALSE(OpenSharedMapping(std::string_view()).valid());
}

TEST(SharedMapping, CreatedNameLivesUntilRemoved) {
    const std::string name = Narrow(UniqueName(L"VraxPlatformTest"));
    MappedView owner = CreateSharedMapping(name, 4096);
    ASSERT_TRUE(owner.valid());
    EXPECT_FALSE(CreateSharedMapping(name, 4096).valid());  // never two owners
    static_cast<char*>(owner.base)[4095] = 'z';

    MappedView view = OpenSharedMapping(Utf8ToUtf16(name));
    ASSERT_TRUE(view.valid());
    EXPECT_EQ(view.size, 4096u);
    EXPECT_EQ(static_cast<char*>(view.base)[4095], 'z');
    CloseSharedMapping(view);

    // Closing the owner's view keeps the name, as an unlinked-later object.
    CloseSharedMapping(owner);
    view = OpenSharedMapping(name);
    ASSERT_TRUE(view.valid());
    EXPECT_EQ(static_cast<char*>(view.base)[4095], 'z');
    CloseSharedMapping(view);

    EXPECT_TRUE(RemoveSharedMapping(name));
    EXPECT_FALSE(RemoveSharedMapping(name));
    EXPECT_FALSE(OpenSharedMapping(name).valid());
}

// ---- processors and priorities -------------------------------------------------

TEST(Affinity, MasksCountActiveProcessorsAcrossHoles) {
    constexpr uint64_t kAll = ~uint64_t{0};
    const uint64_t groups[] = {
        0xF0,                   // 0: a hole at the start (processors 4-7)
        0x0F0F,                 // 1: a hole in the middle
        kAll >> 1,              // 2: a hole at the end
        0,                      // 3: no active processor
        kAll,                   // 4: a full group
        0xFFFFFFFF,             // 5: a smaller group without holes
        0x8000000000000001,     // 6: only the outermost two
    };
    struct Case {
        uint16_t group;
        uint64_t ordinals;
        uint64_t expected;
    } cases[] = {
        {0, 1, 0x10},
        {0, 0xF, 0xF0},
        {0, 0x9, 0x90},
        {0, 0x10, 0},                           // beyond the group's four processors
        {0, kAll, 0xF0},
        {1, uint64_t{1} << 3, 0x8},
        {1, uint64_t{1} << 4, 0x100},           // the first one after the hole
        {1, 0xFF, 0x0F0F},
        {1, 0x100, 0},
        {2, uint64_t{1} << 62, uint64_t{1} << 62},
        {2, uint64_t{1} << 63, 0},              // 63 processors: no 64th
        {2, kAll, kAll >> 1},
        {3, 1, 0},
        {3, kAll, 0},
        {4, kAll, kAll},
        {4, uint64_t{1} << 63, uint64_t{1} << 63},
        {4, 0, 0},
        {5, kAll, 0xFFFFFFFF},
        {5, uint64_t{1} << 40, 0},
        {6, 0x2, uint64_t{1} << 63},
        {6, 0x3, 0x8000000000000001},
        {6, 0x4, 0},
        {7, 1, 0},                              // beyond the groups
        {uint16_t{0xFFFF}, kAll, 0},
    };
    for (const auto& c : cases) {
        const GroupAffinity a = win32::AffinityForGroup(c.group, c.ordinals, groups);
        EXPECT_EQ(a.mask, c.expected) << "group " << c.group << " ordinals " << std::hex << c.ordinals;
        EXPECT_EQ(a.group, c.group);
        if (c.group >= std::size(groups)) continue;
        // Read back, the processors give the ordinals that exist.
        const uint64_t active = groups[c.group];
        const int count = std::popcount(active);
        const uint64_t existing = count == 64 ? kAll : (uint64_t{1} << count) - 1;
        EXPECT_EQ(win32::OrdinalsOfProcessors(a.mask, active), c.ordinals & existing)
            << "group " << c.group << " ordinals " << std::hex << c.ordinals;
    }
}

TEST(Affinity, ProcessorsOutsideTheActiveMaskHaveNoOrdinal) {
    EXPECT_EQ(win32::OrdinalsOfProcessors(0x0F, 0xF0), 0u);
    EXPECT_EQ(win32::OrdinalsOfProcessors(0xFF, 0xF0), 0xFu);
    EXPECT_EQ(win32::OrdinalsOfProcessors(0x1100, 0x0F0F), 0x10u);
    EXPECT_EQ(win32::OrdinalsOfProcessors(~uint64_t{0}, 0), 0u);
}

TEST(Affinity, ThreadMovesToEachProcessorOfGroupZero) {
    ASSERT_GE(ActiveProcessorGroupCount(), 1);
    const int count = ActiveProcessorCount(0);
    ASSERT_GE(count, 1);
    EXPECT_EQ(ActiveProcessorCount(ActiveProcessorGroupCount()), 0);
    EXPECT_EQ(ActiveProcessorCount(-1), 0);
    int total = 0;
    for (int g = 0; g < ActiveProcessorGroupCount(); ++g) total += ActiveProcessorCount(g);
    EXPECT_EQ(ActiveProcessorTotal(), total);

    Thread worker;
    ASSERT_TRUE(worker.Start([&] {
        for (int bit = 0; bit < count && bit < kGroupWidth; ++bit) {
            EXPECT_TRUE(SetThreadGroupAffinity({uint64_t{1} << bit, 0})) << bit;
            GroupAffinity now;
            ASSERT_TRUE(GetThreadGroupAffinity(now));
            EXPECT_EQ(now.group, 0);
            EXPECT_EQ(now.mask, uint64_t{1} << bit);
        }
        EXPECT_TRUE(SetThreadAffinityMask(1));
        if (count < kGroupWidth) {
            EXPECT_FALSE(SetThreadAffinityMask(uint64_t{1} << count));
        }
        EXPECT_FALSE(SetThreadGroupAffinity({1, static_cast<uint16_t>(ActiveProcessorGroupCount())}));
    }));
    worker.Join();
}

TEST(Priority, ThreadPrioritiesReadBack) {
    // Under Wine the priority reads back but the scheduler ignores it.
    Thread worker;
    ASSERT_TRUE(worker.Start([] {
        EXPECT_TRUE(SetThreadPriorityBelowNormal());
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_BELOW_NORMAL);
        EXPECT_TRUE(SetThreadPriorityIdle());
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_IDLE);
        EXPECT_TRUE(DisableThreadPriorityBoost());
    }));
    worker.Join();
    EXPECT_TRUE(SetProcessPriorityNormal());
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

TEST(Thread, JoinWaitsAndAnUnjoinedThreadOutlivesItsObject) {
    std::atomic<int> done{0};
    Thread joined;
    ASSERT_TRUE(joined.Start([&] {
        Sleep(50);
        done = 1;
    }));
    EXPECT_FALSE(joined.Start([] {}));  // one body per object
    joined.Join();
    EXPECT_EQ(done.load(), 1);

    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        Thread detached;
        ASSERT_TRUE(detached.Start([&] {
            WaitForSingleObject(release, kChildTimeoutMs);
            done = 2;
        }));
    }
    SetEvent(release);
    for (int i = 0; i < 1000 && done.load() != 2; ++i) Sleep(10);
    EXPECT_EQ(done.load(), 2);
    CloseHandle(release);
}

// ---- memory ----------------------------------------------------------------------

TEST(LargePages, PrivilegeCountsOnlyWhenAdjustAssignedIt) {
    struct Case {
        bool returned;
        uint32_t lastError;
        bool granted;
    } cases[] = {
        {true, ERROR_SUCCESS, true},
        {true, ERROR_NOT_ALL_ASSIGNED, false},  // TRUE, yet not held
        {false, ERROR_SUCCESS, false},
        {false, ERROR_ACCESS_DENIED, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::PrivilegeGranted(c.returned, c.lastError), c.granted) << c.returned << " " << c.lastError;
}

TEST(LargePages, RefusedSizesAndTheFallbackCase) {
    const size_t page = LargePageMinimum();
    const bool right = EnableLockMemoryRight();
    EXPECT_EQ(CommitLargePages(0), nullptr);
    if (page == 0) {
        EXPECT_FALSE(right);
        return;
    }
    EXPECT_EQ(CommitLargePages(page + 4096), nullptr);
    void* p = CommitLargePages(page);
    // Without the right (Wine, most accounts) the caller gets null and falls
    // back to normal pages; with it the pages are usable.
    if (!right) {
        EXPECT_EQ(p, nullptr);
    }
    if (p) {
        static_cast<volatile char*>(p)[page - 1] = 1;
        ReleaseLargePages(p, page);
    }
}

TEST(Memory, CommittedPagesAreZeroAlignedAndWritable) {
    const auto available = AvailablePhysicalBytes();
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0u);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const size_t bytes = 3 * 4096 + 5;
    auto* p = static_cast<unsigned char*>(CommitPages(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % info.dwAllocationGranularity, 0u);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(p[i], 0) << i;
    p[bytes - 1] = 9;
    ReleasePages(p, bytes);
    EXPECT_EQ(CommitPages(0), nullptr);
}

// ---- clocks ------------------------------------------------------------------------

TEST(Clock, FileTimeAndCounterConversions) {
    EXPECT_EQ(win32::FileTimeToUnixMs(116444736000000000ULL), 0);
    EXPECT_EQ(win32::FileTimeToUnixMs(116444736000000000ULL + 10000), 1);
    EXPECT_EQ(win32::FileTimeToUnixMs(133485408000000000ULL), 1704067200000);  // 2024-01-01
    // Thirty days at 10 MHz would overflow counter * 10^9.
    EXPECT_EQ(win32::CounterToNs(int64_t{10000000} * 86400 * 30, 10000000), int64_t{86400} * 30 * 1000000000);
    EXPECT_EQ(win32::CounterToNs(int64_t{3579545} * 5 + 1, 3579545), 5000000279);
    EXPECT_EQ(win32::CounterToNs(123, 0), 0);
    const uint32_t t0 = TickCountMs();
    SleepMs(30);
    EXPECT_GE(static_cast<uint32_t>(TickCountMs() - t0), 15u);  // a tick is up to 16 ms
}

// ---- quit message, message box, libraries, resources -----------------------------

TEST(QuitMessage, PostedFromAnotherThreadReachesTheMainLoopOnce) {
    ASSERT_TRUE(InstallQuitMessage());
    EXPECT_FALSE(PeekQuitMessage());
    Thread poster;
    ASSERT_TRUE(poster.Start([] { PostQuitMessage(); }));
    poster.Join();
    EXPECT_TRUE(PeekQuitMessage());
    EXPECT_FALSE(PeekQuitMessage());
    PostQuitMessage();  // from the main thread itself
    EXPECT_TRUE(PeekQuitMessage());
    EXPECT_FALSE(PeekQuitMessage());
}

struct SeenBox {
    std::wstring text, title;
    unsigned style = 0;
    int answer = IDOK;
} seenBox;

int FakeMessageBox(void* owner, const wchar_t* text, const wchar_t* title, unsigned style) {
    EXPECT_EQ(owner, nullptr);
    seenBox.text = text;
    seenBox.title = title;
    seenBox.style = style;
    return seenBox.answer;
}

TEST(ShowMessageBox, ShowsTitleAndTextWithOkAndFallsBackToStandardError) {
    const auto previous = win32::SetMessageBoxCall(&FakeMessageBox);
    testing::internal::CaptureStderr();
    ShowMessageBox("Error", "Direct3D Initialization - Failed \xc3\xa9");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(seenBox.title, L"Error");
    EXPECT_EQ(seenBox.text, L"Direct3D Initialization - Failed \u00e9");
    EXPECT_EQ(seenBox.style, static_cast<unsigned>(MB_OK));

    seenBox.answer = 0;  // no desktop: the call fails
    testing::internal::CaptureStderr();
    ShowMessageBox("Error", "Scene Initialization - Failed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Scene Initialization - Failed\n");
    win32::SetMessageBoxCall(previous);
}

TEST(DynamicLibrary, LoadsBySystemSearchAndFindsExports) {
    LibraryHandle kernel = LoadDynamicLibrary("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_NE(FindLibrarySymbol(kernel, "GetTickCount"), nullptr);
    EXPECT_EQ(FindLibrarySymbol(kernel, "NoSuchExport"), nullptr);
    EXPECT_EQ(FindLibrarySymbol(nullptr, "GetTickCount"), nullptr);
    EXPECT_EQ(LoadDynamicLibrary("VraxNoSuchLibrary.dll"), nullptr);
}

TEST(EmbeddedResources, RcDataByIdFromTheExecutable) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    ASSERT_TRUE(FindEmbeddedResource(101, &data, &size));
    const unsigned char expected[] = {'V', 'R', 'A', 'X', 0x01, 0x02, 0xFE, 0xFF};
    ASSERT_EQ(size, sizeof expected);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    EXPECT_FALSE(FindEmbeddedResource(102, &data, &size));

    // A table a program registers is looked at first.
    static const unsigned char registered[] = {7};
    static const EmbeddedResource table[] = {{102, registered, 1}};
    RegisterEmbeddedResources(table, 1);
    ASSERT_TRUE(FindEmbeddedResource(102, &data, &size));
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(data[0], 7);
    RegisterEmbeddedResources(nullptr, 0);
}

}  // namespace
