#include "vrax/platform/SharedMapping.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

#include "Wide.h"

namespace vrax::platform {
namespace {

// Handles are 32-bit values on 64-bit Windows too, so the view's int holds
// one (sign-extended back).
int HandleToInt(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }
HANDLE IntToHandle(int h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

bool UsableName(std::string_view name) { return !name.empty() && name.find('\0') == std::string_view::npos; }
bool UsableName(std::u16string_view name) { return !name.empty() && name.find(u'\0') == std::u16string_view::npos; }

MappedView MapWhole(HANDLE mapping) {
    void* base = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
    MEMORY_BASIC_INFORMATION region{};
    if (!base || VirtualQuery(base, &region, sizeof region) == 0 || region.RegionSize == 0) {
        if (base) UnmapViewOfFile(base);
        CloseHandle(mapping);
        return {};
    }
    // The view is whole pages: the block's size rounded up to a page.
    return MappedView{base, region.RegionSize, HandleToInt(mapping)};
}

// A name lives as long as a handle to it is open. The creator keeps one here
// until it removes the name, as a shared-memory name lives until unlinked.
// Keyed by the name as the object manager sees it, 16-bit.
std::mutex namesLock;
std::map<std::wstring, HANDLE, std::less<>>& CreatedNames() {
    static std::map<std::wstring, HANDLE, std::less<>> names;
    return names;
}

// A descriptor that lets only this process's user open the mapping.
struct OwnerOnly {
    std::vector<unsigned char> user;
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};

    bool Build() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
        DWORD bytes = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
        user.resize(bytes);
        const bool got = bytes > 0 && GetTokenInformation(token, TokenUser, user.data(), bytes, &bytes);
        CloseHandle(token);
        if (!got) return false;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        auto* list = reinterpret_cast<ACL*>(acl.data());
        if (!InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) ||
            !AddAccessAllowedAce(list, ACL_REVISION, FILE_MAP_ALL_ACCESS, sid) ||
            !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE))
            return false;
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
        return true;
    }
};

}  // namespace

MappedView OpenSharedMapping(std::string_view name) {
    if (!UsableName(name)) return {};
    const std::string n(name);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, n.c_str());
    return mapping ? MapWhole(mapping) : MappedView{};
}

MappedView OpenSharedMapping(std::u16string_view name) {
    if (!UsableName(name)) return {};
    const std::wstring n = win32::AsWide(name);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, n.c_str());
    return mapping ? MapWhole(mapping) : MappedView{};
}

void CloseSharedMapping(MappedView& view) {
    if (view.base) UnmapViewOfFile(view.base);
    if (view.handle != -1) CloseHandle(IntToHandle(view.handle));
    view = MappedView{};
}

namespace {

// `create` makes the mapping (the A or the W call, as the engine opens it);
// `key` is its name in 16-bit form.
template <class CreateCall>
MappedView CreateNamed(std::wstring key, size_t size, CreateCall create) {
    if (size == 0) return {};
    OwnerOnly security;
    if (!security.Build()) return {};
    const uint64_t bytes = size;
    HANDLE mapping = create(&security.attributes, static_cast<DWORD>(bytes >> 32), static_cast<DWORD>(bytes));
    if (!mapping) return {};
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mapping);
        return {};
    }
    HANDLE kept = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), mapping, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        CloseHandle(mapping);
        return {};
    }
    MappedView view = MapWhole(mapping);
    if (!view.valid()) {
        CloseHandle(kept);
        return {};
    }
    std::lock_guard<std::mutex> hold(namesLock);
    CreatedNames()[std::move(key)] = kept;
    return view;
}

bool RemoveNamed(const std::wstring& key) {
    std::lock_guard<std::mutex> hold(namesLock);
    auto& names = CreatedNames();
    const auto it = names.find(key);
    if (it == names.end()) return false;
    CloseHandle(it->second);
    names.erase(it);
    return true;
}

}  // namespace

MappedView CreateSharedMapping(std::string_view name, size_t size) {
    if (!UsableName(name)) return {};
    const std::string n(name);
    return CreateNamed(win32::Widen(name, CP_ACP), size, [&](SECURITY_ATTRIBUTES* sa, DWORD high, DWORD low) {
        return CreateFileMappingA(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, high, low, n.c_str());
    });
}

MappedView CreateSharedMapping(std::u16string_view name, size_t size) {
    if (!UsableName(name)) return {};
    const std::wstring n = win32::AsWide(name);
    return CreateNamed(n, size, [&](SECURITY_ATTRIBUTES* sa, DWORD high, DWORD low) {
        return CreateFileMappingW(INVALID_HANDLE_VALUE, sa, PAGE_READWRITE, high, low, n.c_str());
    });
}

bool RemoveSharedMapping(std::string_view name) { return RemoveNamed(win32::Widen(name, CP_ACP)); }

bool RemoveSharedMapping(std::u16string_view name) { return RemoveNamed(win32::AsWide(name)); }

}  // namespace vrax::platform
