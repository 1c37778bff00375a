#include "vrax/platform/Files.h"

#include <windows.h>

#include <atomic>

#include "Wide.h"

namespace vrax::platform {

// 8-bit paths are in the process's code page, as the argument vector gives
// them: the ANSI calls take them as they stand.
PathPresence QueryPath(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return PathPresence::Present;
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_DIRECTORY:
            return PathPresence::Missing;
        default:
            return PathPresence::Unknown;
    }
}

namespace {

std::wstring WidePath(const std::string& path) { return win32::Widen(path, CP_ACP); }

// The device namespace (pipes, consoles, volumes): never a file to copy.
bool DevicePath(const std::wstring& path) {
    return path.rfind(L"\\\\.\\", 0) == 0 || path.rfind(L"//./", 0) == 0;
}

// A handle for the file's identity and kind only: no data access, every
// sharing mode, links followed, directories allowed. Opening it never waits.
HANDLE OpenForQuery(const std::wstring& path) {
    if (path.empty() || DevicePath(path)) return INVALID_HANDLE_VALUE;
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool RegularByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool IsRegularWide(const std::wstring& path) {
    if (path.empty() || DevicePath(path)) return false;
    // Attributes first: a directory or a device is refused without an open.
    // A link's own attributes say nothing of its target, judged by handle.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return false;
    HANDLE file = OpenForQuery(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = RegularByHandle(file, info);
    CloseHandle(file);
    return regular;
}

// Opens a regular file for reading; others may read it too but nobody may
// be writing it. INVALID_HANDLE_VALUE when it is not a regular file.
HANDLE OpenRegularSource(const std::wstring& source) {
    if (!IsRegularWide(source)) return INVALID_HANDLE_VALUE;
    HANDLE in = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return in;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!RegularByHandle(in, info)) {
        CloseHandle(in);
        return INVALID_HANDLE_VALUE;
    }
    return in;
}

bool WriteAll(HANDLE out, const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(out, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool CopyContents(HANDLE in, HANDLE out) {
    static constexpr DWORD kChunk = 1 << 16;
    std::string buffer(kChunk, '\0');
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in, buffer.data(), kChunk, &n, nullptr)) return false;
        if (n == 0) return true;
        if (!WriteAll(out, buffer.data(), n)) return false;
    }
}

// The directory part of `path` with its separator ("" for a bare name), so
// that a name appended to it lies beside the path's file.
std::wstring DirectoryPrefix(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) return path.substr(0, slash + 1);
    if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
    return {};
}

// A new, empty file beside `target` under a name nothing else uses;
// INVALID_HANDLE_VALUE when the directory refuses it.
HANDLE CreateBeside(const std::wstring& target, std::wstring& name) {
    static std::atomic<unsigned> counter{0};
    const std::wstring prefix = DirectoryPrefix(target) + L".vrax-replace-" + std::to_wstring(GetCurrentProcessId());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + L"-" + std::to_wstring(counter++) + L"-" + std::to_wstring(GetTickCount());
        HANDLE out = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out != INVALID_HANDLE_VALUE) return out;
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return INVALID_HANDLE_VALUE;
}

// Closes a filled temporary file, made durable; false on any failure.
bool FinishTemporary(HANDLE out, bool filled) {
    const bool ok = filled && FlushFileBuffers(out);
    return CloseHandle(out) && ok;
}

// Puts the temporary file under `target` in one step. A link at the name is
// replaced itself, never the file it names.
bool MoveOver(const std::wstring& temp, const std::wstring& target) {
    return MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

}  // namespace

bool IsRegularFile(const std::string& path) { return IsRegularWide(WidePath(path)); }

bool SameFile(const std::string& a, const std::string& b) {
    HANDLE fa = OpenForQuery(WidePath(a));
    if (fa == INVALID_HANDLE_VALUE) return false;
    HANDLE fb = OpenForQuery(WidePath(b));
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    const bool same = fb != INVALID_HANDLE_VALUE && GetFileInformationByHandle(fa, &ia) &&
                      GetFileInformationByHandle(fb, &ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
                      ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    if (fb != INVALID_HANDLE_VALUE) CloseHandle(fb);
    CloseHandle(fa);
    return same;
}

bool RemoveFile(const std::string& path) {
    // DeleteFileA refuses directories.
    if (DeleteFileA(path.c_str())) return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool CopyFileNew(const std::string& source, const std::string& target) {
    // CopyFile would open a pipe or a device as readily as a file.
    if (!IsRegularWide(WidePath(source))) return false;
    // TRUE: an existing target fails the copy. CopyFile carries the
    // attributes over.
    if (CopyFileA(source.c_str(), target.c_str(), TRUE)) return true;
    const DWORD error = GetLastError();
    // Any other failure came after the target was created by this copy.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) DeleteFileA(target.c_str());
    return false;
}

ReplaceOutcome ReplaceWithCopy(const std::string& source, const std::string& target) {
    HANDLE in = OpenRegularSource(WidePath(source));
    if (in == INVALID_HANDLE_VALUE) return ReplaceOutcome::CopyFailed;
    const std::wstring wideTarget = WidePath(target);
    std::wstring temp;
    HANDLE out = wideTarget.empty() ? INVALID_HANDLE_VALUE : CreateBeside(wideTarget, temp);
    if (out == INVALID_HANDLE_VALUE) {
        CloseHandle(in);
        return ReplaceOutcome::TargetKept;
    }
    // The copy takes the directory's default security and no attributes: a
    // read-only copy would refuse the next update.
    const bool copied = FinishTemporary(out, CopyContents(in, out));
    CloseHandle(in);
    if (!copied) {
        DeleteFileW(temp.c_str());
        return ReplaceOutcome::CopyFailed;
    }
    if (!MoveOver(temp, wideTarget)) {
        DeleteFileW(temp.c_str());
        return ReplaceOutcome::TargetKept;
    }
    return ReplaceOutcome::Replaced;
}

bool WriteNewFile(const std::string& path, std::string_view bytes) {
    const std::wstring widePath = WidePath(path);
    if (widePath.empty()) return false;
    std::wstring temp;
    HANDLE out = CreateBeside(widePath, temp);
    if (out == INVALID_HANDLE_VALUE) return false;
    const bool written = FinishTemporary(out, WriteAll(out, bytes.data(), bytes.size()));
    if (!written || !MoveOver(temp, widePath)) {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace vrax::platform
