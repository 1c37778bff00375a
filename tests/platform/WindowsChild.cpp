// Started by the platform tests as a second process:
//   exit <code>          ends through EndProcess(code)
//   race <code>          eight threads and the main thread end at once, with
//                        code to code + 8
//   second <code> <event> leaves 1 MiB in stdout's buffer; a thread ends
//                        with code (its flush waits for the reader), then,
//                        once the event is set, the main thread asks for code + 1
//   claim <code>         the main thread claims the end, four threads then
//                        ask for code + 1 and one claims; the main thread
//                        ends with code
//   wait <event> <code>  waits for the named event, then ends with code
//   args <file>          writes its split command line to file (UTF-8, each
//                        argument followed by a zero byte)
//   touch <mapping>      adds 1 to the first byte of the named mapping
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "vrax/platform/CommandLine.h"
#include "vrax/platform/ProcessExit.h"
#include "vrax/platform/SharedMapping.h"
#include "vrax/platform/Text.h"

namespace {

using namespace vrax::platform;

// Would change the exit code if static destructors ran at the end.
struct DestructorTrap {
    ~DestructorTrap() { ExitProcess(7); }
} trap;

int WriteArguments(const std::vector<std::u16string>& args, const std::u16string& file) {
    std::string all;
    for (const auto& a : args) all.append(Utf16ToUtf8(a)).push_back('\0');
    const std::wstring temporary = std::wstring(file.begin(), file.end()) + L".part";
    std::FILE* f = _wfopen(temporary.c_str(), L"wb");
    if (!f) return 2;
    const bool written = std::fwrite(all.data(), 1, all.size(), f) == all.size();
    if (std::fclose(f) != 0 || !written) return 2;
    // Renamed when complete, so the test never reads half a file.
    return MoveFileW(temporary.c_str(), std::wstring(file.begin(), file.end()).c_str()) ? 0 : 2;
}

}  // namespace

int main() {
    const std::vector<std::u16string> args = CommandLineArguments();
    if (args.size() < 3) return 1;
    const std::u16string& mode = args[1];
    if (mode == u"exit") EndProcess(ParseLong(Utf16ToUtf8(args[2])));
    if (mode == u"race") {
        const int32_t code = ParseLong(Utf16ToUtf8(args[2]));
        std::atomic<bool> go{false};
        std::vector<std::thread> enders;
        for (int32_t i = 1; i <= 8; ++i)
            enders.emplace_back([&go, code, i] {
                while (!go.load()) {
                }
                EndProcess(code + i);
            });
        go = true;
        EndProcess(code);
    }
    if (mode == u"second" && args.size() == 4) {
        const int32_t code = ParseLong(Utf16ToUtf8(args[2]));
        HANDLE later = OpenEventW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(args[3].c_str()));
        if (!later) EndProcess(1);
        static char buffer[1 << 21];
        std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        const std::string block(1 << 20, 'x');
        std::fwrite(block.data(), 1, block.size(), stdout);
        std::thread first([code] { EndProcess(code); });
        // Set once the reader has seen the first caller's flush begin.
        WaitForSingleObject(later, INFINITE);
        EndProcess(code + 1);
    }
    if (mode == u"claim") {
        const int32_t code = ParseLong(Utf16ToUtf8(args[2]));
        ClaimProcessEnd();
        ClaimProcessEnd();  // the holder's second claim returns
        std::atomic<int> started{0};
        std::vector<std::thread> others;
        for (int i = 0; i < 4; ++i)
            others.emplace_back([&started, code] {
                ++started;
                EndProcess(code + 1);
            });
        others.emplace_back([&started, code] {
            ++started;
            ClaimProcessEnd();
            EndProcess(code + 2);
        });
        while (started.load() < 5) Sleep(1);
        // Room for a later caller that did not wait to end the process first.
        Sleep(200);
        EndProcess(code);
    }
    if (mode == u"wait" && args.size() == 4) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, reinterpret_cast<const wchar_t*>(args[2].c_str()));
        if (!event || WaitForSingleObject(event, 60000) != WAIT_OBJECT_0) EndProcess(1);
        EndProcess(ParseLong(Utf16ToUtf8(args[3])));
    }
    if (mode == u"args") EndProcess(WriteArguments(args, args[2]));
    if (mode == u"touch") {
        MappedView view = OpenSharedMapping(std::u16string_view(args[2]));
        if (!view.valid()) EndProcess(1);
        auto* first = static_cast<volatile unsigned char*>(view.base);
        *first = static_cast<unsigned char>(*first + 1);
        CloseSharedMapping(view);
        EndProcess(0);
    }
    EndProcess(1);
}
