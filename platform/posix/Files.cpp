#include "vrax/platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vrax::platform {

PathPresence QueryPath(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return PathPresence::Present;
    switch (errno) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
            return PathPresence::Missing;
        default:
            return PathPresence::Unknown;
    }
}

bool RemoveFile(const std::string& path) {
    // unlink, unlike remove(), never takes an empty directory with it.
    if (::unlink(path.c_str()) == 0) return true;
    return errno == ENOENT || errno == ENOTDIR;
}

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool CopyContents(int in, int out) {
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!WriteAll(out, buf, static_cast<size_t>(n))) return false;
    }
}

}  // namespace

bool CopyFileNew(const std::string& source, const std::string& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const mode_t mode = st.st_mode & 07777;
    // O_EXCL: an existing target, or a link placed there, fails the copy.
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // The creation mode passed through the umask; set the source's bits.
    bool ok = CopyContents(in, out) && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
    ok = (::close(out) == 0) && ok;
    ::close(in);
    if (!ok) ::unlink(target.c_str());
    return ok;
}

}  // namespace vrax::platform
