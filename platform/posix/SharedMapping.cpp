#include "vrax/platform/SharedMapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vrax/platform/Text.h"

namespace vrax::platform {
namespace {

std::string PosixName(std::string_view name) {
    std::string n = "/";
    n.append(name);
    return n;
}

MappedView MapDescriptor(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_size <= 0) {
        close(fd);
        return {};
    }
    void* base = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        close(fd);
        return {};
    }
    return MappedView{base, static_cast<size_t>(st.st_size), fd};
}

}  // namespace

MappedView OpenSharedMapping(std::string_view name) {
    // A name with a further slash is not a single shared-memory object.
    if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos)
        return {};
    int fd = shm_open(PosixName(name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return {};
    return MapDescriptor(fd);
}

MappedView OpenSharedMapping(std::u16string_view name) { return OpenSharedMapping(Utf16ToUtf8(name)); }

void CloseSharedMapping(MappedView& view) {
    if (view.base) munmap(view.base, view.size);
    if (view.handle >= 0) close(view.handle);
    view = MappedView{};
}

MappedView CreateSharedMapping(std::string_view name, size_t size) {
    if (name.empty() || name.find('/') != std::string_view::npos || size == 0) return {};
    std::string n = PosixName(name);
    int fd = shm_open(n.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return {};
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        shm_unlink(n.c_str());
        return {};
    }
    MappedView v = MapDescriptor(fd);
    if (!v.valid()) shm_unlink(n.c_str());
    return v;
}

MappedView CreateSharedMapping(std::u16string_view name, size_t size) {
    return CreateSharedMapping(Utf16ToUtf8(name), size);
}

bool RemoveSharedMapping(std::string_view name) { return shm_unlink(PosixName(name).c_str()) == 0; }

bool RemoveSharedMapping(std::u16string_view name) { return RemoveSharedMapping(Utf16ToUtf8(name)); }

}  // namespace vrax::platform
